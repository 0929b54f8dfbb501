// Profile reports from a fake profiler, and removal through a fake profiles
// tool and through the service, in temporary folders.
#include "engine/utilities/profiles/config_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/runners/cp_error_code.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/profiles/profile_store.h"
#include "platform/profiles/profiler_report.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine::ConfigProfile {
namespace {

namespace vp = vorne::profiles;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// Gives each test real executables to run in place of the system profiler and the profiles tool,
// so output, exit status and arguments go through the same process running as in production.
class ConfigProfiles : public ::testing::Test {
 protected:
  // An executable shell script in the temporary folder.
  std::string tool(const std::string& name, const std::string& body) const {
    // The script needs both the interpreter line and the execute mode set below, because it is
    // started by its path like the real tool.
    const std::string path = tree_.file(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A profiler that prints these bytes whatever it is asked.
  std::string profilerPrinting(const std::string& report) const {
    // The report goes through a file rather than into the script's text, so quotes, dollar signs
    // or markup in it are never interpreted by the shell.
    tree_.file("report", report);
    return tool("profiler", "cat '" + tree_.path("report") + "'");
  }

  valdrin::testing::TemporaryTree tree_;
};

// A null name leaves the "_name" entry out altogether, which is how the cases below build a
// section that must give unexpectedPType.
Value section(const char* name, Value items) {
  Dictionary entries{{vp::kReportItemsKey, std::move(items)}};
  if (name != nullptr) entries[vp::kReportNameKey] = name;
  return Value(std::move(entries));
}

// Wraps the sections in the one shape that is searched for profiles: a root list with exactly one
// dictionary, whose "_items" holds the sections.
std::string reportOf(Array sections) {
  return vorne::writeXmlPropertyList(Value(Array{Value(Dictionary{{vp::kReportItemsKey, std::move(sections)}})}));
}

// Separates reports that merely hold no device profiles, which give an empty list, from malformed
// ones, which throw. Two root dictionaries belong to the first group although neither has
// "_items", while a single root dictionary without "_items" is an error. In the case of the
// unnamed second section a good device section follows, so the error must win over the profiles
// that could still be found.
TEST_F(ConfigProfiles, ReportShapes) {
  // The profile has an "_items" list of its own, so the comparison below also shows that a
  // reported dictionary comes back whole, nested entries included.
  const Dictionary profile{{vp::kProfileIdentifierKey, "com.example.bad"}, {vp::kReportItemsKey, Array {}}};
  const Value devices = section(vp::kDeviceProfilesSectionName, Array{Value(profile)});
  const struct {
    const char* name;
    std::string report;
    // Without a value the report must be accepted and the profile count applies; with one, the
    // count is not looked at.
    std::optional<CPErrorCode::Case> error;
    std::size_t profiles;
  } cases[] = {
      {"device profiles", reportOf({section("other", Array {}), devices}), std::nullopt, 1},
      {"two root dictionaries", vorne::writeXmlPropertyList(Value(Array{Value(Dictionary {}), Value(Dictionary {})})),
       std::nullopt, 0},
      {"only another section", reportOf({section("other", Array {})}), std::nullopt, 0},
      {"empty report list", vorne::writeXmlPropertyList(Value(Array {})), std::nullopt, 0},
      {"not a property list", "<<not a plist", CPErrorCode::badPlistOutput, 0},
      {"nothing printed", "", CPErrorCode::badPlistOutput, 0},
      {"dictionary at the root", vorne::writeXmlPropertyList(Value(Dictionary {})), CPErrorCode::badPlistOutput, 0},
      {"list of texts at the root", vorne::writeXmlPropertyList(Value(Array{Value("x")})), CPErrorCode::badPlistOutput, 0},
      {"no _items", vorne::writeXmlPropertyList(Value(Array{Value(Dictionary {})})), CPErrorCode::unexpectedItems, 0},
      {"_items of the wrong type",
       vorne::writeXmlPropertyList(Value(Array{Value(Dictionary{{vp::kReportItemsKey, "x"}})})),
       CPErrorCode::unexpectedItems, 0},
      {"second section without _name", reportOf({section("other", Array {}), section(nullptr, Array {}), devices}),
       CPErrorCode::unexpectedPType, 0},
      {"_name not text", reportOf({Value(Dictionary{{vp::kReportNameKey, 3}})}), CPErrorCode::unexpectedPType, 0},
      {"device section without _items", reportOf({Value(Dictionary{{vp::kReportNameKey, vp::kDeviceProfilesSectionName}})}),
       CPErrorCode::unexpectedItems, 0},
      {"device profiles not dictionaries", reportOf({section(vp::kDeviceProfilesSectionName, Array{Value("x")})}),
       CPErrorCode::unexpectedItems, 0},
  };
  for (const auto& c : cases) {
    const std::string profiler = profilerPrinting(c.report);
    try {
      const auto profiles = installedProfiles(profiler);
      // Reaching this line means nothing was thrown, which is a failure for a case that names an
      // error.
      EXPECT_FALSE(c.error) << c.name;
      ASSERT_EQ(profiles.size(), c.profiles) << c.name;
      if (!profiles.empty()) {
        EXPECT_EQ(profiles.front(), profile) << c.name;
      }
    } catch (const CPErrorCode& error) {
      // Comparing optionals also covers the opposite mistake: an error thrown in a case that
      // expects none is compared with an empty optional and fails.
      EXPECT_EQ(std::optional(error.errorCase()), c.error) << c.name;
    }
  }
}

// The fake profiler prints the report only when its first two arguments are "-xml" and the profile
// data type. With other arguments it prints nothing, which would throw badPlistOutput as in the
// "nothing printed" case above, so an empty list proves the request was right.
TEST_F(ConfigProfiles, TheProfilerIsAskedForTheProfileReportAndItsAbsenceIsAnError) {
  tree_.file("report", reportOf({section(vp::kDeviceProfilesSectionName, Array {})}));
  const std::string picky = tool("picky", "[ \"$1\" = -xml ] && [ \"$2\" = " +
                                              std::string(vp::kConfigurationProfileDataType) + " ] && cat '" +
                                              tree_.path("report") + "'");
  EXPECT_TRUE(installedProfiles(picky).empty());
  try {
    installedProfiles(tree_.path("no-such-profiler"));
    ADD_FAILURE() << "a missing profiler gives an error";
  } catch (const CPErrorCode& error) {
    EXPECT_EQ(error.errorCase(), CPErrorCode::profilesBinNotFound);
  }
}

// Feeds the report that the platform's own store writes to the engine's reader, so the two cannot
// drift apart in their keys or nesting without failing here.
TEST_F(ConfigProfiles, TheReportOfTheStoreCarriesEachProfileAndItsPayloads) {
  const vp::Profile installed(
      Dictionary{{vp::kIdentifierKey, "com.example.bad"},
                 {vp::kContentKey, Array{Value(Dictionary{{vp::kPayloadTypeKey, "com.example.homepage"},
                                                          {vp::kIdentifierKey, "com.example.bad.payload"},
                                                          {"HomePage", "http://bad.example"}})}}},
      true);
  const auto profiles = installedProfiles(profilerPrinting(vorne::writeXmlPropertyList(vp::profilerReport({installed}))));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].at(vp::kProfileIdentifierKey), Value("com.example.bad"));
  const Array& payloads = *profiles[0].at(vp::kReportItemsKey).asArray();
  ASSERT_EQ(payloads.size(), 1u);
  // In the report a payload's type stands under "_name", while its identifier has a key of its
  // own.
  EXPECT_EQ(*payloads[0].find(vp::kReportNameKey), Value("com.example.homepage"));
  EXPECT_EQ(*payloads[0].find(vp::kPayloadIdentifierKey), Value("com.example.bad.payload"));
  // The payload's remaining data is reported as one text, so the address is searched for within it
  // instead of being compared as an entry.
  EXPECT_NE(payloads[0].find(vp::kPayloadDataKey)->asString()->find("http://bad.example"), std::string::npos);

  // No profiles: two root dictionaries and no device-profiles section, an empty list.
  EXPECT_TRUE(installedProfiles(profilerPrinting(vorne::writeXmlPropertyList(vp::profilerReport({})))).empty());
}

// Version 10.13.6 lies just below the 10.14.0 threshold, so the script passed in does the removal.
// Exit status 3 with no output counts as removed, and status 0 with a complaint does not. The byte
// written as octal 377 can never occur in UTF-8: the message is then empty, yet the removal still
// counts as failed, so an empty message alone does not mean success.
TEST_F(ConfigProfiles, BeforeTheThresholdTheToolDecidesByItsStandardErrorAlone) {
  const vorne::OSVersion old {10, 13, 6};
  const struct {
    const char* name;
    std::string body;
    RemovalResult expected;
  } cases[] = {
      {"silent failure status", "exit 3", {true, ""}},
      {"complaint with success status", "echo 'no such profile' >&2; exit 0", {false, "no such profile\n"}},
      {"complaint not UTF-8", "printf '\\377' >&2", {false, ""}},
  };
  for (const auto& c : cases) {
    const RemovalResult result = removeProfile("com.example.bad", old, tool("profiles", c.body));
    EXPECT_EQ(result.removed, c.expected.removed) << c.name;
    EXPECT_EQ(result.message, c.expected.message) << c.name;
  }
  tree_.file("arguments", "");
  // The shell's printf repeats its format for each argument, so the file gets one line per
  // argument and shows their order and where each one ends.
  const std::string recorder = tool("recorder", "printf '%s\\n' \"$@\" > '" + tree_.path("arguments") + "'");
  EXPECT_TRUE(removeProfile("com.example.bad", old, recorder).removed);
  std::ifstream written(tree_.path("arguments"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "-R\n-p\ncom.example.bad\n");
  try {
    removeProfile("com.example.bad", old, tree_.path("no-such-tool"));
    ADD_FAILURE() << "a missing profiles tool gives an error";
  } catch (const CPErrorCode& error) {
    EXPECT_EQ(error.errorCase(), CPErrorCode::profilesBinNotFound);
  }
}

TEST_F(ConfigProfiles, FromTheThresholdOnTheServiceRemovesAndTheToolNeverRuns) {
  // Not installed: the service's refusal is the message. The tool would leave a mark.
  const std::string marker = tree_.path("ran");
  const std::string profiles = tool("profiles", "touch '" + marker + "'");
  setRunningAsRoot(false);
  // The first version equals the threshold and shows that it already belongs to the service; the
  // second lies above it.
  for (const vorne::OSVersion version : {kFirstVersionWithProfileService, vorne::OSVersion{11, 0, 0}}) {
    const RemovalResult result = removeProfile("com.example.not-installed", version, profiles);
    EXPECT_FALSE(result.removed);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(result.message.rfind("ProfileError(2): ", 0), 0u) << result.message;
  }
  // The script would have created the marker in either round, so one look after the loop covers
  // both versions.
  EXPECT_EQ(::access(marker.c_str(), F_OK), -1);
}

}  // namespace
}  // namespace valdrin::engine::ConfigProfile
