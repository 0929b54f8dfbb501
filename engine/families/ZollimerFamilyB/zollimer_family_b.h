#pragma once
// "UVQ.Zollimer.B": a Perl backdoor started by an agent of any name, either
// directly or through "/bin/sh -c" with a path below "$HOME". The secondary
// check of every run removes the first such agent of the run's domain and its
// script per call; the engine's next call finds the next one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"

namespace valdrin::engine {

class ZollimerFamilyB : public JobQueryFamily {
 public:
  // The keys an agent must have.
  static constexpr std::array<const char*, 3> kRequiredKeys{"RunAtLoad", "NSUIElement", "ProgramArguments"};
  // The script must hold all three.
  static constexpr std::array<std::string_view, 3> kScriptMarkers{"#!/usr/bin/perl", "Operation now in progress",
                                                                  "__DATA__"};
  // A script of this size or larger is not read.
  static constexpr std::uint64_t kMaxScriptSize = 14000;

  explicit ZollimerFamilyB(bool isRoot);

  // [agent removal, file removal] of the first agent whose script holds
  // every marker; nothing when none does.
  RemediationList secondaryCheck() override;

  // The script an agent starts: the third argument of "/bin/sh" "-c" <text
  // holding "$HOME"> (and more) with every "$HOME" as "~", without double
  // quotes and tilde-expanded; else the only argument; else nothing.
  static std::optional<std::string> scriptPath(const std::vector<std::string>& arguments);

  std::vector<std::string>& fileHistory() { return fileHistory_; }
  const std::vector<std::string>& fileHistory() const { return fileHistory_; }
  void setFileHistory(std::vector<std::string> history) { fileHistory_ = std::move(history); }

 private:
  std::vector<std::string> fileHistory_;
};

}  // namespace valdrin::engine
