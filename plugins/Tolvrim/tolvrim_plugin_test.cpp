// Tolvrim's work over the job doubles, with the expressions of its table.
#include "plugins/Tolvrim/tolvrim_plugin.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "plugins/frame/testing/job_plugin_doubles.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::PlistJob;
using Code = ValdrinPluginCompletionStatus::Code;

// Encodes the plain texts at run time, which keeps the test cases readable and lets them cut or
// damage the encoded form.
std::string base64(const std::string& text) { return vorne::json::base64(vorne::Data(text.begin(), text.end())); }

// A command line of the shape Tolvrim's third element has.
std::string command(const std::vector<std::string>& chunks) {
  // These leading words are what the third position pattern accepts; the case that starts with
  // "run " instead is ignored altogether.
  std::string line = "valdrintest-tolvrim run";
  for (const auto& chunk : chunks) line += " " + chunk;
  return line;
}

// Runs scan() against a hub double whose jobs write their calls into a shared journal. A test can
// therefore tell removal, reporting and no action apart by the journal's lines.
class TolvrimTest : public ::testing::Test {
 protected:
  // A null value leaves the key out of the plist entirely, which is how the case without
  // ProgramArguments is made.
  std::shared_ptr<PlistJob> agent(vorne::Value arguments) {
    vorne::Dictionary plist = {{"Label", "com.valdrintest.tolvrim"}};
    if (!arguments.isNull()) plist["ProgramArguments"] = arguments;
    return std::make_shared<PlistJob>(journal, plist);
  }

  // Must stay declared above the hub, which is built from it; members are initialised in
  // declaration order.
  dsl::testing::Journal journal = dsl::testing::newJournal();
  testing::JobPluginHub hub{journal};
  const TolvrimDetection& detection = tolvrimDetection();
  const std::string user = "avery";

  // scan() returns at once for root, so every test starts as a user and the root test switches
  // this on itself.
  void SetUp() override { hub.root = false; }
};

TEST_F(TolvrimTest, AgentsArePickedByTheirPositionsAndTheirDecodedChunks) {
  const auto stage = base64("fetch VALDRIN-TEST-TOLVRIM-STAGE-1 now");
  const auto beacon = base64("host valdrintest-tolvrim-beacon.example");
  const auto harmless = base64("nothing to see in this chunk");
  // The journal is compared in order, so this also pins unloading before the plist's deletion.
  const std::vector<std::string> removed = {"unload com.valdrintest.tolvrim", "removePlist com.valdrintest.tolvrim"};
  const std::vector<std::string> reported = {"uploadMetadata com.valdrintest.tolvrim"};
  const auto args = [](std::string first, std::string second, std::string third) {
    return vorne::Value(vorne::Array{std::move(first), std::move(second), std::move(third)});
  };
  // The expected journal separates three outcomes: two lines for removal, one for a report, none
  // for an agent that fails the gate. The broken chunks are cut at 20 characters, a multiple of
  // four, so the first part is valid Base64 by itself and decodes to "fetch VALDRIN-T". Neither
  // part holds the whole marker, so even if the halves are decoded separately the agent is only
  // reported.
  const struct {
    const char* name;
    vorne::Value arguments;
    std::vector<std::string> journal;
  } cases[] = {
      {"exactly three elements, a matching chunk", args("/bin/sh", "-c", command({stage})), removed},
      {"more elements", vorne::Array{"/bin/zsh", "-c", command({beacon}), "extra"}, removed},
      {"two elements", vorne::Array{"/bin/sh", "-c"}, {}},
      {"a number among them", vorne::Array{"/bin/sh", "-c", command({stage}), 7}, {}},
      {"no ProgramArguments", vorne::Value(), {}},
      {"a list that is no list", "/bin/sh -c " + command({stage}), {}},
      {"another first element", args("/bin/csh", "-c", command({stage})), {}},
      {"another second element", args("/bin/sh", "-e", command({stage})), {}},
      {"another third element", args("/bin/sh", "-c", "run " + stage), {}},
      {"no chunk", args("/bin/sh", "-c", command({})), reported},
      {"only chunks no expression finds", args("/bin/sh", "-c", command({harmless})), reported},
      {"a chunk broken by a line break", args("/bin/sh", "-c", command({stage.substr(0, 20) + "\n" + stage.substr(20)})),
       reported},
      {"a chunk with a character outside the alphabet", args("/bin/sh", "-c", command({stage.substr(0, 20) + "*" + stage.substr(20)})),
       reported},
      {"a chunk of invalid UTF-8", args("/bin/sh", "-c", command({base64("VALDRIN-TEST-TOLVRIM-LOADER \xff\xfe\xfd")})),
       reported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal is shared by all cases, so lines from the previous one must go before the next
    // scan.
    journal->clear();
    hub.servioAPI->userAgents[user] = {agent(c.arguments)};
    // A new plugin per case, since statuses collect in the plugin and an earlier removal would
    // colour later results.
    TolvrimPlugin plugin;
    const auto status = plugin.scan(hub, detection, user);
    EXPECT_THAT(*journal, ElementsAreArray(c.journal));
    // Only the removal journal has two lines. A reported agent still ends as NoThreatDetected,
    // because the event adds no status.
    EXPECT_EQ(status.statusCode(), c.journal.size() == 2 ? Code::ThreatRemediated : Code::NoThreatDetected);
  }
}

TEST_F(TolvrimTest, TheReasonListsTheMatchingDecodedTextsInChunkOrderEscaped) {
  // Holds a quote, a backslash and a line break, so that each needs escaping in the reason.
  const std::string quoted = "VALDRIN-TEST-TOLVRIM-CONFIG say \"hi\" \\ then\nstop";
  const std::string line = command({base64("VALDRIN-TEST-TOLVRIM-PERSIST"), base64("a harmless chunk of text"),
                                    base64(quoted)});
  // The harmless middle chunk drops out and the others keep their order. The texts are still
  // unescaped here; escaping happens only in reasonList().
  EXPECT_THAT(keptDecodedTexts(line, detection), ElementsAre("VALDRIN-TEST-TOLVRIM-PERSIST", quoted));

  hub.servioAPI->userAgents[user] = {agent(vorne::Array{"/bin/bash", "-c", line})};
  TolvrimPlugin plugin;
  const auto status = plugin.scan(hub, detection, user);
  // The first of the removal's two actions, hence "[1/2]". The doubled backslashes are the C++
  // literal's own layer on top of the escaping under test.
  EXPECT_EQ(status.causedBy().front().description(),
            "Success - Service label: com.valdrintest.tolvrim reason: [Optional(\"VALDRIN-TEST-TOLVRIM-PERSIST\"), "
            "Optional(\"VALDRIN-TEST-TOLVRIM-CONFIG say \\\"hi\\\" \\\\ then\\nstop\")] [1/2]");
  EXPECT_EQ(alternationOf({"a", "b|c"}), "(a)|(b|c)");
}

TEST_F(TolvrimTest, RootInspectsNothingAndAFailedListingIsOneFailure) {
  // This agent would be removed in a user's scan, so an untouched journal below means something.
  hub.servioAPI->userAgents[user] = {agent(vorne::Array{"/bin/sh", "-c", command({base64("VALDRIN-TEST-TOLVRIM-STAGE-2")})})};
  hub.root = true;
  EXPECT_EQ(TolvrimPlugin().scan(hub, detection, user).statusCode(), Code::NoThreatDetected);
  // Shows that root stops before the listing is even requested, not merely that nothing was found.
  EXPECT_THAT(hub.servioAPI->usersAsked, IsEmpty());

  hub.root = false;
  hub.servioAPI->failing = {"user"};
  // Named, unlike the temporary above, because its collected statuses are read after the scan.
  TolvrimPlugin plugin;
  const auto status = plugin.scan(hub, detection, user);
  EXPECT_EQ(status.statusCode(), Code::FailedToRemediate);
  // Exactly one status: the failed listing ends the scan without a second, general failure.
  ASSERT_EQ(plugin.statusReports().statuses.size(), 1u);
  EXPECT_EQ(plugin.statusReports().statuses.front().description(), "Error: cannot list user");
  EXPECT_THAT(*journal, IsEmpty());
}

}  // namespace
}  // namespace valdrin
