// sulvantefamilya-plant-test-infection root|user: lays SulvanteFamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/SulvanteFamilyA/sulvante_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  // The sync folders, removed whole.
  return valdrin::testing::plantPathListFamily(
      "sulvantefamilya-plant-test-infection", valdrin::engine::SulvanteFamilyA(false), argc, argv,
      {.folders = {"/Library/Application Support/com.orvel.Vessra.sync.daemon",
                   "~/Library/Application Support/com.orvel.Vessra.sync.daemon"}});
}
