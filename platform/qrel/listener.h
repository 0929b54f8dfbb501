#pragma once
// A listener serves a name: after resume() every new connection is offered to
// the delegate once, before it is used, on a concurrent queue of the peer's
// user, so the delegate may be asked about several connections at once. A
// refused connection is invalidated; an accepted one is configured and
// resumed by the delegate.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/dispatch_queue.h"
#include "platform/qrel/configuration.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/service_names.h"
#include "platform/posix/unique_fd.h"

namespace vorne::qrel {

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  // False refuses the connection.
  virtual bool shouldAcceptNewConnection(Listener& listener, const std::shared_ptr<Connection>& connection) = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  static std::shared_ptr<Listener> forService(std::string name, Configuration configuration = Configuration::machine(),
                                              NamespaceScope scope = NamespaceScope::System);

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Without a delegate every connection is refused.
  void setDelegate(std::shared_ptr<ListenerDelegate> delegate);

  // Takes the socket the service manager handed over for the name (see
  // handed_endpoint.h), or else binds the name, and starts accepting; throws
  // ConnectionError (Invalid) when the name cannot be served.
  void resume();
  // Stops accepting and removes the name. Connections already accepted go on.
  void invalidate();

  // The most connections one user (the peer's effective uid) may hold open
  // at once, those still being checked included; a connection past it is
  // closed at accept and logged. kConnectionsPerUser unless set.
  static constexpr std::size_t kConnectionsPerUser = 32;
  void setConnectionsPerUser(std::size_t limit);

  const std::optional<std::string>& serviceName() const { return serviceName_; }
  std::filesystem::path socketPath() const;

 private:
  Listener(std::string name, Configuration configuration, NamespaceScope scope);
  void acceptLoop(int listenFd, int wakeFd);
  void offer(const std::shared_ptr<Connection>& connection);
  // Counts the connection against its user's limit; false (and one log line
  // per run of refusals) when the user already holds as many as allowed.
  bool admit(const std::shared_ptr<Connection>& connection);

  const std::optional<std::string> serviceName_;
  const Configuration configuration_;
  const NamespaceScope scope_;

  mutable std::mutex mutex_;
  std::shared_ptr<ListenerDelegate> delegate_;
  bool resumed_ = false;
  bool invalidated_ = false;
  UniqueFd listenFd_;
  UniqueFd wakeFd_;
  bool handed_ = false;  // the service manager's socket, not bound here
  std::map<uid_t, std::shared_ptr<DispatchQueue>> checkQueues_;
  struct UserConnections {
    std::vector<std::weak_ptr<Connection>> open;
    bool refusing = false;  // the last connection was refused and logged
  };
  std::map<uid_t, UserConnections> userConnections_;
  std::size_t connectionsPerUser_ = kConnectionsPerUser;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace vorne::qrel
