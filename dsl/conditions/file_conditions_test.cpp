// File conditions against small files made here, hostile items among them
// (a FIFO, a device, a link swapped in, a 4 GB sparse file, a file that is
// gone), and the rules every assessment follows.

#include "dsl/conditions/file_conditions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dsl/conditions/file_bytes.h"
#include "dsl/conditions/testing/condition_fixtures.h"
#include "dsl/conditions/yara_rule_cache.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/yara/yara_error.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin::dsl {
namespace {

using testing::kMarker;
using testing::kMarkerRule;

// SHA-256 of "hello\n".
const std::string kHelloDigest = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

std::string xorred(const std::string& text, unsigned char key) {
  std::string out = text;
  for (auto& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
  return out;
}

class FileConditionsTest : public testing::TemporaryFolderTest {
 protected:
  std::string bytesOf(std::size_t size, char c = 'a') { return std::string(size, c); }
};

TEST_F(FileConditionsTest, EachConditionOnATextFileAndAFolder) {
  const auto text = entry(write("note.txt", "hello\n"));
  std::filesystem::create_directory(dir_ / "folder");
  const auto folder = entry(dir_ / "folder");

  struct Row {
    const char* name;
    FileConditions condition;
    bool onText;
    bool onFolder;
  };
  // clang-format off
  const Row rows[] = {
    {"path suffix", asFileConditions(FilePath(Value::StringSuffix("note.txt"))), true, false},
    {"path wildcard", asFileConditions(FilePath(Value::Wildcard())), true, true},
    {"mime", asFileConditions(FileMime(Value::StringPrefix("text/plain"))), true, false},
    {"mime with encoding", asFileConditions(FileMime(Value::String("text/plain; charset=us-ascii"))), true, false},
    {"magic", asFileConditions(FileMagic(Value::StringContains("ascii text"))), true, false},
    {"not the executable format", asFileConditions(FileMacho(false)), true, false},
    {"the executable format", asFileConditions(FileMacho(true)), false, false},
    {"sha256 lower", asFileConditions(FileSHA256(kHelloDigest)), true, false},
    {"sha256 upper", asFileConditions(FileSHA256("5891B5B522D5DF086D0FF0B110FBD9D21BB4FC7163AF34D08286A2E846F6BE03")), true, false},
    {"sha256 other", asFileConditions(FileSHA256(std::string(64, '0'))), false, false},
    {"max size", asFileConditions(MaxFileSize(6)), true, false},
    {"max size below", asFileConditions(MaxFileSize(5)), false, false},
    {"min size", asFileConditions(MinFileSize(6)), true, false},
    {"min size above", asFileConditions(MinFileSize(7)), false, false},
    // A folder that is no bundle has no code to ask about: an error, so false.
    {"unsigned not notarised", asFileConditions(FileNotarised(false)), true, false},
    {"unsigned has no cdhash", asFileConditions(FileCDHash(std::string(40, '0'))), false, false},
    {"xor empty block", asFileConditions(FileSingleByteXor()), true, false},
  };
  // clang-format on
  for (const auto& row : rows) {
    ASSERT_EQ(row.condition.size(), 1u) << row.name;
    EXPECT_EQ(row.condition[0].assess(text), row.onText) << row.name;
    EXPECT_EQ(row.condition[0].assess(folder), row.onFolder) << row.name;
  }
}

// The platform's executable format, over real programs (a plain and a
// position-independent one); text that names the format is no program.
TEST_F(FileConditionsTest, TheExecutableFormatIsTheProgramsOfThisPlatform) {
  std::filesystem::copy_file("/bin/true", dir_ / "program");
  std::filesystem::copy_file("/proc/self/exe", dir_ / "test-program");
  const auto text = write("claims.txt", "ELF 64-bit LSB executable, but only words\n");
  EXPECT_TRUE(FileMacho(true).assess(entry(dir_ / "program")));
  EXPECT_TRUE(FileMacho(true).assess(entry(dir_ / "test-program")));
  EXPECT_FALSE(FileMacho(true).assess(entry(text)));
  EXPECT_TRUE(FileMacho(false).assess(entry(text)));
}

TEST_F(FileConditionsTest, SizeBoundsAreInclusive) {
  const auto exact = dir_ / "exact";
  const auto longer = dir_ / "longer";
  std::ofstream(exact).close();
  std::ofstream(longer).close();
  std::filesystem::resize_file(exact, 20971520);
  std::filesystem::resize_file(longer, 20971521);
  EXPECT_TRUE(MaxFileSize(20971520).assess(entry(exact)));
  EXPECT_FALSE(MaxFileSize(20971520).assess(entry(longer)));
  const auto thousand = entry(write("thousand", bytesOf(1000)));
  EXPECT_TRUE(MinFileSize(1000).assess(thousand));
  EXPECT_FALSE(MinFileSize(1001).assess(thousand));
}

TEST_F(FileConditionsTest, YaraFindsTheMarkerAndReusesOneMatcherPerRule) {
  const auto marked = entry(write("marked", "xx" + kMarker + "xx"));
  const auto plain = entry(write("plain", "nothing here"));
  const FileYara yara(kMarkerRule);
  EXPECT_TRUE(yara.assess(marked));
  EXPECT_FALSE(yara.assess(plain));

  // One compilation per rule text, whatever the number of conditions.
  EXPECT_EQ(yaraMatcher(kMarkerRule), FileYara(kMarkerRule).constraint);
  EXPECT_EQ(yaraMatcher(kMarkerRule), yara.constraint);
  const std::string other = "rule other { strings: $o = \"other-marker\" condition: $o }";
  EXPECT_NE(yaraMatcher(other), yara.constraint);
  EXPECT_THROW(FileYara("rule broken {"), YaraError);
  EXPECT_THROW(FileYara("rule broken {"), YaraError);
}

TEST_F(FileConditionsTest, SingleByteXorLooksThroughOneKey) {
  const auto encoded = entry(write("encoded", "pre" + xorred(kMarker, 0x5a) + "post"));
  const auto unchanged = entry(write("unchanged", kMarker));
  const auto plain = entry(write("plain", "nothing to see"));
  const auto empty = entry(write("empty", ""));

  const FileSingleByteXor marker(FileYara{kMarkerRule});
  EXPECT_TRUE(marker.assess(encoded));
  EXPECT_TRUE(marker.assess(unchanged));
  EXPECT_FALSE(marker.assess(plain));
  EXPECT_FALSE(marker.assess(empty));

  // The nested conditions see the transformed bytes: the digest of the
  // overlay's content (key 0 here), and the size of an empty overlay.
  EXPECT_TRUE(FileSingleByteXor(FileSHA256(kHelloDigest)).assess(entry(write("hello", "hello\n"))));
  EXPECT_TRUE(FileSingleByteXor(MaxFileSize(0), FilePath(Value::StringSuffix("/empty"))).assess(empty));
  EXPECT_FALSE(FileSingleByteXor(MinFileSize(1)).assess(empty));

  // Made from a block, called once.
  int calls = 0;
  const FileSingleByteXor fromBlock([&] {
    ++calls;
    return fileConditions(FileYara(kMarkerRule), MinFileSize(1));
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fromBlock.assess(encoded));
  EXPECT_EQ(calls, 1);
}

// Items a malware author controls: none may hang, crash or be read past the
// bound. Plain file entries are made directly for them, as if the item had
// been swapped in after the file API found a regular file there.
TEST_F(FileConditionsTest, HostileItemsAreNoFilesToRead) {
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto target = write("target", "hello\n" + kMarker);
  const auto link = dir_ / "link";
  std::filesystem::create_symlink(target, link);
  const auto gone = write("gone", "hello\n");
  const auto goneEntry = entry(gone);
  std::filesystem::remove(gone);

  struct Item {
    const char* name;
    std::shared_ptr<VDPluginPathProtocol> entry;
  };
  const Item items[] = {
      {"fifo as a file", std::make_shared<VDPluginFile>(fifo.string())},
      {"fifo entry", entry(fifo)},
      {"device as a file", std::make_shared<VDPluginFile>(std::string("/dev/zero"))},
      {"link swapped in", std::make_shared<VDPluginFile>(link.string())},
      {"link entry", entry(link)},
      {"gone", goneEntry},
  };
  const std::vector<std::pair<const char*, FileConditions>> readers = {
      {"yara", asFileConditions(FileYara(kMarkerRule))},
      {"mime", asFileConditions(FileMime(Value::Wildcard()))},
      {"magic", asFileConditions(FileMagic(Value::Wildcard()))},
      {"macho false", asFileConditions(FileMacho(false))},
      {"sha256", asFileConditions(FileSHA256(kHelloDigest))},
      {"xor", asFileConditions(FileSingleByteXor())},
  };
  for (const auto& item : items) {
    for (const auto& [name, conditions] : readers) {
      EXPECT_FALSE(conditions[0].assess(item.entry)) << item.name << ": " << name;
    }
  }
  // The target itself is read normally.
  EXPECT_TRUE(FileYara(kMarkerRule).assess(entry(target)));
}

TEST_F(FileConditionsTest, SparseFileOfFourGigabytesIsMeasuredNotRead) {
  const auto big = dir_ / "big";
  std::ofstream(big).close();
  std::filesystem::resize_file(big, std::uintmax_t{4} << 30);
  const auto file = entry(big);
  EXPECT_TRUE(MinFileSize(std::int64_t{4} << 30).assess(file));
  EXPECT_FALSE(MaxFileSize(20971520).assess(file));
  // Past the read bound: no content, so no match and no digest.
  EXPECT_FALSE(FileYara(kMarkerRule).assess(file));
  EXPECT_FALSE(FileSHA256(kHelloDigest).assess(file));
  EXPECT_FALSE(FileSingleByteXor().assess(file));
  // The type needs only the first bytes.
  EXPECT_TRUE(FileMime(Value::StringContains("application/octet-stream")).assess(file));
}

TEST_F(FileConditionsTest, ReadsStopAtTheirBound) {
  const auto file = std::make_shared<VDPluginFile>(write("ten", bytesOf(10)).string());
  EXPECT_EQ(readWholeFile(*file, 10).value_or(vorne::Data{}).size(), 10u);
  EXPECT_FALSE(readWholeFile(*file, 9).has_value());
  EXPECT_EQ(readFilePrefix(*file, 4).value_or(vorne::Data{}).size(), 4u);
  EXPECT_FALSE(sha256OfFile(*file, 9).has_value());
  EXPECT_TRUE(sha256OfFile(*file, 10).has_value());
}

// The rules of every assessment, shown on file conditions.
TEST_F(FileConditionsTest, ErasureCopiesTheCondition) {
  const auto text = entry(write("a.txt", "hello\n"));
  FilePath condition(Value::StringSuffix(".txt"));
  const auto erased = condition.asFileConditions();
  condition.constraint = Value::StringSuffix(".none");
  EXPECT_TRUE(erased[0].assess(text));
  EXPECT_FALSE(condition.assess(text));
  EXPECT_EQ(std::any_cast<Value>(erased[0].constraint), Value::StringSuffix(".txt"));

  // A wrapper erased twice over answers as the wrapper.
  const auto twice = erased[0].asFileConditions()[0].asFileConditions();
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_TRUE(twice[0].assess(text));
  EXPECT_FALSE(twice[0].assess(entry(dir_)));
  EXPECT_FALSE(twice[0].assess(nullptr));
}

TEST_F(FileConditionsTest, BlocksConcatenateInOrderAndNestedListsStopAtTheFirstFalse) {
  const auto text = entry(write("a.txt", "hello\n"));
  std::vector<std::string> seen;
  const auto probe = [&seen](const std::string& name, bool answer) {
    return AnyFileCondition(std::any(name), [&seen, name, answer](const auto&) {
      seen.push_back(name);
      return answer;
    });
  };
  const FileConditions list = {probe("first", true), probe("second", true)};
  const auto block = fileConditions(list, probe("third", false), probe("fourth", true));
  ASSERT_EQ(block.size(), 4u);
  EXPECT_FALSE(allHold(block, text));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(allHold(FileConditions{}, text));
}

TEST_F(FileConditionsTest, AFailingCallIsFalseEvenForANegativeTest) {
  // A directory cannot be read as a file: MIME fails, so "not Mach-O" is false too.
  EXPECT_FALSE(FileMacho(false).assess(entry(dir_)));
  EXPECT_FALSE(FileNotarised(false).assess(nullptr));
  EXPECT_FALSE(MaxFileSize(100).assess(entry(dir_ / "missing")));
}

}  // namespace
}  // namespace valdrin::dsl
