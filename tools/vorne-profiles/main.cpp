// vorne-profiles install [--user | --managed] FILE
// vorne-profiles remove [--user] IDENTIFIER
// vorne-profiles list [--user]
// vorne-profiles -R -p IDENTIFIER
//
// Installs, lists and removes configuration profiles: device profiles (root
// only) by default, the caller's own user profiles with --user. Installed as
// the machine's profiles tool "/usr/bin/profiles", whose removal command line
// "-R -p IDENTIFIER" removes the device profile when run as root and the
// caller's user profile otherwise; it prints nothing on success and its
// complaint on standard error on failure.

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/facts/vorne_machine.h"
#include "platform/profiles/profile_store.h"
#include "dsl/text/printable_text.h"
#include "tools/common/help.h"

namespace {

namespace vp = vorne::profiles;

constexpr int kUsage = 64;

constexpr const char* kUsageText =
    "usage: vorne-profiles install [--user] FILE          install a configuration profile\n"
    "       vorne-profiles install --managed FILE         install a device profile as device management does\n"
    "       vorne-profiles remove [--user] IDENTIFIER     remove an installed profile\n"
    "       vorne-profiles list [--user]                  list the installed profiles\n"
    "       vorne-profiles -R -p IDENTIFIER               remove, as the system's own tool is called\n";

int usage() {
  std::cerr << kUsageText;
  return kUsage;
}

int complain(const std::optional<vp::ProfileError>& error) {
  std::cerr << "vorne-profiles: " << (error ? error->text : std::string("failed")) << "\n";
  return 1;
}

int install(const std::string& path, bool user, bool managed = false) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "vorne-profiles: cannot read " << path << "\n";
    return 1;
  }
  const vorne::Data bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  vorne::requireVorneMachine("vorne-profiles");
  std::optional<vp::ProfileError> error;
  return vp::installProfile(bytes, !user, error, managed) ? 0 : complain(error);
}

int remove(const std::string& identifier, bool user) {
  std::optional<vp::ProfileError> error;
  const bool removed = user ? vp::removeUserProfile(identifier, error) : vp::removeDeviceProfile(identifier, error);
  return removed ? 0 : complain(error);
}

int list(bool user) {
  std::optional<vp::ProfileError> error;
  const auto profiles = user ? vp::copyUserProfiles(error) : vp::copyDeviceProfiles(error);
  if (error) return complain(error);
  if (!profiles) return 0;
  for (const vp::Profile& profile : *profiles)
    std::cout << profile.identifier() << '\t' << valdrin::dsl::printableText(profile.displayName().value_or("")) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && valdrin::tools::isHelpArgument(argv[1])) return valdrin::tools::printHelp(kUsageText);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 3 && arguments[0] == "-R" && arguments[1] == "-p")
      return remove(arguments[2], ::geteuid() != 0);
    if (arguments.empty()) return usage();
    const std::string command = arguments[0];
    arguments.erase(arguments.begin());
    if (command == "install" && arguments.size() == 2 && arguments[0] == "--managed")
      return install(arguments[1], false, true);
    const bool user = !arguments.empty() && arguments[0] == "--user";
    if (user) arguments.erase(arguments.begin());
    if (command == "install" && arguments.size() == 1) return install(arguments[0], user);
    if (command == "remove" && arguments.size() == 1) return remove(arguments[0], user);
    if (command == "list" && arguments.empty()) return list(user);
  } catch (const std::exception& failure) {
    std::cerr << "vorne-profiles: " << failure.what() << "\n";
    return 1;
  }
  return usage();
}
