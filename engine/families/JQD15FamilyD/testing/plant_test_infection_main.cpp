// jqd15familyd-plant-test-infection root|user: lays JQD15FamilyD's test infection for
// one run of the engine (engine/families/job_arguments/testing/agent_job_planting.h).
#include "engine/families/job_arguments/testing/agent_job_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantAgentJobFamily("jqd15familyd-plant-test-infection",
                                               valdrin::testing::AgentJobFamily::JQD15FamilyD, argc, argv);
}
