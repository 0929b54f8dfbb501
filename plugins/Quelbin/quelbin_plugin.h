#pragma once
// Quelbin: deletes the family's files at fixed places and removes its launch
// agents, known by their job files, with their executables. It looks at no
// file's content: the listed names are the family's own. A path of the lists
// that begins with "~" is in the home folder of the user the plugin runs as
// (root's in a root run).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/servio/servio_protocols.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

// One listed path, as the table holds it (not expanded).
struct QuelbinFile {
  std::string path;
};

// The three lists of the table, each made once, on first use.
const std::vector<QuelbinFile>& firstDeletionList();
const std::vector<QuelbinFile>& secondDeletionList();
const std::vector<QuelbinFile>& agentPlistList();

// The jobs, in their order, whose job file's path is exactly one of
// `plistPaths`; jobs made without a job file never match.
std::vector<std::shared_ptr<ValdrinServioDaemonAgentProtocol>> matchingAgents(
    const std::vector<std::shared_ptr<ValdrinServioDaemonAgentProtocol>>& jobs,
    const std::vector<std::string>& plistPaths);

// What one plugin object works through: the table's three lists, or a
// test's own.
struct QuelbinLists {
  std::vector<QuelbinFile> first;
  std::vector<QuelbinFile> second;
  std::vector<QuelbinFile> agents;
};

class QuelbinAPlugin : public FramePlugin {
 public:
  // The table's lists, through the process's hub.
  QuelbinAPlugin();
  // Other lists through another hub (tests).
  QuelbinAPlugin(VDAPIHelpersProtocol& hub, QuelbinLists lists);

  void removeFirstFileList();
  void removeSecondFileList();
  void removeLaunchAgents();

  // The first list, the agents, the second list; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  enum class FilePass { First, Second };
  VDAPIHelpersProtocol& hub() const;
  void removeFileList(const std::vector<QuelbinFile>& list, FilePass pass);
  void removeAgent(ValdrinServioDaemonAgentProtocol& job);

  VDAPIHelpersProtocol* hub_ = nullptr;
  std::optional<QuelbinLists> lists_;  // none: the table's
};

}  // namespace valdrin
