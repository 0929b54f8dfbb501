// The soft links against the real stand-in libraries installed at their
// system places, in a fresh Vorne machine per test case. Built three times:
// for a current machine (SOFTLINK_MACHINE_CURRENT), for Vorne 12
// (SOFTLINK_MACHINE_OLD) and for exactly Vorne 13.0 (SOFTLINK_MACHINE_FIRST).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/runtime/softlink/softlink.h"
#include "platform/endpointsecurity/endpoint_security.h"
#include "platform/provenance/provenance.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vorne::endpointsecurity::kEndpointSecurityLibraryPath;
using vorne::endpointsecurity::kEndpointSecurityLocalLibraryPath;
using vorne::endpointsecurity::kEndpointSecuritySinkPath;

// Each line of the sink is one JSON value. A missing file gives no lines, the same as an empty
// one, and a malformed line makes the parse throw, which fails the test.
[[maybe_unused]] std::vector<nlohmann::json> sinkLines() {
  std::vector<nlohmann::json> lines;
  std::ifstream in(kEndpointSecuritySinkPath);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Runs a program by its path, without a shell or a PATH search, and waits for it. Returns its exit
// code, or -1 when it could not be started or was ended by a signal.
[[maybe_unused]] int run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  // argv points into the strings of the by-value parameter, which stay alive until the child has
  // been waited for.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[maybe_unused]] int addProvenance(const std::string& identifier) {
  return run({VORNE_PROVENANCE_TOOL, "add", identifier, "https://downloads.example/setup.pkg", "com.example.setup",
              "EXAMPLE123", "com.example.setup.installer", "aabbccddeeff00112233445566778899aabbccdd"});
}

// RTLD_NOLOAD only looks. A handle that comes back adds a reference, which is dropped at once so
// that the check leaves the library as it was.
[[maybe_unused]] bool isLoaded(const char* path) {
  void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// The library only in the local library folder, as on a machine that installed it there.
[[maybe_unused]] void moveLibraryToLocalFolder() {
  // The rename needs the target folder to exist. After it the system path is empty, so the search
  // has to go on to the second candidate.
  fs::create_directories(fs::path(kEndpointSecurityLocalLibraryPath).parent_path());
  fs::rename(kEndpointSecurityLibraryPath, kEndpointSecurityLocalLibraryPath);
}

#if defined(SOFTLINK_MACHINE_CURRENT) || defined(SOFTLINK_MACHINE_FIRST)

// 0 is also the answer when nothing was sent, so only the lines in the sink prove that the calls
// arrived.
TEST(SoftLinkMachine, NotificationsReachTheEndpointSecuritySink) {
  EXPECT_EQ(soft_es_notify_malware_detected("5.1", "Brovanic", "4F2A", "/Users/avery/Library/evil.plist"), 0);
  EXPECT_EQ(soft_es_notify_malware_remediated("5.1", "Brovanic", "4F2A", "delete", 1, "0", nullptr, nullptr), 0);
  auto lines = sinkLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "malware_detected");
  EXPECT_EQ(lines[0]["malware_identifier"], "Brovanic");
  EXPECT_EQ(lines[0]["path"], "/Users/avery/Library/evil.plist");
  // The library runs inside the calling process, so the recorded pid is the test's own.
  EXPECT_EQ(lines[0]["pid"], ::getpid());
  EXPECT_EQ(lines[1]["event"], "malware_remediated");
  EXPECT_EQ(lines[1]["action"], "delete");
  EXPECT_EQ(lines[1]["success"], true);
  EXPECT_TRUE(lines[1]["path"].is_null());
  EXPECT_TRUE(isLoaded(kEndpointSecurityLibraryPath));
}

#endif

#if defined(SOFTLINK_MACHINE_CURRENT)

TEST(SoftLinkMachine, LocalLibraryFolderIsUsedWhenTheSystemOneLacksTheLibrary) {
  moveLibraryToLocalFolder();
  EXPECT_EQ(soft_es_notify_malware_detected("5.1", "Cindrel", "1", "/tmp/x"), 0);
  ASSERT_EQ(sinkLines().size(), 1u);
  EXPECT_TRUE(isLoaded(kEndpointSecurityLocalLibraryPath));
}

// The library file itself is left alone; the mode of its folder is enough for a refusal, because
// the check climbs from the file up to the root.
TEST(SoftLinkMachineDeathTest, LocalLibraryThatOthersCouldHavePlacedIsNotLoaded) {
  moveLibraryToLocalFolder();
  ::chmod(fs::path(kEndpointSecurityLocalLibraryPath).parent_path().c_str(), 0777);
  EXPECT_DEATH(soft_es_notify_malware_detected("5.1", "Cindrel", "1", "/tmp/x"),
               "Softlinking client failed to load dependency");
  EXPECT_TRUE(sinkLines().empty());
}

TEST(SoftLinkMachineDeathTest, LocalLibraryOwnedByAUserIsNotLoaded) {
  moveLibraryToLocalFolder();
  // Here the folders stay as they were, and the owner of the file alone causes the refusal.
  ASSERT_EQ(::chown(kEndpointSecurityLocalLibraryPath, 501, 20), 0);
  EXPECT_DEATH(soft_es_notify_malware_detected("5.1", "Cindrel", "1", "/tmp/x"),
               "Softlinking client failed to load dependency");
}

TEST(SoftLinkMachine, ProvenanceComesFromTheRootOwnedStore) {
  ASSERT_EQ(addProvenance("42"), 0);
  // This is 2^64 - 1, the largest identifier: it must pass through the tool, the store and the
  // lookup without turning negative or being cut.
  ASSERT_EQ(addProvenance("18446744073709551615"), 0);
  auto entry = soft_grendholt_find_provenance_entry_for_identifier(42);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->url, "https://downloads.example/setup.pkg");
  EXPECT_EQ(entry->bundleID, "com.example.setup");
  EXPECT_EQ(entry->teamID, "EXAMPLE123");
  EXPECT_EQ(entry->signingID, "com.example.setup.installer");
  EXPECT_EQ(entry->cdhash, "aabbccddeeff00112233445566778899aabbccdd");
  EXPECT_TRUE(soft_grendholt_find_provenance_entry_for_identifier(18446744073709551615ULL).has_value());
  EXPECT_EQ(soft_grendholt_find_provenance_entry_for_identifier(43), std::nullopt);
  EXPECT_EQ(soft_grendholt_find_provenance_entry_for_identifier(std::nullopt), std::nullopt);
}

// Unlike a library in a place that others can write, a store with loose permissions does not end
// the process; the lookup just finds no entry.
TEST(SoftLinkMachine, StoreThatOthersCouldWriteAnswersNothing) {
  ASSERT_EQ(addProvenance("42"), 0);
  ::chmod(vorne::provenance::kProvenanceStorePath, 0666);
  EXPECT_EQ(soft_grendholt_find_provenance_entry_for_identifier(42), std::nullopt);
}

TEST(SoftLinkMachine, NoStoreAnswersNothing) {
  EXPECT_EQ(soft_grendholt_find_provenance_entry_for_identifier(42), std::nullopt);
  // The loaded library shows that the lookup got as far as the service and was not stopped by the
  // version gate.
  EXPECT_TRUE(isLoaded(vorne::provenance::kGrendholtFrameworkPath));
}

TEST(SoftLinkMachine, FixtureToolRejectsWhatIsNotAnIdentifier) {
  // In turn: a negative number, 2^64 (one above the largest identifier), and digits followed by
  // letters.
  EXPECT_NE(addProvenance("-1"), 0);
  EXPECT_NE(addProvenance("18446744073709551616"), 0);
  EXPECT_NE(addProvenance("12abc"), 0);
  EXPECT_FALSE(fs::exists(vorne::provenance::kProvenanceStorePath));
}

#endif

#if defined(SOFTLINK_MACHINE_OLD)

TEST(SoftLinkMachine, BeforeVorne13NothingIsSentAndNothingLoaded) {
  // An entry is stored first, so that the empty answer below cannot be put down to an empty store.
  ASSERT_EQ(addProvenance("42"), 0);
  EXPECT_EQ(soft_es_notify_malware_detected("5.1", "Brovanic", "4F2A", "/tmp/x"), 0);
  EXPECT_EQ(soft_es_notify_malware_remediated("5.1", "Brovanic", "4F2A", "delete", 1, "0", "/tmp/x", nullptr), 0);
  EXPECT_EQ(soft_grendholt_find_provenance_entry_for_identifier(42), std::nullopt);
  EXPECT_FALSE(fs::exists(kEndpointSecuritySinkPath));
  EXPECT_FALSE(isLoaded(kEndpointSecurityLibraryPath));
  EXPECT_FALSE(isLoaded(vorne::provenance::kGrendholtFrameworkPath));
}

#endif

}  // namespace
