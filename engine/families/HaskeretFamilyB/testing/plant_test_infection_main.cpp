// haskeretfamilyb-plant-test-infection root|user: lays HaskeretFamilyB's test infection for one
// run of the engine (engine/families/HaskeretFamilyA/testing/haskeret_planting.h).
#include "engine/families/HaskeretFamilyA/testing/haskeret_planting.h"

int main(int argc, char** argv) { return valdrin::testing::plantHaskeretFamilyB(argc, argv); }
