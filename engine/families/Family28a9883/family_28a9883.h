#pragma once
// "UVQ.28a9883.A": a Servio job that starts its program every few minutes
// ("StartInterval") with one argument; the program carries a 64-character
// run of symbols, digits and letters and two colon-delimited markers. The
// secondary check of every run removes the first such job and its program
// per call; the engine's next call finds the next one.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"
#include "engine/utilities/matching/byte_patterns.h"

namespace valdrin::engine {

class Family28a9883 : public JobQueryFamily {
 public:
  // The program must hold all three.
  static constexpr std::array<std::string_view, 3> kSignatureTexts{
      "!@#$~^&*()[]{}:;<>,.1q2w3e4r5t6y7u8i9o0pAZSXDCFVGBHNJMKLQWERTYUI", ":label:plistPath:", ":bin:plist:"};
  // A program of this size or larger is not read.
  static constexpr std::uint64_t kMaxProgramSize = 300000;

  // The three patterns, made once and shared by every instance.
  static const FileSystemUtils::PatternList& signatures();

  explicit Family28a9883(bool isRoot);

  // [agent removal, file removal] of the first job ("ProgramArguments" and
  // "StartInterval", exactly two arguments) whose program holds every
  // signature; nothing when none does.
  RemediationList secondaryCheck() override;

  std::vector<std::string>& fileHistory() { return fileHistory_; }
  const std::vector<std::string>& fileHistory() const { return fileHistory_; }
  void setFileHistory(std::vector<std::string> history) { fileHistory_ = std::move(history); }

 private:
  std::vector<std::string> fileHistory_;
};

}  // namespace valdrin::engine
