// delvanthfamilya-plant-test-infection root|user: lays DelvanthFamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/DelvanthFamilyA/delvanth_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  // Two of its entries are folders.
  return valdrin::testing::plantPathListFamily(
      "delvanthfamilya-plant-test-infection", valdrin::engine::DelvanthFamilyA(false), argc, argv,
      {.folders = {"/usr/local/ipcc", "/usr/local/machook"}});
}
