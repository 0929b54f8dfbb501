#include "framework/files/path/signature_links.h"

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

class EntrySignatureTests : public VDPathSignatureTests {
 public:
  bool isNotarized(VDPluginPathProtocol& entry) override { return signatureOf(entry)->isNotarized(); }
  bool isRevoked(VDPluginPathProtocol& entry) override { return signatureOf(entry)->isRevoked(); }
  bool isAdHocSigned(VDPluginPathProtocol& entry) override { return signatureOf(entry)->isAdHocSigned(); }
  bool isSigned(VDPluginPathProtocol& entry) override { return signatureOf(entry)->isSigned(); }

 private:
  static std::shared_ptr<VDCodeSignatureProtocol> signatureOf(VDPluginPathProtocol& entry) {
    return ValdrinPluginCodeSignatureAPI().getSignature(sharedEntry(entry));
  }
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
  static const auto tests = std::make_shared<EntrySignatureTests>();
  return tests;
}

std::shared_ptr<VDCodeSignatureLinks> fileAPICodeSignatureLinks() {
  static const auto links = std::make_shared<FileAPICodeSignatureLinks>();
  return links;
}

}  // namespace valdrin
