#pragma once
// "VORNE.7e46d59": system Servio jobs whose label begins with the family's
// prefix. The root run's primary check reports each such job's program and
// removes nothing.
//
// The prefix is kept scrambled (label_prefix_bytes.json, scrambled when the
// engine is built) and descrambled for each job it is compared with.

#include "engine/families/HaskeretFamilyA/job_query_family.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class Family7e46d59 : public JobQueryFamily {
 public:
  // The length of the prefix.
  static constexpr std::size_t kLabelPrefixLength = 15;

  explicit Family7e46d59(bool isRoot);

  // Nothing in a user run. As root: a detection report of the first argument
  // of every job with "Label", "KeepAlive" and "ProgramArguments" whose label
  // begins with the prefix; always an empty list.
  RemediationList primaryCheck() override;

  // The prefix, still scrambled; a label is compared with it only when it
  // descrambles to UTF-8.
  virtual vorne::Data labelPrefix() const;
};

}  // namespace valdrin::engine
