// Event reports over items in a temporary folder: what each kind of item
// gives, the walk below a folder, links at the top and below, signatures of
// programs and bundles signed with the test PKI, and decoding.

#include "engine/core/reports/event_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/logging/engine_log.h"
#include "engine/core/reports/event_report_error.h"
#include "engine/core/reports/report_environment.h"
#include "engine/utilities/codesig/signature_memory.h"
#include "engine/utilities/hashes/hashes.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/codesign/codesign.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Set by the build as a macro; the tests take the trust folder as well as the signing key and
// certificates from here.
const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;

// Reports with one fixed event and malware name, so that tests differ only in the path. The result
// is null when the path cannot be described, which is why callers assert it before reading
// entries.
std::shared_ptr<ZNKEventReport> reportOn(const std::string& path) {
  return ZNKEventReport::makeReport(path, std::string(eventTypeDetection), std::string(eventStatusDetected),
                                    "UVQ.Test.A");
}

std::vector<std::string> namesOf(const ZNKEventReport& report) {
  std::vector<std::string> names;
  for (const auto& entry : report.files()) names.push_back(entry->fileName.value_or("<none>"));
  return names;
}

// Seconds and nanoseconds are added before the cast, so the fraction is kept as finely as Date can
// hold it; comparing whole seconds would fail against an entry that carries the fraction.
vorne::Date modifiedTimeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return vorne::Date(std::chrono::duration_cast<vorne::Date::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                                         std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// Asks whether the optionals are set, not what they hold: an entry with isCodeSigned set to false
// does have a signature field and gives false here. Unsigned programs and plain documents are told
// apart this way.
bool hasNoSignatureFields(const ZNKFileInfo& entry) {
  return !entry.isCodeSigned && !entry.isCodeSignatureValid && !entry.cdHash && !entry.cdHashType && !entry.teamId &&
         !entry.bundleId && !entry.fileSignedTime;
}

class EventReportTest : public ::testing::Test {
 protected:
  // Each test gets its own verifier, with the test trust folder and a database inside its own
  // temporary tree, so results remembered by one test cannot reach the next.
  void SetUp() override {
    setSignatureMemoryForTesting(std::make_shared<PluginSignatureVerifier>(
        vorne::CodeSigningPaths{kPki / "trust", tree_.path("codesign-db")}));
  }
  // Runs before tree_ is destroyed, so the verifier for testing is taken out while the folder of
  // its database still exists.
  void TearDown() override { setSignatureMemoryForTesting(nullptr); }

  // Creates the parent folders first, which lets callers name a file deep in a bundle. copy_file
  // fails if the target exists, so a name can be used once per test; the mode is set afterwards to
  // be independent of the source file's.
  std::string copy(const std::string& from, const std::string& name, mode_t mode = 0755) {
    const std::string to = tree_.path(name);
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to);
    ::chmod(to.c_str(), mode);
    return to;
  }

  // An application bundle whose main executable is a copy of a program,
  // signed by the maker's test identity.
  std::string signedBundle(const std::string& name) {
    // The property list and the program must both be in place before signCode runs: the list names
    // "tool" as the executable, and that is the file the signature goes into. The identifier is
    // the same in the list and in the options.
    const std::string bundle = tree_.folder(name);
    tree_.file(name + "/Contents/Info.plist",
               vorne::writeXmlPropertyList(vorne::Dictionary{{"CFBundleExecutable", std::string("tool")},
                                                             {"CFBundleIdentifier", std::string("com.orvel.test.tool")}}));
    copy(VALDRIN_FIXTURE_UNSIGNED, name + "/Contents/Vorne/tool");
    vorne::SigningOptions options;
    options.identifier = "com.orvel.test.tool";
    options.teamIdentifier = "ORVELTEAM1";
    options.identity = vorne::SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                            kPki / "orvel-chain.pem");
    std::string diagnostic;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After
    // a failure the path is still returned and the caller's own checks fail too.
    EXPECT_EQ(vorne::signCode(bundle, options, &diagnostic), vorne::kStatusSuccess) << diagnostic;
    return bundle;
  }

  // Holds everything a test creates; being a fixture member, it outlives the test body and
  // TearDown.
  valdrin::testing::TemporaryTree tree_;
};

TEST_F(EventReportTest, ARegularFileHasOneEntryWithEveryField) {
  const std::string path = tree_.file("notes.txt", "hello");
  // Taken before the report is made, so that with a second reading afterwards it brackets
  // actionedTime without assuming how long the report takes.
  const auto before = std::chrono::system_clock::now();
  const auto report = reportOn(path);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->eventType(), "detection");
  EXPECT_EQ(report->eventStatus(), "detected");
  EXPECT_EQ(report->malwareFamily(), "UVQ.Test.A");
  EXPECT_EQ(report->locale(), currentLocaleIdentifier());
  EXPECT_EQ(report->timezone(), currentTimeZoneIdentifier());
  EXPECT_EQ(report->znkVersion(), "TEST");  // a test program lies in no bundle
  EXPECT_EQ(report->schemaVersion(), 2);
  EXPECT_GE(report->actionedTime(), before);
  EXPECT_LE(report->actionedTime(), std::chrono::system_clock::now());

  ASSERT_EQ(report->files().size(), 1u);
  const ZNKFileInfo& entry = *report->files()[0];
  EXPECT_EQ(entry.fileName, path);
  EXPECT_EQ(entry.fileType, "public.plain-text");
  EXPECT_EQ(entry.fileSize, 5);
  EXPECT_EQ(entry.fileHash, sha256Hex(std::string_view("hello")));
  EXPECT_EQ(entry.modifiedTime, modifiedTimeOf(path));
  ASSERT_TRUE(entry.createdTime);
  // The two times need not be equal; creation may lie up to one second after modification and
  // still pass.
  EXPECT_LE(*entry.createdTime, *entry.modifiedTime + std::chrono::seconds(1));
  EXPECT_TRUE(hasNoSignatureFields(entry));
  EXPECT_FALSE(entry.customDataHash || entry.customDataString);
}

TEST_F(EventReportTest, TheLocaleAndTimeZoneHaveTheirIdentifierForms) {
  // MatchesRegex must match the whole text: "en", "en_US" and "es_419" pass, while "en_US.UTF-8"
  // does not, so an encoding suffix left on the locale is caught.
  EXPECT_THAT(currentLocaleIdentifier(), MatchesRegex("[a-z]+(_[A-Z0-9]+)?"));
  EXPECT_FALSE(currentTimeZoneIdentifier().empty());
}

// Each link here would do harm if followed: one leaves the tree for the root folder, one leads
// back up to its parent, one points to itself and one to nothing. None of them may appear, nor may
// the FIFO or the socket.
TEST_F(EventReportTest, AFolderIsDescribedWithEverythingBelowButLinksSocketsAndFifos) {
  const std::string top = tree_.folder("Evil");
  tree_.file("Evil/.hidden", "h");
  tree_.file("Evil/b/inner.plist", "<plist/>");
  tree_.file("Evil/Helper.app/Contents/Info.plist", "<plist/>");
  // A line feed and a byte that is not valid UTF-8 must come through the name unchanged.
  tree_.file(std::string("Evil/line\nfeed \xff"), "odd name");
  tree_.link("Evil/link-to-root", "/");
  tree_.link("Evil/b/loop", "..");
  tree_.link("Evil/b/self", "self");
  tree_.link("Evil/dangling", "nowhere");
  tree_.fifo("Evil/fifo");
  tree_.socket("Evil/sock");
  tree_.folder("Evil/empty");

  const auto report = reportOn(top);
  ASSERT_TRUE(report);
  // Names sort by byte value within a folder, so "." comes before "H", and "H" before "b", "e" and
  // "l". Each folder is followed at once by its contents, which puts Helper.app's two descendants
  // ahead of "b". The indexes used below rest on this order.
  EXPECT_THAT(namesOf(*report),
              ElementsAre(top, top + "/.hidden", top + "/Helper.app", top + "/Helper.app/Contents",
                          top + "/Helper.app/Contents/Info.plist", top + "/b", top + "/b/inner.plist",
                          top + "/empty", top + "/line\nfeed \xff"));
  const auto& files = report->files();
  EXPECT_EQ(files[0]->fileType, "public.folder");
  // Indexes 0, 3 and 5 are the top folder, Contents and "b": folders have both times but neither
  // size nor hash.
  for (const auto* folder : {files[0].get(), files[3].get(), files[5].get()}) {
    EXPECT_FALSE(folder->fileSize || folder->fileHash) << *folder->fileName;
    EXPECT_TRUE(folder->createdTime && folder->modifiedTime) << *folder->fileName;
  }
  EXPECT_EQ(files[1]->fileHash, sha256Hex(std::string_view("h")));
  EXPECT_EQ(files[6]->fileType, "com.orvel.property-list");
  // An unsigned bundle carries both flags false and nothing else.
  EXPECT_EQ(files[2]->fileType, "com.orvel.application-bundle");
  EXPECT_EQ(files[2]->isCodeSigned, false);
  EXPECT_EQ(files[2]->isCodeSignatureValid, false);
  EXPECT_FALSE(files[2]->cdHash || files[2]->teamId || files[2]->bundleId || files[2]->fileSignedTime);
  EXPECT_EQ(files[8]->fileSize, 8);
}

TEST_F(EventReportTest, NothingThereGivesNoReport) {
  tree_.link("dangling", "nowhere");
  tree_.link("loop", "loop");
  // The odd paths are an empty one, one with a NUL in the middle, kept by giving the length 3, and
  // a component of 4096 characters, longer than a file name may be. Failures print the length,
  // since the paths themselves would be unreadable.
  for (const std::string& path : {tree_.path("missing"), tree_.path("dangling"), tree_.path("loop"), std::string(""),
                                  std::string("a\0b", 3), tree_.path(std::string(4096, 'x'))}) {
    EXPECT_EQ(reportOn(path), nullptr) << path.size();
  }
  // Goes through add directly, because reportOn gives null and would hide which error was raised.
  // The path must not exist on the test machine; its home folder shows up as "~" in the text.
  try {
    ZNKEventReport report("file_removal", "attempted", "UVQ.Test.A", "en_US", "UTC");
    report.add(vorne::FileURL("/Users/alice/Library/gone"));
    ADD_FAILURE() << "no error";
  } catch (const ZNKEventReportError& error) {
    EXPECT_EQ(error.errorCase(), ZNKEventReportError::FileDoesNotExist);
    EXPECT_EQ(error.text(), "The target file does not exist: ~/Library/gone");
    EXPECT_EQ(error.domain(), "ZNKCore.ZNKEventReportError");
  }
  EXPECT_EQ(ZNKEventReportError::unknownError().text(), "An unknown error occured while generating the event report");
}

TEST_F(EventReportTest, ALinkAtTheTopIsDescribedByWhatItPointsToAndNeverWalked) {
  tree_.file("Target/inside.txt", "inside");
  const std::string target = tree_.file("program.txt", "text");
  // The expected hash also decides the size check below: an entry has a size exactly when it has a
  // hash, which is the case just for the link to a regular file. That link is called "link",
  // without an extension, yet has the type of a text file.
  const struct {
    const char* name;
    std::string link;
    const char* type;
    std::optional<std::string> hash;
  } cases[] = {
      {"the root folder", tree_.link("root", "/"), "public.folder", std::nullopt},
      {"a folder", tree_.link("folder", tree_.path("Target")), "public.folder", std::nullopt},
      {"a FIFO", tree_.link("fifo-link", tree_.fifo("fifo")), "public.item", std::nullopt},
      {"a file, typed by its own name", tree_.link("link", target), "public.plain-text", sha256Hex(std::string_view("text"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = reportOn(c.link);
    ASSERT_TRUE(report);
    // One entry is the proof that nothing was walked: the root folder and Target both have
    // contents that would add more. The name stays that of the link, not of its target.
    ASSERT_EQ(report->files().size(), 1u);
    const ZNKFileInfo& entry = *report->files()[0];
    EXPECT_EQ(entry.fileName, c.link);
    EXPECT_EQ(entry.fileType, c.type);
    EXPECT_EQ(entry.fileHash, c.hash);
    EXPECT_EQ(entry.fileSize.has_value(), c.hash.has_value());
  }
}

// Far more levels than the 64 folders whose descriptors the walk holds, so on the way back up it
// has to reopen parents through "..".
TEST_F(EventReportTest, AThousandLevelsDeepAreAllDescribed) {
  // Made one level at a time through descriptors, as the walk reads them.
  vorne::UniqueFd folder(::open(tree_.folder("Deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Grows by two characters a level, from 4 to 2004, and is needed only for the expected name of
  // the last entry.
  std::string relative = "Deep";
  for (int level = 0; level < 1000; ++level) {
    ASSERT_EQ(::mkdirat(folder.get(), "d", 0755), 0);
    // openat runs before the assignment replaces the descriptor it starts from, so the loop moves
    // down without needing the long path.
    folder = vorne::UniqueFd(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    relative += "/d";
  }
  vorne::UniqueFd bottom(::openat(folder.get(), "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::write(bottom.get(), "b", 1), 1);
  const auto report = reportOn(tree_.path("Deep"));
  ASSERT_TRUE(report);
  // The top folder, 1000 folders named "d" and the file at the bottom make 1002.
  ASSERT_EQ(report->files().size(), 1002u);
  EXPECT_EQ(report->files().back()->fileName, tree_.path(relative + "/bottom"));
  EXPECT_EQ(report->files().back()->fileHash, sha256Hex(std::string_view("b")));
}

// Checks width as the test before checks depth: one folder whose listing is long.
TEST_F(EventReportTest, AHundredThousandEntriesAreAllDescribed) {
  const vorne::UniqueFd folder(::open(tree_.folder("Wide").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int file = 0; file < 100000; ++file) {
    // The descriptor is a temporary closed at the end of the statement; keeping 100000 of them
    // open would run into the process's limit.
    ASSERT_TRUE(vorne::UniqueFd(::openat(folder.get(), std::to_string(file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
  }
  const auto report = reportOn(tree_.path("Wide"));
  ASSERT_TRUE(report);
  // The folder itself comes first, then its 100000 files. "0" sorts before every other number, so
  // it is at index 1, and being empty it has the hash of no bytes.
  ASSERT_EQ(report->files().size(), 100001u);
  EXPECT_EQ(report->files()[1]->fileName, tree_.path("Wide/0"));
  EXPECT_EQ(report->files()[1]->fileHash, sha256Hex(std::string_view("")));
}

TEST_F(EventReportTest, UnreadableItemsKeepTheirEntryWithoutWhatCannotBeRead) {
  // Mode bits do not stop root from reading, so the check needs a process that can give up root;
  // without root it could not change its user and is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::chmod(tree_.root().c_str(), 0755);
  const std::string top = tree_.folder("Evil");
  ::chmod(tree_.file("Evil/secret", "secret").c_str(), 0);
  tree_.file("Evil/closed/inside", "x");
  ::chmod(tree_.path("Evil/closed").c_str(), 0);
  // A child gives up its identity, which leaves the test process with the rights it needs to
  // remove the tree.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group must change first: once the user is no longer root, changing the group is refused.
    // The exit codes name the step that failed: 2 for the identity, 3 for the report or its names,
    // 4 for the fields of "secret".
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const auto report = reportOn(top);
    // "closed" is listed because its parent can be read, but "inside" is missing. "secret" keeps
    // its size of 6, which comes from the metadata, and has no hash because its bytes cannot be
    // read. _exit keeps the child from running the test framework's own ending and the tree's
    // destructor.
    if (!report || namesOf(*report) != std::vector<std::string>{top, top + "/closed", top + "/secret"}) ::_exit(3);
    const ZNKFileInfo& secret = *report->files()[2];
    ::_exit(secret.fileSize == 6 && !secret.fileHash && secret.fileType == "public.data" ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Three cases side by side: an unsigned program has both flags set to false, a signed one has all
// signature fields, and a document has none, not even the flags.
TEST_F(EventReportTest, ProgramsCarryTheirSignatureFields) {
  const std::string unsignedProgram = copy(VALDRIN_FIXTURE_UNSIGNED, "unsigned");
  const std::string makerProgram = copy(VALDRIN_FIXTURE_MAKER, "maker");
  const std::string document = tree_.file("document.txt", "words");

  const auto unsignedEntry = ZNKFileInfo::make(vorne::FileURL(unsignedProgram));
  ASSERT_TRUE(unsignedEntry);
  EXPECT_EQ(unsignedEntry->fileType, "public.unix-executable");
  EXPECT_EQ(unsignedEntry->isCodeSigned, false);
  EXPECT_EQ(unsignedEntry->isCodeSignatureValid, false);
  EXPECT_FALSE(unsignedEntry->cdHash || unsignedEntry->cdHashType || unsignedEntry->teamId ||
               unsignedEntry->bundleId || unsignedEntry->fileSignedTime);

  const auto makerEntry = ZNKFileInfo::make(vorne::FileURL(makerProgram));
  ASSERT_TRUE(makerEntry);
  // Read separately from the entry, to compare with what make copied. The braces keep the line
  // from being taken as a function declaration.
  const CodeSignatureInfo signature(vorne::FileURL{makerProgram});
  EXPECT_EQ(makerEntry->isCodeSigned, true);
  EXPECT_EQ(makerEntry->isCodeSignatureValid, true);
  EXPECT_EQ(makerEntry->bundleId, "com.orvel.engine.fixture.maker");
  EXPECT_EQ(makerEntry->teamId, "ORVELTEAM1");
  // Both must be present first: two absent optionals compare equal, and the checks below would
  // then pass without showing anything.
  ASSERT_TRUE(signature.codeDirectoryHashSHA256 && signature.signedDate);
  EXPECT_EQ(makerEntry->cdHash, signature.codeDirectoryHashSHA256);
  EXPECT_EQ(makerEntry->cdHashType, 2);
  EXPECT_EQ(makerEntry->fileSignedTime, signature.signedDate);

  const auto documentEntry = ZNKFileInfo::make(vorne::FileURL(document));
  ASSERT_TRUE(documentEntry);
  EXPECT_TRUE(hasNoSignatureFields(*documentEntry));
}

// Feeds setSignature made-up summaries, since no real file is needed to test the choice. The
// hashes are 40 times "1" or "2", so the result shows which one was taken, and each digit is also
// the expected type.
TEST_F(EventReportTest, TheCodeDirectoryHashPrefersSHA256) {
  CodeSignatureInfo both;
  both.isSigned = true;
  both.signatureValid = true;
  both.codeDirectoryHashSHA1 = std::string(40, '1');
  both.codeDirectoryHashSHA256 = std::string(40, '2');
  CodeSignatureInfo sha1Only = both;
  sha1Only.codeDirectoryHashSHA256.reset();
  CodeSignatureInfo neither = both;
  neither.codeDirectoryHashSHA1.reset();
  neither.codeDirectoryHashSHA256.reset();
  CodeSignatureInfo unsignedButHashed = both;  // fields of unsigned code are never taken
  unsignedButHashed.isSigned = false;
  unsignedButHashed.signatureValid = false;
  unsignedButHashed.teamIdentifier = "TEAM";

  const struct {
    const char* name;
    // A reference to one of the summaries above, which therefore have to outlive the table.
    const CodeSignatureInfo& signature;
    std::optional<std::string> cdHash;
    std::optional<std::int64_t> type;
  } cases[] = {
      {"both kinds", both, std::string(40, '2'), 2},
      {"SHA-1 only", sha1Only, std::string(40, '1'), 1},
      {"neither", neither, std::nullopt, std::nullopt},
      {"unsigned", unsignedButHashed, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZNKFileInfo entry;
    entry.setSignature(c.signature);
    EXPECT_EQ(entry.cdHash, c.cdHash);
    EXPECT_EQ(entry.cdHashType, c.type);
    EXPECT_EQ(entry.isCodeSigned, c.signature.isSigned);
    // Fails only for unsigned code that received a team; the signed cases pass whatever their team
    // is.
    EXPECT_FALSE(!c.signature.isSigned && entry.teamId);
  }
}

// The bundle's own entry and that of its main executable both carry the signature, at indexes 0
// and 4. Info.plist at index 2 has no signature fields although it lies in a signed bundle.
TEST_F(EventReportTest, ASignedBundleIsDescribedFirstThenItsContents) {
  const std::string bundle = signedBundle("Tool.app");
  const auto report = reportOn(bundle);
  ASSERT_TRUE(report);
  EXPECT_THAT(namesOf(*report), ElementsAre(bundle, bundle + "/Contents", bundle + "/Contents/Info.plist",
                                            bundle + "/Contents/Vorne", bundle + "/Contents/Vorne/tool"));
  const ZNKFileInfo& own = *report->files()[0];
  EXPECT_EQ(own.fileType, "com.orvel.application-bundle");
  EXPECT_EQ(own.isCodeSigned, true);
  EXPECT_EQ(own.isCodeSignatureValid, true);
  EXPECT_EQ(own.bundleId, "com.orvel.test.tool");
  EXPECT_EQ(own.teamId, "ORVELTEAM1");
  EXPECT_EQ(own.cdHashType, 2);
  EXPECT_TRUE(own.fileSignedTime);
  const ZNKFileInfo& tool = *report->files()[4];
  EXPECT_EQ(tool.fileType, "public.unix-executable");
  EXPECT_EQ(tool.isCodeSigned, true);
  EXPECT_TRUE(hasNoSignatureFields(*report->files()[2]));

  // A signature cut short is no signature.
  const std::string executable = bundle + "/Contents/Vorne/tool";
  // Cuts the last 100 bytes after the bundle was already reported as signed, so the second report
  // must also not repeat the earlier result for the same path. The bundle and its executable both
  // lose their signature.
  std::filesystem::resize_file(executable, std::filesystem::file_size(executable) - 100);
  const auto truncated = reportOn(bundle);
  ASSERT_TRUE(truncated);
  for (const std::size_t index : {0u, 4u}) {
    const ZNKFileInfo& entry = *truncated->files()[index];
    EXPECT_EQ(entry.isCodeSigned, false) << *entry.fileName;
    EXPECT_EQ(entry.isCodeSignatureValid, false) << *entry.fileName;
    EXPECT_FALSE(entry.cdHash || entry.bundleId || entry.teamId) << *entry.fileName;
  }
}

// The archive holds just the five texts. The schema version is still 2 and the list of files is
// empty, so neither is required for decoding.
TEST_F(EventReportTest, DecodingNeedsAllFiveTexts) {
  const vorne::Dictionary complete{{"eventType", std::string("detection")},
                                   {"eventStatus", std::string("detected")},
                                   {"malwareFamily", std::string("UVQ.Test.A")},
                                   {"locale", std::string("de_CH")},
                                   {"timezone", std::string("Europe/Zurich")}};
  const auto report = ZNKEventReport::fromArchive(complete);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->locale(), "de_CH");
  EXPECT_EQ(report->timezone(), "Europe/Zurich");
  EXPECT_EQ(report->malwareFamily(), "UVQ.Test.A");
  EXPECT_EQ(report->schemaVersion(), 2);
  EXPECT_THAT(report->files(), IsEmpty());

  // One key stands for the ways to fail: absent, or present with a number in place of text. The
  // last two archives are not dictionaries at all. Each must give null, not a report with gaps.
  vorne::Dictionary withoutTimezone = complete;
  withoutTimezone.erase("timezone");
  vorne::Dictionary numberTimezone = complete;
  numberTimezone["timezone"] = std::int64_t{1};
  for (const vorne::Value& archive : {vorne::Value(withoutTimezone), vorne::Value(numberTimezone),
                                      vorne::Value(std::string("detection")), vorne::Value(vorne::Array{})}) {
    EXPECT_EQ(ZNKEventReport::fromArchive(archive), nullptr);
  }
}

}  // namespace
}  // namespace valdrin::engine
