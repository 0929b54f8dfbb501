// The proxy check over temporary network-preferences stores.
#include "engine/utilities/proxy/proxy_util.h"

#include <gtest/gtest.h>

#include "platform/netprefs/preferences.h"
#include "platform/netprefs/testing/store_fixture.h"

namespace valdrin::engine {
namespace {

using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using vorne::netprefs::testing::LockHolder;
using vorne::netprefs::testing::serviceOf;
using vorne::netprefs::testing::storeOf;
using vorne::netprefs::testing::TemporaryStore;

// The check reads the temporary store of each test.
class ProxyCheck : public ::testing::Test {
 protected:
  // The check takes no folder and opens the default store, so that default is pointed at the
  // temporary one. The store member is already built when this body runs, and it still exists when
  // the destructor body runs.
  ProxyCheck() { vorne::netprefs::setDefaultStoreFolderForTesting(store.folder()); }
  ~ProxyCheck() override { vorne::netprefs::setDefaultStoreFolderForTesting(""); }

  // Services "S0", "S1", ... with these proxy entries (null: no proxies).
  void writeServices(const std::vector<Value>& proxies) {
    // The index becomes the identifier, so the third value passed belongs to "S2"; the tests on
    // matches rely on this.
    Array services;
    for (std::size_t i = 0; i < proxies.size(); ++i) services.push_back(serviceOf("S" + std::to_string(i), proxies[i]));
    store.write(storeOf(std::move(services)));
  }

  TemporaryStore store;
};

// The kind is the prefix of all three keys: "SOCKS" gives SOCKSEnable, SOCKSProxy and SOCKSPort.
// The entries are plain values, not typed ones, so that cases can put a text where a number
// belongs.
Value proxy(const char* kind, Value enable, Value host, Value port) {
  const std::string k = kind;
  return Value(Dictionary{{k + "Enable", std::move(enable)}, {k + "Proxy", std::move(host)}, {k + "Port", std::move(port)}});
}

struct Flags {
  bool http, https, socks;
  friend bool operator==(const Flags&, const Flags&) = default;
};

// The order is web, secure web, SOCKS, the same as in the expected triples below.
Flags flagsOf(const ProxyUtil& util) { return {util.HTTPPROXY, util.HTTPSPROXY, util.SOCKSPROXY}; }

// Each case but the first few changes one thing about a proxy that would otherwise match, so a
// wrong flag points to a single rule. The SOCKS proxy on 8080 matches as well, because ports are
// not tied to a kind. In the case with a malformed proxies entry, the second service must still be
// found after the first is passed over.
TEST_F(ProxyCheck, FlagsExactlyTheEnabledKindsOnListedHostsAndPorts) {
  const std::vector<std::int64_t> ports = {8080, 1080};
  const std::vector<std::string> hosts = {"localhost", "evil.example"};
  const struct {
    const char* name;
    std::vector<Value> services;
    std::vector<std::int64_t> ports;
    std::vector<std::string> hosts;
    Flags expected;
  } cases[] = {
      {"no services", {}, ports, hosts, {false, false, false}},
      {"a service without proxies", {Value()}, ports, hosts, {false, false, false}},
      {"web in one service, SOCKS in another",
       {proxy("HTTP", Value(1), Value("localhost"), Value(8080)), proxy("SOCKS", Value(1), Value("localhost"), Value(8080))},
       ports, hosts, {true, false, true}},
      {"secure web", {proxy("HTTPS", Value(true), Value("evil.example"), Value(1080))}, ports, hosts, {false, true, false}},
      {"disabled", {proxy("HTTP", Value(0), Value("localhost"), Value(8080))}, ports, hosts, {false, false, false}},
      {"host in other case", {proxy("HTTP", Value(1), Value("LOCALHOST"), Value(8080))}, ports, hosts, {true, false, false}},
      {"port not listed", {proxy("HTTP", Value(1), Value("localhost"), Value(3128))}, ports, hosts, {false, false, false}},
      {"host not listed", {proxy("HTTP", Value(1), Value("good.example"), Value(8080))}, ports, hosts, {false, false, false}},
      {"empty port list", {proxy("HTTP", Value(1), Value("localhost"), Value(8080))}, {}, hosts, {false, false, false}},
      {"empty host list", {proxy("HTTP", Value(1), Value("localhost"), Value(8080))}, ports, {}, {false, false, false}},
      {"enable as the text 1", {proxy("HTTP", Value("1"), Value("localhost"), Value(8080))}, ports, hosts, {false, false, false}},
      {"enable 2 is no Boolean", {proxy("HTTP", Value(2), Value("localhost"), Value(8080))}, ports, hosts, {false, false, false}},
      {"port as text", {proxy("HTTP", Value(1), Value("localhost"), Value("8080"))}, ports, hosts, {false, false, false}},
      {"host not text", {proxy("HTTP", Value(1), Value(7), Value(8080))}, ports, hosts, {false, false, false}},
      {"proxies entry not a dictionary", {Value("Proxies"), proxy("SOCKS", Value(1), Value("localhost"), Value(1080))},
       ports, hosts, {false, false, true}},
      {"missing entries", {Value(Dictionary{{"HTTPEnable", Value(1)}, {"HTTPProxy", Value("localhost")}})}, ports, hosts,
       {false, false, false}},
  };
  for (const auto& c : cases) {
    writeServices(c.services);
    // Flags are never cleared by a check, so each case needs an object of its own; a shared one
    // would carry matches over.
    ProxyUtil util;
    const bool answer = util.check(c.ports, c.hosts);
    const Flags expected = c.expected;
    EXPECT_EQ(flagsOf(util), expected) << c.name;
    // On a new object the answer has to equal the three flags joined by "or".
    EXPECT_EQ(answer, expected.http || expected.https || expected.socks) << c.name;
  }
}

// The second check matches nothing by itself, since no service uses other.example. It still
// answers true, because the answer covers the flags set by the first.
TEST_F(ProxyCheck, FlagsStayFromAnEarlierCheck) {
  writeServices({proxy("HTTP", Value(1), Value("localhost"), Value(8080))});
  ProxyUtil util;
  EXPECT_TRUE(util.check({8080}, {"localhost"}));
  EXPECT_TRUE(util.check({8080}, {"other.example"}));
  EXPECT_EQ(flagsOf(util), (Flags{true, false, false}));
}

TEST_F(ProxyCheck, NotesEachMatchedServiceAndKindOnceInTheOrderFound) {
  Dictionary both = *proxy("HTTP", Value(1), Value("localhost"), Value(8080)).asDictionary();
  // The two dictionaries have no key in common, so merging leaves one service with both a web and
  // a SOCKS proxy.
  both.merge(*proxy("SOCKS", Value(true), Value("localhost"), Value(1080)).asDictionary());
  writeServices({proxy("HTTP", Value(1), Value("good.example"), Value(8080)), Value(both),
                 proxy("HTTPS", Value(1), Value("LocalHost"), Value(8080))});
  ProxyUtil util;
  EXPECT_TRUE(util.check({8080, 1080}, {"localhost"}));
  // The same check again finds the same three proxies, and the list below must still hold three
  // entries, not six.
  EXPECT_TRUE(util.check({8080, 1080}, {"localhost"}));
  using Kind = ProxyUtil::Kind;
  // The order follows the services first and the kinds within a service second, so web comes
  // before SOCKS for S1. S0 is absent because its host is not listed.
  const std::vector<ProxyUtil::Match> expected = {{"S1", Kind::http}, {"S1", Kind::socks}, {"S2", Kind::https}};
  EXPECT_EQ(util.matches, expected);
}

TEST_F(ProxyCheck, UnreadableStoresMatchNothingAndLockedOnesAreStillRead) {
  // The file exists but cannot be parsed, and the check must answer false without throwing.
  store.writeBytes(vorne::netprefs::kStoreFileName, "not a property list");
  ProxyUtil corrupt;
  EXPECT_FALSE(corrupt.check({8080}, {"localhost"}));
  EXPECT_EQ(flagsOf(corrupt), (Flags{false, false, false}));

  // The check only reads, so a store whose lock another process holds is read as usual.
  writeServices({proxy("SOCKS", Value(1), Value("localhost"), Value(1080))});
  LockHolder holder(store.folder());
  // If the lock were not really held, the check below would pass without proving anything, so the
  // test stops here.
  ASSERT_TRUE(holder.holding());
  ProxyUtil util;
  EXPECT_TRUE(util.check({1080}, {"localhost"}));
  EXPECT_EQ(flagsOf(util), (Flags{false, false, true}));
}

}  // namespace
}  // namespace valdrin::engine
