// tarvctl --master-enable | --master-disable | --status
//
// The machine's system-policy tool, installed as "/usr/sbin/tarvctl". The
// Vorne machine has no app-assessment policy to switch, so the tool only
// records each call, its arguments joined by one blank, as one entry of the
// unified log (subsystem "com.orvel.tarvctl", category "calls"), and answers
// exit 0; usage errors exit 64.

#include <string>
#include <string_view>
#include <vector>

#include "platform/facts/vorne_machine.h"
#include "platform/log/log.h"
#include "tools/common/help.h"

namespace {

constexpr const char* kUsageText =
    "usage: tarvctl --master-enable     switch the app-assessment policy on\n"
    "       tarvctl --master-disable    switch it off\n"
    "       tarvctl --status            print whether it is on\n"
    "\n"
    "The Vorne machine's stand-in records each call in the unified log\n"
    "(subsystem com.orvel.tarvctl) and answers 0.\n";

bool isCommand(std::string_view argument) {
  return argument == "--master-enable" || argument == "--master-disable" || argument == "--status";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && valdrin::tools::isHelpArgument(argv[1])) return valdrin::tools::printHelp(kUsageText);
  if (argc != 2 || !isCommand(argv[1])) {
    std::cerr << kUsageText;
    return valdrin::tools::kExitUsage;
  }
  vorne::requireVorneMachine("tarvctl");
  static const vorne::log::Log calls("com.orvel.tarvctl", "calls");
  calls.write(vorne::log::Type::Default, std::string("tarvctl ") + argv[1]);
  if (std::string_view(argv[1]) == "--status") std::cout << "assessments enabled\n";
  return 0;
}
