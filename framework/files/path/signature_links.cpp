#include "framework/files/path/signature_links.h"

#include <typeinfo>

#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/path/plugin_path.h"
#include "framework/system/codesign/code_signature_api.h"

namespace valdrin {
namespace {

// The signature keeps its entry; an entry that a shared pointer owns is
// shared, any other (one on the caller's stack) is lent for the call only,
// which is as long as the signature made here lives.
std::shared_ptr<VDPluginPathProtocol> sharedEntry(VDPluginPathProtocol& entry) {
  if (auto* path = dynamic_cast<VDPluginPath*>(&entry)) {
    if (auto owner = path->weak_from_this().lock()) return owner;
  }
  return std::shared_ptr<VDPluginPathProtocol>(std::shared_ptr<void>(), &entry);
}

// An entry without a signature answers false to each test.
class EntrySignatureTests : public VDPathSignatureTests {
 public:
  explicit EntrySignatureTests(std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> api) : api_(std::move(api)) {}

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

 public:
  const ValdrinPluginCodeSignatureAPIProtocol* api() const { return api_.get(); }
};

class FileAPICodeSignatureLinks : public VDCodeSignatureLinks {
 public:
  bool exists(VDPluginPathProtocol& entry) override { return entry.exists(); }
  std::string pathOf(VDPluginPathProtocol& entry) override { return entry.getURL().path(); }
  std::string describe(VDPluginPathProtocol& entry) override { return entry.description(); }
  std::shared_ptr<VDPluginPathProtocol> entryAtPath(const std::string& path) override {
    if (const auto api = fileAPILinks().pathAPI) return api->getEntry(path);
    return VDPluginPath::makeEntry(fileURLForPath(path));
  }
  std::shared_ptr<VDPluginFileProtocol> fileAtPath(const std::string& path) override {
    return std::make_shared<VDPluginFile>(path);
  }
};

// Runs while the program starts: this file is linked into every program that
// makes entries (path_links.cpp needs entrySignatureTests()), so a plugin's
// signature API reaches real entries without any set-up.
const bool kCodeSignatureLinksRegistered = [] {
  registerFileAPICodeSignatureLinks(fileAPICodeSignatureLinks());
  return true;
}();

}  // namespace

std::shared_ptr<VDPathSignatureTests> entrySignatureTests() {
  static const auto tests = entrySignatureTests(std::make_shared<ValdrinPluginCodeSignatureAPI>());
  return tests;
}

std::shared_ptr<VDPathSignatureTests> entrySignatureTests(std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> api) {
  return std::make_shared<EntrySignatureTests>(std::move(api));
}

std::shared_ptr<VDCodeSignatureLinks> fileAPICodeSignatureLinks() {
  static const auto links = std::make_shared<FileAPICodeSignatureLinks>();
  return links;
}

bool readsSignaturesFromDisk(const ValdrinPluginCodeSignatureAPIProtocol& api) {
  return typeid(api) == typeid(ValdrinPluginCodeSignatureAPI);
}

bool readsSignaturesFromDisk(const VDPathSignatureTests& tests) {
  const auto* own = dynamic_cast<const EntrySignatureTests*>(&tests);
  return own != nullptr && own->api() != nullptr && readsSignaturesFromDisk(*own->api());
}

}  // namespace valdrin
