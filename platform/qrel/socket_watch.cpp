#include "platform/qrel/socket_watch.h"

#include <sys/epoll.h>

#include <cerrno>
#include <string>

#include "platform/qrel/qrel_log.h"

namespace vorne::qrel {
namespace {

// One shot: a socket is handed to one reader at a time, and not again until
// that reader has delivered what it read and asks for more.
constexpr std::uint32_t kEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

}  // namespace

SocketWatch& SocketWatch::shared() {
  static SocketWatch* const watch = new SocketWatch();
  return *watch;
}

SocketWatch::SocketWatch()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      readers_(DispatchQueue::concurrent("com.orvel.qrel.readers")),
      waiter_(DispatchQueue::serial("com.orvel.qrel.readers.wait")) {
  if (!epoll_) {
    logMessage(log::Type::Fault, "Cannot wait for accepted connections: errno " + std::to_string(errno));
    return;
  }
  // A serial queue's block always gets a thread of its own: this one waits
  // for the life of the process.
  waiter_->async([this] { wait(); });
}

std::uint64_t SocketWatch::watch(int fd, Handler handler) {
  std::lock_guard lock(mutex_);
  if (!epoll_) return 0;
  const std::uint64_t id = nextId_++;
  entries_.emplace(id, Entry{fd, std::make_shared<Handler>(std::move(handler))});
  epoll_event event{};
  event.events = kEvents;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    logMessage(log::Type::Error, "Cannot watch an accepted connection: errno " + std::to_string(errno));
    entries_.erase(id);
    return 0;
  }
  return id;
}

void SocketWatch::rearm(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(id);
  if (entry == entries_.end()) return;
  epoll_event event{};
  event.events = kEvents;
  event.data.u64 = id;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, entry->second.fd, &event);
}

void SocketWatch::forget(std::uint64_t id) {
  std::shared_ptr<Handler> handler;
  {
    std::lock_guard lock(mutex_);
    const auto entry = entries_.find(id);
    if (entry == entries_.end()) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, entry->second.fd, nullptr);
    handler = std::move(entry->second.handler);
    entries_.erase(entry);
  }
  // Dropped outside the lock: it may hold the last reference to the socket
  // (closing it, now that it is no longer watched) or to its connection.
}

void SocketWatch::wait() {
  epoll_event events[64];
  for (;;) {
    const int ready = ::epoll_wait(epoll_.get(), events, 64, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      logMessage(log::Type::Fault, "Stopped waiting for accepted connections: errno " + std::to_string(errno));
      return;
    }
    std::lock_guard lock(mutex_);
    for (int index = 0; index < ready; ++index) {
      const auto entry = entries_.find(events[index].data.u64);
      if (entry == entries_.end()) continue;
      readers_->async([handler = entry->second.handler, id = entry->first] { (*handler)(id); });
    }
  }
}

}  // namespace vorne::qrel
