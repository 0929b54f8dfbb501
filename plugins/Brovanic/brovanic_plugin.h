#pragma once
// Brovanic: looks at mounted volumes that behave like attached disk images
// (read-only, removable, ejectable), recognises the text in a few image
// files on each, and reports every text that holds an entry of its watch
// list, with uploads of the file's, the volume's and the disk image's
// metadata. It only reports: it declares no remediations.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"
#include "platform/values/file_url.h"
#include "plugins/Brovanic/brovanic_services.h"

namespace valdrin {

class BrovanicPlugin : public FramePlugin {
 public:
  // The machine's services and a new disk-arbitration session.
  BrovanicPlugin();
  // `session` may be null, as when the platform refuses one.
  BrovanicPlugin(BrovanicServices services, std::shared_ptr<vorne::DiskArbitrationSessionProtocol> session);

  std::shared_ptr<vorne::DiskArbitrationSessionProtocol> da_session() const { return daSession_; }
  void setDa_session(std::shared_ptr<vorne::DiskArbitrationSessionProtocol> session) { daSession_ = std::move(session); }

  // Recognises the text of the file and hands the handler each line's top
  // candidate followed by the joined text (every line and one space after
  // it), before it returns. A file that cannot be recognised is reported as
  // a failure ("Unable to scan: ...") and the handler is not called.
  void scanImage(const vorne::FileURL& file, const std::function<void(const std::vector<std::string>&)>& onResults);

  // scan(); its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
  // The scan of every mounted volume that looks like an attached image. A
  // detection (21) is returned as Success (0) with the same description and
  // causes; a volume whose resource values cannot be read is logged and
  // left out.
  ValdrinPluginCompletionStatus scan();

 private:
  std::shared_ptr<vorne::DiskArbitrationSessionProtocol> daSession_;
  BrovanicServices services_;
};

}  // namespace valdrin
