// The registry file as a Vorne machine's root keeps it.
#include "platform/appregistry/app_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/appregistry/testing/bundle_fixture.h"
#include "platform/values/plist_io.h"

namespace vorne::apps {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::InfoPlistPlace;
using testing::makeApplication;
using testing::makeExtension;
using testing::writeText;

// Shows a record without a text URL as "-", so that the expected lists also prove where such
// records stand.
std::vector<std::string> urlsOf(const Array& records) {
  std::vector<std::string> urls;
  for (const auto& record : records) {
    const Value* url = record.find(kURLKey);
    urls.push_back(url && url->asString() ? *url->asString() : "-");
  }
  return urls;
}

// Each extension made here takes a different way through the scan: nested plist, flat plist, wrong
// suffix case, no identifier, and a link.
TEST(AppRegistryMachine, RegisteringRecordsTheAppAndItsExtensions) {
  const auto app = makeApplication("/Applications/Reader.app", "com.example.reader");
  makeExtension(app, "Share.appex", "com.example.reader.share", "com.example.share");
  makeExtension(app, "Flat.appex", "com.example.reader.flat", "com.example.flat", InfoPlistPlace::flat);
  makeExtension(app, "Upper.APPEX", "com.example.reader.upper", "com.example.share");
  makeExtension(app, "Nameless.appex", "", "com.example.share");
  // Replaces the fixture's plist with an empty dictionary, so the file parses but has no
  // CFBundleIdentifier.
  writeText(app / "Contents" / "PlugIns" / "Nameless.appex" / "Contents" / "Info.plist", "<plist><dict/></plist>");
  // The link leads to a complete extension in another bundle, so only the refusal to follow links
  // can keep it out.
  fs::create_directory_symlink(makeExtension("/tmp/Elsewhere.app", "Far.appex", "far", "com.example.share"),
                               app / "Contents" / "PlugIns" / "Linked.appex");

  std::vector<std::string> warnings;
  // The added "/" must not show in the stored URLs, which end in exactly one.
  const Array records = registerApplication(app.string() + "/", warnings);
  // Flat comes before Share, though it was made later, because the names are sorted.
  EXPECT_THAT(urlsOf(records), ElementsAre("file:///Applications/Reader.app/",
                                           "file:///Applications/Reader.app/Contents/PlugIns/Flat.appex/",
                                           "file:///Applications/Reader.app/Contents/PlugIns/Share.appex/"));
  EXPECT_EQ(*records[2].find(kBundleIdentifierKey)->asString(), "com.example.reader.share");
  EXPECT_EQ(*records[2].find(kExtensionPointKey)->asString(), "com.example.share");
  EXPECT_EQ(*records[2].find(kApplicationKey)->asString(), "file:///Applications/Reader.app/");
  // Only the extension whose plist was read and found wanting is reported; "Upper.APPEX" and the
  // link are skipped silently.
  EXPECT_THAT(warnings, ElementsAre(HasSubstr("Nameless.appex")));
  EXPECT_EQ(readRecords(), records);

  // The file is root's, replaced whole, with no temporary file left beside it.
  struct stat info {};
  ASSERT_EQ(::lstat(kRegistryPath, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Counts the entries in the registry's folder: one means the registry alone, so the temporary
  // name is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(kRegistryPath).parent_path()), fs::directory_iterator()), 1);
}

// Starts by writing the whole file, so its expectations do not depend on an earlier registry.
TEST(AppRegistryMachine, ReRegisteringReplacesAndUnregisteringRemovesOneApp) {
  const auto reader = makeApplication("/Applications/Reader.app", "com.example.reader");
  const auto share = makeExtension(reader, "Share.appex", "com.example.reader.share", "com.example.share");
  const auto writer = makeApplication("/Applications/Writer.app", "com.example.writer");
  // A record of another kind, without a URL, must survive every later change; it is the "-" in the
  // lists below.
  Array records{Dictionary{{kKindKey, "DocumentType"}, {"Name", "text"}}};
  writeRecords(records);
  std::vector<std::string> warnings;
  registerApplication(reader, warnings);
  registerApplication(writer, warnings);
  // The extension leaves the disk but not yet the registry; registering the application again must
  // drop its old record.
  fs::remove_all(share);
  // Reader was registered before Writer but now stands after it, since its old records are removed
  // and the new one is appended.
  EXPECT_THAT(urlsOf(registerApplication(reader, warnings)),
              ElementsAre("-", "file:///Applications/Writer.app/", "file:///Applications/Reader.app/"));
  EXPECT_THAT(urlsOf(unregisterApplication(writer)), ElementsAre("-", "file:///Applications/Reader.app/"));
}

// The first check needs the registry to be absent; the cases then put one unacceptable file after
// another in its place.
TEST(AppRegistryMachine, ReadersRefuseACorruptOrForeignRegistry) {
  std::vector<std::optional<FileURL>> urls;
  EXPECT_EQ(copyApplicationURLs(urls), 0) << "no registry: nothing registered";
  EXPECT_TRUE(urls.empty());

  struct Case {
    const char* what;
    void (*make)();
    // The status that copyApplicationURLs must return for the file that make() leaves.
    int status;
  };
  const Case cases[] = {
      {"not a property list", [] { writeText(kRegistryPath, "garbage"); }, kStatusCorruptRegistry},
      {"no array", [] { writeText(kRegistryPath, writeXmlPropertyList(Value(Dictionary{}))); },
       kStatusCorruptRegistry},
      {"owned by a user", [] {
         // Writes a valid registry first, so that the owner changed below is the only reason to
         // refuse it.
         writeRecords({});
         ASSERT_EQ(::chown(kRegistryPath, 501, 20), 0);
       }, kStatusUntrustedRegistry},
      {"writable by others", [] {
         // The contents and owner are good here too; mode 0666 adds the group and other write bits
         // that the reader rejects.
         writeRecords({});
         ASSERT_EQ(::chmod(kRegistryPath, 0666), 0);
       }, kStatusUntrustedRegistry},
      {"a link", [] {
         // The link's target holds a valid empty array, so the refusal must come from the link and
         // not from what it leads to.
         writeText("/tmp/registry.plist", writeXmlPropertyList(Value(Array{})));
         fs::create_directories(fs::path(kRegistryPath).parent_path());
         fs::create_symlink("/tmp/registry.plist", kRegistryPath);
       }, kStatusUntrustedRegistry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's file, so each one starts from an empty place; a link would be
    // removed itself, not its target.
    fs::remove(kRegistryPath);
    c.make();
    EXPECT_EQ(copyApplicationURLs(urls), c.status);
    // The enumeration has no status to give, so the same refusal shows there as an empty list.
    EXPECT_TRUE(enumerateAppExtensionRecords(0).empty());
    EXPECT_FALSE(statusMessage(c.status).empty());
  }
}

}  // namespace
}  // namespace vorne::apps
