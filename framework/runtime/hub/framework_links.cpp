// The links the lower layers leave open, installed from the hub's members.
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/plugin_path.h"
#include "framework/files/path/process_entries.h"
#include "framework/files/path/signature_links.h"
#include "framework/runtime/hub/api_helpers.h"
#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/codesign/links.h"

namespace valdrin {
namespace {

// The signature keeps its entry: an entry a shared pointer owns is shared,
// any other (one on the caller's stack) is lent for the call only.
std::shared_ptr<VDPluginPathProtocol> sharedEntry(VDPluginPathProtocol& entry) {
  if (auto* path = dynamic_cast<VDPluginPath*>(&entry)) {
    if (auto owner = path->weak_from_this().lock()) return owner;
  }
  return std::shared_ptr<VDPluginPathProtocol>(std::shared_ptr<void>(), &entry);
}

// An entry's four signature tests through the hub's code-signature API.
class HubSignatureTests : public VDPathSignatureTests {
 public:
  explicit HubSignatureTests(std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> api) : api_(std::move(api)) {}

  // An entry without a signature answers false to each.
  bool isNotarized(VDPluginPathProtocol& entry) override {
    const auto signature = signatureOf(entry);
    return signature && signature->isNotarized();
  }
  bool isRevoked(VDPluginPathProtocol& entry) override {
    const auto signature = signatureOf(entry);
    return signature && signature->isRevoked();
  }
  bool isAdHocSigned(VDPluginPathProtocol& entry) override {
    const auto signature = signatureOf(entry);
    return signature && signature->isAdHocSigned();
  }
  bool isSigned(VDPluginPathProtocol& entry) override {
    const auto signature = signatureOf(entry);
    return signature && signature->isSigned();
  }

 private:
  std::shared_ptr<VDCodeSignatureProtocol> signatureOf(VDPluginPathProtocol& entry) {
    return api_->getSignature(sharedEntry(entry));
  }

  std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> api_;
};

}  // namespace

void installFrameworkLinks(VDAPIHelpersProtocol& hub) {
  VDFileAPILinks links;
  links.pathAPI = hub.file();
  links.processAPI = hub.process();
  links.signatures = std::make_shared<HubSignatureTests>(hub.codeSignature());
  // links.pathEvents and the process API's kill reporter come from the
  // analytics events, which install them here once they exist.
  installFileAPILinks(std::move(links));
  installCodeSignatureLinks(fileAPICodeSignatureLinks());
  installFileAPIIntoProcessAPI();
}

}  // namespace valdrin
