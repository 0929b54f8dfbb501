// jqd11familya-plant-test-infection root|user: lays JQD11FamilyA's test
// infection for one run of the engine
// (engine/families/testing/path_list_planting.h).
#include "engine/families/JQD11FamilyA/jqd11_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("jqd11familya-plant-test-infection",
                                               valdrin::engine::JQD11FamilyA(false), argc, argv);
}
