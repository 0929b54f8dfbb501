// vorne-netprefs: shows and changes the network-preferences store, for people
// and tests. Every change is one write as the system makes it: lock (never
// waiting), set, commit, apply, unlock.
//
//   vorne-netprefs [--folder DIR] show
//   vorne-netprefs [--folder DIR] set-proxy SERVICE http|https|socks HOST PORT
//   vorne-netprefs [--folder DIR] set-proxy SERVICE pac URL
//   vorne-netprefs [--folder DIR] clear-proxy SERVICE [http|https|socks|pac]
//   vorne-netprefs [--folder DIR] set-dns SERVICE [--port PORT] [ADDRESS...]
//
// Without --folder it works on the system's store, and changes it only in a
// Vorne machine.
// A service that set-proxy or set-dns names and the store lacks is added,
// named by its identifier. Exit status: 0, 1 (the store refused; the reason
// and status code on standard error), 64 (usage).

#include <charconv>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/facts/vorne_machine.h"
#include "platform/json/json.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/preferences.h"
#include "platform/netprefs/status.h"
#include "tools/common/help.h"

namespace {

namespace keys = vorne::netprefs::keys;
using vorne::Dictionary;
using vorne::Value;
using vorne::netprefs::Preferences;
using vorne::netprefs::ProtocolType;

struct ProxyKeys {
  std::vector<const char*> entries;  // enable flag first
};

const std::map<std::string, ProxyKeys, std::less<>> kKinds = {
    {"http", {{keys::kHTTPEnable, keys::kHTTPProxy, keys::kHTTPPort}}},
    {"https", {{keys::kHTTPSEnable, keys::kHTTPSProxy, keys::kHTTPSPort}}},
    {"socks", {{keys::kSOCKSEnable, keys::kSOCKSProxy, keys::kSOCKSPort}}},
    {"pac", {{keys::kProxyAutoConfigEnable, keys::kProxyAutoConfigURLString, keys::kProxyAutoConfigJavaScript}}},
};

constexpr const char* kUsage =
    "usage: vorne-netprefs [--folder DIR] show\n"
    "       vorne-netprefs [--folder DIR] set-proxy SERVICE http|https|socks HOST PORT\n"
    "       vorne-netprefs [--folder DIR] set-proxy SERVICE pac URL\n"
    "       vorne-netprefs [--folder DIR] clear-proxy SERVICE [http|https|socks|pac]\n"
    "       vorne-netprefs [--folder DIR] set-dns SERVICE [--port PORT] [ADDRESS...]\n";

int usage() {
  std::cerr << kUsage;
  return 64;
}

int failure() {
  std::cerr << "vorne-netprefs: " << vorne::netprefs::lastErrorText() << " (status "
            << vorne::netprefs::lastErrorCode() << ")\n";
  return 1;
}

std::string quoted(const std::string& text) { return vorne::json::write(vorne::json::Json(text)); }

bool parsePort(std::string_view text, long long& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

int show(Preferences& prefs) {
  const auto services = prefs.copyAllNetworkServices();
  if (!services) return failure();
  const auto generation = prefs.appliedGeneration();
  if (!generation) return failure();
  std::cout << "applied generation: " << *generation << "\n";
  for (const auto& service : *services) {
    std::cout << "service " << quoted(service->serviceID()) << " " << quoted(service->name()) << "\n";
    for (const ProtocolType type : {ProtocolType::Proxies, ProtocolType::DNS}) {
      const auto protocol = service->copyProtocol(type);
      if (!protocol) continue;
      const auto configuration = protocol->configuration();
      std::cout << "  " << vorne::netprefs::protocolKey(type) << ": "
                << (configuration ? vorne::json::write(vorne::json::fromValue(Value(*configuration)))
                                  : "(no configuration)")
                << "\n";
    }
  }
  return 0;
}

// Changes one protocol of one service (added when `add` and missing) and writes it.
template <typename Change>
int change(Preferences& prefs, const std::string& serviceID, ProtocolType type, bool add, Change edit) {
  const auto services = prefs.copyAllNetworkServices();
  if (!services) return failure();
  std::shared_ptr<vorne::netprefs::NetworkService> service;
  for (const auto& candidate : *services) {
    if (candidate->serviceID() == serviceID) service = candidate;
  }
  if (!prefs.lock()) return failure();
  if (!service && add) service = prefs.addNetworkService(serviceID, serviceID);
  if (!service) {
    prefs.unlock();
    std::cerr << "vorne-netprefs: no service " << quoted(serviceID) << "\n";
    return 1;
  }
  Dictionary configuration;
  if (const auto protocol = service->copyProtocol(type)) {
    const auto current = protocol->configuration();
    if (current) configuration = *current;
  }
  edit(configuration);
  // A protocol the service lacks is made by setting it.
  const bool written = vorne::netprefs::NetworkProtocol(prefs.shared_from_this(), serviceID, type)
                           .setConfiguration(configuration) &&
                       prefs.commitChanges() && prefs.applyChanges();
  const int status = written ? 0 : failure();
  prefs.unlock();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything reads the machine, so it works on any host.
  if (argc == 2 && valdrin::tools::isHelpArgument(argv[1])) return valdrin::tools::printHelp(kUsage);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string folder = vorne::netprefs::defaultStoreFolder();
  const bool ownFolder = arguments.size() >= 2 && arguments[0] == "--folder";
  if (ownFolder) {
    folder = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.empty()) return usage();
  const std::set<std::string> commands = {"show", "set-proxy", "clear-proxy", "set-dns"};
  if (commands.count(arguments[0]) == 0) return usage();
  // The system's own store is changed only in a Vorne machine.
  if (!ownFolder && arguments[0] != "show") vorne::requireVorneMachine("vorne-netprefs");
  auto prefs = Preferences::create("vorne-netprefs", folder);
  const std::string& command = arguments[0];

  if (command == "show" && arguments.size() == 1) return show(*prefs);

  if (command == "set-proxy" && arguments.size() >= 3) {
    const auto kind = kKinds.find(arguments[2]);
    if (kind == kKinds.end()) return usage();
    const auto& entries = kind->second.entries;
    if (arguments[2] == "pac") {
      if (arguments.size() != 4) return usage();
      return change(*prefs, arguments[1], ProtocolType::Proxies, true, [&](Dictionary& proxies) {
        proxies[entries[0]] = Value(1);
        proxies[entries[1]] = Value(arguments[3]);
      });
    }
    long long port = 0;
    if (arguments.size() != 5 || !parsePort(arguments[4], port)) return usage();
    return change(*prefs, arguments[1], ProtocolType::Proxies, true, [&](Dictionary& proxies) {
      proxies[entries[0]] = Value(1);
      proxies[entries[1]] = Value(arguments[3]);
      proxies[entries[2]] = Value(port);
    });
  }

  if (command == "clear-proxy" && (arguments.size() == 2 || arguments.size() == 3)) {
    std::vector<const char*> cleared;
    for (const auto& [name, kind] : kKinds) {
      if (arguments.size() == 2 || arguments[2] == name) cleared.insert(cleared.end(), kind.entries.begin(), kind.entries.end());
    }
    if (cleared.empty()) return usage();
    return change(*prefs, arguments[1], ProtocolType::Proxies, false, [&](Dictionary& proxies) {
      for (const char* key : cleared) proxies.erase(key);
    });
  }

  if (command == "set-dns" && arguments.size() >= 2) {
    std::optional<long long> port;
    std::vector<Value> addresses;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      if (arguments[i] == "--port") {
        long long value = 0;
        if (i + 1 >= arguments.size() || !parsePort(arguments[i + 1], value)) return usage();
        port = value;
        ++i;
      } else {
        addresses.emplace_back(arguments[i]);
      }
    }
    return change(*prefs, arguments[1], ProtocolType::DNS, true, [&](Dictionary& dns) {
      dns.erase(keys::kServerAddresses);
      dns.erase(keys::kServerPort);
      if (!addresses.empty()) dns[keys::kServerAddresses] = Value(addresses);
      if (port) dns[keys::kServerPort] = Value(*port);
    });
  }
  return usage();
}
