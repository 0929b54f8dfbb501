// ruvastob-plant-test-infection root|user: lays RuvastoB's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/RuvastoB/ruvasto_b.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("ruvastob-plant-test-infection", valdrin::engine::RuvastoB(false), argc,
                                               argv);
}
