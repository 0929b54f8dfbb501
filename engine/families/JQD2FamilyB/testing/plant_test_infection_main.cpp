// jqd2familyb-plant-test-infection root|user: lays JQD2FamilyB's test infection for
// one run of the engine (engine/families/job_arguments/testing/agent_job_planting.h).
#include "engine/families/job_arguments/testing/agent_job_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantAgentJobFamily("jqd2familyb-plant-test-infection",
                                               valdrin::testing::AgentJobFamily::JQD2FamilyB, argc, argv);
}
