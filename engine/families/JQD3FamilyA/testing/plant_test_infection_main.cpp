// jqd3familya-plant-test-infection root|user: lays JQD3FamilyA's test infection for
// one run of the engine (engine/families/job_arguments/testing/agent_job_planting.h).
#include "engine/families/job_arguments/testing/agent_job_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantAgentJobFamily("jqd3familya-plant-test-infection",
                                               valdrin::testing::AgentJobFamily::JQD3FamilyA, argc, argv);
}
