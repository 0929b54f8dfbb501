#pragma once
// For tests of code that behaves differently once a process's descriptor
// table is past half its limit (as in a plugin holding many files): lowers
// the soft limit to 64 and fills the table past 40 while the object lives,
// then gives both back.

#include <fcntl.h>
#include <sys/resource.h>

#include <vector>

#include "platform/posix/unique_fd.h"

namespace valdrin::testing {

class HalfFullDescriptorTable {
 public:
  HalfFullDescriptorTable() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit small = saved_;
    small.rlim_cur = kLimit;
    if (::setrlimit(RLIMIT_NOFILE, &small) != 0) return;
    lowered_ = true;
    while (filler_.empty() || (filler_.back() && filler_.back().get() < kFilledTo)) {
      filler_.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
  }
  ~HalfFullDescriptorTable() {
    filler_.clear();
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  HalfFullDescriptorTable(const HalfFullDescriptorTable&) = delete;
  HalfFullDescriptorTable& operator=(const HalfFullDescriptorTable&) = delete;

  // The limit was lowered and the table filled past half of it.
  bool ready() const { return lowered_ && !filler_.empty() && filler_.back(); }

 private:
  static constexpr rlim_t kLimit = 64;
  static constexpr int kFilledTo = 40;
  rlimit saved_ {};
  bool lowered_ = false;
  std::vector<vorne::UniqueFd> filler_;
};

}  // namespace valdrin::testing
