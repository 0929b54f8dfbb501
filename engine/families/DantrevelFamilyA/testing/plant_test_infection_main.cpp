// dantrevelfamilya-plant-test-infection root|user: lays DantrevelFamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/DantrevelFamilyA/dantrevel_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("dantrevelfamilya-plant-test-infection", valdrin::engine::DantrevelFamilyA(false), argc,
                                               argv);
}
