#pragma once
// What entries reach through the framework's hub (VDAPI): the path API
// whose deletion counters they keep, the process API, the code-signature
// API and the analytics events of paths. The hub installs these once when it
// is built; until then deletions count nowhere, events go nowhere (the first
// one dropped logs a fault), and the operations that need the process API
// fail with VDPluginFileError APIError. The signature tests need no hub:
// without installed ones they go to the framework's own code-signature API
// (signature_links.h).

#include <functional>
#include <memory>

#include "common/completion_status.h"

namespace valdrin {

class ValdrinPluginAPIPath;
class ValdrinPluginProcessAPIProtocol;
class VDPluginPathProtocol;

enum class VDPathEventAction { PathDelete, SignatureHit, Report };

// One path analytics event being filled (the path event of the events
// library). Deletions set PathDelete and their outcome; removal errors
// and uploadMetadata() set Report.
class VDPathEventReport {
 public:
  virtual ~VDPathEventReport() = default;
  virtual void setAction(VDPathEventAction action) = 0;
  virtual void setStatus(const ValdrinPluginCompletionStatus& status) = 0;
  virtual void send() = 0;
};

using VDPathEventReporter = std::function<std::shared_ptr<VDPathEventReport>(VDPluginPathProtocol& entry)>;

// The four signature tests of an entry: the hub's code-signature API
// getSignature(path:) and the same-named test of that signature. Errors of
// either step propagate.
class VDPathSignatureTests {
 public:
  virtual ~VDPathSignatureTests() = default;
  virtual bool isNotarized(VDPluginPathProtocol& entry) = 0;
  virtual bool isRevoked(VDPluginPathProtocol& entry) = 0;
  virtual bool isAdHocSigned(VDPluginPathProtocol& entry) = 0;
  virtual bool isSigned(VDPluginPathProtocol& entry) = 0;
};

struct VDFileAPILinks {
  std::shared_ptr<ValdrinPluginAPIPath> pathAPI;
  std::shared_ptr<ValdrinPluginProcessAPIProtocol> processAPI;
  std::shared_ptr<VDPathSignatureTests> signatures;
  VDPathEventReporter pathEvents;
};

// Replaces the process-wide links.
void installFileAPILinks(VDFileAPILinks links);
// The installed links; `signatures` is never null (the framework's own when
// none are installed).
VDFileAPILinks fileAPILinks();

// A path event for the entry from the installed reporter, or one that
// records nothing when none is installed (or it makes none); the first such
// event of the process logs a fault.
std::shared_ptr<VDPathEventReport> makePathEvent(VDPluginPathProtocol& entry);

}  // namespace valdrin
