// ovrendilfamilya-plant-test-infection root|user: lays OvrendilFamilyA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/OvrendilFamilyA/ovrendil_family_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("ovrendilfamilya-plant-test-infection", valdrin::engine::OvrendilFamilyA(false), argc,
                                               argv);
}
