// The plugin store over a private bundle: the checks every bundle file must
// pass, manifest conversions and the lookups the dispatch relies on. Trust
// answers come from the test; signatures are real ones of the build's test PKI.

#include "service/store/update_storage.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/testing.h"
#include "service/logger/error_text.h"
#include "service/plugins/plugin_enumerations.h"
#include "tests/service/plugin_fixture.h"

namespace valdrin::service {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace valdrin::service::test_plugins;

// Each test gets a fresh instance with its own temporary folder holding a bundle and a revocation
// database. Tests set up `untrusted_`, `failing_` or `trust_`, write plugins with `plugin()`, then
// call `store()`; `trust_` has to be in its final form by then, because the store receives it at
// construction.
class StoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A writable array, not a pointer to a literal: `mkdtemp` overwrites the six X characters in
    // place, and `dir_` is then read from the same buffer.
    char pattern[] = "/tmp/valdrin-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    bundle_ = dir_ / "Valdrin.app";
    // Creates `Contents` on the way to `Contents/Vorne`. An `ofstream` makes no folders, so the
    // write of `Info.plist` below depends on this step.
    std::filesystem::create_directories(vorneFolder());
    // The temporary stream closes at the end of the statement, so the list is completely on disk
    // before a store reads it. No file named Valdrin is created: the name alone is enough for the
    // store to find the folder to search.
    std::ofstream(bundle_ / "Contents" / "Info.plist")
        << vorne::writeXmlPropertyList(vorne::Value(vorne::Dictionary{{"CFBundleExecutable", "Valdrin"}}));
    // The certificates come from the shared test PKI, but the database lies in the private folder,
    // so a revocation made by one test does not reach another.
    paths_ = {kTestPki / "trust", dir_ / "db"};
    // Stands in for the integrity guard with three answers: true for protected, false for a name
    // in `untrusted_`, and no value plus an error code for a name in `failing_`, which is checked
    // first. It goes by the bare file name and reads both members at call time, so a test may fill
    // them after `SetUp`. It captures `this`, so it must not be called once the fixture is gone.
    auto query = [this](const std::string& path, std::optional<std::int32_t>& error) -> std::optional<bool> {
      const std::string name = std::filesystem::path(path).filename();
      if (auto failing = failing_.find(name); failing != failing_.end()) {
        error = failing->second;
        return std::nullopt;
      }
      return untrusted_.count(name) == 0;
    };
    trust_ = std::make_shared<const ValdrinPluginTrust>(ValdrinPluginTrust{query, paths_});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path vorneFolder() const { return bundle_ / "Contents" / "Vorne"; }
  // Returns a new store with empty maps on each call. A test about what a store remembers between
  // lookups must therefore keep the pointer instead of calling this again.
  std::shared_ptr<ValdrinUpdateStorage> store() {
    return std::make_shared<ValdrinUpdateStorage>(vorne::FileURL(bundle_.string(), true), trust_);
  }
  // Calling this again with the same file name puts a new plugin at the same path, which is how a
  // test simulates an update.
  std::filesystem::path plugin(const std::string& file, PluginRecipe recipe) {
    return makeTestPlugin(vorneFolder() / file, recipe);
  }
  // The store logs files as URL text, not as plain paths, so expected log lines have to be built
  // through the same conversion.
  static std::string url(const std::filesystem::path& path) { return vorne::FileURL(path.string()).text(); }
  // Keeps the order of the list. The store holds scanners in a map keyed by signing identifier, so
  // expected lists are written in alphabetical order.
  static std::vector<std::string> names(const ScannerList& scanners) {
    std::vector<std::string> list;
    for (const auto& scanner : scanners) list.push_back(scanner->name());
    return list;
  }

  std::filesystem::path dir_;
  std::filesystem::path bundle_;
  vorne::CodeSigningPaths paths_;
  std::set<std::string> untrusted_;
  std::map<std::string, int> failing_;
  std::shared_ptr<const ValdrinPluginTrust> trust_;
};

// The cases share one fixture: `untrusted_`, `failing_` and the revocation database are not reset
// between them. Each case therefore uses a file name of its own, and a new case should do the
// same.
TEST_F(StoreTest, EveryBundleFileThatFailsACheckIsSkippedWithItsLine) {
  struct Case {
    const char* name;
    // Puts the file into the bundle and returns its path, from which the expected URL is made. It
    // receives the fixture so that it can also change the trust answers or the revocation database
    // before the store looks.
    std::function<std::filesystem::path(StoreTest&)> make;
    // Lines that must be written for the file (the file's URL replaces {}).
    std::vector<std::string> lines;
  };
  // Starts from the default recipe and applies one change, so that a case differs from an
  // acceptable plugin just in the property it is about.
  auto recipe = [](auto change) {
    PluginRecipe s;
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"not protected by the integrity guard",
       [&](StoreTest& t) {
         t.untrusted_.insert("Untrusted");
         return t.plugin("Untrusted", {});
       },
       {"{} is not KDW protected!"}},
      {"trust query failed",
       [&](StoreTest& t) {
         // A failed query counts as not protected, so both lines are expected: the error with its
         // code and the ordinary refusal.
         t.failing_["Failing"] = EIO;
         return t.plugin("Failing", {});
       },
       {"{} is not KDW protected!", "Error retrieving wemblor trust for '{}': " + std::to_string(EIO)}},
      {"unsigned",
       [&](StoreTest& t) { return t.plugin("Unsigned", recipe([](PluginRecipe& s) { s.signer = Signer::None; })); },
       {"Code signature validation failed for {}: -67062 - " + SecurityFrameworkErrorToString(-67062)}},
      {"signed by a foreign root",
       [&](StoreTest& t) { return t.plugin("Foreign", recipe([](PluginRecipe& s) { s.signer = Signer::Foreign; })); },
       {"Code signature validation failed for {}: " + std::to_string(vorne::kStatusUntrustedChain)}},
      {"ad hoc signature",
       [&](StoreTest& t) { return t.plugin("AdHoc", recipe([](PluginRecipe& s) { s.signer = Signer::AdHoc; })); },
       {"Code signature validation failed for {}: "}},
      {"revoked",
       [&](StoreTest& t) {
         // The plugin has to be signed and on disk first, since the hash to revoke is read back
         // from its signature.
         auto path = t.plugin("Revoked", {});
         std::shared_ptr<vorne::StaticCode> code;
         vorne::SigningInformation info;
         // `EXPECT` rather than `ASSERT`, because the fatal macros return without a value and
         // cannot be used in a function that returns a path.
         EXPECT_EQ(vorne::StaticCode::create(path, "", code, t.paths_), 0);
         EXPECT_EQ(code->copySigningInformation(info), 0);
         EXPECT_EQ(vorne::revokeCdHash(info.uniqueCdHash->bytes, t.paths_), 0);
         return path;
       },
       // Valid for the maker's requirement: refused by the revocation check, after the signing information.
       {"Code signing error for {}: " + std::to_string(vorne::kStatusRevoked) + " - " +
        SecurityFrameworkErrorToString(vorne::kStatusRevoked)}},
      {"no embedded information list",
       [&](StoreTest& t) { return t.plugin("NoInfo", recipe([](PluginRecipe& s) { s.embedInfoList = false; })); },
       {"Loading info.plist section for {}", "No Info.plist embedded in the code signature for {}"}},
      {"no Valdrin entry",
       [&](StoreTest& t) { return t.plugin("NoEntry", recipe([](PluginRecipe& s) { s.manifest.reset(); })); },
       {"Loading plugin info", "No Valdrin entry... not a plugin?"}},
      {"a subfolder",
       [&](StoreTest& t) {
         // The name is in neither trust set, so the query reports the folder as protected and the
         // refusal comes from the signature step instead.
         std::filesystem::create_directory(t.vorneFolder() / "Folder");
         return t.vorneFolder() / "Folder";
       },
       {"{} is not signed! " + std::to_string(vorne::kStatusBadBundle)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the previous case; otherwise the store would examine it too and its
    // lines would mix with those of this case.
    std::filesystem::remove_all(vorneFolder());
    std::filesystem::create_directories(vorneFolder());
    vorne::log::testing::CapturedLog log;
    const auto path = c.make(*this);
    auto catalogue = store();
    // This lookup is what makes the store search the folder. `remediators()` merely returns the
    // map, so checking it first would pass without a single file having been examined.
    EXPECT_TRUE(catalogue->getScanners().empty());
    EXPECT_TRUE(catalogue->remediators().empty());
    const auto messages = log.messages();
    EXPECT_THAT(messages, Contains("Investigating " + url(path)));
    // Taken by value because the cases are const and the placeholder is replaced in the copy. One
    // replacement is enough, as no expected line holds `{}` more than once.
    for (std::string line : c.lines) {
      if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, url(path));
      EXPECT_THAT(messages, Contains(HasSubstr(line)));
    }
    EXPECT_THAT(messages, Not(Contains(HasSubstr("Found Valdrin plugin"))));
  }
}

// The file name differs from the signing identifier, so the name checks below show that a plugin
// is registered under its signature's identifier and not under its file name.
TEST_F(StoreTest, AcceptedPluginIsScannerAndRemediatorUnderItsSigningIdentifier) {
  PluginRecipe recipe;
  recipe.identifier = "com.orvel.ValdrinFramework.plugins.Cindrel";
  recipe.manifest = vorne::Dictionary{{"Priority", "High"},
                                    {"RunEvents", vorne::Array{"Periodic", "Login"}},
                                    {"ScansForFamilies", vorne::Array{"Tarvish"}},
                                    {"RemediatesFamilies", vorne::Array{"Tarvish", "Mollen"}}};
  const auto path = plugin("CindrelFile", recipe);
  // Must be in place before the store is made, because the "singleton up" line is expected among
  // the captured messages.
  vorne::log::testing::CapturedLog log;
  auto catalogue = store();
  const auto scanners = catalogue->getScanners();
  ASSERT_EQ(scanners.size(), 1u);
  EXPECT_EQ(scanners[0]->name(), recipe.identifier);
  EXPECT_EQ(scanners[0]->path().path(), path.string());
  EXPECT_EQ(scanners[0]->description(), recipe.identifier + " @ " + url(path) + " [Periodic, Login] High");
  ASSERT_TRUE(catalogue->getRemediator("Mollen"));
  EXPECT_EQ(catalogue->getRemediator("Mollen")->families(), (std::vector<std::string>{"Tarvish", "Mollen"}));
  // Mollen is listed for remediation alone, so the same plugin is found as its remediator but not
  // as its scanner. The lookup below shows that family names are matched by exact case.
  EXPECT_FALSE(catalogue->getScanner("Mollen"));
  EXPECT_FALSE(catalogue->getRemediator("mollen"));
  // A superset match ignores order and extra lines. It has to, because each lookup above searches
  // the folder again and logs its lines once more.
  EXPECT_THAT(log.messages(), ::testing::IsSupersetOf(std::vector<std::string>{
                                  "ValdrinUpdateStorage singleton up!",
                                  "Refreshing executables",
                                  "Discovering executables @ " + vorne::FileURL(vorneFolder().string(), true).text(),
                                  "Found Valdrin plugin: " + url(path),
                                  "Discovered remediator: " + recipe.identifier,
                                  "Discovered scanner: " + recipe.identifier,
                                  "Found remediator: " + url(path),
                                  "Priority: High",
                                  "Found scanner: " + url(path),
                                  "Searching for remediator for family Mollen",
                              }));
}

TEST_F(StoreTest, SelectionFollowsPriorityAndRunEvents) {
  // Uses one short name for both the file and the end of the identifier, and replaces the recipe's
  // whole manifest, so keys left out here are really absent from the plugin.
  auto add = [&](const std::string& name, vorne::Dictionary manifest) {
    PluginRecipe recipe;
    recipe.identifier = "com.orvel.ValdrinFramework.plugins." + name;
    recipe.manifest = std::move(manifest);
    plugin(name, recipe);
  };
  add("High", scannerManifest("High", {"Periodic"}));
  add("Standard", scannerManifest("Standard", {"Periodic", "Startup"}));
  add("LowerCase", scannerManifest("high", {"Periodic"}));  // unknown word: Standard
  add("All", scannerManifest("All", {"Periodic"}));
  // Reboot is not a known event: it is logged and dropped, while Install beside it stays in
  // effect.
  add("Installer", scannerManifest("Low", {"Install", "Reboot"}));
  add("NoEvents", scannerManifest("Low", {}));
  // The family list is empty, yet the plugin still becomes a scanner: the presence of the key
  // decides, not its content. With no Priority key it gets Standard.
  add("Defaults", vorne::Dictionary{{"ScansForFamilies", vorne::Array{}}, {"RunEvents", vorne::Array{"Login", 3}}});
  add("RemediatorOnly", vorne::Dictionary{{"RemediatesFamilies", vorne::Array{"Tarvish"}}});
  add("Neither", vorne::Dictionary{{"Priority", "High"}});

  vorne::log::testing::CapturedLog log;
  auto catalogue = store();
  const std::string p = "com.orvel.ValdrinFramework.plugins.";
  using V = std::vector<std::string>;
  EXPECT_EQ(names(catalogue->getScanners(VDPluginPriority::High, VDPluginRunEvent::Periodic)), V{p + "High"});
  // Three ways lead to Standard: no priority given (Defaults), an unknown word (LowerCase) and the
  // word itself. The scanner of priority All is missing although it runs on Periodic.
  EXPECT_EQ(names(catalogue->getScanners(VDPluginPriority::Standard, VDPluginRunEvent::Periodic)),
            (V{p + "Defaults", p + "LowerCase", p + "Standard"}));
  EXPECT_EQ(names(catalogue->getScanners(VDPluginPriority::Standard, VDPluginRunEvent::Startup)), V{p + "Standard"});
  EXPECT_EQ(names(catalogue->getScanners(VDPluginPriority::Low, VDPluginRunEvent::Install)), V{p + "Installer"});
  // All selects by run event only; a scanner of priority All answers only requests for All.
  EXPECT_EQ(names(catalogue->getScanners(VDPluginPriority::All, VDPluginRunEvent::Periodic)),
            (V{p + "All", p + "Defaults", p + "High", p + "LowerCase", p + "Standard"}));
  // Login appears in the manifest of Defaults alone, and the number 3 beside it makes that whole
  // list count as Periodic, so not even a request for All finds a scanner.
  EXPECT_EQ(names(catalogue->getScanners(VDPluginPriority::All, VDPluginRunEvent::Login)), V{});
  // Nothing is ever selected for an empty run-event list; a list that is not all strings counts as Periodic.
  EXPECT_EQ(catalogue->scanners().at(p + "NoEvents")->runEvents().size(), 0u);
  EXPECT_EQ(catalogue->scanners().at(p + "Defaults")->priority(), VDPluginPriority::Standard);
  EXPECT_EQ(catalogue->scanners().count(p + "RemediatorOnly"), 0u);
  EXPECT_EQ(catalogue->remediators().count(p + "RemediatorOnly"), 1u);
  // Neither passes the file checks, as its "Found Valdrin plugin" line below shows, but without a
  // family key it enters neither map.
  EXPECT_EQ(catalogue->scanners().count(p + "Neither") + catalogue->remediators().count(p + "Neither"), 0u);

  const auto messages = log.messages();
  EXPECT_THAT(messages, Contains("Unknown run event: Reboot"));
  EXPECT_THAT(messages, Contains("Found Valdrin plugin: " + url(vorneFolder() / "Neither")));
  const auto entries = log.entries();
  auto unknown = std::find_if(entries.begin(), entries.end(),
                              [](const auto& e) { return e.message == "Unknown run event: Reboot"; });
  ASSERT_NE(unknown, entries.end());
  EXPECT_EQ(unknown->category, "RunEventsConverter");
  EXPECT_EQ(unknown->type, vorne::log::Type::Error);
}

TEST_F(StoreTest, EveryLookupSearchesTheBundleAgainAndKeepsWhatItFound) {
  // Made while the folder is still empty and kept for the whole test, so whatever shows up later
  // comes from a new search by the same object.
  auto catalogue = store();
  EXPECT_TRUE(catalogue->getScanners().empty());

  PluginRecipe first;
  first.identifier = "com.orvel.ValdrinFramework.plugins.Late";
  first.manifest = scannerManifest("Standard", {"Periodic"});
  const auto path = plugin("Late", first);
  ASSERT_EQ(catalogue->getScanners().size(), 1u);
  const auto before = catalogue->getScanners()[0];

  // A new manifest under the same identifier replaces the object, not the one a caller holds.
  first.manifest = scannerManifest("Low", {"Install"});
  plugin("Late", first);
  const auto after = catalogue->getScanners()[0];
  EXPECT_EQ(after->priority(), VDPluginPriority::Low);
  EXPECT_EQ(before->priority(), VDPluginPriority::Standard);

  // A removed file stays registered until the service restarts.
  std::filesystem::remove(path);
  // The search no longer meets the file, but entries are added or replaced and not removed, so the
  // count stays at 1.
  EXPECT_EQ(catalogue->getScanners().size(), 1u);
}

TEST_F(StoreTest, ALaterFileWithTheSameSigningIdentifierReplacesTheEarlierOne) {
  PluginRecipe recipe;
  recipe.identifier = "com.orvel.ValdrinFramework.plugins.Twin";
  for (const char* file : {"TwinA", "TwinB", "TwinC"}) plugin(file, recipe);
  // The folder's own listing order decides, whatever it is.
  std::string last;
  // The iterator's order is unspecified, so the expected winner is read from the folder instead of
  // being assumed to be TwinC. The folder must not change between this loop and the store's own
  // search.
  for (const auto& entry : std::filesystem::directory_iterator(vorneFolder())) last = entry.path().string();
  auto catalogue = store();
  ASSERT_EQ(catalogue->getScanners().size(), 1u);
  EXPECT_EQ(catalogue->scanners().at(recipe.identifier)->path().path(), last);
  EXPECT_EQ(catalogue->remediators().at(recipe.identifier)->path().path(), last);
}

TEST_F(StoreTest, RevocationAndTrustChangesCountFromTheNextScan) {
  // Every file counts as long unchanged, so the store answers unchanged
  // files from what it checked before.
  std::filesystem::copy(kTestPki / "trust", dir_ / "trust", std::filesystem::copy_options::recursive);
  // Works on a copy of the trust folder because the test later deletes the root certificate, which
  // must not happen to the shared PKI.
  const vorne::CodeSigningPaths paths{dir_ / "trust", dir_ / "db"};
  // Runs the verifier's clock 60 seconds ahead, so that files written a moment ago already look
  // old enough for earlier answers to be reused. With the real time the test would not reach that
  // path.
  auto later = [] {
    timespec now = PluginSignatureVerifier::realTime();
    now.tv_sec += 60;
    return now;
  };
  auto query = [](const std::string&, std::optional<std::int32_t>&) -> std::optional<bool> { return true; };
  trust_ = std::make_shared<const ValdrinPluginTrust>(
      query, std::make_shared<PluginSignatureVerifier>(paths, later));

  PluginRecipe recipe;
  recipe.identifier = "com.orvel.ValdrinFramework.plugins.Kept";
  recipe.behaviour = {{"ExitCode", 20}};
  const auto path = plugin("Kept", recipe);
  auto catalogue = store();
  ASSERT_EQ(catalogue->getScanners().size(), 1u);
  // Held across the revocation below to show that a scanner obtained while its plugin was valid
  // does not stay runnable.
  const auto scanner = catalogue->getScanners()[0];
  EXPECT_EQ(scanner->run(vorne::UUID::random()).statusCode(), ValdrinPluginCompletionStatus::Code::NoThreatDetected);

  std::shared_ptr<vorne::StaticCode> code;
  vorne::SigningInformation info;
  ASSERT_EQ(vorne::StaticCode::create(path, "", code, paths), 0);
  ASSERT_EQ(code->copySigningInformation(info), 0);
  // Changes the database and not the plugin file, so a store that judged by the file's state alone
  // would go on accepting it.
  ASSERT_EQ(vorne::revokeCdHash(info.uniqueCdHash->bytes, paths), 0);
  {
    vorne::log::testing::CapturedLog log;
    // The result is dropped on purpose: the scanner stays registered after the refusal, so the log
    // is where the refusal shows.
    catalogue->getScanners();
    EXPECT_THAT(log.messages(), Contains(StartsWith("Code signing error for " + url(path))));
    // Running checks the signature again, so the held object now answers Fail where it answered
    // NoThreatDetected before.
    EXPECT_EQ(scanner->run(vorne::UUID::random()).statusCode(), ValdrinPluginCompletionStatus::Code::Fail);
    EXPECT_THAT(log.messages(), Contains(StartsWith("Error running plugin: Code signature validation failed")));
  }

  // Clearing the database lifts the revocation, so the refusal expected next can come only from
  // the missing root. The message changes accordingly, from "Code signing error" to "Code
  // signature validation failed".
  std::filesystem::remove_all(dir_ / "db");
  std::filesystem::remove(dir_ / "trust" / "orvel-root.pem");
  {
    vorne::log::testing::CapturedLog log;
    catalogue->getScanners();
    EXPECT_THAT(log.messages(), Contains(StartsWith("Code signature validation failed for " + url(path))));
  }
}

TEST_F(StoreTest, BundleThatCannotBeUsedGivesNoScanners) {
  vorne::log::testing::CapturedLog log;
  std::filesystem::remove_all(vorneFolder());
  EXPECT_TRUE(store()->getScanners().empty());
  // Checking the last message shows that the search of a missing folder ends quietly, with no line
  // after the announcement.
  EXPECT_EQ(log.messages().back(), "Discovering executables @ " + vorne::FileURL(vorneFolder().string(), true).text());

  std::filesystem::remove(bundle_ / "Contents" / "Info.plist");
  EXPECT_TRUE(store()->getScanners().empty());
  // An information list that would point outside the bundle's own folder is not followed.
  std::ofstream(bundle_ / "Contents" / "Info.plist")
      << vorne::writeXmlPropertyList(vorne::Value(vorne::Dictionary{{"CFBundleExecutable", "../../x"}}));
  // A new capture is needed because `log` already holds a "Discovering executables" line from the
  // first store, which would defeat the check that none is written here.
  vorne::log::testing::CapturedLog quiet;
  EXPECT_TRUE(store()->getScanners().empty());
  EXPECT_THAT(quiet.messages(), Not(Contains(HasSubstr("Discovering executables"))));
}

TEST(PluginEnumerationsTest, WordsAndTextForms) {
  EXPECT_EQ(convertStringToPriority("Low"), VDPluginPriority::Low);
  EXPECT_EQ(convertStringToPriority("All"), VDPluginPriority::All);
  EXPECT_EQ(convertStringToPriority("low"), VDPluginPriority::Standard);
  // Order and duplicates are kept: Install, Login, Install gives three events, not two.
  EXPECT_EQ(convertStringsToRunEvents({"Install", "Login", "Install"}),
            (std::vector<VDPluginRunEvent>{VDPluginRunEvent::Install, VDPluginRunEvent::Login,
                                           VDPluginRunEvent::Install}));
  // A value without a name is printed as its number, so 7 becomes "Priority(7)" instead of an
  // empty or wrong word.
  EXPECT_EQ(description(static_cast<VDPluginPriority>(7)), "Priority(7)");
  EXPECT_EQ(description(static_cast<VDPluginRunEvent>(4)), "RunEvent(4)");
  EXPECT_EQ(description(std::vector<VDPluginRunEvent>{}), "[]");
}

}  // namespace
}  // namespace valdrin::service
