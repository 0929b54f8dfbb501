#pragma once
// The test infections of the families recognised by a Servio job and what it
// starts (JQD15FamilyB to D, JQD2FamilyB, JQD3FamilyA, JQD51FamilyA,
// Nwm0zjrkFamilyA), laid with the planting kit (engine/families/testing).

namespace valdrin::testing {

enum class AgentJobFamily {
  JQD15FamilyB,
  JQD15FamilyC,
  JQD15FamilyD,
  JQD2FamilyB,
  JQD3FamilyA,
  JQD51FamilyA,
  Nwm0zjrkFamilyA
};

// The whole main of `<family>-plant-test-infection root|user`: run as root in
// a Vorne machine, it lays the family's infection for that run and prints
// its "planted", "kept" and "running" lines. 64 for a wrong call, 1 when a
// step fails.
int plantAgentJobFamily(const char* program, AgentJobFamily family, int argc, char** argv);

}  // namespace valdrin::testing
