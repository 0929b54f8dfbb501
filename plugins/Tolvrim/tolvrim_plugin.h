#pragma once
// Tolvrim: running as a user (never as root), looks at that user's launch
// agents. An agent whose first three "ProgramArguments" elements match three
// expressions, and whose third carries Base64 chunks of which at least one
// decodes to a text that one of six further expressions finds, is removed:
// the job unloaded and its plist deleted (its program is the system's shell
// and is left alone). An agent that passes the three position tests without
// such a chunk is only reported as an analytics event.

#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

// What Tolvrim looks for, from its table.
struct TolvrimDetection {
  std::string firstArgumentPattern;
  std::string secondArgumentPattern;
  std::string thirdArgumentPattern;
  std::string encodedChunkPattern;  // its matches in the third element are the chunks
  std::string decodedPattern;       // the six expressions as one alternation
};

// The plugin's name, from its table.
const std::string& tolvrimPluginName();
// The table's texts, made once on first use.
const TolvrimDetection& tolvrimDetection();

// "(" + the expressions joined with ")|(" + ")".
std::string alternationOf(const std::vector<std::string>& patterns);

// The decoded chunks of the third element that `decodedPattern` finds, in
// chunk order; a chunk that is not strict Base64 of UTF-8 text is left out.
std::vector<std::string> keptDecodedTexts(const std::string& thirdArgument, const TolvrimDetection& detection);

// The finding's reason: the texts as a list of optional strings,
// [Optional("a"), Optional("b")], each text escaped as the platform's debug
// form writes it.
std::string reasonList(const std::vector<std::string>& texts);

class TolvrimPlugin : public FramePlugin {
 public:
  TolvrimPlugin() : FramePlugin(tolvrimPluginName(), 5) {}

  // scan() through the process's hub with the table's texts, over the
  // agents of the user it runs as; the arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

  // The work over `user`'s agents. Root: 20 at once. A listing that fails:
  // one failed status "Error: <error>".
  ValdrinPluginCompletionStatus scan(VDAPIHelpersProtocol& hub, const TolvrimDetection& detection,
                                     const std::string& user);
};

}  // namespace valdrin
