// testfamilya-plant-test-infection root|user: lays TestFamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/TestFamilyA/test_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  // No run creates the family: its job stays.
  return valdrin::testing::plantPathListFamily(
      "testfamilya-plant-test-infection", valdrin::engine::TestFamilyA(false), argc, argv,
      {.neverCreated = true});
}
