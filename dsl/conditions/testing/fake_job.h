#pragma once
// For tests: a job of the service manager made of a property list, its
// arguments and an executable entry (or an error in its place).

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin::dsl::testing {

class FakeJob : public ValdrinServioDaemonAgentProtocol {
 public:
  vorne::Dictionary plist;
  std::vector<std::string> programArguments;
  // Null: executable() throws, as for a job that names none that exists.
  std::shared_ptr<VDPluginPathProtocol> executableEntry;

  void purge() override {}
  void removeExecutable() override {}
  void checkRemoveExecutable(std::uint64_t) override {}
  void removePlist() override {}
  std::shared_ptr<VDPluginPathProtocol> executable() override {
    if (!executableEntry) throw std::runtime_error("no executable");
    return executableEntry;
  }
  std::vector<std::string> arguments() const override { return programArguments; }
  std::optional<std::string> userName() const override { return std::nullopt; }
  std::optional<std::vector<std::shared_ptr<VDPluginPathProtocol>>> watchPaths() const override { return std::nullopt; }
  std::shared_ptr<VDPluginPathProtocol> plistPath() const override { return nullptr; }
  void unload() override {}
  std::string label() const override { return "com.example.fake"; }
  std::shared_ptr<VDProcessProtocol> asProcess() override { return nullptr; }
  void killExecutable() override {}
  void uploadMetadata() override {}
  vorne::Value operator[](const std::string& key) const override {
    const auto found = plist.find(key);
    return found == plist.end() ? vorne::Value() : found->second;
  }
};

inline std::shared_ptr<FakeJob> jobRunning(std::shared_ptr<VDPluginPathProtocol> executable,
                                           std::vector<std::string> arguments = {}, vorne::Dictionary plist = {}) {
  auto job = std::make_shared<FakeJob>();
  job->executableEntry = std::move(executable);
  job->programArguments = std::move(arguments);
  job->plist = std::move(plist);
  return job;
}

}  // namespace valdrin::dsl::testing
