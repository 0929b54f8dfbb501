#pragma once
// For the host tests of the plugins that work on the framework directly: a
// hub of the executor's doubles with the real file and YARA APIs, a file API
// whose chosen entries refuse deletion and whose metadata search answers
// what the test lays out, a list of registered applications, and real jobs
// made from job files in a temporary folder, unloaded by a scripted service
// manager.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsl/executor/testing/executor_doubles.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_directory.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/yara/yara_api.h"
#include "framework/runtime/collator/status_collator.h"
#include "framework/system/servio/servio_job.h"
#include "framework/system/servio/testing/servio_doubles.h"
#include "platform/values/plist_io.h"

namespace valdrin::testing {

// Each reported status as "<code> <description>", in order.
inline std::vector<std::string> statusTexts(const VDPluginStatusCollator& collator) {
  std::vector<std::string> texts;
  for (const auto& status : collator.statuses) {
    texts.push_back(std::to_string(static_cast<int>(status.statusCode())) + " " + status.description());
  }
  return texts;
}

class RefusedDeletion : public std::runtime_error {
 public:
  RefusedDeletion() : std::runtime_error("deletion refused") {}
};

template <typename Entry>
class Undeletable : public Entry {
 public:
  using Entry::Entry;
  void deleteItem() override { throw RefusedDeletion(); }
  // The folder is this very entry, so it refuses too.
  std::shared_ptr<VDPluginDirectoryProtocol> asDirectory() override {
    Entry::asDirectory();
    return std::dynamic_pointer_cast<VDPluginDirectoryProtocol>(this->shared_from_this());
  }
};

// The real file API, except that the paths in `undeletable` give entries
// whose delete() throws, and search() answers `found` and records what it
// was asked.
class TestFileAPI : public ValdrinPluginAPIPath {
 public:
  std::set<std::string> undeletable;
  std::vector<std::string> found;
  std::vector<std::string> searchedFormats;
  std::vector<vorne::Array> searchedScopes;

  std::shared_ptr<VDPluginPathProtocol> getEntry(const std::string& path) override {
    return getEntry(fileURLForPath(path));
  }
  std::shared_ptr<VDPluginPathProtocol> getEntry(const vorne::FileURL& url) override {
    auto entry = ValdrinPluginAPIPath::getEntry(url);
    if (!undeletable.contains(url.path())) return entry;
    if (entry->getType() == VDPluginPathType::directory) return std::make_shared<Undeletable<VDPluginDirectory>>(url);
    return std::make_shared<Undeletable<VDPluginFile>>(url);
  }
  std::vector<std::shared_ptr<VDPluginPathProtocol>> search(const vorne::Predicate& predicate,
                                                            const vorne::Array& scopes) override {
    searchedFormats.push_back(predicate.format());
    searchedScopes.push_back(scopes);
    std::vector<std::shared_ptr<VDPluginPathProtocol>> entries;
    for (const auto& path : found) entries.push_back(getEntry(path));
    return entries;
  }
};

class ListedApplications : public dsl::testing::RegisteredExtensions {
 public:
  std::vector<std::string> bundles;
  bool unreadable = false;
  std::shared_ptr<TestFileAPI> files;

  std::vector<std::shared_ptr<VDPluginBundleProtocol>> getApplications() override {
    if (unreadable) throw std::runtime_error("registry unreadable");
    std::vector<std::shared_ptr<VDPluginBundleProtocol>> applications;
    for (const auto& path : bundles) applications.push_back(files->getEntry(path)->asBundle());
    return applications;
  }
};

// Unloads each label as `outcomes` says (Removed when it says nothing).
class LabelledJobManager : public ScriptedJobManager {
 public:
  std::map<std::string, vorne::servio::RemoveOutcome> outcomes;

  vorne::servio::RemoveOutcome removeJob(Domain domain, const std::string& label) override {
    removals.push_back({domain, label});
    const auto found = outcomes.find(label);
    return found == outcomes.end() ? vorne::servio::RemoveOutcome{} : found->second;
  }
  vorne::servio::RemoveOutcome removeUserJob(uid_t, const std::string& label) override {
    return removeJob(Domain::User, label);
  }
};

class PluginTestHub : public dsl::testing::DoublesHub {
 public:
  PluginTestHub() : DoublesHub(dsl::testing::newJournal()) {
    applications->files = files;
  }

  std::shared_ptr<TestFileAPI> files = std::make_shared<TestFileAPI>();
  std::shared_ptr<ValdrinPluginAPIYara> yaraAPI = std::make_shared<ValdrinPluginAPIYara>();
  std::shared_ptr<ListedApplications> applications = std::make_shared<ListedApplications>();
  std::shared_ptr<LabelledJobManager> manager = std::make_shared<LabelledJobManager>();

  std::shared_ptr<ValdrinPluginAPIPath> file() const override { return files; }
  std::shared_ptr<ValdrinPluginAPIYaraProtocol> yara() const override { return yaraAPI; }
  std::shared_ptr<VDOstrevaneProtocol> ostrevane() const override { return applications; }

  // A daemon job read from the job file at `plistPath`, written first from
  // `plist`; the file entry comes from this hub's file API, so a path made
  // undeletable before stays so.
  std::shared_ptr<ValdrinServioDaemonAgent> daemonJob(const std::string& plistPath, const vorne::Dictionary& plist) {
    writePlist(plistPath, plist);
    return std::make_shared<ValdrinServioDaemonAgent>(links(), files->getEntry(plistPath)->asFile());
  }
  // The same as an agent of a user's own folder.
  std::shared_ptr<ValdrinServioAgent> agentJob(const std::string& plistPath, const vorne::Dictionary& plist) {
    writePlist(plistPath, plist);
    return std::make_shared<ValdrinServioAgent>(links(), files->getEntry(plistPath)->asFile(),
                                                VDServioAgentDomain::own());
  }

  VDServioLinks links() { return {files, std::make_shared<FakeProcessAPI>(), manager}; }

 private:
  static void writePlist(const std::string& path, const vorne::Dictionary& plist) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << vorne::writeXmlPropertyList(vorne::Value(plist));
  }
};

}  // namespace valdrin::testing
