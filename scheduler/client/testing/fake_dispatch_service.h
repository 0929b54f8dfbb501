#pragma once
// A stand-in for the plugin-dispatch service that the scheduler's tests talk
// to: it answers the two scan messages with chosen dictionaries, or drops the
// connection without an answer, and records every request it received.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/qrel/configuration.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/values/value.h"

namespace valdrin::scheduler::testing {

struct RecordedRequest {
  std::string selector;
  std::vector<std::uint64_t> arguments;
  friend bool operator==(const RecordedRequest&, const RecordedRequest&) = default;
};

// For test failure messages: "selector(1, 2)".
inline void PrintTo(const RecordedRequest& request, std::ostream* out) {
  *out << request.selector << "(";
  for (std::size_t i = 0; i < request.arguments.size(); ++i) *out << (i ? ", " : "") << request.arguments[i];
  *out << ")";
}

class FakeDispatchService {
 public:
  FakeDispatchService(vorne::qrel::Configuration configuration, std::string name);
  ~FakeDispatchService();
  FakeDispatchService(const FakeDispatchService&) = delete;
  FakeDispatchService& operator=(const FakeDispatchService&) = delete;

  // The answer to a selector; none closes the client's connection instead of
  // answering. Unset selectors answer with an empty dictionary.
  void answer(const std::string& selector, std::optional<vorne::Dictionary> reply);

  // The selector's requests are recorded and never answered.
  void stall(const std::string& selector);

  // Refuses clients whose code does not hold this entitlement as the Boolean
  // true, as the real service does. Before the first connection only.
  void requireEntitlement(std::string entitlement);

  std::vector<RecordedRequest> requests() const;
  std::size_t refusedConnections() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<vorne::qrel::Listener> listener_;
};

}  // namespace valdrin::scheduler::testing
