// dantrevelfamilya-plant-test-infection root|user: lays DantrevelFamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/DantrevelFamilyA/dantrevel_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  // The hidden preferences folder, listed with a trailing "/".
  return valdrin::testing::plantPathListFamily(
      "dantrevelfamilya-plant-test-infection", valdrin::engine::DantrevelFamilyA(false), argc, argv,
      {.folders = {"~/Library/Preferences/8pHbqThW/"}});
}
