// ruvastoc-plant-test-infection root|user: lays RuvastoC's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/RuvastoC/ruvasto_c.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  // Its updater folders in "/Applications" belong to the user's run, but only
  // root may change "/Applications" in the machine: they are left to the host
  // tests. A job of its name in "~/Library/LaunchAgents" is not its own.
  return valdrin::testing::plantPathListFamily(
      "ruvastoc-plant-test-infection", valdrin::engine::RuvastoC(false), argc, argv,
      {.notLaid = {"/Applications/MyUpdater", "/Applications/Software-Updater"},
       .agentLookAlikes = {"~/Library/LaunchAgents/com.Software-Updater.agent.plist"}});
}
