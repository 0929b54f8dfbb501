#include "platform/qrel/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/qrel/handed_endpoint.h"
#include "platform/qrel/qrel_log.h"

namespace vorne::qrel {

Listener::Listener(std::string name, Configuration configuration, NamespaceScope scope)
    : serviceName_(std::move(name)), configuration_(std::move(configuration)), scope_(scope) {}

std::shared_ptr<Listener> Listener::forService(std::string name, Configuration configuration, NamespaceScope scope) {
  return std::shared_ptr<Listener>(new Listener(std::move(name), std::move(configuration), scope));
}

Listener::~Listener() { invalidate(); }

void Listener::setDelegate(std::shared_ptr<ListenerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::filesystem::path Listener::socketPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void Listener::resume() {
  std::lock_guard lock(mutex_);
  if (resumed_ || invalidated_) return;
  std::string reason;
  std::filesystem::path path;
  const auto& roots = configuration_.namespaces;
  // The service manager may have bound the name before starting this
  // process: clients that came early wait in that socket's queue.
  UniqueFd fd = takeHandedEndpoint(*serviceName_, {roots.system, roots.userNamespace(::geteuid())}, path);
  handed_ = fd.valid();
  // Listening again makes this process the peer that later clients are told
  // of (the kernel records the listener's credentials at each listen()); those
  // that came before learn it from its first answer (connection.cpp).
  if (handed_ && ::listen(fd.get(), SOMAXCONN) != 0) {
    reason = std::string("cannot listen on the handed socket: ") + std::strerror(errno);
    fd.reset();
  }
  if (!handed_) fd = bindService(roots, scope_, *serviceName_, path, reason);
  if (!fd) {
    logMessage(log::Type::Fault, "Cannot serve " + *serviceName_ + ": " + reason);
    throw ConnectionError(ConnectionErrorCode::Invalid, "Cannot serve " + *serviceName_ + ": " + reason);
  }
  struct stat info;
  if (!handed_ && ::stat(path.c_str(), &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  // Woken by invalidate(): a handed socket must not be shut down, since the
  // manager keeps it for the next start of this service.
  wakeFd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (!wakeFd_ || flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw ConnectionError(ConnectionErrorCode::Invalid, "Cannot serve " + *serviceName_ + ": " + std::strerror(errno));
  }
  resumed_ = true;
  path_ = path;
  int raw = fd.get();
  listenFd_ = std::move(fd);
  std::thread([self = shared_from_this(), raw, wake = wakeFd_.get()] { self->acceptLoop(raw, wake); }).detach();
}

void Listener::invalidate() {
  std::lock_guard lock(mutex_);
  if (invalidated_) return;
  invalidated_ = true;
  if (!listenFd_) return;
  // Remove the name only while it is still this listener's own socket; a
  // handed one belongs to the service manager, which keeps its name.
  struct stat info;
  if (!handed_ && ::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
    ::unlink(path_.c_str());
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void Listener::setConnectionsPerUser(std::size_t limit) {
  std::lock_guard lock(mutex_);
  connectionsPerUser_ = limit;
}

bool Listener::admit(const std::shared_ptr<Connection>& connection) {
  const uid_t uid = connection->effectiveUserIdentifier();
  std::lock_guard lock(mutex_);
  auto& user = userConnections_[uid];
  std::erase_if(user.open, [](const std::weak_ptr<Connection>& held) {
    const auto open = held.lock();
    return !open || open->ended();
  });
  if (user.open.size() < connectionsPerUser_) {
    user.open.push_back(connection);
    user.refusing = false;
    return true;
  }
  // Each connection would hold a socket and a place in the checks; one line
  // per run of refusals, so a flood does not flood the log too.
  if (!user.refusing) {
    logMessage(log::Type::Error, "Connection to " + *serviceName_ + " from process " +
                                     std::to_string(connection->processIdentifier()) + " refused: user " +
                                     std::to_string(uid) + " already holds " + std::to_string(user.open.size()) +
                                     " connections, the most one user may hold");
  }
  user.refusing = true;
  return false;
}

void Listener::offer(const std::shared_ptr<Connection>& connection) {
  // The delegate's check of a peer may read and hash that peer's code: it
  // runs off the accepting thread, on a concurrent queue of the peer's user,
  // so a slow check delays neither the accepting of others nor the answers to
  // them, and one user's many connections use at most that queue's width
  // rather than a thread each, while other users' are checked at once.
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard lock(mutex_);
    auto& entry = checkQueues_[connection->effectiveUserIdentifier()];
    if (!entry) entry = DispatchQueue::concurrent("com.orvel.qrel.listener." + *serviceName_ + ".uid" +
                                                  std::to_string(connection->effectiveUserIdentifier()));
    queue = entry;
  }
  queue->async([self = shared_from_this(), connection] {
    std::shared_ptr<ListenerDelegate> delegate;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->invalidated_) delegate = self->delegate_;
    }
    if (!delegate || !delegate->shouldAcceptNewConnection(*self, connection)) connection->invalidate();
  });
}

void Listener::acceptLoop(int listenFd, int wakeFd) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (invalidated_) break;
    }
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      logMessage(log::Type::Fault, "Listener for " + *serviceName_ + " stopped accepting: errno " + std::to_string(errno));
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: wait for some to be freed rather than spin or stop serving.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      logMessage(log::Type::Fault, "Listener for " + *serviceName_ + " stopped accepting: errno " + std::to_string(errno));
      break;
    }
    UniqueFd owned(fd);
    // Inherited from the listening socket; set again so that no frame can
    // ever be read without its sender.
    if (!enableSenderCredentials(fd)) {
      logMessage(log::Type::Error, "Connection to " + *serviceName_ + " refused: cannot learn its senders");
      continue;
    }
    auto peer = PeerIdentity::fromSocket(fd);
    if (!peer) {
      logMessage(log::Type::Error, "Connection to " + *serviceName_ + " from an unidentifiable process refused");
      continue;
    }
    auto connection = Connection::accepted(std::move(owned), std::move(*peer), configuration_);
    if (!admit(connection)) {
      connection->invalidate();
      continue;
    }
    offer(connection);
  }
  std::lock_guard lock(mutex_);
  listenFd_.reset();
  wakeFd_.reset();
}

}  // namespace vorne::qrel
