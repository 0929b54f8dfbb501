// jqd1familya-plant-test-infection root|user: lays JQD1FamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/JQD1FamilyA/jqd1_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("jqd1familya-plant-test-infection", valdrin::engine::JQD1FamilyA(false),
                                               argc, argv);
}
