// vorne-apps register BUNDLE | unregister BUNDLE | list [BUNDLE]
//
// Keeps the machine's application registry for tests and demos: register
// records an application and every "Contents/PlugIns/*.appex" in it (bundle
// identifier and extension point from its Info.plist), replacing what was
// recorded for it before; unregister removes those records; list prints the
// records (of one application when BUNDLE is given), one per line. Changes
// run as root only, so that the registry stays owned by root.

#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appregistry/app_registry.h"
#include "platform/facts/vorne_machine.h"
#include "tools/common/help.h"

namespace {

constexpr const char* kUsage =
    "usage: vorne-apps register BUNDLE     register an application bundle (root)\n"
    "       vorne-apps unregister BUNDLE   remove a bundle's registration (root)\n"
    "       vorne-apps list [BUNDLE]       list the registered applications\n";

int usage() {
  std::cerr << kUsage;
  return 64;
}

std::string field(const vorne::Value& record, const char* key) {
  const vorne::Value* value = record.find(key);
  return value && value->asString() ? *value->asString() : std::string("-");
}

void print(const vorne::Array& records, const std::string& onlyApplication) {
  for (const auto& record : records) {
    const std::string kind = field(record, vorne::apps::kKindKey);
    const std::string url = field(record, vorne::apps::kURLKey);
    if (!onlyApplication.empty() && url != onlyApplication &&
        field(record, vorne::apps::kApplicationKey) != onlyApplication) {
      continue;
    }
    std::cout << kind << "\t" << url;
    if (kind == vorne::apps::kAppExtensionKind) {
      std::cout << "\t" << field(record, vorne::apps::kBundleIdentifierKey) << "\t"
                << field(record, vorne::apps::kExtensionPointKey);
    }
    std::cout << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && valdrin::tools::isHelpArgument(argv[1])) return valdrin::tools::printHelp(kUsage);
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  const bool changes = command == "register" || command == "unregister";
  if ((changes && argc != 3) || (command == "list" && argc > 3) || (!changes && command != "list")) return usage();
  vorne::requireVorneMachine("vorne-apps");
  if (changes && ::geteuid() != 0) {
    std::cerr << "vorne-apps: must run as root: the registry is read only when owned by root\n";
    return 77;
  }
  try {
    if (command == "register") {
      std::vector<std::string> warnings;
      vorne::apps::registerApplication(argv[2], warnings);
      for (const auto& warning : warnings) std::cerr << "vorne-apps: extension left out: " << warning << "\n";
    } else if (command == "unregister") {
      vorne::apps::unregisterApplication(argv[2]);
    } else {
      std::string only;
      if (argc == 3) {
        const std::string bundle = argv[2];
        if (bundle.empty() || bundle.front() != '/') return usage();
        only = vorne::FileURL(bundle, true).text();
      }
      print(vorne::apps::readRecords(), only);
    }
  } catch (const vorne::apps::RegistryError& failure) {
    std::cerr << "vorne-apps: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
