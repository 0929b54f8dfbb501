// The Yeth families' checks over temporary files, private keychains and a
// temporary network-preferences store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/core/repairs/certificate_remediation.h"
#include "engine/core/repairs/hosts_file_remediation.h"
#include "engine/core/repairs/preference_keys_remediation.h"
#include "engine/core/repairs/yeth_proxy_settings_remediation.h"
#include "engine/families/YethFamilyA/yeth_error.h"
#include "engine/families/YethFamilyA/yeth_family_a.h"
#include "engine/families/YethFamilyC/yeth_family_c.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/utilities/hex.h"
#include "platform/keychain/testing/keychain_fixture.h"
#include "platform/keychain/testing/test_certificates.h"
#include "platform/messagetracer/testing.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/preferences.h"
#include "platform/netprefs/testing/store_fixture.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using vorne::keychain::testing::KeychainFixture;
using vorne::keychain::testing::makeCertificateDER;
using vorne::netprefs::testing::serviceOf;
using vorne::netprefs::testing::storeOf;
using vorne::netprefs::testing::TemporaryStore;

namespace keys = vorne::netprefs::keys;

// The bytes that "AOsIak9TvrpN" decodes to: AOsI gives 00 eb 08, ak9T gives 6a 4f 53, vrpN gives
// be ba 4d. The leading 00 belongs to the serial: a DER integer whose first byte is 0x80 or more
// would be negative without it.
const vorne::Data kFirstSerial = {0x00, 0xEB, 0x08, 0x6A, 0x4F, 0x53, 0xBE, 0xBA, 0x4D};
// The decoded form of "AMQhtA8ytbpl", which only YethFamilyC has in its list.
const vorne::Data kSecondSerial = {0x00, 0xC4, 0x21, 0xB4, 0x0F, 0x32, 0xB5, 0xBA, 0x65};
// An address the proxy scan must count. The look-alike cases below vary its port, the length of
// the script name and the case of "ip", and each change alone has to stop the match.
constexpr const char* kYethAddress = "http://127.0.0.1:5555/abcdefghij.js?ip=1";

// One line per remediation: its kind and what it works on.
std::vector<std::string> described(const RemediationList& list) {
  // The texts keep the order of the list, so comparing them also checks the order in which the
  // repairs were found.
  std::vector<std::string> lines;
  for (const auto& remediation : list) {
    std::string line;
    if (auto* agents = dynamic_cast<AgentRemoval*>(remediation.get())) {
      line = "agents";
      for (const auto& path : agents->filePathList()) line += " " + path;
    } else if (auto* files = dynamic_cast<FileRemoval*>(remediation.get())) {
      line = "files";
      for (const auto& path : files->filePathList()) line += " " + path;
    } else if (auto* certificate = dynamic_cast<CertificateRemediation*>(remediation.get())) {
      // The serial is written in full, its leading zero byte included, as in "certificate
      // 00eb086a4f53beba4d".
      line = "certificate " + toHexString(certificate->targetSerialNumber(), false);
    } else if (dynamic_cast<YethProxySettingsRemediation*>(remediation.get())) {
      line = "proxy settings";
    } else if (auto* hosts = dynamic_cast<ResetEtcHostsRemediation*>(remediation.get())) {
      line = "hosts " + hosts->hostsPath();
    } else if (auto* update = dynamic_cast<YethSoftwareUpdateRemediation*>(remediation.get())) {
      line = "software update " + update->plistPath();
    } else if (auto* store = dynamic_cast<YethCommerceRemediation*>(remediation.get())) {
      line = "commerce " + store->plistPath();
    } else {
      // A kind not handled above still gets a line, so an extra repair makes the comparison fail
      // instead of going unnoticed.
      line = "unexpected";
    }
    // Asked while the planted files are still in place, so each repair must see the same infection
    // the check saw.
    EXPECT_TRUE(remediation->needsRemediation()) << line;
    // "UVQ.Yeth." is nine characters long; the variant letter after it is left open because both
    // families come through here.
    EXPECT_EQ(remediation->malwareFamily().substr(0, 9), "UVQ.Yeth.") << line;
    lines.push_back(line);
  }
  return lines;
}

// A machine laid out in a temporary folder: "/x" is <root>/x, "~/x" is
// <root>/home/x; its own keychains and network preferences.
class YethMachine : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the folder already exists. The destructor body
  // runs before they are destroyed, so the default store folder is changed again while this one is
  // still there.
  YethMachine() { vorne::netprefs::setDefaultStoreFolderForTesting(netprefs.folder()); }
  ~YethMachine() override { vorne::netprefs::setDefaultStoreFolderForTesting(""); }

  // A path without "~/" is appended to the root unchanged, so it must begin with "/".
  std::string at(const std::string& path) const {
    return path.starts_with("~/") ? tree.path("home/" + path.substr(2)) : tree.root() + path;
  }
  // Works on its own copy. The certificate serials stay as they are because they are not paths,
  // and a variant without a proxy program, such as C, stays without one.
  YethDetectionData rebased(YethDetectionData data) const {
    if (data.proxyProgram) data.proxyProgram = at(*data.proxyProgram);
    data.firstJob = at(data.firstJob);
    data.secondJob = at(data.secondJob);
    for (auto& bundle : data.fakeBundles) bundle = at(bundle);
    return data;
  }
  YethSystemFiles files() const {
    // The order must follow the fields of YethSystemFiles: hosts file, software-update
    // preferences, store preferences. All three are strings, so a swap would still compile.
    return {at("/etc/hosts"), at("/Library/Preferences/com.orvel.SoftwareUpdate.plist"),
            at("/Library/Preferences/com.orvel.commerce.plist")};
  }
  YethFamilyA familyA(bool isRoot) const { return YethFamilyA(isRoot, rebased(yethFamilyAData())); }
  YethFamilyC familyC(bool isRoot) const { return YethFamilyC(isRoot, rebased(yethFamilyCData()), files()); }

  // The tree takes paths relative to its root, so the root and the slash after it are cut off
  // again. With the root "/tmp/t", "/etc/hosts" becomes "/tmp/t/etc/hosts", and dropping 6 + 1
  // characters leaves "etc/hosts".
  void plant(const std::string& path, const std::string& content = "") const { tree.file(at(path).substr(tree.root().size() + 1), content); }
  // A bundle is a folder, not a file, so the check has to accept folders as existing.
  void plantBundle(const std::string& path) const { std::filesystem::create_directories(at(path) + "/Contents"); }
  void plantPreferences(const std::string& path, const Dictionary& content) const {
    plant(path, vorne::writeXmlPropertyList(Value(content)));
  }
  // Services "S0", "S1", ... with these proxy configurations.
  void writeServices(const std::vector<Value>& proxies) const {
    // Each call writes a whole store; the loops below rely on it replacing the services of the
    // case before.
    Array services;
    for (std::size_t i = 0; i < proxies.size(); ++i) services.push_back(serviceOf("S" + std::to_string(i), proxies[i]));
    netprefs.write(storeOf(std::move(services)));
  }

  // The check's answer and what it printed.
  template <typename Family>
  std::pair<std::vector<std::string>, std::string> check(Family family) const {
    ::testing::internal::CaptureStdout();
    // The capture has to be started before the check and read after it. The repairs are turned
    // into text here, so the result does not depend on the family, which is this function's own
    // copy.
    const auto found = described(family.secondaryCheck());
    return {found, ::testing::internal::GetCapturedStdout()};
  }

  valdrin::testing::TemporaryTree tree;
  TemporaryStore netprefs;
  KeychainFixture keychains;
};

// Both arguments are plain values of no fixed type, so the tests can also store a text as the flag
// or a number as the address.
Value autoConfig(Value enable, Value address) {
  return Value(Dictionary{{keys::kProxyAutoConfigEnable, std::move(enable)},
                          {keys::kProxyAutoConfigURLString, std::move(address)}});
}

TEST(YethFamilies, NamesDataAndNoStaticLists) {
  const YethFamilyA a(true);
  const YethFamilyC c(false);
  EXPECT_EQ(a.familyName(), "UVQ.Yeth.A");
  EXPECT_EQ(c.familyName(), "UVQ.Yeth.C");
  // The casts give both pointers the same type, which the braced list needs. The static lists must
  // be empty for either kind of run, because these families find everything in the secondary pass.
  for (const YethFamily* family : {static_cast<const YethFamily*>(&a), static_cast<const YethFamily*>(&c)}) {
    EXPECT_THAT(family->fileList(), IsEmpty());
    EXPECT_THAT(family->agentList(), IsEmpty());
  }
  EXPECT_EQ(a.detectionData().proxyProgram, "/usr/local/bin/LorwynProxy");
  EXPECT_EQ(c.detectionData().proxyProgram, std::nullopt);
  // Built with the one-argument constructor, so this checks the real system path and not one
  // rebased into a test folder.
  EXPECT_EQ(c.systemFiles().hostsFile, "/etc/hosts");
  EXPECT_EQ(YethError(YethError::SCNetworkServiceUnwrap).text(), "Failed to unwrap SCNetworkService CFArray.");
}

TEST(YethSerials, DecodeStandardBase64IgnoringBytesOutsideTheAlphabet) {
  // The third text is the first with a space, a newline, "*" and a control byte mixed in; dropping
  // these four leaves the same 12 characters. The fourth has lost its last character: 11
  // characters do not fill groups of four and there is no padding, so nothing is decoded.
  const struct {
    std::string text;
    std::optional<vorne::Data> expected;
  } cases[] = {
      {"AOsIak9TvrpN", kFirstSerial},
      {"AMQhtA8ytbpl", kSecondSerial},
      {" AOsI\nak9T*vrpN\x01", kFirstSerial},
      {"AOsIak9Tvrp", std::nullopt},
      {"", vorne::Data{}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeYethSerial(c.text), c.expected) << c.text;
}

TEST(YethPrintedAddress, EscapesControlBytesAndCutsAtTwoKilobytes) {
  const std::string longAddress = "http://" + std::string(1 << 20, 'a');
  // 2,047 letters and a two-byte character make 2,049 bytes. A cut at 2,048 would keep half of the
  // character, so all of it has to go and 2,047 bytes are left.
  const std::string cutInsideCharacter = std::string(2047, 'a') + "\xc3\xa9";
  // The newline must be escaped, or an address could print a second "URL is" line of its own; the
  // backslash is escaped so that a literal \x0a in an address cannot pass for an escaped newline.
  // U+009B is a control character too and shows as its two bytes, while an ordinary accented
  // letter stays. In the last case the newline would become four bytes, 2,051 in all, so the whole
  // escape is dropped and not cut in the middle.
  const struct {
    Value address;
    std::string expected;
  } cases[] = {
      {Value(kYethAddress), kYethAddress},
      {Value("a\nURL is fake\r\x1b[2J\\b"), "a\\x0aURL is fake\\x0d\\x1b[2J\\x5cb"},
      {Value("bad \xff utf"), "bad \xef\xbf\xbd utf"},
      {Value("csi \xc2\x9b" "2J \xc3\xa9"), "csi \\xc2\\x9b2J \xc3\xa9"},
      {Value(5555), "5555"},
      {Value(longAddress), longAddress.substr(0, 2048)},
      {Value(cutInsideCharacter), std::string(2047, 'a')},
      {Value(std::string(2047, 'a') + "\n"), std::string(2047, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(printableAutoConfigAddress(c.address), c.expected);
}

TEST_F(YethMachine, RootRunOfAReturnsItsRepairsInOrder) {
  // Only the proxy program.
  plant("/usr/local/bin/LorwynProxy", "inert");
  // The keychains hold nothing yet and no services were written, so the program alone must give
  // one repair and print nothing.
  auto [found, printed] = check(familyA(true));
  EXPECT_THAT(found, ElementsAre("files " + at("/usr/local/bin/LorwynProxy")));
  EXPECT_EQ(printed, "");

  // Then the certificate (and a look-alike of another issuer) and the address.
  keychains.add("first", makeCertificateDER("Yeth Root", "Yeth Root", kFirstSerial), "yeth");
  // This serial has the bytes eb 08 6a 4f 53 be ba in common with the rogue one, but starts with
  // 0a instead of 00 and lacks the final 4d. Only a comparison of the whole serial leaves this
  // certificate alone.
  keychains.add("second", makeCertificateDER("Good CA", "Good CA", 0x0AEB086A4F53BEBALL), "good");
  writeServices({autoConfig(Value(1), Value(kYethAddress))});
  std::tie(found, printed) = check(familyA(true));
  // The program planted in the first step is still there, so all three kinds come together and
  // their order is fixed: program, certificate, proxy settings.
  EXPECT_THAT(found, ElementsAre("files " + at("/usr/local/bin/LorwynProxy"), "certificate 00eb086a4f53beba4d",
                                 "proxy settings"));
  EXPECT_EQ(printed, std::string("URL is ") + kYethAddress + "\n");
}

TEST_F(YethMachine, ProxyScanPrintsEveryEnabledAddressAndCountsOnlyMatchingTexts) {
  // The first case shows that the scan goes on after a match, since all three addresses are
  // printed, and that the pattern may stand inside a longer text. The look-alikes are printed
  // because they are switched on, yet do not count. In the last case the flag is off, is the text
  // "1", has no address beside it, or the service has no proxy configuration, so nothing is
  // printed either.
  const struct {
    const char* name;
    std::vector<Value> services;
    std::string printed;
    bool found;
  } cases[] = {
      {"three matching services",
       {autoConfig(Value(1), Value(kYethAddress)), autoConfig(Value(true), Value(kYethAddress)),
        autoConfig(Value(1), Value(std::string("x") + kYethAddress + "y"))},
       std::string("URL is ") + kYethAddress + "\nURL is " + kYethAddress + "\nURL is x" + kYethAddress + "y\n",
       true},
      {"look-alikes",
       {autoConfig(Value(1), Value("http://127.0.0.1:5556/abcdefghij.js?ip=1")),
        autoConfig(Value(1), Value("http://127.0.0.1:5555/abcdefghi.js?ip=1")),
        autoConfig(Value(1), Value("http://127.0.0.1:5555/abcdefghij.js?IP=1")), autoConfig(Value(1), Value(5555))},
       "URL is http://127.0.0.1:5556/abcdefghij.js?ip=1\nURL is http://127.0.0.1:5555/abcdefghi.js?ip=1\n"
       "URL is http://127.0.0.1:5555/abcdefghij.js?IP=1\nURL is 5555\n",
       false},
      {"switched off or not a flag",
       {autoConfig(Value(0), Value(kYethAddress)), autoConfig(Value(false), Value(kYethAddress)),
        autoConfig(Value("1"), Value(kYethAddress)), Value(Dictionary{{keys::kProxyAutoConfigEnable, Value(1)}}),
        Value()},
       "", false},
  };
  for (const auto& c : cases) {
    writeServices(c.services);
    const auto [found, printed] = check(familyA(true));
    // However many services match, the list has one "proxy settings" entry. No program or
    // certificate is planted during the loop, so nothing else can appear.
    EXPECT_EQ(found, c.found ? std::vector<std::string>{"proxy settings"} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
  }

  // The scan throws when called directly, but secondaryCheck must not: it keeps the certificate
  // found before the scan failed.
  netprefs.writeBytes(vorne::netprefs::kStoreFileName, "corrupt");
  EXPECT_THROW(yethAutoConfigFound(), YethError);
  keychains.add("first", makeCertificateDER("Yeth Root", "Yeth Root", kFirstSerial), "yeth");
  EXPECT_THAT(check(familyA(true)).first, ElementsAre("certificate 00eb086a4f53beba4d"));
}

TEST_F(YethMachine, RootRunOfCLooksAtHostsAndUpdatesOnlyAfterAFinding) {
  // All the keys the detector asks for, each false, so this file counts as switched off. The tests
  // below change one key at a time from such a set.
  const Dictionary updatesOff{{"AutomaticCheckEnabled", Value(false)}, {"AutomaticDownload", Value(false)},
                              {"ConfigDataInstall", Value(false)}, {"CriticalUpdateInstall", Value(false)}};
  const Dictionary storeOff{{"AutoUpdateRestartRequired", Value(false)}, {"AutoUpdate", Value(false)}};
  plant("/etc/hosts", "127.0.0.1 localhost\n0.0.0.0 metrics.orvel.com\n");
  plantPreferences("/Library/Preferences/com.orvel.SoftwareUpdate.plist", updatesOff);
  plantPreferences("/Library/Preferences/com.orvel.commerce.plist", storeOff);
  // The hosts file and both preference files already look infected, but they count only after
  // another finding, so the result stays empty.
  EXPECT_THAT(check(familyC(true)).first, IsEmpty());

  // Only the proxy program of A: C has none.
  plant("/usr/local/bin/LorwynProxy", "inert");
  EXPECT_THAT(check(familyC(true)).first, IsEmpty());

  // A's list lacks this serial, so finding it also shows that C's second entry is used.
  keychains.add("second", makeCertificateDER("Yeth Root 2", "Yeth Root 2", kSecondSerial), "yeth");
  writeServices({autoConfig(Value(1), Value(kYethAddress))});
  EXPECT_THAT(check(familyC(true)).first,
              ElementsAre("certificate 00c421b40f32b5ba65", "proxy settings", "hosts " + files().hostsFile,
                          "software update " + files().softwareUpdatePreferences,
                          "commerce " + files().storePreferences));
}

TEST_F(YethMachine, CHostsFileLookAlikesAndUnreadableFilesGiveNothing) {
  // The proxy setting is the finding that makes C look at the hosts file. Each case therefore has
  // one repair to start with, and a second only when the hosts file is to be reset.
  writeServices({autoConfig(Value(1), Value(kYethAddress))});
  // 1,048,572 filler bytes leave four bytes of the first MiB, which take the space and "met". The
  // host name is cut there, so a search limited to that MiB cannot find it.
  const std::string beyondFirstMiB = std::string((1 << 20) - 4, '#') + " metrics.orvel.com\n";
  // One blocked name anywhere in the text is enough. Opening a FIFO for reading normally waits for
  // a writer, so the check would hang if it did not refuse anything but a regular file. A link is
  // followed to the file it names.
  const struct {
    const char* name;
    std::function<void()> plant;
    bool reset;
  } cases[] = {
      {"every host, one after another", [&] { plant("/etc/hosts", "0.0.0.0 swcatalog.orvel.com\n"); }, true},
      {"a host of another maker", [&] { plant("/etc/hosts", "0.0.0.0 metrics.example.com\n"); }, false},
      {"missing", [] {}, false},
      {"a FIFO", [&] { std::filesystem::create_directories(at("/etc")); ::mkfifo(at("/etc/hosts").c_str(), 0644); }, false},
      {"a host past the first MiB", [&] { plant("/etc/hosts", beyondFirstMiB); }, false},
      {"a link to a file naming a host",
       [&] {
         plant("/private/hosts", "0.0.0.0 certstatus.orvel.com\n");
         std::filesystem::create_directories(at("/etc"));
         std::filesystem::create_symlink(at("/private/hosts"), at("/etc/hosts"));
       },
       true},
  };
  for (const auto& c : cases) {
    // Clears what the case before planted; the "missing" case depends on it. Removing the link
    // leaves its target in /private, which is not looked at.
    std::filesystem::remove_all(at("/etc"));
    c.plant();
    const auto found = check(familyC(true)).first;
    EXPECT_EQ(found.size(), c.reset ? 2u : 1u) << c.name;
    // Without a reset the last entry is the proxy setting, so only the size is checked then.
    if (c.reset) {
      EXPECT_EQ(found.back(), "hosts " + files().hostsFile) << c.name;
    }
  }
}

TEST_F(YethMachine, CPreferenceDetectorsNeedEveryKeyFalse) {
  writeServices({autoConfig(Value(1), Value(kYethAddress))});
  const Dictionary updatesOff{{"AutomaticCheckEnabled", Value(false)}, {"AutomaticDownload", Value(false)},
                              {"ConfigDataInstall", Value(false)}, {"CriticalUpdateInstall", Value(false)}};
  // Changes a copy, so the base dictionaries stay the same for every case. No value means the key
  // is removed, which is a different case from a key that is true.
  const auto with = [](Dictionary d, const std::string& key, std::optional<Value> value) {
    if (value) {
      d[key] = *value;
    } else {
      d.erase(key);
    }
    return d;
  };
  const std::string update = "/Library/Preferences/com.orvel.SoftwareUpdate.plist";
  const std::string store = "/Library/Preferences/com.orvel.commerce.plist";
  const Dictionary storeOff{{"AutoUpdateRestartRequired", Value(false)}, {"AutoUpdate", Value(false)}};
  // A missing file, a missing key and a true key are ordinary answers and log nothing. A key that
  // is there but holds text is logged as an error, and the store is still examined afterwards.
  const struct {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> added;
    std::vector<std::string> errors;
  } cases[] = {
      {"both switched off", [&] { plantPreferences(update, updatesOff); plantPreferences(store, storeOff); },
       {"software update", "commerce"}, {}},
      {"one update key on", [&] { plantPreferences(update, with(updatesOff, "AutomaticDownload", Value(true))); }, {}, {}},
      {"one update key missing", [&] { plantPreferences(update, with(updatesOff, "ConfigDataInstall", std::nullopt)); },
       {}, {}},
      {"a text key, and the store still looked at",
       [&] {
         plantPreferences(update, with(updatesOff, "AutomaticCheckEnabled", Value("false")));
         plantPreferences(store, storeOff);
       },
       {"commerce"}, {"UVQ.Yeth.C: No plist argument in YethSoftwareUpdateDetector"}},
      {"store restart still required", [&] { plantPreferences(store, with(storeOff, "AutoUpdateRestartRequired", Value(true))); },
       {}, {}},
      {"malformed files",
       [&] {
         // The first file is cut-off XML. The second is a well-formed property list, but its top
         // level is an array and not a dictionary; both must be reported as a bad format.
         plant(update, "<plist><dict>");
         plant(store, vorne::writeXmlPropertyList(Value(Array{Value(false)})));
       },
       {}, {"UVQ.Yeth.C: Bad plist format in YethSoftwareUpdateDetector", "UVQ.Yeth.C: Bad plist format in YethCommerceDetector"}},
      {"a FIFO",
       [&] {
         // mkfifo does not create parent folders. The FIFO exists, so it gets past the existence
         // check and must then fail as a bad format without blocking; the update file is missing
         // and adds no message.
         std::filesystem::create_directories(at("/Library/Preferences"));
         ::mkfifo(at(store).c_str(), 0644);
       },
       {}, {"UVQ.Yeth.C: Bad plist format in YethCommerceDetector"}},
      {"missing files", [] {}, {}, {}},
  };
  for (const auto& c : cases) {
    // Both preference files go, so a case that plants only one of them really has only that one.
    std::filesystem::remove_all(at("/Library"));
    c.plant();
    // Made anew for each case and before the check runs, so the errors compared below belong to
    // this case alone.
    vorne::messagetracer::testing::CapturedRecords records;
    auto found = check(familyC(true)).first;
    // Stops the test here, because front and erase on an empty vector are undefined.
    ASSERT_FALSE(found.empty()) << c.name;
    EXPECT_EQ(found.front(), "proxy settings") << c.name;
    found.erase(found.begin());
    std::vector<std::string> kinds;
    // Drops the path after the last space: "software update /tmp/t/x.plist" becomes "software
    // update". This needs paths without spaces.
    for (const auto& line : found) kinds.push_back(line.substr(0, line.rfind(' ')));
    EXPECT_EQ(kinds, c.added) << c.name;
    EXPECT_EQ(records.values("com.orvel.znkv3.error", "com.orvel.message.error"), c.errors) << c.name;
  }
}

TEST_F(YethMachine, UserRunNeedsAJobAndAddsOnlyTheBundlesThatExist) {
  const auto data = rebased(yethFamilyCData());
  // One job is enough, and the repair then names both jobs, present or not, while the bundles
  // listed are only those that exist, in the order of the data. Bundles without a job give
  // nothing, and a name one letter off, "Dokumemt.app", is not taken for a bundle.
  const struct {
    const char* name;
    std::vector<std::string> planted;
    std::vector<std::string> expected;
  } cases[] = {
      {"only the video job and one bundle",
       {"~/Library/LaunchAgents/com.orvel.Melvox.video.plist", "/Applications/Dokument.app"},
       {"agents " + data.firstJob + " " + data.secondJob, "files " + at("/Applications/Dokument.app")}},
      {"the music job and every bundle",
       {"~/Library/LaunchAgents/com.orvel.Melvox.music.plist", "/Users/Shared/Trellmart.app", "~/Dokument.app",
        "/Applications/Dokument.app"},
       {"agents " + data.firstJob + " " + data.secondJob,
        "files " + at("/Users/Shared/Trellmart.app") + " " + at("~/Dokument.app") + " " + at("/Applications/Dokument.app")}},
      {"a job and a bundle one letter apart",
       {"~/Library/LaunchAgents/com.orvel.Melvox.music.plist", "/Applications/Dokumemt.app"},
       {"agents " + data.firstJob + " " + data.secondJob}},
      {"every bundle but no job",
       {"/Users/Shared/Trellmart.app", "~/Dokument.app", "/Applications/Dokument.app"},
       {}},
      {"A's jobs are not C's", {"~/Library/LaunchAgents/com.orvel.Lorwyn.pac.plist"}, {}},
  };
  for (const auto& c : cases) {
    // "/home" holds the jobs as well as the bundle in the home folder, so these three folders
    // cover all that a case can plant.
    for (const char* top : {"/Applications", "/Users", "/home"}) std::filesystem::remove_all(tree.root() + top);
    for (const auto& path : c.planted) path.ends_with(".app") ? plantBundle(path) : plant(path, "<plist/>");
    EXPECT_EQ(check(familyC(false)).first, c.expected) << c.name;
  }
  // A's user run is the same with its own jobs; the root-run items mean nothing here.
  plant("~/Library/LaunchAgents/com.orvel.Lorwyn.proxy.plist", "<plist/>");
  // Planted to show that the user run passes over the proxy program, which the root run would
  // report.
  plant("/usr/local/bin/LorwynProxy", "inert");
  const auto a = rebased(yethFamilyAData());
  // The last case of the loop left A's other job in place, so both exist here. No bundle is left,
  // so the jobs are the only entry.
  EXPECT_THAT(check(familyA(false)).first, ElementsAre("agents " + a.firstJob + " " + a.secondJob));
}

}  // namespace
}  // namespace valdrin::engine
