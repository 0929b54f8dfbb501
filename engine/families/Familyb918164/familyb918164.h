#pragma once
// "VORNE.b918164": a launch job of the machine whose property list carries
// one set of markers and whose program carries another. The root run's
// secondary check removes such programs and their jobs, and, for programs in
// the family's own folders, the further executables they name in their first
// lines when those carry a third set of markers.
//
// The markers are kept scrambled (signature_bytes.json, scrambled when the
// engine is built) and descrambled only where a test uses them.

#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class Familyb918164 : public FileAndAgentFamily {
 public:
  explicit Familyb918164(bool isRoot);

  // Nothing in a user run. As root: a FileRemoval of every hit program (and
  // the executables they name), then an AgentRemoval of their jobs, each only
  // when it holds a path.
  RemediationList secondaryCheck() override;

  // The tests, each over one path as given; a file that cannot be read fails.
  // 0 and 1: the job's property list holds all of set B (A), below 8,192 bytes.
  virtual bool plistMatchesSignaturesB(const std::string& path) const;
  virtual bool plistMatchesSignaturesA(const std::string& path) const;
  // 2: set A, or else set B.
  virtual bool plistMatches(const std::string& path) const;
  // 3: the first 512 bytes begin with programHeader.
  virtual bool programHasHeader(const std::string& path) const;
  // 4: test 3, then program set A, B (below 10,240 bytes), C (below 51,200)
  // or at least five of set D's six (below 10,240).
  virtual bool programMatches(const std::string& path) const;
  // 5: the first 512 bytes begin with programPatternC1 and the program holds
  // all of set C, below 51,200 bytes.
  virtual bool programMatchesAlternateHeader(const std::string& path) const;
  // 6: test 3 and all of program set B, below 10,240 bytes.
  virtual bool programHasHeaderAndSignaturesB(const std::string& path) const;
  // 7: an existing Unix executable holding all executable markers, below
  // 102,400 bytes.
  virtual bool executableMatches(const std::string& path) const;
  // 8: the same with the referenced markers, below 20 MiB; the file is read
  // only once its type holds, and no further than the last marker found.
  virtual bool referencedExecutableMatches(const std::string& path) const;
  // 9: the capture group of every match of referencedPathExpression (anchors
  // at each line) in the first 512 bytes read as UTF-8; matches whose
  // expression has not exactly one group add nothing.
  virtual std::vector<std::string> referencedPaths(const std::string& programPath) const;

  // Whether a path test 9 found may be deleted as root: absolute, without "."
  // or ".." parts, a regular file and not a link. The content of a program
  // malware wrote must not point the removal anywhere else.
  static bool isRemovableReferencedPath(const std::string& path);

  // The signature data: element properties answer their bytes still
  // scrambled, sets the descrambled patterns of the elements before them,
  // single properties their descrambled bytes. Nothing is cached.
  virtual vorne::Data plistPatternA1() const;
  virtual vorne::Data plistPatternA2() const;
  virtual vorne::Data plistPatternA3() const;
  virtual vorne::Data plistPatternA4() const;
  virtual vorne::Data plistPatternA5() const;
  virtual vorne::Data plistPatternA6() const;
  virtual FileSystemUtils::PatternList plistSignaturesA() const;
  virtual vorne::Data plistPatternB1() const;
  virtual vorne::Data plistPatternB2() const;
  virtual vorne::Data plistPatternB3() const;
  virtual vorne::Data plistPatternB4() const;
  virtual vorne::Data plistPatternB5() const;
  virtual FileSystemUtils::PatternList plistSignaturesB() const;
  virtual vorne::Data programHeader() const;
  virtual vorne::Data programPatternA1() const;
  virtual vorne::Data programPatternA2() const;
  virtual vorne::Data programPatternA3() const;
  virtual vorne::Data programPatternA4() const;
  virtual vorne::Data programPatternA5() const;
  virtual vorne::Data programPatternA6() const;
  virtual FileSystemUtils::PatternList programSignaturesA() const;
  virtual vorne::Data programPatternB1() const;
  virtual vorne::Data programPatternB2() const;
  virtual vorne::Data programPatternB3() const;
  virtual vorne::Data programPatternB4() const;
  virtual vorne::Data programPatternB5() const;
  virtual vorne::Data programPatternB6() const;
  virtual FileSystemUtils::PatternList programSignaturesB() const;
  virtual vorne::Data programPatternC1() const;
  virtual vorne::Data programPatternC2() const;
  virtual FileSystemUtils::PatternList programSignaturesC() const;
  virtual vorne::Data programPatternD1() const;
  virtual vorne::Data programPatternD2() const;
  virtual vorne::Data programPatternD3() const;
  virtual vorne::Data programPatternD4() const;
  virtual vorne::Data programPatternD5() const;
  virtual vorne::Data programPatternD6() const;
  virtual FileSystemUtils::PatternList programSignaturesD() const;
  virtual vorne::Data executablePattern1() const;
  virtual vorne::Data executablePattern2() const;
  virtual vorne::Data executablePattern3() const;
  virtual vorne::Data executablePattern4() const;
  virtual vorne::Data executablePattern5() const;
  virtual FileSystemUtils::PatternList executableSignatures() const;
  virtual vorne::Data referencedPattern1() const;
  virtual vorne::Data referencedPattern2() const;
  virtual vorne::Data referencedPattern3() const;
  virtual FileSystemUtils::PatternList referencedSignatures() const;
  virtual vorne::Data referencedPathExpression() const;
  virtual vorne::Data programPathPrefixA() const;
  virtual vorne::Data programPathPrefixB() const;
  virtual vorne::Data excludedReferencedPath() const;

  // The size limits (a file is read only when strictly smaller).
  static constexpr std::uint64_t kPlistSizeLimit = 8192;
  static constexpr std::uint64_t kProgramSizeLimit = 10240;
  static constexpr std::uint64_t kProgramSetCSizeLimit = 51200;
  static constexpr std::uint64_t kExecutableSizeLimit = 102400;
  static constexpr std::uint64_t kReferencedSizeLimit = 20971520;
  static constexpr std::uint64_t kHeaderLength = 512;
};

}  // namespace valdrin::engine
