// nwm0zjrkfamilya-plant-test-infection root|user: lays Nwm0zjrkFamilyA's test infection for
// one run of the engine (engine/families/job_arguments/testing/agent_job_planting.h).
#include "engine/families/job_arguments/testing/agent_job_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantAgentJobFamily("nwm0zjrkfamilya-plant-test-infection",
                                               valdrin::testing::AgentJobFamily::Nwm0zjrkFamilyA, argc, argv);
}
