/*
 * Edits the installed bundle's plugin folder in place: one function empties it down to a chosen
 * set of files, the other copies a built program in and marks it. Pruning first reads the bundle's
 * information list, because the main executable shares the folder and has to be spared. A plugin
 * laid in earlier is deleted by a later pruning unless its name is in the kept set.
 */
#include "tests/support/installed_bundle.h"

#include <sys/xattr.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/codesign/integrity.h"
#include "platform/facts/vorne_machine.h"
#include "platform/values/plist_io.h"

namespace valdrin::testing {
namespace {

// The bundle's main executable, named by its information list; it lives in
// the plugin folder and is passed by when plugins are searched for.
std::string mainExecutableName() {
  const auto path = kInstalledBundle / "Contents/Info.plist";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto info = vorne::readPropertyList(text);
  const auto* name = info.find("CFBundleExecutable");
  // A missing key, a value that is not a string and an empty string all throw, so pruning cannot
  // start without a name to spare.
  if (!name || !name->asString() || name->asString()->empty()) {
    throw std::runtime_error(path.string() + " names no main executable");
  }
  return *name->asString();
}

}  // namespace

void keepOnlyInstalledPlugins(const std::set<std::string>& keep) {
  vorne::requireVorneMachine("keepOnlyInstalledPlugins");
  // Read before the loop, so that a failure throws while the folder is still untouched.
  const auto executable = mainExecutableName();
  for (const auto& entry : std::filesystem::directory_iterator(kInstalledPluginFolder)) {
    const auto name = entry.path().filename().string();
    if (name == executable || keep.count(name) != 0) continue;
    // remove_all takes a link itself, never what it points to.
    std::filesystem::remove_all(entry.path());
  }
}

void layPluginIntoBundle(const std::string& name, const std::filesystem::path& program) {
  const auto path = kInstalledPluginFolder / name;
  std::filesystem::copy_file(program, path, std::filesystem::copy_options::overwrite_existing);
  using std::filesystem::perms;
  // Replaces the mode rather than adding to it, so the result is 0755 whatever mode the built
  // program had.
  std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                         perms::others_exec);
  // Flags of 0 create the attribute or replace one already there; the value is the single byte "1"
  // without a terminator.
  if (::setxattr(path.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot mark " + path.string() + " as guarded");
  }
}

}  // namespace valdrin::testing
