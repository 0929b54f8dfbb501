// Haskeret E over system and user job folders laid in a temporary folder:
// both ways a job is recognised, both payload encodings, the click
// generator, and what a job in a user's folder may have deleted.

#include "engine/families/HaskeretFamilyE/haskeret_family_e.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/core/logging/tracer_domains.h"
#include "engine/families/HaskeretFamilyA/testing/job_family_testing.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace valdrin::engine::testing;

// The script is 50 bytes long, well below the 500 at which a script stops counting, so tests can
// pad it up to either side of that limit.
const std::string kScript = "#!/bin/sh\n/bin/chmod +x \"$(dirname \"$0\")/payload\"\n";
// These four keys mark a tracking job. The values play no part in the tests, but taking away a key
// or adding a value that is not text makes the job go unrecognised.
const vorne::Dictionary kTracking{{"brand", "b"}, {"guid", "g"}, {"source", "s"}, {"tracking_url", "u"}};
// With these keys the check reports the program in the third argument instead of a script and its
// payload.
const vorne::Dictionary kSearch{{"MM_BRAND", "b"}, {"MM_CLICK_ID", "c"}, {"MM_SEARCH_URL", "u"}};
const std::string kClickGenerator = "ScreenFader ClickGenerator isJsFromOrvelEventsEnabled kJXWServiceOrvelEvents";

// Both helpers wrap the same 64-bit loader block, so a test that swaps one for the other changes
// the number of Base64 passes and nothing else.
std::string single() { return wrapped(base64(loaderBlock(header64()))); }
std::string twice() { return wrapped(base64(base64(loaderBlock(header64())))); }

// Base64 carries 6 bits a character, so 11 characters fix the first eight bytes of the header and
// two bits of the ninth. In the double encoding, 12 characters hold exactly the first nine
// characters of the single one.
TEST(HaskeretEData, ThePayloadMarkersAreTheBase64OfTheHeader) {
  EXPECT_EQ(base64(header64()).substr(0, 11), "z/rt/gcAAAE");
  EXPECT_EQ(base64(base64(header64())).substr(0, 12), "ei9ydC9nY0FB");
  EXPECT_EQ(HaskeretFamilyE(true).decodedPayloadSize(), 60000u);
}

// Each test gets its own fixture and so its own empty tree. Jobs, scripts and payloads are laid
// there first, and check() then runs a new family over them.
class HaskeretE : public ::testing::Test {
 protected:
  // The two system job folders come first, then the folder of the homes. Its trailing slash
  // belongs to the value and shows up again in the logged message when the folder can't be listed.
  HaskeretELocations locations() const {
    return {{tree_.path("Library/LaunchAgents"), tree_.path("Library/LaunchDaemons")}, tree_.path("Users") + "/"};
  }
  // Returns the removals as lines of text, \"files\" or \"agents\" followed by the paths, so that
  // a test compares paths and their order in one go. It runs as root unless told otherwise.
  std::vector<std::string> check(bool isRoot = true) {
    HaskeretFamilyE family(isRoot, locations());
    return summary(family.secondaryCheck());
  }
  // Creates the job's folder first, since a test may name a home that does not exist yet, and
  // returns the full path as the removals will show it.
  std::string job(const std::string& relative, const vorne::Dictionary& content) {
    const std::string path = tree_.path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeJob(path, content);
    return path;
  }
  // Sets neither ThrottleInterval nor RunAtLoad, so a job made here can be recognised by its
  // environment alone.
  std::string environmentJob(const std::string& relative, const vorne::Dictionary& environment,
                             const vorne::Array& arguments) {
    return job(relative, {{"ProgramArguments", arguments}, {"EnvironmentVariables", environment}});
  }
  // Has no environment, so only the arguments together with the two launch settings can give such
  // a job away.
  std::string argumentJob(const std::string& relative, const vorne::Array& arguments) {
    return job(relative, {{"ProgramArguments", arguments}, {"ThrottleInterval", 60}, {"RunAtLoad", true}});
  }

  valdrin::testing::TemporaryTree tree_;
};

// The same layout is reported in a root run, so the empty result comes from isRoot being false and
// not from the files.
TEST_F(HaskeretE, AUserRunFindsNothing) {
  const std::string script = tree_.file("opt/x/script", kScript);
  tree_.file("opt/x/payload", single());
  environmentJob("Library/LaunchDaemons/a.plist", kTracking, {script});
  EXPECT_THAT(check(false), IsEmpty());
}

TEST_F(HaskeretE, EnvironmentJobsByTheirPayloads) {
  // The newlines after the Base64 text bring the file to exactly 50000 bytes, and the payload must
  // still decode with them.
  const std::string padded = single() + std::string(50000 - single().size(), '\n');
  // Each row changes one thing about a pair that would otherwise be found. The script limit is
  // exclusive: padding the 50 bytes with 449 signs gives 499 and a find, with 450 it gives 500 and
  // none. A payload passes at 50000 bytes and fails at 60000.
  const struct {
    const char* name;
    std::string script, payload;
    bool found;
  } cases[] = {
      {"single-encoded, 50000 bytes", kScript + std::string(300 - kScript.size(), '#'), padded, true},
      {"double-encoded", kScript, twice(), true},
      {"a script of 499 bytes", kScript + std::string(499 - kScript.size(), '#'), single(), true},
      {"a script of 500 bytes", kScript + std::string(500 - kScript.size(), '#'), single(), false},
      {"a payload of 60000 bytes", kScript, single() + std::string(60000 - single().size(), '\n'), false},
      {"a payload of another word size", kScript, wrapped(base64(loaderBlock(header32()))), false},
      {"no loader markers", kScript, base64(header64() + "nothing"), false},
  };
  for (const auto& c : cases) {
    // Empties the whole tree between rows, or a job or payload of the row before could produce the
    // find.
    std::filesystem::remove_all(tree_.root());
    std::filesystem::create_directories(tree_.root());
    const std::string script = tree_.file("opt/x/script", c.script);
    const std::string payload = tree_.file("opt/x/payload", c.payload);
    const std::string plist = environmentJob("Library/LaunchDaemons/a.plist", kTracking, {script});
    if (c.found) {
      // Script and payload share one file removal, while the job goes into an agent removal of its
      // own.
      EXPECT_THAT(check(), ElementsAre("files " + script + " " + payload, "agents " + plist)) << c.name;
    } else {
      EXPECT_THAT(check(), IsEmpty()) << c.name;
    }
  }
}

TEST_F(HaskeretE, AnUndecodablePayloadIsOneRecordAndTheOtherLookupStillRuns) {
  const std::string script = tree_.file("opt/x/script", kScript);
  std::string broken = base64(loaderBlock(header64()));
  // Base64 text comes in groups of four characters, so cutting off two leaves an incomplete last
  // group that can't be decoded.
  broken.resize(broken.size() - 2);
  tree_.file("opt/x/a-payload", broken);
  // The good payload is double-encoded and its name sorts after the broken one, so it is found
  // only if the failure does not end the search.
  const std::string good = tree_.file("opt/x/b-payload", twice());
  const std::string plist = environmentJob("Library/LaunchAgents/a.plist", kTracking, {script});
  // An empty Users folder keeps the message about an unlisted folder out of the records, which
  // must hold the decoding error alone.
  std::filesystem::create_directories(tree_.path("Users"));
  vorne::messagetracer::testing::CapturedRecords records;
  EXPECT_THAT(check(), ElementsAre("files " + script + " " + good, "agents " + plist));
  EXPECT_THAT(records.values(kTracerErrorDomain, kTracerErrorKey),
              ElementsAre("Me: Error decoding data of file a-payload"));
}

TEST_F(HaskeretE, WithoutAUsersFolderTheSystemJobsStillCount) {
  const std::string script = tree_.file("opt/x/script", kScript);
  const std::string payload = tree_.file("opt/x/payload", single());
  const std::string plist = environmentJob("Library/LaunchDaemons/a.plist", kTracking, {script});
  vorne::messagetracer::testing::CapturedRecords records;
  EXPECT_THAT(check(), ElementsAre("files " + script + " " + payload, "agents " + plist));
  const std::string unlisted = "The folder " + tree_.path("Users") + "/ could not be listed";
  // One check logs the same message twice, and the system job is still reported in full.
  EXPECT_THAT(records.values(kTracerErrorDomain, kTracerErrorKey), ElementsAre(unlisted, unlisted));
}

// Script and payload would count, so each job fails on its environment alone: the first has all
// four keys plus a number, the second lacks one key, the third has an array in place of a
// dictionary.
TEST_F(HaskeretE, EnvironmentsMustBeTextDictionariesWithEveryKey) {
  const std::string script = tree_.file("opt/x/script", kScript);
  tree_.file("opt/x/payload", single());
  auto withNumber = kTracking;
  withNumber["extra"] = 7;
  auto missing = kTracking;
  missing.erase("tracking_url");
  environmentJob("Library/LaunchDaemons/1.plist", withNumber, {script});
  environmentJob("Library/LaunchDaemons/2.plist", missing, {script});
  job("Library/LaunchDaemons/3.plist",
      {{"ProgramArguments", vorne::Array{script}}, {"EnvironmentVariables", vorne::Array{"brand", "guid"}}});
  EXPECT_THAT(check(), IsEmpty());
}

TEST_F(HaskeretE, TheClickGeneratorIsTheThirdArgument) {
  const std::string script = tree_.file("opt/x/script", kScript);
  tree_.file("opt/x/payload", single());
  const std::string generator = tree_.file("opt/y/generator", kClickGenerator);
  const std::string plist = environmentJob("Library/LaunchDaemons/a.plist", kSearch, {script, "-x", generator});
  // Here the generator is the second argument, so the job is passed over although its environment
  // is the same.
  environmentJob("Library/LaunchDaemons/b.plist", kSearch, {script, generator});
  // The script and its payload stay out of the removal, though a tracking job would have had both
  // deleted.
  EXPECT_THAT(check(), ElementsAre("files " + generator, "agents " + plist));
}

TEST_F(HaskeretE, ArgumentJobsAndTheirLauncher) {
  const std::string script = tree_.file("opt/x/script", kScript);
  const std::string payload = tree_.file("opt/x/payload", single());
  const std::string sudo =
      argumentJob("Library/LaunchDaemons/a.plist", {"/usr/bin/sudo", script, "-source", "-guid", "-brand"});
  // Without sudo in front only four arguments remain, and the job is not reported. The test of
  // user jobs below has one without sudo that counts, with a fifth argument at the end.
  argumentJob("Library/LaunchDaemons/b.plist", {script, "-source", "-guid", "-brand"});
  EXPECT_THAT(check(), ElementsAre("files " + script + " " + payload, "agents " + sudo));
}

TEST_F(HaskeretE, UserJobsHaveOnlyTheirOwnUsersFilesDeleted) {
  const std::string script = tree_.file("Users/x/Library/Application Support/z/script", kScript);
  const std::string payload = tree_.file("Users/x/Library/Application Support/z/payload", single());
  const std::string agent = environmentJob("Users/x/Library/LaunchAgents/a.plist", kTracking, {script});
  // This job names the same script as the agent above, so script and payload are reached twice but
  // must be listed once.
  const std::string daemon =
      argumentJob("Users/x/Library/LaunchDaemons/b.plist", {script, "-source", "-guid", "-brand", "x"});
  // Users/Shared is treated like any other home: a job there may have files under Users/Shared
  // deleted.
  const std::string shared = tree_.file("Users/Shared/z/script", kScript);
  const std::string sharedPayload = tree_.file("Users/Shared/z/payload", twice());
  const std::string sharedJob = environmentJob("Users/Shared/Library/LaunchAgents/c.plist", kTracking, {shared});
  // A home that is a link to the system's folders is no home.
  std::filesystem::create_directory_symlink(tree_.root(), tree_.path("Users/linked"));
  // Shared comes before x, and within x the LaunchAgents job before the LaunchDaemons one.
  EXPECT_THAT(check(), ElementsAre("files " + shared + " " + sharedPayload + " " + script + " " + payload,
                                   "agents " + sharedJob + " " + agent + " " + daemon));
}

TEST_F(HaskeretE, AUserJobNamingAnotherPlacesFilesDeletesNone) {
  const std::string script = tree_.file("opt/x/script", kScript);
  tree_.file("opt/x/payload", single());
  environmentJob("Users/x/Library/LaunchAgents/a.plist", kTracking, {script});
  // Through a link inside the home: the file lies elsewhere.
  std::filesystem::create_directories(tree_.path("Users/y"));
  // The path through the link begins with the home of y, so a plain comparison of text would
  // accept it. What counts is where the file really lies.
  std::filesystem::create_directory_symlink(tree_.path("opt/x"), tree_.path("Users/y/x"));
  environmentJob("Users/y/Library/LaunchAgents/a.plist", kTracking, {tree_.path("Users/y/x/script")});
  vorne::messagetracer::testing::CapturedRecords records;
  // With no file left to delete, the job itself is not reported either.
  EXPECT_THAT(check(), IsEmpty());
  const std::string because = ": it is not a file of the job's own user";
  // Script and payload are each refused with a record of their own, named by the path the job
  // used, even when it leads through the link.
  EXPECT_THAT(records.values(kTracerErrorDomain, kTracerErrorKey),
              ElementsAre("UVQ.Haskeret.E: Not deleting " + script + because,
                          "UVQ.Haskeret.E: Not deleting " + tree_.path("opt/x/payload") + because,
                          "UVQ.Haskeret.E: Not deleting " + tree_.path("Users/y/x/script") + because,
                          "UVQ.Haskeret.E: Not deleting " + tree_.path("Users/y/x/payload") + because));
}

}  // namespace
}  // namespace valdrin::engine
