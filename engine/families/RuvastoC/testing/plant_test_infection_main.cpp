// ruvastoc-plant-test-infection root|user: lays RuvastoC's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/RuvastoC/ruvasto_c.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  return valdrin::testing::plantPathListFamily("ruvastoc-plant-test-infection", valdrin::engine::RuvastoC(false), argc,
                                               argv);
}
