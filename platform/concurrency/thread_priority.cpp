/*
 * Lowers the calling thread's nice value for the lifetime of a scoped object and puts it back at
 * the end, telling the worker pool to drop the thread if that fails. Both ends act on the caller's
 * own thread id, so the object must be destroyed on the thread that made it.
 */
#include "platform/concurrency/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/concurrency/worker_pool.h"

namespace vorne::detail {
namespace {

constexpr int kWeakestNice = 19;

}  // namespace

bool readThreadNice(int& nice) {
  // A nice value of -1 is valid, so only errno, cleared beforehand, tells it from an error.
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (value == -1 && errno != 0) return false;
  nice = value;
  return true;
}

bool writeThreadNice(int nice) { return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0; }

int niceIncrement(QualityOfService quality) {
  switch (quality) {
    case QualityOfService::Default:
      return 0;
    case QualityOfService::Utility:
      return 5;
    case QualityOfService::Background:
      return 10;
  }
  return 0;
}

LoweredPriority::LoweredPriority(QualityOfService quality) {
  const int increment = niceIncrement(quality);
  if (increment == 0 || !readThreadNice(before_)) return;
  // Background takes a thread at 12 to 19, not 22; one already at 19 is left alone and needs no
  // restoring.
  const int target = std::min(kWeakestNice, before_ + increment);
  // Lowering one's own priority needs no privilege; if it still fails the
  // work simply runs at the thread's priority.
  lowered_ = target != before_ && writeThreadNice(target);
}

LoweredPriority::~LoweredPriority() {
  if (lowered_ && !writeThreadNice(before_)) WorkerPool::retireCurrentThread();
}

}  // namespace vorne::detail
