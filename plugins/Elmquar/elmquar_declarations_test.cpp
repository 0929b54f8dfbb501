// Elmquar's declarations on the host: their order and modifiers, the size
// bounds and rules of its file declarations against small fixtures, the
// temporary folder among the search folders, and the cdhashes the build
// filled into the table.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "dsl/conditions/condition_model.h"
#include "framework/files/path/path_api.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/tilde.h"
#include "platform/codesign/codesign.h"
#include "plugins/Elmquar/elmquar_plugin.h"
#include "plugins/Elmquar/testing/test_infection.h"
#include "plugins/Elmquar/testing/test_markers.h"

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using dsl::FileRemediation;
using dsl::ProcessRemediation;
using dsl::RemediationKind;
using testing::kElmquarAgentMarker;
using testing::kElmquarPayloadMarker;
using testing::executableWithMarker;
using testing::xorEncodedWithMarker;

// Gives each test an empty folder of its own and points TMPDIR at it, so that the declarations
// find the test's fixtures where they search the temporary folder. TearDown() puts the earlier
// TMPDIR back, or unsets it if there was none.
class ElmquarDeclarationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/elmquar-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const char* previous = ::getenv("TMPDIR");
    if (previous) previous_ = previous;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }

  fs::path write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is in the file when
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static bool holds(const dsl::FileConditions& conditions, const fs::path& path) {
    return dsl::allHold(conditions, VDAPI().file()->getEntry(path.string()));
  }

  fs::path dir_;
  std::optional<std::string> previous_;
};

TEST_F(ElmquarDeclarationsTest, RecordsFollowTheDeclarationOrder) {
  write("dropped-a", "x");
  write("dropped-b", "y");
  write("sub/inner", "z");
  // The folder is listed while the declarations are built, so the fixtures have to be written
  // before this call.
  const auto records = elmquar::elmquarDeclarations().content;
  const auto names = elmquar::processNames();
  const auto payloads = elmquar::suspiciousFilePaths();
  // The positions below rest on these counts: 18 names give 36 records after the 2 for cdhashes,
  // so names fill 2 to 37, payloads 38 and 39, and the folder's children 40 to 42.
  ASSERT_EQ(names.size(), 18u);
  ASSERT_EQ(elmquar::cdhashes().size(), 2u);
  ASSERT_EQ(payloads.size(), 2u);
  // 2 cdhash processes, 2 per name, 2 payloads, then the temporary folder's
  // three children (the other folders do not exist here).
  ASSERT_EQ(records.size(), 2u + 36u + 2u + 3u);

  std::size_t at = 0;
  for (; at < 2; ++at) {
    const auto* process = records[at].as<ProcessRemediation>();
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(process->deleteExecutable);
    EXPECT_FALSE(process->reportOnly);
    EXPECT_EQ(process->conditions.size(), 2u);
  }
  // Each name takes two neighbouring records, the report before the removal, hence the step of 2.
  for (; at < 38; at += 2) {
    const auto* report = records[at].as<ProcessRemediation>();
    const auto* remove = records[at + 1].as<ProcessRemediation>();
    ASSERT_TRUE(report && remove) << at;
    EXPECT_TRUE(report->reportOnly && !report->deleteExecutable) << at;
    EXPECT_EQ(report->conditions.size(), 3u);
    EXPECT_TRUE(remove->deleteExecutable && !remove->reportOnly) << at;
    EXPECT_EQ(remove->conditions.size(), 3u);
    EXPECT_FALSE(report->includePlatform || remove->includePlatform);
  }
  std::vector<std::string> paths;
  for (; at < records.size(); ++at) {
    const auto* file = records[at].as<FileRemediation>();
    ASSERT_NE(file, nullptr) << at;
    EXPECT_FALSE(file->reportOnly);
    paths.push_back(file->filepath->getPath());
  }
  EXPECT_EQ(paths[0], payloads[0]);
  EXPECT_EQ(paths[1], payloads[1]);
  EXPECT_EQ(paths[0].find('~'), std::string::npos);
  // Immediate children only, sub-folders as such (they are no program).
  std::vector<std::string> children(paths.begin() + 2, paths.end());
  // Directory listings have no fixed order, so both sides are compared sorted. sub/inner must be
  // absent: only its folder is a child.
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (std::vector<std::string>{(dir_ / "dropped-a").string(), (dir_ / "dropped-b").string(),
                                                (dir_ / "sub").string()}));
}

TEST_F(ElmquarDeclarationsTest, PayloadAndDroppedExecutableBounds) {
  // Supplies the one child that makes record 40 exist; without it the records would end at 39. Its
  // content does not matter, as its conditions are applied to other files below.
  write("placeholder", "");
  const auto records = elmquar::elmquarDeclarations().content;
  const auto payload = records[38].as<FileRemediation>()->conditions;
  const auto dropped = records[40].as<FileRemediation>()->conditions;

  // The name serves as both the fixture's file name and the failure message. The conditions are
  // borrowed from the two lists above.
  struct Case {
    const char* name;
    const dsl::FileConditions* conditions;
    std::string content;
    bool holds;
  };
  const std::string agent = kElmquarAgentMarker;
  const std::string encoded = kElmquarPayloadMarker;
  // Payloads hold from 1000 to 2000 bytes, both included; dropped programs up to 204800 (200 *
  // 1024). Key 0x00 leaves the bytes as they are, so that row checks that an unencoded marker
  // matches too. The rows with exchanged markers have permitted sizes, so only the rule can turn
  // them down.
  const std::vector<Case> cases = {
      {"payload 999 bytes", &payload, xorEncodedWithMarker(encoded, 999, 0x5a), false},
      {"payload 1000 bytes", &payload, xorEncodedWithMarker(encoded, 1000, 0x5a), true},
      {"payload 2000 bytes", &payload, xorEncodedWithMarker(encoded, 2000, 0xff), true},
      {"payload 2001 bytes", &payload, xorEncodedWithMarker(encoded, 2001, 0x5a), false},
      {"payload in plain", &payload, xorEncodedWithMarker(encoded, 1500, 0x00), true},
      {"payload of the first rule", &payload, xorEncodedWithMarker(agent, 1500, 0x21), false},
      {"dropped at the bound", &dropped, executableWithMarker(agent, 204800), true},
      {"dropped a byte over", &dropped, executableWithMarker(agent, 204801), false},
      {"dropped, not a program", &dropped, std::string(64, 'x') + agent, false},
      {"dropped, second rule's marker", &dropped, executableWithMarker(encoded, 65536), false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(holds(*row.conditions, write(row.name, row.content)), row.holds) << row.name;
  }
}

TEST_F(ElmquarDeclarationsTest, TemporaryFolderIsSearchedLastAndLeftOutWhenThereIsNone) {
  auto folders = elmquar::searchDirectories();
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(fs::path(folders.back()), dir_);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(folders[i].find('~'), std::string::npos) << folders[i];

  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  // TMPDIR is read again on each call, so the missing folder drops out and the count goes from 4
  // to 3.
  folders = elmquar::searchDirectories();
  EXPECT_EQ(folders.size(), 3u);
}

// Computes the hashes afresh from the signed programs and compares them in order, A before B;
// rebuilding a fixture without refilling the table fails here.
TEST(ElmquarTableTest, CdhashesAreThoseOfTheSignedFixturePrograms) {
  std::vector<std::string> expected;
  for (const char* program : {ELMQUAR_FIXTURE_SIGNED_A, ELMQUAR_FIXTURE_SIGNED_B}) {
    std::shared_ptr<vorne::StaticCode> code;
    vorne::SigningInformation info;
    ASSERT_EQ(vorne::StaticCode::create(program, "", code), vorne::kStatusSuccess) << program;
    ASSERT_EQ(code->copySigningInformation(info), vorne::kStatusSuccess);
    ASSERT_TRUE(info.uniqueCdHash);
    expected.push_back(info.uniqueCdHash->hex());
  }
  EXPECT_EQ(elmquar::cdhashes(), expected);
  // Were the two hashes equal, the comparison above could not tell a swapped or repeated entry.
  EXPECT_NE(expected[0], expected[1]);
}

}  // namespace
}  // namespace valdrin
