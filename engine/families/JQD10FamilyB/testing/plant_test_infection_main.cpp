// jqd10familyb-plant-test-infection root|user: lays JQD10FamilyB's test
// infection for one run of the engine
// (engine/families/testing/path_list_planting.h).
#include "engine/families/JQD10FamilyB/jqd10_family_b.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("jqd10familyb-plant-test-infection",
                                               valdrin::engine::JQD10FamilyB(false), argc, argv);
}
