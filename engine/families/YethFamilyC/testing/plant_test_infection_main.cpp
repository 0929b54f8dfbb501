// yethfamilyc-plant-test-infection root|user: lays YethFamilyC's test infection
// for one run of the engine (engine/families/YethFamilyA/testing/yeth_planting.h).
#include "engine/families/YethFamilyA/testing/yeth_planting.h"
#include "engine/families/YethFamilyC/yeth_family_c.h"

int main(int argc, char** argv) {
  const valdrin::engine::YethFamilyC family(false);
  return valdrin::testing::plantYethFamily("yethfamilyc-plant-test-infection", {family, true}, argc, argv);
}
