// Entries on the host: the factory, types, conversions, descriptions,
// extended attributes, quarantine and provenance records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_directory.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/files/version/vorne_version.h"
#include "platform/log/testing.h"
#include "platform/provenanceattr/provenance_attribute.h"
#include "platform/quarantine/quarantine.h"
#include "platform/xattr/xattr.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::TemporaryTree;
using vorne::log::testing::CapturedLog;

// Runs the call and returns the VDPluginFileError it throws, so that a test can check both its
// case and its message. An exception of another type is not caught here and fails the test.
template <typename Call>
VDPluginFileError fileErrorOf(Call call) {
  try {
    call();
  } catch (const VDPluginFileError& error) {
    return error;
  }
  // FAIL() would not compile in a function that returns a value. The failure is recorded and a
  // placeholder error returned, so the caller's own expectations still run.
  ADD_FAILURE() << "no VDPluginFileError thrown";
  return VDPluginFileError(VDPluginFileError::APIError, "");
}

TEST(PathVocabulary, FlagsDescriptorsAndErrors) {
  // The two flags are separate bits, so together they make 3.
  EXPECT_EQ(VDImmutableFlags(VDImmutableFlags::user | VDImmutableFlags::system).rawValue, 3);
  VDImmutableFlags flags;
  // Only the system bit is set: it lies within 3, which has both bits, and shares nothing with the
  // user bit.
  flags.insert(VDImmutableFlags::system);
  EXPECT_TRUE(flags.isSubset(VDImmutableFlags(3)));
  EXPECT_TRUE(flags.isDisjoint(VDImmutableFlags(VDImmutableFlags::user)));
  EXPECT_EQ(VDFileDescriptor(7).description(), "VDFileDescriptor[7]");
  // A raw value must match one flag exactly. 0x3 has two bits set, 0 has none and 0x400 belongs to
  // no flag, so these three give nothing.
  EXPECT_EQ(quarantineFlagFromRawValue(0x40), QuarantineFlag::userApproved);
  EXPECT_FALSE(quarantineFlagFromRawValue(0x3));
  EXPECT_FALSE(quarantineFlagFromRawValue(0x400));
  EXPECT_FALSE(quarantineFlagFromRawValue(0));
  const VDPluginFileError error(VDPluginFileError::DeleteFailed, "x");
  EXPECT_EQ(error.domain(), "com.orvel.ValdrinFramework.FileAPI");
  // Pins the number, so that a change to the error cases that shifts it shows up here.
  EXPECT_EQ(error.code(), 6);
  EXPECT_STREQ(VDPathAPIError(VDPathAPIError::NotABundle).what(), "object is not a valid bundle");
  EXPECT_EQ(VDPathAPIError(VDPathAPIError::NotABundle).code(), 5);
}

// Each test gets a fresh path API and a temporary tree of its own. Entries come either from
// api.getEntry, which chooses the class, or from constructing VDPluginPath directly, which does
// not.
class EntriesTest : public ::testing::Test {
 protected:
  ValdrinPluginAPIPath api;
  TemporaryTree tree;
};

// The type is that of a link's target: to-file counts as a file and to-folder as a directory. A
// link whose target cannot be reached is nonExistent, whereas a FIFO or socket does exist and is
// unknown.
TEST_F(EntriesTest, FactoryChoosesTheClassByWhatLiesThere) {
  const auto file = tree.file("file.txt", "hello");
  tree.link("to-file", file);
  tree.folder("plain");
  // The property list with an identifier is what sets this folder apart from "plain", which is
  // expected to be only a directory.
  tree.file("App.app/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key><string>com.x</string></dict></plist>");
  tree.link("to-folder", tree.path("plain"));
  tree.link("dangling", tree.path("nothing"));
  // Each link points at the other, so resolving them never reaches an object; the expected result
  // is the same as for a dangling link.
  tree.link("loop-a", tree.path("loop-b"));
  tree.link("loop-b", tree.path("loop-a"));
  tree.fifo("fifo");
  tree.socket("socket");

  struct Case {
    std::string name;
    VDPluginPathType type;
    const char* kind;
  };
  const Case cases[] = {
      {"missing", VDPluginPathType::nonExistent, "plain"}, {"file.txt", VDPluginPathType::file, "file"},
      {"to-file", VDPluginPathType::file, "file"},         {"plain", VDPluginPathType::directory, "directory"},
      {"App.app", VDPluginPathType::directory, "bundle"},  {"to-folder", VDPluginPathType::directory, "directory"},
      {"dangling", VDPluginPathType::nonExistent, "plain"}, {"loop-a", VDPluginPathType::nonExistent, "plain"},
      {"fifo", VDPluginPathType::unknown, "plain"},        {"socket", VDPluginPathType::unknown, "plain"},
  };
  for (const auto& c : cases) {
    // Names the case in the failure output, since all cases share the same expectations.
    SCOPED_TRACE(c.name);
    const auto entry = api.getEntry(tree.path(c.name));
    EXPECT_EQ(entry->getType(), c.type);
    // The bundle cast is tried before the directory cast, so an entry that answers to both counts
    // as a bundle.
    const std::string kind = std::dynamic_pointer_cast<VDPluginBundleProtocol>(entry)      ? "bundle"
                             : std::dynamic_pointer_cast<VDPluginDirectoryProtocol>(entry) ? "directory"
                             : std::dynamic_pointer_cast<VDPluginFileProtocol>(entry)      ? "file"
                                                                                           : "plain";
    EXPECT_EQ(kind, c.kind);
  }
}

TEST_F(EntriesTest, ConversionsAndTheirTexts) {
  const auto file = tree.file("f");
  const auto folder = tree.folder("d");
  // asBundle refuses a folder and a file with different texts: the first is a directory but no
  // bundle, the second not even a directory.
  EXPECT_EQ(fileErrorOf([&] { api.getEntry(folder)->asBundle(); }).message(), folder + " is a directory, but not a bundle");
  EXPECT_EQ(fileErrorOf([&] { api.getEntry(folder)->asBundle(); }).errorCase(), VDPluginFileError::notABundle);
  EXPECT_EQ(fileErrorOf([&] { api.getEntry(file)->asBundle(); }).message(), file + " is not a directory");
  EXPECT_EQ(fileErrorOf([&] { api.getEntry(file)->asDirectory(); }).errorCase(), VDPluginFileError::notADirectory);
  EXPECT_EQ(fileErrorOf([&] { api.getEntry(folder)->asFile(); }).message(), folder + " is not a file");
  const auto entry = api.getEntry(file);
  // Compares addresses: asFile must return the same object seen through the file protocol, not a
  // new one.
  EXPECT_EQ(entry->asFile().get(), dynamic_cast<VDPluginFileProtocol*>(entry.get()));
  EXPECT_EQ(fileErrorOf([&] { VDPluginPath(tree.path("gone")).checkExists(); }).errorCase(), VDPluginFileError::noSuchPath);
}

TEST(EntryDescriptions, PathFormIsSanitisedTheOthersAreNot) {
  auto file = std::make_shared<VDPluginFile>("/Users/avery/Library/a");
  // Each protocol has its own description(), so the cast selects which one answers. The path form
  // replaces the user's name with USER, while the file form below keeps avery.
  EXPECT_EQ(static_cast<VDPluginPathProtocol&>(*file).description(), "Path[/Users/USER/Library/a]");
  EXPECT_EQ(file->description(), "Path[/Users/USER/Library/a]");
  EXPECT_EQ(static_cast<VDPluginFileProtocol&>(*file).description(), "File[/Users/avery/Library/a]");
  // The trailing slash given here must not show up in the description.
  VDPluginDirectory directory("/Users/avery/d/");
  EXPECT_EQ(static_cast<VDPluginDirectoryProtocol&>(directory).description(), "Directory[/Users/avery/d]");
  VDPluginBundle bundle("/Applications/A.app");
  EXPECT_EQ(static_cast<VDPluginBundleProtocol&>(bundle).description(), "Bundle[/Applications/A.app]");
  EXPECT_EQ(bundle.getName(), "A.app");
}

TEST(EntryPrefixes, WholeComponentsOnly) {
  VDPluginPath entry("/Applications/Tool.app/Contents/Vorne/tool");
  EXPECT_TRUE(entry.hasPrefix(vorne::FileURL("/Applications/Tool.app")));
  // As plain text "/Applications/Tool" does begin the path, but the component there is "Tool.app",
  // so it is no prefix. "/Applications2" below fails for the same reason.
  EXPECT_FALSE(entry.hasPrefix(vorne::FileURL("/Applications/Tool")));
  EXPECT_TRUE(entry.isInsideApplications());
  EXPECT_FALSE(VDPluginPath("/Applications2/x").isInsideApplications());
}

TEST_F(EntriesTest, ExtendedAttributesPresentEmptyMissingAndOnLinks) {
  const auto file = tree.file("f");
  const auto link = tree.link("l", file);
  ASSERT_EQ(vorne::xattr::setxattr(file, "com.orvel.test", "abc", 3, 0, 0), 0);
  // A value of length zero is stored, so the attribute exists; reading it is still expected to
  // fail with noExtendedAttribute, as for a missing one.
  ASSERT_EQ(vorne::xattr::setxattr(file, "com.orvel.empty", "", 0, 0, 0), 0);
  VDPluginPath entry(file);
  EXPECT_EQ(entry.getExtendedAttribute("com.orvel.test"), (vorne::Data{'a', 'b', 'c'}));
  CapturedLog log;
  EXPECT_EQ(fileErrorOf([&] { entry.getExtendedAttribute("com.orvel.empty"); }).errorCase(),
            VDPluginFileError::noExtendedAttribute);
  const auto missing = fileErrorOf([&] { entry.getExtendedAttribute("com.orvel.missing"); });
  EXPECT_EQ(missing.errorCase(), VDPluginFileError::noExtendedAttribute);
  EXPECT_EQ(missing.message(), "com.orvel.missing");
  // The expected message contains the file's path, so the log is read with its private parts
  // included.
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  EXPECT_THAT(log.messages(options), Contains(file + " has no xattr com.orvel.missing"));
  // The link's own attributes, not its target's.
  EXPECT_EQ(fileErrorOf([&] { VDPluginPath(link).getExtendedAttribute("com.orvel.test"); }).errorCase(),
            VDPluginFileError::noExtendedAttribute);
  // A missing file is a different failure from a missing attribute: it gives APIError, with the
  // attribute's name in the message.
  const auto failed = fileErrorOf([&] { VDPluginPath(tree.path("gone")).getExtendedAttribute("x"); });
  EXPECT_EQ(failed.errorCase(), VDPluginFileError::APIError);
  EXPECT_THAT(failed.message(), HasSubstr("Failed to retrieve xattr x from "));
}

TEST_F(EntriesTest, SettingAQuarantineFlagReplacesTheFlagsThere) {
  const auto file = tree.file("download.zip");
  VDPluginPath entry(file);
  EXPECT_FALSE(entry.isQuarantined());
  entry.setQuarantineFlag(QuarantineFlag::download);
  EXPECT_TRUE(entry.isQuarantined());
  // Set on top of the download flag. The record read back must be exactly 0x40, which shows that
  // the earlier flag was replaced and not combined with the new one.
  entry.setQuarantineFlag(QuarantineFlag::userApproved);
  // Reads the record through the quarantine library, so that the check does not depend on the
  // entry's own methods.
  vorne::quarantine::QuarantineFile information;
  ASSERT_EQ(information.initWithPath(file), 0);
  EXPECT_EQ(information.flags(), 0x40u);
  EXPECT_TRUE(entry.isQuarantined());

  // Two bytes that form no quarantine record. isQuarantined must throw and log, because answering
  // false would make a damaged record look like none at all.
  ASSERT_EQ(vorne::xattr::setxattr(file, vorne::quarantine::kAttributeName, "zz", 2, 0, 0), 0);
  CapturedLog log;
  const auto error = fileErrorOf([&] { entry.isQuarantined(); });
  EXPECT_EQ(error.message(), "Quarantine error: The quarantine record is malformed");
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Quarantine error while checking ")));
  // With no file to write to, the same prefix is followed by the system's text for the error.
  const auto missing = fileErrorOf([&] { VDPluginPath(tree.path("gone")).setQuarantineFlag(QuarantineFlag::download); });
  EXPECT_EQ(missing.message(), "Quarantine error: No such file or directory");
}

TEST_F(EntriesTest, ProvenanceRecordsThatAreNotUnderstood) {
  // The override reaches beyond this test's own objects, which is why the last line takes it back.
  files::setVorneVersionForTesting(vorne::OSVersion{14, 6, 0});
  const auto file = tree.file("f");
  VDPluginPath entry(file);
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  {
    // Each block captures the log anew, so a message from one case cannot satisfy the expectation
    // of another.
    CapturedLog log;
    EXPECT_EQ(entry.getProvenanceInfo(), nullptr);
    EXPECT_THAT(log.messages(options), Contains(HasSubstr("No provenance info found for file://")));
  }
  {
    // This record can be encoded but is not accepted: the result is null, and the log calls it
    // invalid.
    const auto record = vorne::provenanceattr::encode({2, 0, 5});
    ASSERT_EQ(vorne::xattr::setxattr(file, vorne::provenanceattr::kAttributeName, record.data(), record.size(), 0, 0), 0);
    CapturedLog log;
    EXPECT_EQ(entry.getProvenanceInfo(), nullptr);
    EXPECT_THAT(log.messages(options), Contains(HasSubstr("Invalid provenance info for ")));
  }
  {
    // Twelve bytes of value 1 also give null, but without any message about provenance, unlike the
    // two cases before.
    const std::string twelve(12, '\1');
    ASSERT_EQ(vorne::xattr::setxattr(file, vorne::provenanceattr::kAttributeName, twelve.data(), 12, 0, 0), 0);
    CapturedLog log;
    EXPECT_EQ(entry.getProvenanceInfo(), nullptr);
    EXPECT_THAT(log.messages(options), ::testing::Not(Contains(HasSubstr("provenance"))));
  }
  // The twelve bytes are still on the file here, and the answer under 12.7 is null as well.
  files::setVorneVersionForTesting(vorne::OSVersion{12, 7, 0});
  EXPECT_EQ(entry.getProvenanceInfo(), nullptr);
  // An empty value removes the override, so that later tests do not run under a pretended version.
  files::setVorneVersionForTesting(std::nullopt);
}

TEST_F(EntriesTest, EnclosingBundleIsTheNearestAncestorWithBundleKeys) {
  tree.file("Tool.app/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key><string>com.t</string></dict></plist>");
  const auto executable = tree.file("Tool.app/Contents/Vorne/tool");
  // Shaped like a bundle, but its property list has no keys, so the search must not stop here. The
  // null expected for inEmpty also relies on no folder above the temporary tree being a bundle.
  tree.file("Empty.app/Contents/Info.plist", "<plist><dict></dict></plist>");
  const auto inEmpty = tree.file("Empty.app/Contents/Vorne/x");
  const auto bundle = VDPluginPath(executable).getEnclosingBundle();
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->getPath(), tree.path("Tool.app"));
  EXPECT_EQ(VDPluginPath(inEmpty).getEnclosingBundle(), nullptr);
  // The search begins at the parent, so a bundle does not enclose itself. The root has no parent,
  // and the search must end there with null.
  EXPECT_EQ(VDPluginPath(tree.path("Tool.app")).getEnclosingBundle(), nullptr);
  EXPECT_EQ(VDPluginPath("/").getEnclosingBundle(), nullptr);
}

TEST_F(EntriesTest, PathAPIEntriesHomesAndEncoding) {
  // The message repeats the user name that was asked for.
  EXPECT_EQ(fileErrorOf([&] { api.getHomeDirectory("no-such-user-here"); }).message(),
            "No home directory for no-such-user-here");
  const auto file = tree.file("f");
  const auto entry = api.getEntry(vorne::FileURL(file));
  const VDPluginPathEncoded encoded(*entry);
  const auto json = encoded.toJson();
  // Checks the order too: path comes first, although modificationDate would precede it
  // alphabetically.
  EXPECT_EQ(json.begin().key(), "path");
  EXPECT_EQ(json["path"], file);
  EXPECT_TRUE(json["modificationDate"].is_string());
  // The constructor itself throws for a missing item, before toJson is ever called.
  EXPECT_THROW(VDPluginPathEncoded(*api.getEntry(tree.path("gone"))), Error);
}

}  // namespace
}  // namespace valdrin
