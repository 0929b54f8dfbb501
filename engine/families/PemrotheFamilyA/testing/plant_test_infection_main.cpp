// pemrothefamilya-plant-test-infection root|user: lays PemrotheFamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/PemrotheFamilyA/pemrothe_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("pemrothefamilya-plant-test-infection", valdrin::engine::PemrotheFamilyA(false), argc,
                                               argv);
}
