#pragma once
// The readers of accepted connections, served from a bounded pool. A service
// may hold many connections that say nothing for a long time (a user can open
// hundreds): one thread waits for all of their sockets at once, and each
// socket that has something to read is handed to a concurrent queue of
// bounded width, so an idle connection costs no thread and busy ones share
// the queue's. Internal to this folder.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/concurrency/dispatch_queue.h"
#include "platform/posix/unique_fd.h"

namespace vorne::qrel {

class SocketWatch {
 public:
  // Runs once per readiness of the socket, on the readers' queue, with the
  // socket's watch id. It calls rearm(id) for the next readiness or
  // forget(id) to stop watching.
  using Handler = std::function<void(std::uint64_t id)>;

  // Lives for the whole process (its waiting thread never ends).
  static SocketWatch& shared();

  // Watches fd for input or its end. The descriptor must stay open until
  // forget() returns; the handler (which may hold it) is dropped there.
  // Returns 0 when the socket cannot be watched.
  std::uint64_t watch(int fd, Handler handler);
  void rearm(std::uint64_t id);
  void forget(std::uint64_t id);

 private:
  struct Entry {
    int fd;
    std::shared_ptr<Handler> handler;
  };

  SocketWatch();
  void wait();

  UniqueFd epoll_;
  const std::shared_ptr<DispatchQueue> readers_;
  const std::shared_ptr<DispatchQueue> waiter_;
  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t nextId_ = 1;
};

}  // namespace vorne::qrel
