// valdrin-planted-families: prints the removal engine's families planted on
// the whole-machine test's machine, one a line, so that the demo plants and
// checks the same families from the same table:
//   <class> TAB <detection name> TAB root|user|both TAB removes|reports TAB <planting program>

#include <cstdio>
#include <cstring>

#include "tests/e2e/planted_machine.h"

namespace {

const char* runsText(valdrin::testing::FamilyRuns runs) {
  switch (runs) {
    case valdrin::testing::FamilyRuns::Root: return "root";
    case valdrin::testing::FamilyRuns::User: return "user";
    case valdrin::testing::FamilyRuns::Both: return "both";
  }
  return "both";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fprintf(help ? stdout : stderr,
                 "usage: valdrin-planted-families\n"
                 "Prints the engine families of the whole-machine test, one a line:\n"
                 "class, detection name, runs (root|user|both), removes|reports, planting program.\n");
    return help ? 0 : 64;
  }
  for (const auto& family : valdrin::testing::plantedFamilies()) {
    std::printf("%s\t%s\t%s\t%s\t%s\n", family.name.c_str(), family.detectionName.c_str(), runsText(family.runs),
                family.removes ? "removes" : "reports", family.planting.c_str());
  }
  return 0;
}
