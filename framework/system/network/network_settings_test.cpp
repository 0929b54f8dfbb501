/*
 * Exercises the proxy and DNS settings API against a temporary preferences store. A test writes
 * services into the store, lists their settings through api, and then reads from, disables or
 * removes the listed objects. It checks three things: what the calls return or throw, what the
 * store holds afterwards, and which lines were logged. Settings from one listing share that
 * listing's handle, so several tests depend on which listing an object came from. The last test
 * needs no store and covers host name comparison alone.
 */
#include "framework/system/network/network_settings_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/system/network/dns_server.h"
#include "framework/system/network/manual_proxy_setting.h"
#include "framework/system/network/system_preferences_error.h"
#include "platform/log/testing.h"
#include "platform/netprefs/preferences.h"
#include "platform/netprefs/testing/store_fixture.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vorne::Dictionary;
using vorne::Value;
using vorne::netprefs::testing::LockHolder;
using vorne::netprefs::testing::serviceOf;
using vorne::netprefs::testing::storeOf;
using vorne::netprefs::testing::TemporaryStore;

// The API reads the temporary store of each test.
class NetworkSettings : public ::testing::Test {
 protected:
  // The members are built before this body runs, so store already has its folder. It also means
  // api is constructed before the redirect, and the temporary folder applies to the listings that
  // test bodies make later.
  NetworkSettings() { vorne::netprefs::setDefaultStoreFolderForTesting(store.folder()); }
  // This body runs before the members are destroyed, so the default stops naming the store's
  // folder while store still exists.
  ~NetworkSettings() override { vorne::netprefs::setDefaultStoreFolderForTesting(""); }

  // One service "A" with these proxies (and DNS, when given).
  void writeService(const Dictionary& proxies, const Value& dns = Value()) {
    store.write(storeOf({serviceOf("A", Value(proxies), dns)}));
  }
  // Reads the store itself and not through the API, so it shows what was really written. The
  // lookups are dereferenced unchecked: call it only when the first service has a Proxies entry.
  Value proxiesInStore() const { return *store.read().find("NetworkServices")->asArray()->at(0).find("Proxies"); }

  // The category is the name a logger was built with, such as "VDNetworkService". Lines pile up
  // during a test, so a second call also returns what the first one did.
  std::vector<std::string> messages(const std::string& category) const {
    return log.messages({.includePrivate = true, .subsystem = kFrameworkLogSubsystem, .category = category});
  }

  TemporaryStore store;
  vorne::log::testing::CapturedLog log;
  ValdrinPluginAPINetworSettingsAPI api;
};

std::vector<VDProxyType> typesOf(const std::vector<std::shared_ptr<VDProxyProtocol>>& proxies) {
  std::vector<VDProxyType> types;
  for (const auto& proxy : proxies) types.push_back(proxy->getType());
  return types;
}

// An exception of another type passes through and fails the test by itself. When nothing is
// thrown, ADD_FAILURE has already marked the test as failed, so the returned GenericFailure cannot
// make a missing error look like an expected one.
template <typename Call>
VDSystemPreferencesError::Case errorOf(Call call) {
  try {
    call();
  } catch (const VDSystemPreferencesError& error) {
    return error.errorCase();
  }
  ADD_FAILURE() << "no VDSystemPreferencesError";
  return VDSystemPreferencesError::GenericFailure;
}

// ExceptionsList belongs to neither proxy. It is here so that a test can tell whether a write to
// one proxy keeps entries it has no business with.
const Dictionary kLoopbackHTTPAndHTTPS{
    {"HTTPEnable", Value(1)},  {"HTTPProxy", Value("127.0.0.1")},  {"HTTPPort", Value(8080)},
    {"HTTPSEnable", Value(1)}, {"HTTPSProxy", Value("127.0.0.1")}, {"HTTPSPort", Value(8080)},
    {"ExceptionsList", Value(vorne::Array{Value("*.local")})}};

TEST_F(NetworkSettings, EveryEnabledKindIsReportedAndOnlyAnUnrecognisedConfigurationIsUnknown) {
  struct Case {
    const char* name;
    Dictionary proxies;
    std::vector<VDProxyType> reported;
    bool unknown;
  };
  using T = VDProxyType;
  // The "every kind" row names SOCKS first, yet HTTP is expected first: the order comes from the
  // checks in proxies(), not from the configuration. Its 1.0 counts as on, while the string "1",
  // true and 2 in a later row do not. FTP, RTSP and Gopher rows give no setting but also no log
  // line, because those kinds are recognised.
  const std::vector<Case> cases = {
      {"HTTP and HTTPS", kLoopbackHTTPAndHTTPS, {T::HTTP, T::HTTPS}, false},
      {"HTTP and SOCKS", {{"HTTPEnable", Value(1)}, {"SOCKSEnable", Value(1)}}, {T::HTTP, T::SOCKS}, false},
      {"every kind",
       {{"SOCKSEnable", Value(1)}, {"ProxyAutoConfigEnable", Value(1)}, {"HTTPSEnable", Value(1.0)},
        {"HTTPEnable", Value(1)}},
       {T::HTTP, T::HTTPS, T::SOCKS, T::ProxyAutoConfiguration},
       false},
      {"FTP passive alone", {{"FTPPassive", Value(1)}}, {}, false},
      {"RTSP alone", {{"RTSPEnable", Value(1)}, {"RTSPProxy", Value("rtsp.example")}}, {}, false},
      {"Gopher alone", {{"GopherEnable", Value(1)}}, {}, false},
      {"nothing on", {{"HTTPEnable", Value(0)}, {"HTTPProxy", Value("h")}}, {}, true},
      {"flags of other types", {{"HTTPEnable", Value("1")}, {"SOCKSEnable", Value(true)}, {"HTTPSEnable", Value(2)}},
       {}, true},
      {"empty", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is not cleared between rows, so the count so far marks where this row's lines begin.
    // "nothing on" logs one line, for example, and the next row therefore starts from 1.
    const std::size_t earlier = messages("VDNetworkService").size();
    writeService(c.proxies);
    EXPECT_EQ(typesOf(api.getProxies()), c.reported);
    const auto all = messages("VDNetworkService");
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
    if (c.unknown) {
      // ElementsAre asks for exactly one line, so a warning logged twice would fail as well. Only
      // the opening brace of the configuration is matched, which leaves its formatting free.
      EXPECT_THAT(lines, ElementsAre(HasSubstr("Unknown proxy type: NetworkProtocol(Proxies of A) : {")));
    } else {
      EXPECT_THAT(lines, ElementsAre());
    }
  }
}

TEST_F(NetworkSettings, ServicesAreReportedInTheirOrderAndServicesWithoutProxiesGiveNothing) {
  // B stands between two services with proxies, so the listing must go on past it to reach C.
  // SOCKS before HTTP in the result shows that service order outranks the order of kinds, which
  // holds only within one service.
  store.write(storeOf({serviceOf("A", Value(Dictionary{{"SOCKSEnable", Value(1)}})), serviceOf("B", Value()),
                       serviceOf("C", Value(Dictionary{{"HTTPEnable", Value(1)}}))}));
  EXPECT_EQ(typesOf(api.getProxies()), (std::vector<VDProxyType>{VDProxyType::SOCKS, VDProxyType::HTTP}));
  store.write(storeOf({}));
  EXPECT_TRUE(api.getProxies().empty());
}

TEST_F(NetworkSettings, ManualProxiesAnswerFromTheirOwnEntries) {
  // The three hosts and ports all differ, so a setting that read another kind's key would return a
  // visibly wrong value.
  writeService({{"HTTPEnable", Value(1)}, {"HTTPProxy", Value("LocalHost")}, {"HTTPPort", Value(3128)},
                {"HTTPSEnable", Value(1)}, {"HTTPSProxy", Value("10.0.0.1")}, {"HTTPSPort", Value(443)},
                {"SOCKSEnable", Value(1)}, {"SOCKSProxy", Value("socks.example")}, {"SOCKSPort", Value(1080)}});
  auto proxies = api.getProxies();
  ASSERT_EQ(proxies.size(), 3u);
  // The name comes back with its capitals as stored; case is ignored only when names are compared.
  EXPECT_EQ(proxies[0]->getHost()->getHostname(), "LocalHost");
  EXPECT_EQ(proxies[0]->getPort(), 3128);
  EXPECT_TRUE(proxies[0]->isEnabled());
  EXPECT_EQ(proxies[0]->description(), "VDHTTProxySetting[LocalHost:3128]");
  EXPECT_EQ(proxies[1]->description(), "VDHTTSProxySetting[10.0.0.1:443]");
  EXPECT_EQ(proxies[2]->description(), "VDSOCKSProxySetting[socks.example:1080]");
  EXPECT_EQ(proxies[2]->getHost()->getHostname(), "socks.example");
}

TEST_F(NetworkSettings, MissingOrMistypedEntriesAreAPIErrorsAndEmptyDescriptions) {
  // HTTP has a number where its host should be and no port, HTTPS has no port, and SOCKS has no
  // host. All three are still listed, since listing looks at the enable flags alone; the errors
  // come when the entry is asked for.
  writeService({{"HTTPEnable", Value(1)}, {"HTTPProxy", Value(7)},
                {"HTTPSEnable", Value(1)}, {"HTTPSProxy", Value("h")},
                {"SOCKSEnable", Value(1)}, {"SOCKSPort", Value(1080)}});
  auto proxies = api.getProxies();
  ASSERT_EQ(proxies.size(), 3u);
  EXPECT_EQ(errorOf([&] { proxies[0]->getHost(); }), VDSystemPreferencesError::APIError);
  EXPECT_EQ(errorOf([&] { proxies[0]->getPort(); }), VDSystemPreferencesError::APIError);
  EXPECT_EQ(errorOf([&] { proxies[1]->getPort(); }), VDSystemPreferencesError::APIError);
  EXPECT_EQ(errorOf([&] { proxies[2]->getHost(); }), VDSystemPreferencesError::APIError);
  EXPECT_EQ(proxies[0]->description(), "VDHTTPProxySetting[]");
  EXPECT_EQ(proxies[1]->description(), "VDHTTPSProxySetting[]");
  EXPECT_EQ(proxies[2]->description(), "VDSOCKSProxySetting[]");
}

TEST_F(NetworkSettings, RemovingTheHTTPSProxyRemovesOnlyItsOwnEntries) {
  writeService(kLoopbackHTTPAndHTTPS);
  auto proxies = api.getProxies();
  ASSERT_EQ(proxies.size(), 2u);
  proxies[1]->remove();

  // Comparing with the full original minus three keys also catches an unrelated entry that was
  // lost, changed or added.
  Dictionary expected = kLoopbackHTTPAndHTTPS;
  for (const char* key : {"HTTPSEnable", "HTTPSProxy", "HTTPSPort"}) expected.erase(key);
  EXPECT_EQ(proxiesInStore(), Value(expected));
  EXPECT_EQ(typesOf(api.getProxies()), std::vector<VDProxyType>{VDProxyType::HTTP});
  // A second handle on the same folder sees generation 1 after the single write, which shows that
  // the change was applied and not just committed.
  EXPECT_EQ(vorne::netprefs::Preferences::create("t", store.folder())->appliedGeneration(), 1);
}

TEST_F(NetworkSettings, BothLoopbackProxiesOfOneServiceCanBeRemovedThroughTheirHandle) {
  writeService(kLoopbackHTTPAndHTTPS);
  // Both settings use one handle, so the second removal has to start from the result of the first.
  // Had it written back a copy taken at listing time, the HTTP entries would have returned.
  for (const auto& proxy : api.getProxies()) proxy->remove();
  EXPECT_EQ(proxiesInStore(), Value(Dictionary{{"ExceptionsList", Value(vorne::Array{Value("*.local")})}}));
  EXPECT_TRUE(api.getProxies().empty());
}

TEST_F(NetworkSettings, DisableClearsOnlyTheFlag) {
  writeService(kLoopbackHTTPAndHTTPS);
  auto proxies = api.getProxies();
  proxies[0]->disable();
  // The same object sees its own write without a new listing.
  EXPECT_FALSE(proxies[0]->isEnabled());
  Dictionary expected = kLoopbackHTTPAndHTTPS;
  // The flag stays in the store as 0, and host and port keep their values; remove() is what erases
  // entries.
  expected["HTTPEnable"] = Value(0);
  EXPECT_EQ(proxiesInStore(), Value(expected));
}

TEST_F(NetworkSettings, ALockHeldElsewhereRefusesTheWriteAndLeavesTheStoreAlone) {
  writeService(kLoopbackHTTPAndHTTPS);
  const auto before = store.storeBytes();
  auto proxies = api.getProxies();
  {
    // The holder lives only inside this block. The disable at the end of the test depends on that
    // lock being gone.
    LockHolder other(store.folder());
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(errorOf([&] { proxies[0]->disable(); }), VDSystemPreferencesError::CouldNotLock);
    EXPECT_EQ(errorOf([&] { proxies[1]->remove(); }), VDSystemPreferencesError::CouldNotLock);
  }
  // Comparing bytes and not parsed values would also reveal a rewrite of the same content.
  EXPECT_EQ(store.storeBytes(), before);
  // One line for each refused write: the attempts are not retried.
  EXPECT_THAT(messages("VDNetworkServiceConfigurable"),
              ElementsAre(HasSubstr("Failed to acquire lock on NetworkPreferences(com.orvel.Valdrin, "),
                          HasSubstr("Failed to acquire lock on ")));
  // Nothing was held on: the next write goes through.
  proxies[0]->disable();
}

TEST_F(NetworkSettings, AStoreChangedSinceTheListingMakesTheSettingStale) {
  writeService(kLoopbackHTTPAndHTTPS);
  // early keeps the handle of this first listing. The next line lists again, which opens another
  // handle, and writes through that one.
  auto early = api.getProxies();
  api.getProxies()[0]->disable();
  const auto written = store.storeBytes();
  // The other write touched the HTTP flag and this one concerns HTTPS, yet it is refused:
  // staleness applies to the store as a whole, not to single entries. The error case is the same
  // as for a lock held elsewhere, so only the log line tells the two apart.
  EXPECT_EQ(errorOf([&] { early[1]->remove(); }), VDSystemPreferencesError::CouldNotLock);
  EXPECT_EQ(store.storeBytes(), written);
  EXPECT_THAT(messages("VDNetworkServiceConfigurable"),
              ElementsAre(AllOf(HasSubstr("Our prefs handle to NetworkPreferences("), HasSubstr(" has become stale: "))));
}

TEST_F(NetworkSettings, AWriteThatCannotBeAppliedFails) {
  writeService(kLoopbackHTTPAndHTTPS);
  // Damages only the record of what has been applied. Listing still works, and so do locking,
  // setting and committing, which leaves applyChanges() as the step that fails.
  store.writeBytes(vorne::netprefs::kAppliedFileName, "not a generation");
  auto proxies = api.getProxies();
  EXPECT_EQ(errorOf([&] { proxies[0]->remove(); }), VDSystemPreferencesError::GenericFailure);
  EXPECT_THAT(messages("VDNetworkServiceConfigurable"),
              ElementsAre(HasSubstr("Failed to apply network preferences: ")));
  // The lock was let go.
  std::filesystem::remove(store.path(vorne::netprefs::kAppliedFileName));
  // Writes through the same handle as the failed removal. A lock left behind would make this throw
  // and fail the test.
  proxies[1]->disable();
}

TEST_F(NetworkSettings, ACorruptStoreIsAClearErrorAndStaysAsItWas) {
  // This is well-formed as a property list, but NetworkServices is a boolean where a list of
  // services belongs.
  const std::string corrupt = "<plist><dict><key>NetworkServices</key><true/></dict></plist>";
  store.writeBytes(vorne::netprefs::kStoreFileName, corrupt);
  // Caught by hand because errorOf() returns only the case, and the text must be checked too: it
  // has to name the store file.
  try {
    api.getProxies();
    ADD_FAILURE() << "no error";
  } catch (const VDSystemPreferencesError& error) {
    EXPECT_EQ(error.errorCase(), VDSystemPreferencesError::APIError);
    EXPECT_THAT(error.what(), HasSubstr(store.path(vorne::netprefs::kStoreFileName) +
                                        " is not a network-preferences store"));
  }
  EXPECT_EQ(errorOf([&] { api.getDNSServers(); }), VDSystemPreferencesError::APIError);
  // Neither failed listing may repair or replace the file.
  EXPECT_EQ(store.storeBytes(), corrupt);
  // Two lines, one from getProxies() and one from getDNSServers(), since each call makes its own
  // listing.
  EXPECT_THAT(messages("VDSystemPreferences"),
              ElementsAre(HasSubstr("Failed to get service list from prefs: NetworkPreferences(com.orvel.Valdrin, "),
                          HasSubstr("Failed to get service list from prefs: ")));
}

TEST_F(NetworkSettings, AProxiesEntryThatIsNoConfigurationFailsTheListing) {
  // Neither entry is a dictionary. The same kind of damage is treated differently: for Proxies it
  // fails the whole listing, for DNS the service is left out.
  store.write(storeOf({Value(Dictionary{{"ServiceID", Value("A")}, {"Proxies", Value("x")}, {"DNS", Value(3)}})}));
  EXPECT_EQ(errorOf([&] { api.getProxies(); }), VDSystemPreferencesError::APIError);
  EXPECT_THAT(messages("VDNetworkServiceConfigurable"),
              ElementsAre(HasSubstr("No config for network protocol: NetworkProtocol(Proxies of A) - ")));
  // An unreadable DNS configuration is passed over.
  EXPECT_TRUE(api.getDNSServers().empty());
}

TEST_F(NetworkSettings, AutoConfigurationAnswersFromItsURL) {
  struct Case {
    const char* url;
    std::optional<std::int64_t> port;  // none: the error below
    VDSystemPreferencesError::Case portError;
    std::optional<std::string> host;
  };
  // A port in the URL wins, as with 8080; otherwise the scheme decides, giving 80 or 443. The
  // scheme is compared exactly, so "HTTP" gets no default port. The IPv6 host loses its brackets,
  // and a file URL has no host at all. Rows with a port leave portError as {}, which is then not
  // looked at.
  const std::vector<Case> cases = {
      {"http://pac.example/proxy.pac", 80, {}, "pac.example"},
      {"https://pac.example/proxy.pac", 443, {}, "pac.example"},
      {"http://LocalHost:8080/p.pac", 8080, {}, "LocalHost"},
      {"https://[::1]/p.pac", 443, {}, "::1"},
      {"ftp://pac.example/proxy.pac", std::nullopt, VDSystemPreferencesError::APIError, "pac.example"},
      {"HTTP://pac.example/proxy.pac", std::nullopt, VDSystemPreferencesError::APIError, "pac.example"},
      {"file:///etc/proxy.pac", std::nullopt, VDSystemPreferencesError::APIError, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    writeService({{"ProxyAutoConfigEnable", Value(1)}, {"ProxyAutoConfigURLString", Value(c.url)}});
    auto configurations = api.getProxyAutoConfigurations();
    ASSERT_EQ(configurations.size(), 1u);
    // The text must come back exactly as stored, including the capitals in "HTTP" and "LocalHost".
    EXPECT_EQ(configurations[0]->getURL().absoluteString, c.url);
    if (c.port) {
      EXPECT_EQ(configurations[0]->getPort(), *c.port);
    } else {
      EXPECT_EQ(errorOf([&] { configurations[0]->getPort(); }), c.portError);
    }
    if (c.host) {
      EXPECT_EQ(configurations[0]->getHost()->getHostname(), *c.host);
    } else {
      EXPECT_EQ(errorOf([&] { configurations[0]->getHost(); }), VDSystemPreferencesError::GenericFailure);
    }
  }
}

TEST_F(NetworkSettings, AutoConfigurationWithoutAUsableURL) {
  writeService({{"ProxyAutoConfigEnable", Value(1)}, {"ProxyAutoConfigJavaScript", Value("function F(){}")}});
  auto pac = api.getProxyAutoConfigurations().at(0);
  EXPECT_EQ(pac->getJavaScript(), "function F(){}");
  // The script and the URL are independent: having only a script is a valid configuration, but
  // asking it for a URL is an error.
  EXPECT_EQ(errorOf([&] { pac->getURL(); }), VDSystemPreferencesError::APIError);
  EXPECT_EQ(pac->description(), "VDProxyAutoConfiguration[]");

  // The entry is present this time, but the space in the host keeps it from parsing, so the error
  // is GenericFailure and not APIError.
  writeService({{"ProxyAutoConfigEnable", Value(1)}, {"ProxyAutoConfigURLString", Value("http://pac example/")}});
  pac = api.getProxyAutoConfigurations().at(0);
  EXPECT_EQ(pac->getJavaScript(), std::nullopt);
  EXPECT_EQ(errorOf([&] { pac->getPort(); }), VDSystemPreferencesError::GenericFailure);
  // Exactly two lines, one for each failure. getPort() stops inside getURL(), so its own message
  // about the port is not logged.
  EXPECT_THAT(messages("VDNetworkServiceConfigurable"),
              ElementsAre(HasSubstr("Failed to get URL for NetworkProtocol(Proxies of A)"),
                          "Could not parse PAC URL http://pac example/ as URL"));
}

TEST_F(NetworkSettings, AutoConfigurationRemovalAndDisabling) {
  const Dictionary proxies{{"ProxyAutoConfigEnable", Value(1)},
                           {"ProxyAutoConfigURLString", Value("http://pac.example/p.pac")},
                           {"ProxyAutoConfigJavaScript", Value("x")},
                           {"SOCKSEnable", Value(1)}};
  writeService(proxies);
  auto pac = api.getProxyAutoConfigurations().at(0);
  EXPECT_TRUE(pac->isEnabled());
  pac->disable();
  EXPECT_FALSE(pac->isEnabled());
  // Removal works on a disabled configuration too, and leaves the SOCKS entry in place.
  pac->remove();
  EXPECT_EQ(proxiesInStore(), Value(Dictionary{{"SOCKSEnable", Value(1)}}));
  // With the enable entry gone there is nothing to answer from, so this is an error. After
  // disable() the entry was still there as 0 and the answer was false.
  EXPECT_EQ(errorOf([&] { pac->isEnabled(); }), VDSystemPreferencesError::APIError);
}

TEST_F(NetworkSettings, DNSServersOfEachServiceThatHasAny) {
  const Value servers(Dictionary{{"ServerAddresses", Value(vorne::Array{Value("1.1.1.1"), Value("9.9.9.9")})},
                                 {"ServerPort", Value(53)},
                                 {"SearchDomains", Value(vorne::Array{Value("example")})}});
  // B has no DNS entry and C has an empty one; neither is reported, so the two results are A and
  // D.
  store.write(storeOf({serviceOf("A", Value(), servers), serviceOf("B", Value()),
                       serviceOf("C", Value(), Value(Dictionary{})),
                       serviceOf("D", Value(), Value(Dictionary{{"ServerAddresses", Value(vorne::Array{Value("::1")})}}))}));
  auto dns = api.getDNSServers();
  ASSERT_EQ(dns.size(), 2u);
  ASSERT_EQ(dns[0]->getAddresses().size(), 2u);
  EXPECT_EQ(dns[0]->getAddresses()[1]->getIP(), "9.9.9.9");
  EXPECT_EQ(dns[0]->getPort(), 53);
  EXPECT_EQ(std::dynamic_pointer_cast<VDDNSServer>(dns[0])->description(), "VDDNSServer[1.1.1.153]");

  // A missing port is an ordinary answer here, unlike with the manual proxies, where it throws. It
  // does leave the log line checked below.
  EXPECT_EQ(dns[1]->getPort(), std::nullopt);
  EXPECT_EQ(dns[1]->getAddresses().at(0)->getIP(), "::1");
  EXPECT_EQ(std::dynamic_pointer_cast<VDDNSServer>(dns[1])->description(), "VDDNSServer[::1nil]");
  EXPECT_THAT(messages("VDNetworkServiceConfigurable"),
              ::testing::Contains(HasSubstr("has no server port value")));

  dns[0]->remove();
  // Addresses and port are gone, while SearchDomains stays because it is not the setting's own
  // entry.
  EXPECT_EQ(*store.read().find("NetworkServices")->asArray()->at(0).find("DNS"),
            Value(Dictionary{{"SearchDomains", Value(vorne::Array{Value("example")})}}));
  EXPECT_EQ(api.getDNSServers().size(), 2u);  // what is left still counts as a configuration
  // Asking for addresses after the removal gives an empty list and no error.
  EXPECT_TRUE(dns[0]->getAddresses().empty());
}

TEST(ProxyHostNames, CompareWithoutASCIICase) {
  EXPECT_TRUE(sameHostName("LocalHost", "localhost"));
  EXPECT_TRUE(sameHostName("127.0.0.1", "127.0.0.1"));
  // A trailing dot is not normalised away, so these count as different names.
  EXPECT_FALSE(sameHostName("localhost.", "localhost"));
  EXPECT_FALSE(sameHostName("127.0.0.1", "127.0.0.2"));
  // Only ASCII letters fold: "İ" (U+0130) is no "i".
  EXPECT_FALSE(sameHostName("\xC4\xB0", "i"));
  // Bytes outside ASCII are compared as they are, so identical ones match.
  EXPECT_TRUE(sameHostName("\xC3\x89", "\xC3\x89"));
}

}  // namespace
}  // namespace valdrin
