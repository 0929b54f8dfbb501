// The Pennox remediation's derived paths and its refusal of names that the
// malware's preference file could use to reach other folders. Its steps run
// in a Vorne machine (special_remediations_machine_test.cpp).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "engine/core/special_remediations/pennox/pennox_names.h"
#include "engine/core/special_remediations/pennox/pennox_remediation.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

TEST(PennoxRemediation, DerivesItsPathsByPlainConcatenation) {
  const PennoxRemediationA remediation("UVQ.Pennox.A", "acme", "acmeuser");
  const PennoxPaths& paths = remediation.paths();
  const struct {
    const std::string& actual;
    const char* expected;
  } table[] = {
      {paths.companyName, "acme"},
      {paths.userName, "acmeuser"},
      {paths.userHomeDir, "/var/acmeuser"},
      {paths.preferenceFilePath, "/Library/Preferences/com.acme.preferences.plist"},
      {paths.netPreferenceFilePath, "/Library/LaunchDaemons/com.acme-net.preferences.plist"},
      {paths.appPath, "/Library/acme"},
      {paths.changeNetScript, "/etc/change_net_settings.sh"},
      {paths.malwarePfScript, "/etc/pf_proxy.conf"},
      {paths.commonPlistPath, "/Library/Preferences/com.common.plist"},
  };
  for (const auto& row : table) EXPECT_EQ(row.actual, row.expected);
  EXPECT_TRUE(remediation.needsRemediation());
  EXPECT_TRUE(remediation.actionRecord().empty());
  EXPECT_STREQ(PennoxRemediationA::REAL_PF_CONF_PATH, "/etc/pf.conf");
  EXPECT_STREQ(PennoxRemediationA::PF_CTL_PATH, "/sbin/pfctl");
  EXPECT_EQ(PennoxRemediationA::PENNOX_UID, 401);
}

TEST(PennoxRemediation, AcceptsOnlyPlainNamesThatStayOneFileName) {
  const struct {
    std::string name;
    bool accepted;
  } table[] = {
      {"acme", true},
      {"Acme_Corp-2.0", true},
      {"-rf", true},  // only ever part of a path; the account deletion refuses it as a user name
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a/b", false},
      {"/", false},
      {"x\n", false},
      {"a b", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9", false},  // letters are ASCII letters
      {"\xff\xfe", false},     // not UTF-8
      {std::string(230, 'a'), true},
      {std::string(231, 'a'), false},  // "com." + name + "-net.preferences.plist" would pass 255 bytes
      {std::string(4096, 'a'), false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(testing::PrintToString(row.name.substr(0, 40)));
    EXPECT_EQ(pennox::isAcceptableName(row.name), row.accepted);
  }
}

TEST(PennoxRemediation, NeverTakesAShippedLibraryFolderForTheCompanyFolder) {
  for (const char* name : {"Preferences", "preferences", "LAUNCHDAEMONS", "LaunchAgents", "Caches", "orvel"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(pennox::isAcceptableName(name));
    EXPECT_FALSE(pennox::isRemovableCompanyFolder(name));
  }
  // On this host no /Library/acme exists, so nothing stands in its way.
  EXPECT_TRUE(pennox::isRemovableCompanyFolder("acme"));
}

// The list must name every folder the machine lays out in /Library.
TEST(PennoxRemediation, ShippedFoldersCoverTheMachinesLibraryLayout) {
  std::ifstream script(VORNE_SANDBOX_SCRIPT);
  ASSERT_TRUE(script) << VORNE_SANDBOX_SCRIPT;
  std::stringstream text;
  text << script.rdbuf();
  const std::string source = text.str();
  // "Library/Name" as a word of its own, or "Library/Two Words" in quotes;
  // "System/Library/..." and the homes' "$folder/Library/..." are not /Library.
  const std::regex libraryFolder(R"re(\sLibrary/([A-Za-z]+)|"Library/([^"/]+)")re");
  std::vector<std::string> laidOut;
  for (std::sregex_iterator it(source.begin(), source.end(), libraryFolder), end; it != end; ++it) {
    laidOut.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  ASSERT_FALSE(laidOut.empty());
  for (const auto& folder : laidOut) {
    EXPECT_THAT(pennox::shippedLibraryFolders(), testing::Contains(folder)) << "/Library/" << folder;
  }
}

TEST(PennoxRemediation, RefusedNamesDoNothingAtAll) {
  const struct {
    const char* company;
    const char* user;
  } table[] = {
      {"", "acmeuser"}, {"acme", ""}, {".", "acmeuser"}, {"acme", ".."}, {"a/b", "acmeuser"},
      {"acme", "a/b"},  {"Preferences", "acmeuser"},     {"acme", "x\n"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.company) + " / " + row.user);
    vorne::messagetracer::testing::CapturedRecords records;
    PennoxRemediationA remediation("UVQ.Pennox.A", row.company, row.user);
    remediation.remediate();
    EXPECT_TRUE(remediation.actionRecord().empty());
    EXPECT_TRUE(remediation.needsRemediation());
    EXPECT_TRUE(records.records().empty());
  }
}

}  // namespace
}  // namespace valdrin::engine
