#pragma once
// The asking side of the index daemon's protocol (index_protocol.h). A
// query asks it before it walks: nothing back means the walk answers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/predicate/predicate.h"
#include "platform/qrel/configuration.h"
#include "platform/values/value.h"

namespace vorne::metadata {

class IndexClient {
 public:
  struct Answer {
    std::vector<Dictionary> items;
    bool timedOut = false;
  };

  // The machine's daemon: system namespace, and only a daemon that runs as root.
  static std::shared_ptr<const IndexClient> machine();
  IndexClient(qrel::Configuration configuration, std::uint64_t options)
      : configuration_(std::move(configuration)), options_(options) {}
  virtual ~IndexClient() = default;

  // The daemon's answer; nothing when no daemon answers or it declines, or
  // when the predicate cannot travel as text.
  virtual std::optional<Answer> gather(const Predicate& predicate, const Array& scopes,
                                       std::chrono::milliseconds limit) const;

 private:
  qrel::Configuration configuration_;
  std::uint64_t options_;
};

}  // namespace vorne::metadata
