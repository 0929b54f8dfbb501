#pragma once
// Whether the computer's network services send web traffic through a proxy
// on hosts and ports a malware family is known to use.

#include <cstdint>
#include <string>
#include <vector>

namespace valdrin::engine {

// Reads the network preferences only; it changes nothing. The flags remember
// which kinds of proxy matched, and `matches` on which services, so a
// remediation can later turn off exactly those and leave a proxy the user
// set up elsewhere alone. Both only ever grow, so several checks on one
// object add up. One caller at a time.
class ProxyUtil {
 public:
  enum class Kind { http, https, socks };

  // One enabled proxy that matched: the service (by its identifier) and kind.
  struct Match {
    std::string serviceID;
    Kind kind;
    friend bool operator==(const Match&, const Match&) = default;
  };

  // The configuration entry that turns a kind of proxy on ("HTTPEnable", ...).
  static const char* enableKey(Kind kind);

  // An enabled HTTP (web) proxy matched.
  bool HTTPPROXY = false;
  // An enabled SOCKS proxy matched.
  bool SOCKSPROXY = false;
  // An enabled HTTPS (secure web) proxy matched.
  bool HTTPSPROXY = false;
  // Every (service, kind) that matched, each once, in the order found.
  std::vector<Match> matches;

  // Flags every kind whose enabled proxy, in any service, is on one of the
  // hosts (compared without case, as host names are) and one of the ports,
  // and notes each such (service, kind) in `matches`.
  // Answers whether any flag is set after this check, earlier ones included.
  // Preferences or entries that cannot be read count as no match.
  bool check(const std::vector<std::int64_t>& ports, const std::vector<std::string>& hosts);
};

}  // namespace valdrin::engine
