// jqd15familyc-plant-test-infection root|user: lays JQD15FamilyC's test infection for
// one run of the engine (engine/families/job_arguments/testing/agent_job_planting.h).
#include "engine/families/job_arguments/testing/agent_job_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantAgentJobFamily("jqd15familyc-plant-test-infection",
                                               valdrin::testing::AgentJobFamily::JQD15FamilyC, argc, argv);
}
