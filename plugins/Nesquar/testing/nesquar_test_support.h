#pragma once
// For Nesquar's host tests: a hub of the executor's doubles with the real
// file, YARA and code-signature APIs, whose metadata search answers a given
// list, and builders of bundles in a temporary tree.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "dsl/executor/testing/executor_doubles.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_path.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/files/yara/yara_api.h"
#include "framework/system/codesign/code_signature_api.h"
#include "platform/values/plist_io.h"

namespace valdrin::nesquar::testing {

// The real file API, but the metadata search gives `found` (and counts).
class ScriptedSearchFiles : public ValdrinPluginAPIPath {
 public:
  std::vector<std::string> found;
  int searches = 0;

  std::vector<std::shared_ptr<VDPluginPathProtocol>> search(const vorne::Predicate&, const vorne::Array&) override {
    ++searches;
    std::vector<std::shared_ptr<VDPluginPathProtocol>> entries;
    for (const auto& path : found) entries.push_back(getEntry(path));
    return entries;
  }
};

class NesquarHub : public dsl::testing::DoublesHub {
 public:
  explicit NesquarHub(dsl::testing::Journal journal = dsl::testing::newJournal())
      : DoublesHub(std::move(journal)), files(std::make_shared<ScriptedSearchFiles>()),
        rules(std::make_shared<ValdrinPluginAPIYara>()) {
    signatures = std::make_shared<ValdrinPluginCodeSignatureAPI>();
  }

  std::shared_ptr<ScriptedSearchFiles> files;
  std::shared_ptr<ValdrinPluginAPIYaraProtocol> rules;

  std::shared_ptr<ValdrinPluginAPIPath> file() const override { return files; }
  std::shared_ptr<ValdrinPluginAPIYaraProtocol> yara() const override { return rules; }
};

// The whole file, as bytes in a string.
inline std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string plistText(const vorne::Dictionary& values) { return vorne::writeXmlPropertyList(vorne::Value(values)); }

// A bundle folder: Contents/Info.plist with the identifier and executable
// name, the executable at Contents/Vorne/<name> with `executable` as its
// content (a copy of /bin/true when empty), and the resources given as
// (path below Contents/Resources, content).
inline std::string makeBundle(const ::valdrin::testing::TemporaryTree& tree, const std::string& relative,
                              const std::string& identifier, const std::string& executableName,
                              const std::string& executable = "",
                              const std::vector<std::pair<std::string, std::string>>& resources = {}) {
  tree.file(relative + "/Contents/Info.plist",
            plistText({{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", executableName}}));
  const auto program = tree.path(relative + "/Contents/Vorne/" + executableName);
  std::filesystem::create_directories(std::filesystem::path(program).parent_path());
  if (executable.empty()) {
    std::filesystem::copy_file("/bin/true", program, std::filesystem::copy_options::overwrite_existing);
  } else {
    tree.file(relative + "/Contents/Vorne/" + executableName, executable);
  }
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  for (const auto& [path, content] : resources) tree.file(relative + "/Contents/Resources/" + path, content);
  return tree.path(relative);
}

inline std::shared_ptr<VDPluginBundleProtocol> bundleAt(const std::string& path) {
  return VDPluginPath::makeEntry(fileURLForPath(path))->asBundle();
}

inline std::shared_ptr<VDPluginDirectoryProtocol> folderAt(const std::string& path) {
  return VDPluginPath::makeEntry(fileURLForPath(path))->asDirectory();
}

}  // namespace valdrin::nesquar::testing
