// The reader of the configuration block over files laid out byte by byte,
// and the records of the program's removal.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <variant>
#include <array>

#include "engine/core/jqdu112_removal/jqdu112_binary_remediation.h"
#include "engine/core/testing/scripted_family.h"
#include "engine/families/JQDU112FamilyA/jqdu112_detection_error.h"
#include "engine/families/JQDU112FamilyA/jqdu112_family_a.h"
#include "engine/utilities/hashes/hashes.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/log/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using DetectionError = JQDU112FamilyADetectionError;
using TempFolder = valdrin::testing::TemporaryTree;

// In file order, lowest byte first: read as a little-endian number these bytes give 0xFEEDFACF,
// the reader's kMachOMagic64.
const vorne::Data kMagic64{0xCF, 0xFA, 0xED, 0xFE};
// Likewise 0xDDCCBBAA, the reader's kTrailerMarker.
const vorne::Data kMarker{0xAA, 0xBB, 0xCC, 0xDD};

// The defaults describe a program the reader accepts, so a case names only what it changes.
// Designated initializers must follow the declaration order, so moving a field here can break the
// cases below.
struct Layout {
  std::uint64_t size = 60000;
  vorne::Data magic = kMagic64;
  vorne::Data block{0x01, 0xAB, 0xFF};
  // Set apart from the block to write a length that does not match it, such as 4,096 over a block
  // of three bytes.
  std::optional<std::uint16_t> lengthField;  // the block's length unless set
  vorne::Data marker = kMarker;
};

// A sparse file of `size` bytes: the magic, zeros, the block, its length and
// the marker at the end.
std::string layProgram(const TempFolder& folder, const std::string& name, const Layout& layout) {
  // The file has to exist before the stream opens, because opening for both reading and writing
  // does not create one.
  const std::string path = folder.file(name);
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.write(reinterpret_cast<const char*>(layout.magic.data()), static_cast<std::streamsize>(layout.magic.size()));
  out.close();
  // Extends the file with zeros up to the wanted size. The stream is closed before this, so the
  // magic is already written.
  if (::truncate(path.c_str(), static_cast<off_t>(layout.size)) != 0) throw std::runtime_error("truncate");
  // The default tail is 01 AB FF 03 00 AA BB CC DD, nine bytes from offset 59,991 of 60,000. The
  // reader then finds the marker at 59,996, the length at 59,994 and, three bytes before that, the
  // block.
  vorne::Data tail = layout.block;
  const std::uint16_t length = layout.lengthField.value_or(static_cast<std::uint16_t>(layout.block.size()));
  // Low byte first, as the reader expects: 4,095 is 0x0FFF and is written as FF 0F.
  tail.push_back(static_cast<std::uint8_t>(length & 0xFF));
  tail.push_back(static_cast<std::uint8_t>(length >> 8));
  tail.insert(tail.end(), layout.marker.begin(), layout.marker.end());
  std::fstream at(path, std::ios::in | std::ios::out | std::ios::binary);
  // The size must be at least the tail's, or this unsigned subtraction wraps around. The smallest
  // layout used has 100 bytes and a tail of nine.
  at.seekp(static_cast<std::streamoff>(layout.size - tail.size()));
  at.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  return path;
}

// The block, or the error's case.
std::variant<vorne::Data, DetectionError::Case> outcome(const std::string& path) {
  // Only the reader's own error becomes a value; any other exception passes through and fails the
  // test.
  try {
    return JQDU112FamilyA::readEmbeddedConfig(path);
  } catch (const DetectionError& error) {
    return error.errorCase();
  }
}

// Sizes are tried on both sides of each bound: 51,200 and 10,485,760 are refused, 51,201 and
// 10,485,759 are read. The file that is too small and has a 32-bit magic shows that the magic is
// tested before the size.
TEST(ReadEmbeddedConfig, FollowsTheLayoutAndItsBounds) {
  const TempFolder folder;
  // As long as kLongestBlock allows.
  const vorne::Data longest(4095, 0x5A);
  struct Case {
    const char* name;
    Layout layout;
    std::variant<vorne::Data, DetectionError::Case> expected;
  };
  const std::vector<Case> cases = {
      {"three bytes before 03 00", {}, vorne::Data{0x01, 0xAB, 0xFF}},
      {"51,200 bytes", {.size = 51200}, DetectionError::sanityCheck},
      {"51,201 bytes", {.size = 51201}, vorne::Data{0x01, 0xAB, 0xFF}},
      {"10,485,759 bytes", {.size = 10485759}, vorne::Data{0x01, 0xAB, 0xFF}},
      {"10,485,760 bytes", {.size = 10485760}, DetectionError::sanityCheck},
      {"length 0", {.block = {}}, DetectionError::sanityCheck},
      {"length 4,095", {.block = longest}, longest},
      {"length field 4,096", {.lengthField = 4096}, DetectionError::sanityCheck},
      {"32-bit magic", {.magic = {0xCE, 0xFA, 0xED, 0xFE}}, DetectionError::invalidMachO},
      {"universal magic", {.magic = {0xCA, 0xFE, 0xBA, 0xBE}}, DetectionError::invalidMachO},
      {"magic in the other byte order", {.magic = {0xFE, 0xED, 0xFA, 0xCF}}, DetectionError::invalidMachO},
      {"32-bit magic, too small as well", {.size = 100, .magic = {0xCE, 0xFA, 0xED, 0xFE}},
       DetectionError::invalidMachO},
      {"no marker", {.marker = {0xAA, 0xBB, 0xCC, 0xDE}}, DetectionError::invalidConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = layProgram(folder, c.name, c.layout);
    EXPECT_EQ(outcome(path), c.expected);
    // The two agree because every block expected in this table has at least one byte. An expected
    // empty buffer would need false here, which is why the missing file belongs to the next test.
    EXPECT_EQ(JQDU112FamilyA::hasEmbeddedConfig(path), std::holds_alternative<vorne::Data>(c.expected));
  }
}

TEST(ReadEmbeddedConfig, AnswersForItemsThatAreNoProgram) {
  const TempFolder folder;
  // One byte short of a magic. Reading it succeeds with three bytes, so the reader reports a wrong
  // magic and not a failed read; the empty file goes the same way with none.
  const auto threeBytes = folder.file("three", std::string("\xCF\xFA\xED", 3));
  const auto empty = folder.file("empty");
  const auto fifo = folder.fifo("fifo");
  // open() fails on a socket, so the reader answers with an empty buffer, while the FIFO opens and
  // is then refused for not being a regular file.
  const auto socket = folder.socket("socket");
  const auto program = layProgram(folder, "program", {});
  // open() follows links, so the answer is that of the target.
  const auto link = folder.link("link", program);
  const auto systemLink = folder.link("system-link", "/bin/sh");
  struct Case {
    std::string path;
    std::variant<vorne::Data, DetectionError::Case> expected;
  };
  // The folder opens for reading like a file and is turned away only by the test for a regular
  // file.
  const std::vector<Case> cases = {
      {folder.path("missing"), vorne::Data{}},
      {threeBytes, DetectionError::invalidMachO},
      {empty, DetectionError::invalidMachO},
      // Never waited on: a FIFO opens without a writer but is not read.
      {fifo, DetectionError::unableToReadFile},
      {socket, vorne::Data{}},
      {folder.root(), DetectionError::unableToReadFile},
      {link, vorne::Data{0x01, 0xAB, 0xFF}},
      {systemLink, DetectionError::invalidMachO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(outcome(c.path), c.expected);
  }
  EXPECT_FALSE(JQDU112FamilyA::hasEmbeddedConfig(folder.path("missing")));
}

// Whether `check` holds when run by a user who may not read the file (in a
// child that drops to uid 65534, as the tests run as root).
bool holdsForAnotherUser(const std::function<bool()>& check) {
  // Without root there is no other user to become, so the check runs in this process and relies on
  // the caller having taken away its own access.
  if (::geteuid() != 0) return check();
  // The child leaves through _exit on every path, so it neither returns into the test runner nor
  // runs the exit handlers it inherited.
  const pid_t child = ::fork();
  if (child == 0) {
    // The groups go first and the user last, since giving up root's uid also gives up the right to
    // change the others. A failure ends the child with 2, which the parent counts as false.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  // A failed fork must not reach waitpid, where -1 would mean any child. A child ended by a signal
  // counts as false too.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReadEmbeddedConfig, AFileItsReaderCannotOpenIsAnEmptyBuffer) {
  const TempFolder folder;
  const auto program = layProgram(folder, "program", {});
  // Root's file, or, for a test not run as root, nobody's to read.
  ASSERT_EQ(::chmod(program.c_str(), ::geteuid() == 0 ? 0600 : 0), 0);
  // The other user must be able to pass through the folder. Otherwise the file could not even be
  // found, and the empty buffer would say nothing about its permissions.
  ASSERT_EQ(::chmod(folder.root().c_str(), 0755), 0);
  EXPECT_TRUE(holdsForAnotherUser([&] {
    // F_OK proves that the file is visible to this user, so the empty buffer comes from the
    // refused open and not from a missing path.
    return ::access(program.c_str(), F_OK) == 0 && JQDU112FamilyA::readEmbeddedConfig(program).empty() &&
           !JQDU112FamilyA::hasEmbeddedConfig(program);
  }));
}

TEST(JQDU112FamilyA, IsNamedAndHasNoStaticLists) {
  for (const bool isRoot : {true, false}) {
    const JQDU112FamilyA family(isRoot);
    EXPECT_EQ(family.familyName(), "UVQ.JQDU112.A");
    EXPECT_TRUE(family.fileList().empty());
    EXPECT_TRUE(family.agentList().empty());
  }
}

// The tail is the given text, the block's digest and then either "known" or the block in hex. The
// same block ends as "known" against a list holding its digest and as "01abff" against the
// built-in list.
TEST(FingerprintTail, NamesAKnownBlockAndWritesAnUnknownOneOut) {
  const vorne::Data block{0x01, 0xAB, 0xFF};
  const std::string digest = sha256Hex(block);
  // The view points into digest, which must outlive the array.
  const std::array<std::string_view, 1> knowsIt{digest};
  EXPECT_EQ(JQDU112BinaryRemediation::fingerprintTail("f00d", block, knowsIt), ":f00d:" + digest + ":known");
  EXPECT_EQ(JQDU112BinaryRemediation::fingerprintTail("Unknown", block, JQDU112BinaryRemediation::knownConfigDigests()),
            ":Unknown:" + digest + ":01abff");
  EXPECT_THAT(JQDU112BinaryRemediation::knownConfigDigests(),
              ElementsAre("41c95375b0c4b6844b72927ff7f46b966200f0cf037e05c611a631fe90ba3644",
                          "bf8a5c4790aa174bebf5af9f8881f8384aceab2d0144df4765ef707d2b843760"));
}

// Dereferenced without a test, so the file must exist and be readable; callers take the digest
// before a removal deletes it.
std::string fileDigest(const std::string& path) { return *sha256Hex(vorne::FileURL(path)); }

// The name the file-action records carry.
std::string flattened(const std::string& path) {
  // Each slash becomes two underscores, so "/a/b" gives "__a__b".
  std::string out;
  for (const char c : path) out += c == '/' ? std::string("__") : std::string(1, c);
  return out;
}

// A program whose block cannot be read is deleted all the same; it only lacks the fingerprint
// record between its "Log" and its "Delete".
TEST(JQDU112BinaryRemediation, FingerprintsThenDeletesWhateverTheBlock) {
  const TempFolder folder;
  const auto withBlock = layProgram(folder, "with-block", {});
  const auto withoutBlock = folder.file("without-block", "no block here");
  // Taken before the run, since the file is gone afterwards.
  const std::string digest = fileDigest(withBlock);
  const std::string configDigest = sha256Hex(vorne::Data{0x01, 0xAB, 0xFF});
  // The program's digest stands where the test above passes "f00d", and the block is written out
  // because its digest is not among the known ones.
  const std::string record = withBlock + ":" + digest + ":" + configDigest + ":01abff";

  testing::CycleCapture capture;
  const auto first = std::make_shared<JQDU112BinaryRemediation>(withBlock);
  const auto second = std::make_shared<JQDU112BinaryRemediation>(withoutBlock);
  EXPECT_EQ(first->malwareFamily(), "UVQ.JQDU112.A");
  EXPECT_TRUE(first->needsRemediation());
  // The records of the first removal all come before those of the second, and the fingerprint
  // comes before the deletion that would make it impossible.
  EXPECT_THAT(capture.run({first, second}),
              ElementsAre(Pair(withBlock, "Log"), Pair(record, "Log"), Pair(withBlock, "Delete"),
                          Pair(withoutBlock, "Log"), Pair(withoutBlock, "Delete")));
  EXPECT_THAT(capture.fileActions(),
              ElementsAre(Pair(flattened(withBlock), "Log"), Pair(flattened(record), "Log"),
                          Pair(flattened(withBlock), "Delete"), Pair(flattened(withoutBlock), "Log"),
                          Pair(flattened(withoutBlock), "Delete")));
  EXPECT_FALSE(std::filesystem::exists(withBlock));
  EXPECT_FALSE(std::filesystem::exists(withoutBlock));
  // The answer follows the disk: true before the run, false once the program is gone.
  EXPECT_FALSE(first->needsRemediation());
}

// The path is never created, so the removal finds nothing to do and leaves neither an event nor a
// file action.
TEST(JQDU112BinaryRemediation, AVanishedProgramLeavesOnlyTheLogLine) {
  const TempFolder folder;
  // Set up before the run so that it catches the line written there.
  vorne::log::testing::CapturedLog log;
  testing::CycleCapture capture;
  const auto removal = std::make_shared<JQDU112BinaryRemediation>(folder.path("gone"));
  EXPECT_TRUE(capture.run({removal}).empty());
  EXPECT_TRUE(capture.fileActions().empty());
  EXPECT_FALSE(removal->needsRemediation());
  EXPECT_THAT(log.messages(), ::testing::Contains("Taking action on " + folder.path("gone")));
}

}  // namespace
}  // namespace valdrin::engine
