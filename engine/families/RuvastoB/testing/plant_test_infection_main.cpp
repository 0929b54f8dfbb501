// ruvastob-plant-test-infection root|user: lays RuvastoB's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/RuvastoB/ruvasto_b.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  // The support folders hold the malware's files; the run removes them whole.
  return valdrin::testing::plantPathListFamily(
      "ruvastob-plant-test-infection", valdrin::engine::RuvastoB(false), argc, argv,
      {.folders = {"~/Library/Application Support/mentmac", "/Library/Application Support/mentmac"}});
}
