// Host tests of the soft links over test libraries from the build tree; the
// real libraries at their system places are tested in a Vorne machine
// (softlink_machine_test.cpp).

#include "framework/runtime/softlink/soft_links.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "framework/runtime/softlink/trusted_location.h"
#include "platform/log/testing.h"

namespace valdrin::softlink {
namespace {

const std::string kFakeEndpointSecurity = FAKE_ENDPOINT_SECURITY_LIBRARY;
const std::string kFakeGrendholt = FAKE_GRENDHOLT_LIBRARY;
const std::string kMissing = "/nonexistent/softlink-test/libMissing.so";

// Reads back what the fake library remembered. RTLD_NOLOAD yields a handle only for a library
// already in the process, so asking cannot load it and hide that the code under test did not.
std::string lastEndpointSecurityCall() {
  void* handle = ::dlopen(kFakeEndpointSecurity.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return "(not loaded)";
  auto lastCall = reinterpret_cast<const char* (*)()>(::dlsym(handle, "fake_es_last_call"));
  // Copied while the handle is still held, because the pointer leads into a string owned by the
  // library.
  std::string call = lastCall();
  ::dlclose(handle);
  return call;
}

SoftLinkEnvironment environment(bool vorne13, std::vector<LibraryCandidate> endpointSecurity,
                                std::vector<LibraryCandidate> provenance) {
  return SoftLinkEnvironment{[vorne13] { return vorne13; }, std::move(endpointSecurity), std::move(provenance)};
}

// With the gate closed, all three calls must answer before reaching a library; a load attempt on
// the missing paths would end the process instead of giving 0 or nothing.
TEST(SoftLinks, BeforeVorne13NothingIsSentAndNothingLoaded) {
  std::atomic<int> versionChecks = 0;
  SoftLinks links(SoftLinkEnvironment{[&] {
                                        ++versionChecks;
                                        return false;
                                      },
                                      {{kMissing}}, {{kMissing}}});
  EXPECT_EQ(links.notifyMalwareDetected("1", "m", "i", "/p"), 0);
  EXPECT_EQ(links.notifyMalwareRemediated("1", "m", "i", "delete", 1, "ok", nullptr, nullptr), 0);
  EXPECT_EQ(links.findProvenanceEntry(7), std::nullopt);
  EXPECT_FALSE(links.endpointSecurityLoaded());
  EXPECT_FALSE(links.provenanceLoaded());
  EXPECT_EQ(versionChecks, 1) << "the version is asked once per process";
}

// The gate is open here, so the empty answer must come from the identifier check, which has to run
// before loading: the only candidate is missing, and trying it would be fatal.
TEST(SoftLinks, ProvenanceLookupWithoutIdentifierLoadsNothing) {
  SoftLinks links(environment(true, {{kMissing}}, {{kMissing}}));
  EXPECT_EQ(links.findProvenanceEntry(std::nullopt), std::nullopt);
  EXPECT_FALSE(links.provenanceLoaded());
}

// 71 and 72 are the fixed answers of the fake, distinct from the 0 that stands for nothing sent.
TEST(SoftLinks, NotificationsPassArgumentsAndResultsThroughUnchanged) {
  SoftLinks links(environment(true, {{kFakeEndpointSecurity}}, {{kMissing}}));
  EXPECT_EQ(links.notifyMalwareDetected("2.1", "Evil", "inc-9", "/Users/a/evil"), 71);
  EXPECT_EQ(lastEndpointSecurityCall(), "detected|2.1|Evil|inc-9|/Users/a/evil");
  EXPECT_EQ(links.notifyMalwareRemediated("2.1", "Evil", "inc-9", "terminate", 0, "failed", nullptr, nullptr), 72);
  EXPECT_EQ(lastEndpointSecurityCall(), "remediated|2.1|Evil|inc-9|terminate|0|failed|(null)|(null)");
  // The fake prints only words[2] of the token, so 4242 at the end of the text shows that the
  // pointer arrived.
  es_audit_token_t token{{0, 20, 4242, 0, 0, 0, 0, 0}};
  EXPECT_EQ(links.notifyMalwareRemediated("2.1", "Evil", "inc-9", "delete", 1, "ok", "/tmp/x", &token), 72);
  EXPECT_EQ(lastEndpointSecurityCall(), "remediated|2.1|Evil|inc-9|delete|1|ok|/tmp/x|4242");
  EXPECT_TRUE(links.endpointSecurityLoaded());
  EXPECT_FALSE(links.provenanceLoaded());
}

TEST(SoftLinks, ProvenanceEntryComesFromTheServiceClass) {
  SoftLinks links(environment(true, {{kMissing}}, {{kFakeGrendholt}}));
  auto entry = links.findProvenanceEntry(7);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->url, "https://downloads.example/tool.dmg");
  EXPECT_EQ(entry->bundleID, "com.example.tool");
  EXPECT_EQ(entry->teamID, "TEAMID1234");
  EXPECT_EQ(entry->signingID, "com.example.tool");
  EXPECT_EQ(entry->cdhash, "00112233445566778899aabbccddeeff00112233");
  // The fake knows identifier 7 only; for 8 it returns 0, which must become an empty optional and
  // not end the process.
  EXPECT_EQ(links.findProvenanceEntry(8), std::nullopt);
  EXPECT_FALSE(links.endpointSecurityLoaded());
}

TEST(SoftLinks, MissingFirstCandidateFallsBackToSecondWithoutLogging) {
  vorne::log::testing::CapturedLog log;
  SoftLinks links(environment(true, {{kMissing}, {kFakeEndpointSecurity}}, {{kMissing}, {kFakeGrendholt}}));
  EXPECT_EQ(links.notifyMalwareDetected("1", "m", "i", "/p"), 71);
  EXPECT_TRUE(links.findProvenanceEntry(7).has_value());
  EXPECT_TRUE(log.messages().empty());
}

TEST(SoftLinks, FirstUsesOnManyThreadsLoadOnceAndAgree) {
  SoftLinks links(environment(true, {{kFakeEndpointSecurity}}, {{kFakeGrendholt}}));
  std::atomic<int> sent = 0, found = 0;
  std::vector<std::thread> threads;
  // All threads share one SoftLinks and race to its first use. The counters are compared only
  // after the joins, so 16 means that every thread got the full answer.
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      if (links.notifyMalwareDetected("1", "m", "i", "/p") == 71) ++sent;
      if (links.findProvenanceEntry(7)) ++found;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sent, 16);
  EXPECT_EQ(found, 16);
}

class SoftLinksDeathTest : public testing::Test {
 protected:
  // The child runs the test again from the start rather than forking a
  // process that has already started threads and loaded libraries.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SoftLinksDeathTest, LibraryThatCannotBeLoadedEndsTheProcess) {
  SoftLinks links(environment(true, {{kMissing}, {kMissing + ".2"}}, {{kMissing}}));
  // EXPECT_DEATH runs the call in a child, so this process goes on. The text is a regular
  // expression, hence the escaped full stops.
  EXPECT_DEATH(links.notifyMalwareDetected("1", "m", "i", "/p"),
               "Softlinking client failed to load dependency\\.  Check system log for errors\\.");
}

TEST_F(SoftLinksDeathTest, MissingFunctionEndsTheProcessWithTheLoaderText) {
  // This library opens but exports no es_ functions, so the failure comes at symbol lookup and not
  // at load.
  SoftLinks links(environment(true, {{kFakeGrendholt}}, {{kMissing}}));
  EXPECT_DEATH(links.notifyMalwareDetected("1", "m", "i", "/p"), "undefined symbol: es_notify_malware_detected");
}

TEST_F(SoftLinksDeathTest, MissingClassEndsTheProcess) {
  // The reverse swap: a library that opens but exports no provenance class.
  SoftLinks links(environment(true, {{kMissing}}, {{kFakeEndpointSecurity}}));
  EXPECT_DEATH(links.findProvenanceEntry(7), "Unable to find class GHProvenanceTracking");
}

// A copy of the library in a folder that others can write (/tmp) must not be
// loaded into a root process, even though it would load.
TEST_F(SoftLinksDeathTest, SecondCandidateOutsideRootOnlyFoldersIsRefused) {
  char pattern[] = "/tmp/softlink-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string copy = std::string(pattern) + "/libEndpointSecurity.so";
  std::filesystem::copy_file(kFakeEndpointSecurity, copy);
  {
    // The missing first entry forces the search on to the copy, whose true flag demands a
    // root-only place. The copy is refused, no candidate is left, and that ends the process.
    SoftLinks links(environment(true, {{kMissing}, {copy, true}}, {{kMissing}}));
    EXPECT_DEATH(links.notifyMalwareDetected("1", "m", "i", "/p"), "Softlinking client failed to load dependency");
  }
  {
    // The same file is fine when nothing asks for a root-only place.
    SoftLinks links(environment(true, {{kMissing}, {copy, false}}, {{kMissing}}));
    EXPECT_EQ(links.notifyMalwareDetected("1", "m", "i", "/p"), 71);
  }
  std::filesystem::remove_all(pattern);
}

class TrustedLocationTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trusted-location-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    file_ = folder_ + "/lib.so";
    std::filesystem::copy_file(kFakeEndpointSecurity, file_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_, file_;
};

TEST_F(TrustedLocationTest, RefusesWhatOthersCouldHavePlacedOrSwapped) {
  struct Case {
    std::string path;
    std::string reason;
  };
  std::filesystem::create_symlink(file_, folder_ + "/link.so");
  std::filesystem::create_directory(folder_ + "/dir.so");
  // isTrustedLocation tests each step for existence, link, type, owner and mode in that order,
  // starting at the file. The link, the folder and the missing name therefore give the same reason
  // for any user, while the plain copy depends on who runs the test: root gets as far as /tmp,
  // others fail at the owner of the file.
  for (const Case& c : std::vector<Case>{
           // The sticky /tmp still lets others create names in it.
           {file_, ::geteuid() == 0 ? "/tmp: writable by group or others" : "not owned by root"},
           {folder_ + "/link.so", "is a symbolic link"},
           {folder_ + "/dir.so", "not a regular file"},
           {folder_ + "/missing.so", "No such file or directory"},
           {"relative/lib.so", "not an absolute path"},
       }) {
    std::string why;
    EXPECT_FALSE(isTrustedLocation(c.path, &why)) << c.path;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.path << ": " << why;
  }
  if (::geteuid() == 0) {
    // With another owner the same file now fails at the first step, before /tmp is reached. Giving
    // a file away needs root, hence the condition around this block.
    ASSERT_EQ(::chown(file_.c_str(), 1000, 1000), 0);
    std::string why;
    EXPECT_FALSE(isTrustedLocation(file_, &why));
    EXPECT_NE(why.find("not owned by root"), std::string::npos) << why;
  }
  ::chmod(file_.c_str(), 0666);
  std::string why;
  EXPECT_FALSE(isTrustedLocation(file_, &why));
}

}  // namespace
}  // namespace valdrin::softlink
