// jqd15familya-plant-test-infection root|user: lays JQD15FamilyA's test
// infection for one run of the engine
// (engine/families/testing/path_list_planting.h).
#include "engine/families/JQD15FamilyA/jqd15_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("jqd15familya-plant-test-infection",
                                               valdrin::engine::JQD15FamilyA(false), argc, argv);
}
