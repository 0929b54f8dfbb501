// yethfamilya-plant-test-infection root|user: lays YethFamilyA's test infection
// for one run of the engine (yeth_planting.h).
#include "engine/families/YethFamilyA/testing/yeth_planting.h"
#include "engine/families/YethFamilyA/yeth_family_a.h"

int main(int argc, char** argv) {
  const valdrin::engine::YethFamilyA family(false);
  return valdrin::testing::plantYethFamily("yethfamilya-plant-test-infection", {family, false}, argc, argv);
}
