#pragma once
// Pennox: one family installed, per installation, as a property list in the
// preferences folder, a named folder, an executable run by a launch daemon
// and a property list of its own that names the installation. Three plugin
// classes, one per way of finding an installation, run one after another by
// one executable; the merge of their statuses is its exit code. Each needs
// root: run as another user it reports that nothing was found.
//
//   PennoxABPlugin  variants A and A UPD, named by "name" / "name_upd" of the
//                   naming property list at searchLocation
//   PennoxCPlugin   variant C, named by "name" of the list at searchLocationC
//   PennoxDPlugin   variant D, whose key is taken from the name of a property
//                   list in plistFolder
//
// The work methods use only the hub they are given (root, files, jobs).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "plugins/Pennox/pennox_layout.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

class PennoxABPlugin : public FramePlugin {
 public:
  PennoxABPlugin() : PennoxABPlugin(pennoxABName(), PennoxLayout::fromTable()) {}
  PennoxABPlugin(std::string name, PennoxLayout layout) : FramePlugin(std::move(name), 1), layout_(std::move(layout)) {}

  const PennoxLayout& layout() const { return layout_; }

  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  PennoxLayout layout_;
};

class PennoxCPlugin : public FramePlugin {
 public:
  PennoxCPlugin() : PennoxCPlugin(pennoxCName(), PennoxLayout::fromTable()) {}
  PennoxCPlugin(std::string name, PennoxLayout layout) : FramePlugin(std::move(name), 1), layout_(std::move(layout)) {}

  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  PennoxLayout layout_;
};

// What findKeyFile found: the property list's file name and the key taken
// from it; both empty when nothing was found.
struct PennoxKeyFile {
  std::string fileName;
  std::string key;
};

class PennoxDPlugin : public FramePlugin {
 public:
  PennoxDPlugin() : PennoxDPlugin(pennoxDName(), PennoxLayout::fromTable()) {}
  PennoxDPlugin(std::string name, PennoxLayout layout) : FramePlugin(std::move(name), 1), layout_(std::move(layout)) {}

  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

  // The folder's names (one level, in listing order) that start with
  // `prefix` and end with keyMarker + ".plist", and whose path (folder + "/"
  // + name) is not excluded; the last such name in listing order wins. Its
  // key is the name with every occurrence of `prefix`, then of `suffix`,
  // removed. Asked to recurse, it logs a warning and finds nothing; a folder
  // that cannot be listed gives nothing. Never throws.
  PennoxKeyFile findKeyFile(const std::string& inDirectory, const std::string& prefix, const std::string& suffix,
                            const std::vector<std::string>& excluding, bool recursive);

 private:
  PennoxLayout layout_;
};

}  // namespace valdrin
