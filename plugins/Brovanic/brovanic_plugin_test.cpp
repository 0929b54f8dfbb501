/*
 * Runs the plugin over a fake volume tree, with a fake recognizer supplying the text of each
 * image, and checks three results: which paths reach recognition, which statuses are kept and
 * which paths are uploaded. A test adds volumes and files first, sets the recognizer's answers,
 * then builds a plugin and scans. The plugin holds the fixture's own recognizer and file API
 * through shared pointers, so answers changed between two scans take effect. Uploads arrive by
 * another way: SetUp installs file API links whose reports append to the fixture's list.
 */
#include "plugins/Brovanic/brovanic_plugin.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/path_api.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/path/plugin_directory.h"
#include "platform/log/testing.h"
#include "platform/volumes/disk_images.h"
#include "platform/volumes/mounted_volumes.h"
#include "platform/volumes/testing/fake_volume_tree.h"
#include "plugins/Brovanic/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using Code = ValdrinPluginCompletionStatus::Code;
using vorne::testing::FakeDisk;

// The index must lie in 0 to 9: outside that the table gives null, from which no std::string can
// be built.
std::string watchEntry(int index) { return table::stringTableEntry(index); }
std::string subFolder() { return makeStringConstant(table::stringTableEntry0); }
std::string prefix() { return makeStringConstant(table::stringTableEntry1); }

// Lines per file name; every other file shows `otherLines`.
class FakeRecognizer : public vorne::TextRecognizerProtocol {
 public:
  // Keyed by bare file name, so files of the same name in different folders share their lines. A
  // name with an empty list shows no text at all, while a missing name falls back to `otherLines`.
  std::map<std::string, std::vector<std::string>> lines;
  std::vector<std::string> otherLines;
  // File names too, looked up before `lines`, so a name in both throws.
  std::set<std::string> failing;
  // Full paths in call order. A path is noted before the failure check, so images that throw are
  // listed as well.
  std::vector<std::string> asked;

  std::vector<vorne::RecognizedTextObservation> recognizeText(const std::string& path) override {
    asked.push_back(path);
    const auto name = std::filesystem::path(path).filename().string();
    if (failing.count(name)) {
      throw vorne::TextRecognitionError(vorne::TextRecognitionError::Reason::RecognitionFailed, "broken image");
    }
    const auto found = lines.find(name);
    std::vector<vorne::RecognizedTextObservation> observations;
    // Both branches are lvalues of the same vector type, so the loop walks the stored lines
    // without copying them. Each line becomes one observation.
    for (const auto& line : found == lines.end() ? otherLines : found->second) observations.push_back({{line}});
    return observations;
  }
};

// Records the paths whose metadata is uploaded.
class RecordingReport : public VDPathEventReport {
 public:
  RecordingReport(std::string path, std::vector<std::string>& uploads) : path_(std::move(path)), uploads_(uploads) {}
  void setAction(VDPathEventAction action) override { action_ = action; }
  void setStatus(const ValdrinPluginCompletionStatus&) override {}
  void send() override {
    // Other actions pass silently, so `uploads` counts reports alone and not, say, deletions. A
    // path sent twice is listed twice, which the counting tests rely on.
    if (action_ == VDPathEventAction::Report) uploads_.push_back(path_);
  }

 private:
  std::string path_;
  // Borrowed from the fixture, so a report must not outlive the test that caused it.
  std::vector<std::string>& uploads_;
  // Starts as something other than Report, so that a report sent without any setAction adds no
  // upload.
  VDPathEventAction action_ = VDPathEventAction::PathDelete;
};

// A directory whose listing fails, as an unreadable folder does.
class UnlistableDirectory : public VDPluginDirectory {
 public:
  using VDPluginDirectory::VDPluginDirectory;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getChildren() override {
    throw VDPluginFileError(VDPluginFileError::APIError, "cannot list " + getPath());
  }
  // Gives this type again, so that listing still fails for a caller that converts the entry to a
  // directory before listing it.
  std::shared_ptr<VDPluginDirectoryProtocol> asDirectory() override {
    return std::make_shared<UnlistableDirectory>(getURL());
  }
};

// The real file API except for the paths in `unlistable`. These are compared as exact strings with
// the URL's path, so a test must insert them in the form in which the plugin asks for them.
class FilesWithUnlistableFolders : public ValdrinPluginAPIPath {
 public:
  std::set<std::string> unlistable;
  std::shared_ptr<VDPluginPathProtocol> getEntry(const vorne::FileURL& url) override {
    if (unlistable.count(url.path())) return std::make_shared<UnlistableDirectory>(url);
    return ValdrinPluginAPIPath::getEntry(url);
  }
};

class BrovanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VDFileAPILinks links;
    links.pathEvents = [this](VDPluginPathProtocol& entry) {
      return std::make_shared<RecordingReport>(entry.getPath(), uploads);
    };
    installFileAPILinks(std::move(links));
  }
  // The installed links hold `this`. Replacing them with empty ones keeps a later path event from
  // writing into a destroyed fixture.
  void TearDown() override { installFileAPILinks({}); }

  // A mounted volume on a disk of its own; its folder in the tree.
  std::string addVolume(const std::string& name, const FakeDisk& disk, const std::string& options = "ro") {
    // Taken before the counter moves on, so the first three volumes get the device numbers 8:0,
    // 8:16 and 8:32. The disk and its mount must carry the same number, since that is what ties a
    // line of the mount table to a disk in sysfs.
    const unsigned minor = nextMinor_;
    nextMinor_ += 16;
    tree.addDisk(disk, 8, minor);
    const auto folder = tree.makeFolder("Volumes/" + name).string();
    tree.addMount(folder, 8, minor, options);
    return folder;
  }
  std::string addImageVolume(const std::string& name) {
    // The disk name is built before addVolume advances the counter: loop0 for the first volume,
    // loop16 for the second. Such a disk says it is not removable and names no events, yet the
    // tests expect it to be scanned; the loop name and the image path set it apart from a plain
    // disk with those values. The image file itself is not created here, so a test that looks for
    // it writes it.
    return addVolume(name, {"loop" + std::to_string(nextMinor_), "0", "", tree.root().string() + "/" + name + ".img"});
  }
  // Makes missing parent folders and replaces an existing file. The stream is a temporary, closed
  // at the end of its statement, so the content is on disk on return. What it holds does not
  // matter to the fake recognizer, which goes by name.
  static std::string write(const std::string& path, const std::string& content = "image") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << content;
    return path;
  }

  // One MountTableVolumes object serves both as the volumes service and as the session. With
  // `session` false only the session is null and the volumes can still be listed.
  BrovanicPlugin plugin(bool lookupAvailable = true, bool session = true) {
    BrovanicServices services;
    auto volumes = std::make_shared<vorne::MountTableVolumes>(tree.mountInfoPath(), tree.sysRoot());
    services.volumes = volumes;
    services.diskImages = std::make_shared<vorne::LoopDiskImages>(tree.sysRoot());
    services.recognizer = recognizer;
    services.files = files;
    services.diskImageLookupAvailable = [lookupAvailable] { return lookupAvailable; };
    return BrovanicPlugin(services, session ? volumes : nullptr);
  }

  static std::vector<std::string> descriptions(BrovanicPlugin& plugin) {
    std::vector<std::string> texts;
    for (const auto& status : plugin.statusReports().statuses) texts.push_back(status.description());
    return texts;
  }

  vorne::log::testing::CapturedLog log;
  vorne::testing::FakeVolumeTree tree;
  std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
  std::shared_ptr<FilesWithUnlistableFolders> files = std::make_shared<FilesWithUnlistableFolders>();
  std::vector<std::string> uploads;

 private:
  unsigned nextMinor_ = 0;
};

TEST_F(BrovanicTest, OnlyVolumesThatAreReadOnlyRemovableAndEjectableOrNotKnownNotToBeAreScanned) {
  // Every combination of true, false and missing for the three values.
  const std::vector<std::optional<bool>> states = {true, false, std::nullopt};
  std::vector<std::string> expected;
  int index = 0;
  for (const auto readOnly : states) {
    for (const auto removable : states) {
      for (const auto ejectable : states) {
        // All values start out missing; only a state that is true or false fills one in, so a
        // missing state differs from a "0".
        FakeDisk disk{"sd" + std::to_string(index), {}, {}, {}};
        if (removable) disk.removable = *removable ? "1" : "0";
        // The word eject_request among the events makes a disk ejectable. Events without it mean
        // known not to be, which is not the same as no events value.
        if (ejectable) disk.events = *ejectable ? "media_change eject_request" : "media_change";
        const auto options = readOnly ? (*readOnly ? "ro" : "rw") : "";
        // The increment comes after the disk was named, so sd3 belongs to V3.
        const auto file = write(addVolume("V" + std::to_string(index++), disk, options) + "/" + prefix() + ".png");
        if (readOnly.value_or(true) && removable.value_or(true) && ejectable.value_or(true)) expected.push_back(file);
      }
    }
  }
  // Each of the three values passes as true or missing, which leaves 2 x 2 x 2 = 8 of the 27
  // volumes. The count guards the expectation itself before it is compared.
  ASSERT_EQ(expected.size(), 8u);
  auto scanner = plugin();
  scanner.scan();
  EXPECT_THAT(recognizer->asked, UnorderedElementsAreArray(expected));
}

TEST_F(BrovanicTest, AVolumeWhoseValuesCannotBeReadFailsTheRunAndTheOthersAreScanned) {
  std::vector<std::string> expected;
  for (int index = 0; index < 5; ++index) {
    const auto volume = addVolume("V" + std::to_string(index), {"sd" + std::to_string(index), "1", "eject_request", {}});
    const auto file = write(volume + "/" + prefix() + ".png");
    // The third of five volumes, so that there are others to scan both before and after it. Unlike
    // a missing value, which lets a volume through, an unreadable one is an error.
    if (index == 2) {
      tree.makeAttributeUnreadable("sd2", "removable");
    } else {
      expected.push_back(file);
    }
  }
  auto scanner = plugin();
  const auto status = scanner.scan();
  // Compared in order: the volumes are scanned in the order in which they were mounted.
  EXPECT_EQ(recognizer->asked, expected);
  ASSERT_EQ(scanner.statusReports().statuses.size(), 1u);
  const auto& failure = scanner.statusReports().statuses[0];
  EXPECT_EQ(failure.statusCode(), ValdrinPluginCompletionStatus::Code::Fail);
  EXPECT_THAT(failure.description(), ::testing::StartsWith("Failed to scan due to error: "));
  // The run does not end clean.
  EXPECT_EQ(status.statusCode(), ValdrinPluginCompletionStatus::Code::FailedToRemediate);
}

TEST_F(BrovanicTest, CandidatesAreTheSubFoldersChildrenThenTheTopLevelItemsWithThePrefix) {
  const auto volume = addImageVolume("Offer");
  const auto inFolder = write(volume + "/" + subFolder() + "/any name.png");
  const auto top = write(volume + "/" + prefix() + "-2.png");
  write(volume + "/other.png");
  // Children only: a folder in the sub-folder is a candidate, not what it holds.
  write(volume + "/" + subFolder() + "/nested/" + prefix() + ".png");
  const auto nested = volume + "/" + subFolder() + "/nested";
  // The sub-folder as a plain file gives nothing; the top level still counts.
  const auto plainFile = addImageVolume("Plain");
  write(plainFile + "/" + subFolder());
  const auto plainTop = write(plainFile + "/" + prefix() + ".png");
  // A sub-folder that cannot be listed: the volume is not scanned at all.
  const auto unlistable = addImageVolume("Unlistable");
  std::filesystem::create_directories(unlistable + "/" + subFolder());
  write(unlistable + "/" + prefix() + ".png");
  // The folder exists and only its listing fails. The prefixed file above would be a candidate on
  // its own, so its absence below shows that the whole volume was dropped.
  files->unlistable.insert(unlistable + "/" + subFolder());

  auto scanner = plugin();
  const auto status = scanner.scan();
  // Two children of the sub-folder, one prefixed item at the top of Offer and one at the top of
  // Plain make four. The file other.png, the file inside the nested folder and all of Unlistable
  // stay out.
  ASSERT_EQ(recognizer->asked.size(), 4u);
  // The sub-folder lists in the file system's order.
  EXPECT_THAT(std::vector<std::string>(recognizer->asked.begin(), recognizer->asked.begin() + 2),
              ::testing::UnorderedElementsAre(inFolder, nested));
  EXPECT_EQ(recognizer->asked[2], top);
  EXPECT_EQ(recognizer->asked[3], plainTop);
  // Holds although one volume could not be listed: unlike an unreadable disk value, that leaves no
  // failure in the run's status.
  EXPECT_EQ(status.statusCode(), Code::NoThreatDetected);
}

TEST_F(BrovanicTest, EachLineAndTheJoinedTextAreMatchedUpperCaseInTheImageIncluded) {
  // The scan hands on every line, then all of them joined, one space after each.
  const auto volume = addImageVolume("Offer");
  const auto split = write(volume + "/" + prefix() + "-split.png");
  recognizer->lines[prefix() + "-split.png"] = {"Foo", "Bar Baz"};
  auto scanner = plugin();
  std::vector<std::vector<std::string>> handed;
  scanner.scanImage(vorne::FileURL(split), [&](const auto& texts) { handed.push_back(texts); });
  EXPECT_THAT(handed, ElementsAre(ElementsAre("Foo", "Bar Baz", "Foo Bar Baz ")));
  // An image without text still hands on one text, the empty string that joining nothing gives.
  recognizer->lines[prefix() + "-split.png"] = {};
  handed.clear();
  scanner.scanImage(vorne::FileURL(split), [&](const auto& texts) { handed.push_back(texts); });
  EXPECT_THAT(handed, ElementsAre(ElementsAre("")));

  // An entry across two lines matches the joined text only; one inside a
  // line matches that line and the joined text: two reports, two uploads.
  const std::string entry = watchEntry(0);
  // The entry must hold a space, as it is cut there. An entry "ab cd" would give the lines "Note:
  // ab" and "CD tonight", neither of which holds it, while the joined "Note: ab CD tonight " does
  // once lower-cased.
  const auto space = entry.find(' ');
  std::string upper = entry.substr(space + 1);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  recognizer->lines[prefix() + "-split.png"] = {"Note: " + entry.substr(0, space), upper + " tonight"};
  const auto inLine = write(volume + "/" + prefix() + "-line.png");
  recognizer->lines[prefix() + "-line.png"] = {"nothing here", "See " + watchEntry(1) + "!"};
  const auto status = scanner.scan();
  // The report shows the text as recognised, upper case and trailing space included; lower-casing
  // serves the comparison only.
  const std::string joinedSplit = "Note: " + entry.substr(0, space) + " " + upper + " tonight ";
  EXPECT_THAT(descriptions(scanner),
              UnorderedElementsAreArray(std::vector<std::string>{"QUORREL matched: " + joinedSplit, "QUORREL matched: See " + watchEntry(1) + "!",
                                         "QUORREL matched: nothing here See " + watchEntry(1) + "! "}));
  EXPECT_EQ(std::count(uploads.begin(), uploads.end(), split), 1);
  EXPECT_EQ(std::count(uploads.begin(), uploads.end(), inLine), 2);
  // Detections end as Success, with the reports kept.
  EXPECT_EQ(status.statusCode(), Code::Success);
  // One match for the split image and two for the other.
  EXPECT_EQ(status.causedBy().size(), 3u);
  EXPECT_THAT(status.description(), HasSubstr("QUORREL matched: See "));
}

TEST_F(BrovanicTest, AVolumeAndItsImageAreUploadedOnceWhateverTheNumberOfMatches) {
  const auto volume = addImageVolume("Offer");
  // The same path that addImageVolume gave the disk as its image, so the lookup from the volume
  // leads here.
  const auto image = write(tree.root().string() + "/Offer.img");
  const auto first = write(volume + "/" + prefix() + "-1.png");
  const auto second = write(volume + "/" + prefix() + "-2.png");
  recognizer->otherLines = {watchEntry(3)};
  auto scanner = plugin();
  scanner.scan();
  // Each file matches twice, by its line and by the joined text, so there are four matches in all.
  // The files are uploaded once per match, the volume and its image once per scan.
  EXPECT_EQ(std::count(uploads.begin(), uploads.end(), volume), 1);
  EXPECT_EQ(std::count(uploads.begin(), uploads.end(), image), 1);
  EXPECT_EQ(std::count(uploads.begin(), uploads.end(), first), 2);
  EXPECT_EQ(std::count(uploads.begin(), uploads.end(), second), 2);
}

TEST_F(BrovanicTest, TheImageLookupIsLeftOutBeforeVorne12OrWithoutASession) {
  const auto volume = addImageVolume("Offer");
  const auto image = write(tree.root().string() + "/Offer.img");
  write(volume + "/" + prefix() + ".png");
  recognizer->otherLines = {watchEntry(3)};
  // Each round takes away just one of the two conditions, so either one alone must be enough to
  // stop the lookup. The image exists on disk, so a count of 0 comes from the lookup left out and
  // not from a missing file.
  for (const auto& [lookup, session] : {std::pair{false, true}, std::pair{true, false}}) {
    // The list is shared by both rounds; without this the second would count the first one's
    // uploads.
    uploads.clear();
    auto scanner = plugin(lookup, session);
    scanner.scan();
    EXPECT_EQ(std::count(uploads.begin(), uploads.end(), volume), 1);
    EXPECT_EQ(std::count(uploads.begin(), uploads.end(), image), 0);
  }
}

TEST_F(BrovanicTest, AFileThatCannotBeRecognisedIsAFailureAndTheScanGoesOn) {
  const auto volume = addImageVolume("Offer");
  write(volume + "/" + prefix() + "-1.png");
  const auto second = write(volume + "/" + prefix() + "-2.png");
  recognizer->failing.insert(prefix() + "-1.png");
  // Reaches the second file only, because the first throws before its lines are looked up.
  recognizer->otherLines = {watchEntry(9)};
  auto scanner = plugin();
  const auto status = scanner.scan();
  EXPECT_THAT(descriptions(scanner), UnorderedElementsAreArray(std::vector<std::string>{"Unable to scan: broken image",
                                                                "QUORREL matched: " + watchEntry(9),
                                                                "QUORREL matched: " + watchEntry(9) + " "}));
  EXPECT_EQ(std::count(uploads.begin(), uploads.end(), second), 2);
  // A failure beside detections is not turned into Success.
  EXPECT_NE(status.statusCode(), Code::Success);
  EXPECT_NE(status.statusCode(), Code::ThreatDetected);
}

TEST_F(BrovanicTest, NoMountTableMeansNoVolumes) {
  // A missing table must read as an empty one and not as a failure, which would change the status
  // below.
  std::filesystem::remove(tree.mountInfoPath());
  auto scanner = plugin();
  EXPECT_EQ(scanner.scan().statusCode(), Code::NoThreatDetected);
  EXPECT_TRUE(recognizer->asked.empty());
}

}  // namespace
}  // namespace valdrin
