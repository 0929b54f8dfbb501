// jqd51familya-plant-test-infection root|user: lays JQD51FamilyA's test infection for
// one run of the engine (engine/families/job_arguments/testing/agent_job_planting.h).
#include "engine/families/job_arguments/testing/agent_job_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantAgentJobFamily("jqd51familya-plant-test-infection",
                                               valdrin::testing::AgentJobFamily::JQD51FamilyA, argc, argv);
}
