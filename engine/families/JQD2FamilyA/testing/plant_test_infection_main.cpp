// jqd2familya-plant-test-infection root|user: lays JQD2FamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/JQD2FamilyA/jqd2_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("jqd2familya-plant-test-infection", valdrin::engine::JQD2FamilyA(false),
                                               argc, argv);
}
