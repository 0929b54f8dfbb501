/*
 * Finds launch jobs by the contents of their property lists, tests the programs they start against
 * several pattern sets, and collects files and jobs for removal in the root run. Control runs from
 * secondaryCheck() through plistMatches() to the program tests, and for some programs on to
 * referencedPaths(), whose results must pass a path test and a content test of their own. Patterns
 * stay scrambled in their accessors and are descrambled when a set is built, while the header, the
 * path prefixes, the expression and the excluded path come out plain.
 */
#include "engine/families/Familyb918164/familyb918164.h"

#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <span>

#include "common/error.h"
#include "engine/core/logging/engine_log.h"
#include "engine/families/Familyb918164/signature_bytes.h"
#include "engine/utilities/matching/streamed_match.h"
#include "engine/utilities/descrambler/descramble.h"
#include "engine/utilities/filetypes/file_type.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "framework/runtime/utilities/base64.h"

namespace valdrin::engine {
namespace {

namespace bytes = b918164_bytes;

constexpr const char* kUnixExecutableType = "public.unix-executable";

vorne::Data scrambled(std::span<const std::uint8_t> table) { return {table.begin(), table.end()}; }

// Expects elements that are still scrambled. A value from an accessor that already descrambles,
// such as programHeader(), must not be passed in, as it would be descrambled twice.
FileSystemUtils::PatternList descrambledSet(const std::vector<vorne::Data>& elements) {
  FileSystemUtils::PatternList patterns;
  for (const auto& element : elements) patterns.emplace_back(descrambleBytes(element));
  return patterns;
}

// An empty start matches nothing, where a bare comparison would match everything. The size is
// tested before std::equal, which reads start.size() bytes from the other side without a check.
bool startsWithBytes(const vorne::Data& bytes, const vorne::Data& start) {
  return !start.empty() && bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

bool startsWithBytes(const std::string& text, const vorne::Data& start) {
  return startsWithBytes(vorne::Data(text.begin(), text.end()), start);
}

}  // namespace

// Guards the removal of paths that were read out of a program's own text. A relative path is
// refused, and so is one that does not exist.
bool Familyb918164::isRemovableReferencedPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  // Whole components are compared: "/a/../b" is refused, while "/a/..b" goes on to the file test.
  for (const auto& part : splitOn(path, '/')) {
    if (part == "." || part == "..") return false;
  }
  struct stat status {};
  // lstat does not follow a link in the last component, so a symbolic link is refused even when it
  // points to a regular file. Folders and devices fail as well.
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

Familyb918164::Familyb918164(bool isRoot) : FileAndAgentFamily(isRoot) { setFamilyName("VORNE.b918164"); }

bool Familyb918164::plistMatchesSignaturesB(const std::string& path) const {
  return FileSystemUtils::fileContainsAll(path, plistSignaturesB(), 0, kPlistSizeLimit);
}

bool Familyb918164::plistMatchesSignaturesA(const std::string& path) const {
  return FileSystemUtils::fileContainsAll(path, plistSignaturesA(), 0, kPlistSizeLimit);
}

// One complete set is enough; patterns found from both sets are not added together. Set B is
// searched only when set A fails.
bool Familyb918164::plistMatches(const std::string& path) const {
  return plistMatchesSignaturesA(path) || plistMatchesSignaturesB(path);
}

// A file that cannot be read, or is shorter than the header, does not match.
bool Familyb918164::programHasHeader(const std::string& path) const {
  const auto head = FileSystemUtils::readBytes(path, 0, kHeaderLength);
  return head && startsWithBytes(*head, programHeader());
}

// The header is required for all four sets; after it, any one set decides, and the search stops at
// the first that does. Set C has a size limit of its own.
bool Familyb918164::programMatches(const std::string& path) const {
  if (!programHasHeader(path)) return false;
  return FileSystemUtils::fileContainsAll(path, programSignaturesA(), 0, kProgramSizeLimit) ||
         FileSystemUtils::fileContainsAll(path, programSignaturesB(), 0, kProgramSizeLimit) ||
         FileSystemUtils::fileContainsAll(path, programSignaturesC(), 0, kProgramSetCSizeLimit) ||
         FileSystemUtils::countOfPatternsFoundInFile(path, programSignaturesD(), 0, kProgramSizeLimit) > 4;
}

// Here the file begins with the first pattern of set C instead of the usual header, so
// programMatches() may refuse what this accepts. The second pattern must still be found too.
bool Familyb918164::programMatchesAlternateHeader(const std::string& path) const {
  const auto head = FileSystemUtils::readBytes(path, 0, kHeaderLength);
  // programPatternC1() answers scrambled bytes, unlike programHeader(), so they are descrambled
  // before the comparison.
  if (!head || !startsWithBytes(*head, descrambleBytes(programPatternC1()))) return false;
  return FileSystemUtils::fileContainsAll(path, programSignaturesC(), 0, kProgramSetCSizeLimit);
}

// Narrower than programMatches(), which also accepts sets A, C and D: secondaryCheck() looks for
// referenced paths only in programs that hold set B.
bool Familyb918164::programHasHeaderAndSignaturesB(const std::string& path) const {
  return programHasHeader(path) && FileSystemUtils::fileContainsAll(path, programSignaturesB(), 0, kProgramSizeLimit);
}

// The patterns are searched only after the file is known to exist and to have the right type. No
// header is asked for, so this is a separate way for an argument to match.
bool Familyb918164::executableMatches(const std::string& path) const {
  return FileSystemUtils::fileExists(path) && FileSystemUtils::fileConformsToUTI(path, kUnixExecutableType) &&
         FileSystemUtils::fileContainsAll(path, executableSignatures(), 0, kExecutableSizeLimit);
}

// Differs from executableMatches() in its patterns, its size limit and the streamed search.
bool Familyb918164::referencedExecutableMatches(const std::string& path) const {
  return FileSystemUtils::fileExists(path) && FileSystemUtils::fileConformsToUTI(path, kUnixExecutableType) &&
         fileContainsAllStreamed(path, referencedSignatures(), kReferencedSizeLimit);
}

// Runs the expression over the first kHeaderLength bytes of the program and gathers what its
// single group captured, in order of appearance and with repeats. Paths further into the file are
// not seen. An unreadable file, invalid UTF-8 or an expression that does not compile gives an
// empty list.
std::vector<std::string> Familyb918164::referencedPaths(const std::string& programPath) const {
  const auto head = FileSystemUtils::readBytes(programPath, 0, kHeaderLength);
  if (!head) return {};
  const auto expressionBytes = referencedPathExpression();
  const std::string expression(expressionBytes.begin(), expressionBytes.end());
  const std::string text(head->begin(), head->end());
  if (!isValidUtf8(expression) || !isValidUtf8(text)) return {};

  UErrorCode status = U_ZERO_ERROR;
  // UREGEX_MULTILINE lets ^ and $ match at each line of the text and not only at its two ends.
  const std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), UREGEX_MULTILINE, status));
  if (U_FAILURE(status) || !pattern) return {};
  // The matcher refers to this string and to the pattern without copying them, so both must
  // outlive it; the order of the declarations sees to that.
  const icu::UnicodeString searched = icu::UnicodeString::fromUTF8(text);
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(searched, status));
  if (U_FAILURE(status) || !matcher) return {};

  std::vector<std::string> paths;
  while (matcher->find(status) && U_SUCCESS(status)) {
    // The whole match and exactly one group: any other expression says
    // nothing about which part is the path.
    if (matcher->groupCount() != 1) continue;
    // A status of its own keeps a failure here to this one match. In the shared status it would
    // end the whole loop.
    UErrorCode groupStatus = U_ZERO_ERROR;
    const std::int32_t start = matcher->start(1, groupStatus);
    const std::int32_t end = matcher->end(1, groupStatus);
    // ICU gives -1 for a group that took no part in the match, which would become a huge number in
    // the casts below.
    if (U_FAILURE(groupStatus) || start < 0 || end < start) continue;
    if (auto path = substring(text, {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)})) {
      paths.push_back(std::move(*path));
    }
  }
  return paths;
}

// One file removal and one agent removal collect the finds of all jobs. A job is queued only
// together with a matching argument, so a property list that matches alone removes nothing.
RemediationList Familyb918164::secondaryCheck() {
  if (!isRoot()) return {};
  const auto fileRemoval = std::make_shared<FileRemoval>(familyName());
  const auto agentRemoval = std::make_shared<AgentRemoval>(familyName());
  // The prefixes and the excluded path are already plain and do not change between jobs, so they
  // are fetched once.
  const auto prefixA = programPathPrefixA();
  const auto prefixB = programPathPrefixB();
  const auto excluded = excludedReferencedPath();
  const std::string excludedPath(excluded.begin(), excluded.end());

  for (const auto& job : PlistStore::plists({}, {"ProgramArguments", "RunAtLoad"})) {
    if (!plistMatches(job->plistPath())) continue;
    std::vector<std::string> arguments;
    try {
      // A job whose arguments cannot be read is skipped, and the remaining jobs are still checked.
      arguments = job->programArguments();
    } catch (const Error&) {
      continue;
    }
    // Every argument is tested, not just the first: in a job running "/bin/sh" with a script, the
    // script is the second argument.
    for (const auto& argument : arguments) {
      if (!programMatches(argument) && !executableMatches(argument) && !programMatchesAlternateHeader(argument)) {
        continue;
      }
      fileRemoval->addPath(argument);
      agentRemoval->addPath(job->plistPath());
      // The argument is already queued at this point; this condition only decides whether its text
      // is searched for further paths. It needs one of the two path prefixes as well as the header
      // with set B.
      if (!(startsWithBytes(argument, prefixA) || startsWithBytes(argument, prefixB)) ||
          !programHasHeaderAndSignaturesB(argument)) {
        continue;
      }
      for (const auto& referenced : referencedPaths(argument)) {
        // The comparison is exact, so another spelling of the same path is not excluded here.
        if (referenced == excludedPath) continue;
        // The path test comes before the contents are read, and a refused path is logged and left
        // alone.
        if (!isRemovableReferencedPath(referenced)) {
          debugLog("Not removing a referenced path that is no plain absolute path of a regular file: " + referenced);
          continue;
        }
        // Being named in a matching program is not enough: the referenced file must also hold its
        // own patterns.
        if (referencedExecutableMatches(referenced)) fileRemoval->addPath(referenced);
      }
    }
  }
  RemediationList result;
  // A removal without paths is left out, so a run that finds nothing answers an empty list.
  if (fileRemoval->hasPaths()) result.push_back(fileRemoval);
  if (agentRemoval->hasPaths()) result.push_back(agentRemoval);
  return result;
}

// The pattern accessors from here on return scrambled bytes; the set builders below descramble
// them.
vorne::Data Familyb918164::plistPatternA1() const { return scrambled(bytes::plistPatternA1()); }
vorne::Data Familyb918164::plistPatternA2() const { return scrambled(bytes::plistPatternA2()); }
vorne::Data Familyb918164::plistPatternA3() const { return scrambled(bytes::plistPatternA3()); }
vorne::Data Familyb918164::plistPatternA4() const { return scrambled(bytes::plistPatternA4()); }
vorne::Data Familyb918164::plistPatternA5() const { return scrambled(bytes::plistPatternA5()); }
vorne::Data Familyb918164::plistPatternA6() const { return scrambled(bytes::plistPatternA6()); }
vorne::Data Familyb918164::plistPatternB1() const { return scrambled(bytes::plistPatternB1()); }
vorne::Data Familyb918164::plistPatternB2() const { return scrambled(bytes::plistPatternB2()); }
vorne::Data Familyb918164::plistPatternB3() const { return scrambled(bytes::plistPatternB3()); }
vorne::Data Familyb918164::plistPatternB4() const { return scrambled(bytes::plistPatternB4()); }
vorne::Data Familyb918164::plistPatternB5() const { return scrambled(bytes::plistPatternB5()); }
// Already plain, because programHasHeader() compares it directly with the start of the file.
vorne::Data Familyb918164::programHeader() const { return descrambleBytes(bytes::programHeader()); }
vorne::Data Familyb918164::programPatternA1() const { return scrambled(bytes::programPatternA1()); }
vorne::Data Familyb918164::programPatternA2() const { return scrambled(bytes::programPatternA2()); }
vorne::Data Familyb918164::programPatternA3() const { return scrambled(bytes::programPatternA3()); }
vorne::Data Familyb918164::programPatternA4() const { return scrambled(bytes::programPatternA4()); }
vorne::Data Familyb918164::programPatternA5() const { return scrambled(bytes::programPatternA5()); }
vorne::Data Familyb918164::programPatternA6() const { return scrambled(bytes::programPatternA6()); }
vorne::Data Familyb918164::programPatternB1() const { return scrambled(bytes::programPatternB1()); }
vorne::Data Familyb918164::programPatternB2() const { return scrambled(bytes::programPatternB2()); }
vorne::Data Familyb918164::programPatternB3() const { return scrambled(bytes::programPatternB3()); }
vorne::Data Familyb918164::programPatternB4() const { return scrambled(bytes::programPatternB4()); }
vorne::Data Familyb918164::programPatternB5() const { return scrambled(bytes::programPatternB5()); }
vorne::Data Familyb918164::programPatternB6() const { return scrambled(bytes::programPatternB6()); }
// Used twice: as a member of set C and as the alternate start of a program.
vorne::Data Familyb918164::programPatternC1() const { return scrambled(bytes::programPatternC1()); }
vorne::Data Familyb918164::programPatternC2() const { return scrambled(bytes::programPatternC2()); }
vorne::Data Familyb918164::programPatternD1() const { return scrambled(bytes::programPatternD1()); }
vorne::Data Familyb918164::programPatternD2() const { return scrambled(bytes::programPatternD2()); }
vorne::Data Familyb918164::programPatternD3() const { return scrambled(bytes::programPatternD3()); }
vorne::Data Familyb918164::programPatternD4() const { return scrambled(bytes::programPatternD4()); }
vorne::Data Familyb918164::programPatternD5() const { return scrambled(bytes::programPatternD5()); }
vorne::Data Familyb918164::programPatternD6() const { return scrambled(bytes::programPatternD6()); }
vorne::Data Familyb918164::executablePattern1() const { return scrambled(bytes::executablePattern1()); }
vorne::Data Familyb918164::executablePattern2() const { return scrambled(bytes::executablePattern2()); }
vorne::Data Familyb918164::executablePattern3() const { return scrambled(bytes::executablePattern3()); }
vorne::Data Familyb918164::executablePattern4() const { return scrambled(bytes::executablePattern4()); }
vorne::Data Familyb918164::executablePattern5() const { return scrambled(bytes::executablePattern5()); }
vorne::Data Familyb918164::referencedPattern1() const { return scrambled(bytes::referencedPattern1()); }
vorne::Data Familyb918164::referencedPattern2() const { return scrambled(bytes::referencedPattern2()); }
vorne::Data Familyb918164::referencedPattern3() const { return scrambled(bytes::referencedPattern3()); }
// This and the next three are plain as well, since their callers use them without descrambling.
vorne::Data Familyb918164::referencedPathExpression() const { return descrambleBytes(bytes::referencedPathExpression()); }
vorne::Data Familyb918164::programPathPrefixA() const { return descrambleBytes(bytes::programPathPrefixA()); }
vorne::Data Familyb918164::programPathPrefixB() const { return descrambleBytes(bytes::programPathPrefixB()); }
vorne::Data Familyb918164::excludedReferencedPath() const { return descrambleBytes(bytes::excludedReferencedPath()); }
// Each call builds and descrambles its set anew, so nothing plain is kept in the object. A new
// pattern needs its accessor and an entry in its set here, or it is never searched for.
FileSystemUtils::PatternList Familyb918164::plistSignaturesA() const { return descrambledSet({plistPatternA1(), plistPatternA2(), plistPatternA3(), plistPatternA4(), plistPatternA5(), plistPatternA6()}); }
FileSystemUtils::PatternList Familyb918164::plistSignaturesB() const { return descrambledSet({plistPatternB1(), plistPatternB2(), plistPatternB3(), plistPatternB4(), plistPatternB5()}); }
FileSystemUtils::PatternList Familyb918164::programSignaturesA() const { return descrambledSet({programPatternA1(), programPatternA2(), programPatternA3(), programPatternA4(), programPatternA5(), programPatternA6()}); }
FileSystemUtils::PatternList Familyb918164::programSignaturesB() const { return descrambledSet({programPatternB1(), programPatternB2(), programPatternB3(), programPatternB4(), programPatternB5(), programPatternB6()}); }
FileSystemUtils::PatternList Familyb918164::programSignaturesC() const { return descrambledSet({programPatternC1(), programPatternC2()}); }
// The threshold in programMatches() counts against these six, so adding or removing one changes
// how many may be missing.
FileSystemUtils::PatternList Familyb918164::programSignaturesD() const { return descrambledSet({programPatternD1(), programPatternD2(), programPatternD3(), programPatternD4(), programPatternD5(), programPatternD6()}); }
FileSystemUtils::PatternList Familyb918164::executableSignatures() const { return descrambledSet({executablePattern1(), executablePattern2(), executablePattern3(), executablePattern4(), executablePattern5()}); }
FileSystemUtils::PatternList Familyb918164::referencedSignatures() const { return descrambledSet({referencedPattern1(), referencedPattern2(), referencedPattern3()}); }

}  // namespace valdrin::engine
