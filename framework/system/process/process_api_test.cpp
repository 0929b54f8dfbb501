// The parts of the process API that need no live process.
#include "framework/system/process/process_api.h"

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/system/process/file_entries.h"
#include "framework/system/process/process_encoder.h"
#include "framework/system/process/testing/recording_file_entries.h"
#include "platform/json/json.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;

TEST(ListedPids, StopAtTheKernelsPidZeroAndKeepWhatThePredicateKeeps) {
  // 40 and 41 sit behind the 0 to show that the walk ends there instead of skipping it.
  const std::int32_t pids[] = {1, 7, 12, 0, 40, 41};
  EXPECT_THAT(takeListedPids(pids, 6, [](std::int32_t) { return true; }), ElementsAre(1, 7, 12));
  EXPECT_THAT(takeListedPids(pids, 6, [](std::int32_t pid) { return pid != 7; }), ElementsAre(1, 12));
  // A count of 2 ends the walk before the 0 is reached, so the count is a bound of its own.
  EXPECT_THAT(takeListedPids(pids, 2, [](std::int32_t) { return true; }), ElementsAre(1, 7));
  EXPECT_TRUE(takeListedPids(pids, 0, [](std::int32_t) { return true; }).empty());
}

TEST(VDProcessError, ErrnoMapAndCases) {
  EXPECT_EQ(VDProcessError::caseForErrno(ESRCH), VDProcessError::NoSuchProcess);
  EXPECT_EQ(VDProcessError::caseForErrno(EPERM), VDProcessError::NotPermitted);
  // EACCES stays a general APIError; of the two permission errnos tested here, only EPERM maps to
  // NotPermitted.
  EXPECT_EQ(VDProcessError::caseForErrno(EACCES), VDProcessError::APIError);
  // A failed call that left errno at 0 still yields an error case.
  EXPECT_EQ(VDProcessError::caseForErrno(0), VDProcessError::APIError);
  const VDProcessError error(VDProcessError::NotPermitted);
  EXPECT_EQ(error.code(), 6);
  EXPECT_EQ(error.text(), "NotPermitted");
  EXPECT_EQ(error, VDProcessError(VDProcessError::NotPermitted));
  EXPECT_NE(std::hash<VDProcessError>{}(error), std::hash<VDProcessError>{}(VDProcessError(VDProcessError::NoName)));
}

TEST(ProcessFileEntries, MissingFileApiIsAnInternalError) {
  // Installing null clears whatever an earlier test left in the process-wide slot.
  installProcessFileEntries(nullptr);
  try {
    processFileEntries();
    FAIL();
  } catch (const VDProcessError& error) {
    EXPECT_EQ(error.errorCase(), VDProcessError::InternalError);
  }
}

// A process whose queries answer as told.
class ScriptedProcess : public VDProcess {
 public:
  // The base class gets -1, which names no single process, so the object is tied to nothing live;
  // getPid() supplies the 4242 seen in the output. An empty optional makes the matching query
  // throw.
  ScriptedProcess(std::optional<std::string> name, std::optional<std::string> executable)
      : VDProcess(-1), name_(std::move(name)), executable_(std::move(executable)) {}
  std::int32_t getPid() const override { return 4242; }
  std::string getName() override {
    if (!name_) throw VDProcessError(VDProcessError::NoSuchProcess);
    return *name_;
  }
  std::shared_ptr<VDPluginFileProtocol> getExecutable() override {
    if (!executable_) throw VDProcessError(VDProcessError::NotPermitted);
    // Needs installed file entries, so tests that give an executable path run under the
    // EncoderTest fixture.
    return processFileEntries()->file(*executable_);
  }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> executable_;
};

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { installProcessFileEntries(std::make_shared<testing::RecordingFileEntries>()); }
  // The entries are process-wide, so they are removed again to keep one test from affecting the
  // next.
  void TearDown() override { installProcessFileEntries(nullptr); }
};

TEST_F(EncoderTest, KeysInOrderAndPathOnlyWhenReadable) {
  ScriptedProcess full("tool", "/opt/bin/tool");
  // The JSON writer escapes each slash, hence the backslashes in the expected path.
  EXPECT_EQ(vorne::json::write(VDProcessEncoder(full).toJson()),
            R"({"pid":4242,"name":"tool","executable_path":"\/opt\/bin\/tool"})");
  // getExecutable() throws NotPermitted here; the encoder absorbs that and omits the key rather
  // than writing a null.
  ScriptedProcess noExecutable("tool", std::nullopt);
  const VDProcessEncoder encoder(noExecutable);
  EXPECT_FALSE(encoder.executable_path.has_value());
  EXPECT_EQ(vorne::json::write(encoder.toJson()), R"({"pid":4242,"name":"tool"})");
}

// Unlike the path, the name is required: its error leaves the constructor even though the
// executable could be read.
TEST_F(EncoderTest, NameErrorFailsTheEncoder) {
  ScriptedProcess nameless(std::nullopt, "/bin/x");
  EXPECT_THROW(VDProcessEncoder{nameless}, VDProcessError);
}

TEST(VDProcessEncoder, CodingKeysReadBackOnlyTheirTexts) {
  EXPECT_EQ(VDProcessEncoder::keyFromText("pid"), VDProcessEncoder::CodingKey::pid);
  EXPECT_EQ(VDProcessEncoder::keyFromText("executable_path"), VDProcessEncoder::CodingKey::executable_path);
  EXPECT_FALSE(VDProcessEncoder::keyFromText("path").has_value());
  // Key matching is case-sensitive, so "Name" is not taken for "name".
  EXPECT_FALSE(VDProcessEncoder::keyFromText("Name").has_value());
}

}  // namespace
}  // namespace valdrin
