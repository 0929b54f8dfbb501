// jqd10familya-plant-test-infection root|user: lays JQD10FamilyA's test
// infection for one run of the engine
// (engine/families/testing/path_list_planting.h).
#include "engine/families/JQD10FamilyA/jqd10_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("jqd10familya-plant-test-infection",
                                               valdrin::engine::JQD10FamilyA(false), argc, argv);
}
