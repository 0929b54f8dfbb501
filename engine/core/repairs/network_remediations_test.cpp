// The network-settings remediations over temporary network-preferences stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/core/repairs/dns_resolvers_remediation.h"
#include "engine/core/repairs/web_proxy_settings_remediation.h"
#include "engine/core/repairs/yeth_autoconfig.h"
#include "engine/core/repairs/yeth_proxy_settings_remediation.h"
#include "engine/core/repairs/repairs_test_support.h"
#include "engine/core/testing/scripted_family.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/preferences.h"
#include "platform/netprefs/store_folder.h"
#include "platform/netprefs/testing/store_fixture.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::CycleCapture;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using vorne::netprefs::testing::LockHolder;
using vorne::netprefs::testing::serviceOf;
using vorne::netprefs::testing::storeOf;
using vorne::netprefs::testing::TemporaryStore;

namespace keys = vorne::netprefs::keys;

constexpr const char* kNetworkFamily = "UVQ.Test.A";
// Fits the pattern: ten characters before .js, then the ip query. The near misses below change one
// detail of it.
constexpr const char* kYethURL = "http://127.0.0.1:5555/abcdefghij.js?ip=1";

// The pattern may sit anywhere in the text, but each part must fit exactly: nine or eleven
// characters, a hyphen among them, port 5556, https or a change of case in HTTP or IP all fail.
// The case with 127x0 shows that the dot stands for itself and not for any character.
TEST(YethAutoConfigPattern, MatchesOnlyTheLocalTenCharacterScriptOnPort5555) {
  // Pins the length, so an accidental edit of the pattern is noticed even if the cases still pass.
  EXPECT_EQ(std::string(kYethAutoConfigPattern).size(), 51u);
  const struct {
    std::string url;
    bool matches;
  } cases[] = {
      {kYethURL, true},
      {"http://127.0.0.1:5555/ABCDE12345.js?ip=", true},
      {"see http://127.0.0.1:5555/abcdefghij.js?ip=1&x=2 and more", true},
      {"http://127.0.0.1:5556/abcdefghij.js?ip=1", false},
      {"http://127.0.0.1:5555/abcdefghi.js?ip=1", false},
      {"http://127.0.0.1:5555/abcdefghijk.js?ip=1", false},
      {"http://127.0.0.1:5555/abcdefghij.js?IP=1", false},
      {"https://127.0.0.1:5555/abcdefghij.js?ip=1", false},
      {"http://127x0.0.1:5555/abcdefghij.js?ip=1", false},
      {"http://127.0.0.1:5555/abcdefghij.jsXip=1", false},
      {"http://127.0.0.1:5555/abcde-ghij.js?ip=1", false},
      {"HTTP://127.0.0.1:5555/abcdefghij.js?ip=1", false},
      {"", false},
      {std::string(1 << 20, 'a') + kYethURL, true},
      {std::string("\xff\xfe\n\x01") + kYethURL + "\x80", true},
  };
  // Cut to 80 characters because one case starts with 1 << 20, that is 1048576, filler letters.
  for (const auto& c : cases) EXPECT_EQ(isYethAutoConfigURL(c.url), c.matches) << c.url.substr(0, 80);
}

// Every remediation reads and writes the temporary store of its test.
class NetworkRemediation : public ::testing::Test {
 protected:
  // The remediations take no folder and open the default store, so the default has to be
  // redirected before one runs. The store member is already built when this body starts.
  NetworkRemediation() { vorne::netprefs::setDefaultStoreFolderForTesting(store.folder()); }
  // Both settings are process-wide and would otherwise reach the next test. The hook is cleared
  // here even for tests that never set it, so a test that stops early at an assertion leaves
  // nothing behind.
  ~NetworkRemediation() override {
    vorne::netprefs::setDefaultStoreFolderForTesting("");
    vorne::netprefs::setBeforeRenameHookForTesting(nullptr);
  }

  // Services "S0", "S1", ... with these protocol entries (null: none).
  void writeServices(const std::vector<Value>& proxies, const std::vector<Value>& dns = {}) {
    Array services;
    // Runs to the longer list and fills the shorter one with null. With no proxies and seven DNS
    // entries it makes S0 to S6, each with a DNS entry at most.
    for (std::size_t i = 0; i < std::max(proxies.size(), dns.size()); ++i) {
      services.push_back(serviceOf("S" + std::to_string(i), i < proxies.size() ? proxies[i] : Value(),
                                   i < dns.size() ? dns[i] : Value()));
    }
    store.write(storeOf(std::move(services)));
  }

  // The protocol entry of each service as the store now holds it (null: none).
  std::vector<Value> entries(const char* protocol) const {
    std::vector<Value> found;
    // Held in a local because the loop walks through pointers into it. A services entry must
    // exist, so call this only after writeServices.
    const Value root = store.read();
    for (const Value& service : *root.find(vorne::netprefs::kNetworkServicesKey)->asArray()) {
      const Value* entry = service.find(protocol);
      found.push_back(entry ? *entry : Value());
    }
    return found;
  }

  // Opens the store anew on each call, so the answer comes from what was saved and not from a
  // session still in memory; -1 when nothing was applied. The tests expect 1 after a repair, which
  // shows a single commit however many services changed.
  std::int64_t generation() {
    return vorne::netprefs::Preferences::create("test", store.folder())->appliedGeneration().value_or(-1);
  }

  TemporaryStore store;
};

// Takes both fields as values, so that a case can pass a wrong type. The HTTPS entries are
// bystanders that the repair has to leave alone.
Value autoConfig(Value enable, Value url) {
  return Value(Dictionary{{keys::kProxyAutoConfigEnable, std::move(enable)},
                          {keys::kProxyAutoConfigURLString, std::move(url)},
                          {keys::kHTTPSEnable, Value(1)},
                          {keys::kHTTPSProxy, Value("corp.example")},
                          {keys::kHTTPSPort, Value(3128)}});
}

// What is left of autoConfig once the auto-configuration entries are gone.
const Value kWithoutAutoConfig(Dictionary{
    {keys::kHTTPSEnable, Value(1)}, {keys::kHTTPSProxy, Value("corp.example")}, {keys::kHTTPSPort, Value(3128)}});

// Ten services in one store. Only those at 0, 1 and 9 are both switched on and matching, and only
// they may lose their auto-configuration.
TEST_F(NetworkRemediation, YethProxyDropsOnlyEnabledMatchingAutoConfigurations) {
  // Enable counts as on for the number 1 and for true, but not for 0 or the text "1". A URL that
  // is a number, a missing entry and an entry that is no dictionary are passed over.
  const std::vector<Value> before = {
      autoConfig(Value(1), Value(kYethURL)),
      autoConfig(Value(true), Value(std::string("pre ") + kYethURL + " post")),
      autoConfig(Value(1), Value("http://127.0.0.1:5556/abcdefghij.js?ip=1")),
      autoConfig(Value(1), Value("http://127.0.0.1:5555/abcdefghi.js?ip=1")),
      autoConfig(Value(0), Value(kYethURL)),
      autoConfig(Value("1"), Value(kYethURL)),
      autoConfig(Value(1), Value(5555)),
      Value(),
      Value("no dictionary"),
      autoConfig(Value(1), Value(std::string("\x01\xff") + kYethURL)),
  };
  writeServices(before);
  auto remediation = std::make_shared<YethProxySettingsRemediation>(kNetworkFamily);
  ASSERT_TRUE(remediation->needsRemediation());
  CycleCapture cycle;
  EXPECT_THAT(cycle.run({remediation}), ElementsAre(Pair("Proxy settings", "Action")));
  // A proxy repair that worked is not among the file actions, though a failed one is, as the
  // refused-lock test shows. The DNS repair appears there in both cases.
  EXPECT_THAT(cycle.fileActions(), IsEmpty());
  EXPECT_FALSE(remediation->needsRemediation());

  // Unchanged services are compared with their own earlier value, so a stray edit in any of them
  // fails the test.
  const std::vector<Value> after = {kWithoutAutoConfig, kWithoutAutoConfig, before[2], before[3], before[4],
                                    before[5],          before[6],          before[7], before[8], kWithoutAutoConfig};
  EXPECT_EQ(entries("Proxies"), after);
  EXPECT_EQ(generation(), 1);
}

// Half of the services match, to show that the number of edits changes neither the single record
// nor the single commit.
TEST_F(NetworkRemediation, YethProxyOnAThousandServicesCommitsOnce) {
  std::vector<Value> proxies;
  for (int i = 0; i < 1000; ++i) proxies.push_back(autoConfig(Value(1), Value(i % 2 ? kYethURL : "http://pac.example/")));
  writeServices(proxies);
  CycleCapture cycle;
  EXPECT_THAT(cycle.run({std::make_shared<YethProxySettingsRemediation>(kNetworkFamily)}),
              ElementsAre(Pair("Proxy settings", "Action")));
  const auto after = entries("Proxies");
  ASSERT_EQ(after.size(), 1000u);
  // Odd numbers were given the matching URL, so for i = 3 the entry must be stripped and for i = 4
  // it must not be.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(after[i] == kWithoutAutoConfig, i % 2 == 1) << i;
  EXPECT_EQ(generation(), 1);
}

// The first pass runs before any store is written, the second on one without services. This repair
// counts both as done, unlike the web proxy repair further down.
TEST_F(NetworkRemediation, EmptyOrMissingStoresAreStillAnAction) {
  for (const bool written : {false, true}) {
    if (written) writeServices({});
    CycleCapture cycle;
    EXPECT_THAT(cycle.run({std::make_shared<YethProxySettingsRemediation>(kNetworkFamily)}),
                ElementsAre(Pair("Proxy settings", "Action")))
        << written;
    EXPECT_THAT(repairs_testing::errorRecords(cycle), IsEmpty());
  }
}

TEST_F(NetworkRemediation, ARefusedLockGivesOnlyTheFailureRecordAndChangesNothing) {
  writeServices({autoConfig(Value(1), Value(kYethURL))},
                {Value(Dictionary{{keys::kServerAddresses, Value(Array{Value("10.6.6.6")})}})});
  const auto before = store.storeBytes();
  // The web proxy repair needs an earlier finding. autoConfig's secure-web proxy is corp.example
  // on 3128, so this check matches; it is made before the lock is taken.
  ProxyUtil found;
  ASSERT_TRUE(found.check({3128}, {"corp.example"}));
  {
    // The holder lives only in this block, so the refusal in the corrupt-store part below cannot
    // come from its lock.
    LockHolder holder(store.folder());
    // If the lock were not really held, the repairs would go through and the test would say
    // nothing about a refusal.
    ASSERT_TRUE(holder.holding());
    CycleCapture cycle;
    EXPECT_THAT(cycle.run({std::make_shared<YethProxySettingsRemediation>(kNetworkFamily),
                           std::make_shared<ResetDNSResolversRemediation>(std::vector<std::string>{"10.6.6.6"}, kNetworkFamily),
                           std::make_shared<GenericWebProxySettingsRemediation>(kNetworkFamily, found)}),
                ElementsAre(Pair("Proxy settings", "Action failed"), Pair("DNS Settings", "Action failed"),
                            Pair("Proxy settings", "Action failed")));
    EXPECT_THAT(cycle.fileActions(), ElementsAre(Pair("Proxy settings", "Action failed"),
                                                 Pair("DNS Settings", "Action failed"),
                                                 Pair("Proxy settings", "Action failed")));
    // A refused lock is told by the action record alone and adds no error record.
    EXPECT_THAT(repairs_testing::errorRecords(cycle), IsEmpty());
  }
  // Compares bytes and not parsed values, so even a rewrite with the same content in another
  // layout would be noticed.
  EXPECT_EQ(store.storeBytes(), before);

  // A corrupt store cannot be locked either, and is left as it is.
  store.writeBytes(vorne::netprefs::kStoreFileName, "<plist>broken");
  CycleCapture cycle;
  EXPECT_THAT(cycle.run({std::make_shared<YethProxySettingsRemediation>(kNetworkFamily)}),
              ElementsAre(Pair("Proxy settings", "Action failed")));
  EXPECT_EQ(store.storeBytes(), "<plist>broken");
}

// Stands for a store that cannot be written: each write's new file vanishes
// before its rename.
std::string gVanishingFolder;
// The hook gets no arguments, so it reads the folder from gVanishingFolder, which must be set
// first. It cannot tell which file is about to be renamed and tries both names; unlinking a
// missing one merely fails.
void removeNewStoreFile() {
  ::unlink((gVanishingFolder + "/" + vorne::netprefs::kStoreFileName + ".new").c_str());
  ::unlink((gVanishingFolder + "/" + vorne::netprefs::kAppliedFileName + ".new").c_str());
}

// The edits in memory succeed and give their records; only saving them fails, which adds one error
// record for each repair.
TEST_F(NetworkRemediation, AFailedCommitKeepsTheRecordAndAddsOneErrorRecord) {
  writeServices({autoConfig(Value(1), Value(kYethURL))},
                {Value(Dictionary{{keys::kServerAddresses, Value(Array{Value("10.6.6.6")})}})});
  const auto before = store.storeBytes();
  // Set before the hook is installed, since the hook builds its paths from it.
  gVanishingFolder = store.folder();
  vorne::netprefs::setBeforeRenameHookForTesting(removeNewStoreFile);
  CycleCapture cycle;
  EXPECT_THAT(cycle.run({std::make_shared<YethProxySettingsRemediation>(kNetworkFamily),
                         std::make_shared<ResetDNSResolversRemediation>(std::vector<std::string>{"10.6.6.6"}, kNetworkFamily)}),
              ElementsAre(Pair("Proxy settings", "Action"), Pair("DNS Settings for Interface", "Action"),
                          Pair("DNS Settings", "Action")));
  const auto errors = repairs_testing::errorRecords(cycle);
  ASSERT_EQ(errors.size(), 2u);
  // Only the start is compared, because the rest gives the reason for the failure.
  EXPECT_THAT(errors[0], ::testing::StartsWith("UVQ.Test.A: Could not save the proxy settings: "));
  EXPECT_THAT(errors[1], ::testing::StartsWith("UVQ.Test.A: Could not save the DNS settings: "));
  EXPECT_EQ(store.storeBytes(), before);
}

// Builds the three keys from the kind as prefix: "SOCKS" gives SOCKSEnable, SOCKSProxy and
// SOCKSPort. Several kinds go into one configuration, as on a real service.
Value webProxies(std::initializer_list<std::tuple<const char*, Value, const char*, int>> kinds) {
  Dictionary configuration;
  for (const auto& [kind, enable, host, port] : kinds) {
    const std::string k = kind;
    configuration[k + "Enable"] = enable;
    configuration[k + "Proxy"] = Value(host);
    configuration[k + "Port"] = Value(port);
  }
  return Value(std::move(configuration));
}

// A proxy is turned off only if its kind is flagged in the finding and its host and port were
// matched. The three services cover both conditions met, a flagged kind with another host, and a
// matched host with an unflagged kind.
TEST_F(NetworkRemediation, WebProxiesAreTurnedOffOnlyWhereTheCheckMatchedThem) {
  const std::vector<Value> before = {
      // The family's proxy: web and SOCKS on its host and port.
      webProxies({{"HTTP", Value(1), "localhost", 8080}, {"SOCKS", Value(1), "localhost", 1080},
                  {"HTTPS", Value(1), "corp.example", 443}}),
      // A proxy the user set up on another service, of a flagged kind.
      webProxies({{"HTTP", Value(1), "corp.example", 3128}}),
      // The family's secure-web proxy: matched, but that kind is not flagged below.
      webProxies({{"HTTPS", Value(1), "localhost", 8080}}),
  };
  writeServices(before);
  ProxyUtil found;
  ASSERT_TRUE(found.check({8080, 1080}, {"localhost"}));
  // Takes the flag away again although the third service matched, so that its entry stays only
  // because the repair obeys the flags.
  found.HTTPSPROXY = false;

  // Between check and repair the user turns the SOCKS proxy off already.
  Dictionary socksOff = *before[0].asDictionary();
  // Stored as 0 and not removed, so the result can show whether the repair touches a kind that is
  // already off.
  socksOff[keys::kSOCKSEnable] = Value(0);
  writeServices({Value(socksOff), before[1], before[2]});

  auto remediation = std::make_shared<GenericWebProxySettingsRemediation>(kNetworkFamily, found);
  CycleCapture cycle;
  EXPECT_THAT(cycle.run({remediation}), ElementsAre(Pair("Proxy settings", "Action")));
  EXPECT_THAT(cycle.fileActions(), IsEmpty());
  EXPECT_FALSE(remediation->needsRemediation());

  // Turning off removes just the enable key: host and port stay, and so does the SOCKS entry with
  // its 0.
  Dictionary expectedFirst = socksOff;
  expectedFirst.erase(keys::kHTTPEnable);
  EXPECT_EQ(entries("Proxies"), (std::vector<Value>{Value(expectedFirst), before[1], before[2]}));
  EXPECT_EQ(generation(), 1);
}

// The flag is set by hand, as there is no service a check could match. Without any service this
// repair reports a failure.
TEST_F(NetworkRemediation, WebProxiesWithoutServicesOrStoreAreAFailure) {
  ProxyUtil found;
  found.HTTPPROXY = true;
  // The order matters: "missing" has to come first, while no store has been written. The trailing
  // underscore keeps the name apart from the fixture's store.
  for (const char* store_ : {"missing", "no services", "corrupt"}) {
    if (std::string(store_) == "no services") writeServices({});
    if (std::string(store_) == "corrupt") store.writeBytes(vorne::netprefs::kStoreFileName, "junk");
    CycleCapture cycle;
    EXPECT_THAT(cycle.run({std::make_shared<GenericWebProxySettingsRemediation>(kNetworkFamily, found)}),
                ElementsAre(Pair("Proxy settings", "Action failed")))
        << store_;
    EXPECT_THAT(cycle.fileActions(), ElementsAre(Pair("Proxy settings", "Action failed"))) << store_;
  }
}

// Takes values and not texts, so that a list can mix types. The port stands for the other DNS
// settings, which must survive.
Value dns(std::vector<Value> addresses) {
  Array list(addresses.begin(), addresses.end());
  return Value(Dictionary{{keys::kServerAddresses, Value(std::move(list))}, {keys::kServerPort, Value(53)}});
}

TEST_F(NetworkRemediation, DNSRemovesOnlyTheListedServers) {
  // What remains when the last server is removed: the address key is gone, not left with an empty
  // array.
  const Value portOnly(Dictionary{{keys::kServerPort, Value(53)}});
  const struct {
    const char* name;
    Value before;
    Value after;  // null: unchanged, and no record for it
  } cases[] = {
      {"a listed and a good server", dns({Value("10.6.6.6"), Value("192.0.2.53")}), dns({Value("192.0.2.53")})},
      {"both listed servers", dns({Value("10.6.6.7"), Value("10.6.6.6")}), portOnly},
      {"neither", dns({Value("192.0.2.53"), Value("198.51.100.1")}), Value()},
      {"listed address with other text", dns({Value("10.6.6.6 "), Value("10.6.6.60")}), Value()},
      {"not a list of texts", dns({Value("10.6.6.6"), Value(7)}), Value()},
      {"no server list", portOnly, Value()},
      {"no DNS entry", Value(), Value()},
  };
  std::vector<Value> before;
  for (const auto& c : cases) before.push_back(c.before);
  // All cases share one store, and service i belongs to case i, which the loop at the end relies
  // on.
  writeServices({}, before);

  auto remediation =
      std::make_shared<ResetDNSResolversRemediation>(std::vector<std::string>{"10.6.6.6", "10.6.6.7"}, kNetworkFamily);
  ASSERT_TRUE(remediation->needsRemediation());
  CycleCapture cycle;
  // Only the first two cases change, hence two interface records; the closing record for the whole
  // run follows them.
  EXPECT_THAT(cycle.run({remediation}),
              ElementsAre(Pair("DNS Settings for Interface", "Action"), Pair("DNS Settings for Interface", "Action"),
                          Pair("DNS Settings", "Action")));
  EXPECT_THAT(cycle.fileActions(),
              ElementsAre(Pair("DNS Settings for Interface", "Action"), Pair("DNS Settings for Interface", "Action"),
                          Pair("DNS Settings", "Action")));
  const auto after = entries("DNS");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(after[i], cases[i].after.isNull() ? cases[i].before : cases[i].after) << cases[i].name;
  }
}

// The second service has no servers, yet it is recorded too: without a list, each DNS
// configuration is written back whether or not it held any.
TEST_F(NetworkRemediation, DNSWithoutAListClearsEveryServiceAndAnEmptyListNeverRuns) {
  writeServices({}, {dns({Value("192.0.2.53")}), Value(Dictionary{{keys::kServerPort, Value(53)}})});
  CycleCapture cycle;
  EXPECT_THAT(cycle.run({std::make_shared<ResetDNSResolversRemediation>(kNetworkFamily)}),
              ElementsAre(Pair("DNS Settings for Interface", "Action"), Pair("DNS Settings for Interface", "Action"),
                          Pair("DNS Settings", "Action")));
  const Value portOnly(Dictionary{{keys::kServerPort, Value(53)}});
  EXPECT_EQ(entries("DNS"), (std::vector<Value>{portOnly, portOnly}));

  // Only built, never run. The list must be kept as present but empty, because an absent one would
  // mean clearing every service.
  const ResetDNSResolversRemediation empty(std::vector<std::string>{}, kNetworkFamily);
  EXPECT_FALSE(empty.needsRemediation());
  EXPECT_EQ(empty.maliciousResolvers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace valdrin::engine
