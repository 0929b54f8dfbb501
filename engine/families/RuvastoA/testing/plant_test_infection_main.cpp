// ruvastoa-plant-test-infection root|user: lays RuvastoA's test infection
// for one run of the engine (engine/families/testing/path_list_planting.h).
#include "engine/families/RuvastoA/ruvasto_a.h"
#include "engine/families/testing/path_list_planting.h"

int main(int argc, char** argv) {
  // The support folders hold the malware's files; the run removes them whole.
  return valdrin::testing::plantPathListFamily(
      "ruvastoa-plant-test-infection", valdrin::engine::RuvastoA(false), argc, argv,
      {.folders = {"~/Library/Application Support/mediahm", "/Library/Application Support/mediahm"}});
}
