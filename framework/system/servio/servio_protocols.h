#pragma once
// The job API's protocols: one daemon or agent job of the service manager, and
// the API that lists them. The service stage of the remediation language, its
// service conditions and the job telemetry event work through these only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/files/path/path_types.h"
#include "platform/values/value.h"

namespace valdrin {

class VDPluginPathProtocol;
class VDProcessProtocol;

class ValdrinServioDaemonAgentProtocol {
 public:
  virtual ~ValdrinServioDaemonAgentProtocol() = default;

  virtual void purge() = 0;
  virtual void removeExecutable() = 0;
  virtual void checkRemoveExecutable(std::uint64_t inode) = 0;
  // Deletes the executable only while it is still `identity` (device and
  // inode), the item a caller pinned when it decided to remove it: an inode
  // number alone can name another object on another file system. Jobs that
  // hold no real file compare the number alone.
  virtual void removeExecutableIfStill(const VDFileIdentity& identity) { checkRemoveExecutable(identity.inode); }
  virtual void removePlist() = 0;
  virtual std::shared_ptr<VDPluginPathProtocol> executable() = 0;
  virtual std::vector<std::string> arguments() const = 0;
  virtual std::optional<std::string> userName() const = 0;
  virtual std::optional<std::vector<std::shared_ptr<VDPluginPathProtocol>>> watchPaths() const = 0;
  virtual std::shared_ptr<VDPluginPathProtocol> plistPath() const = 0;  // null: no plist
  virtual void unload() = 0;
  virtual std::string label() const = 0;
  virtual std::shared_ptr<VDProcessProtocol> asProcess() = 0;  // null: not running
  virtual void killExecutable() = 0;
  virtual void uploadMetadata() = 0;
  // A key of the job's property list or loaded-job dictionary; null when absent.
  virtual vorne::Value operator[](const std::string& key) const = 0;
};

class ValdrinPluginServioAPIProtocol {
 public:
  virtual ~ValdrinPluginServioAPIProtocol() = default;

  using Jobs = std::vector<std::shared_ptr<ValdrinServioDaemonAgentProtocol>>;
  virtual Jobs getLoadedAgents() = 0;
  virtual Jobs getLoadedDaemons() = 0;
  virtual Jobs getLaunchDaemons() = 0;
  virtual Jobs getLaunchAgents() = 0;
  virtual Jobs getLaunchAgents(const std::string& forUser) = 0;
};

}  // namespace valdrin
