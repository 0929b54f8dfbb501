// jqd1familyb-plant-test-infection root|user: lays JQD1FamilyB's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/JQD1FamilyB/jqd1_family_b.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  // The family keeps its databases in a folder, which the run removes whole.
  return valdrin::testing::plantPathListFamily("jqd1familyb-plant-test-infection", valdrin::engine::JQD1FamilyB(false),
                                               argc, argv, {.folders = {"~/Library/Lorwyn/.Databases"}});
}
