#include "framework/system/codesign/local_links.h"

#include <sys/stat.h>

namespace valdrin {
namespace {

// What each opaque handle points at. The protocol types are only declared
// here, so a handle is the address of one of these, converted; the links
// convert it back and nothing else ever reads it.
struct LocalPath {
  std::string path;
};

template <typename Protocol, typename Local>
std::shared_ptr<Protocol> handleFor(std::shared_ptr<Local> local) {
  auto* handle = reinterpret_cast<Protocol*>(local.get());
  return std::shared_ptr<Protocol>(std::move(local), handle);
}

template <typename Local, typename Protocol>
const Local& localOf(Protocol& handle) {
  return *reinterpret_cast<const Local*>(&handle);
}

class LocalLinks : public VDCodeSignatureLinks {
 public:
  bool exists(VDPluginPathProtocol& entry) override {
    struct stat st {};
    return ::lstat(localOf<LocalPath>(entry).path.c_str(), &st) == 0;
  }
  std::string pathOf(VDPluginPathProtocol& entry) override { return localOf<LocalPath>(entry).path; }
  std::string describe(VDPluginPathProtocol& entry) override { return "Path[" + localOf<LocalPath>(entry).path + "]"; }
  std::shared_ptr<VDPluginPathProtocol> entryAtPath(const std::string& path) override { return localPathEntry(path); }
  std::shared_ptr<VDPluginFileProtocol> fileAtPath(const std::string& path) override {
    return handleFor<VDPluginFileProtocol>(std::make_shared<LocalPath>(LocalPath{path}));
  }
};

}  // namespace

std::shared_ptr<VDCodeSignatureLinks> localCodeSignatureLinks() { return std::make_shared<LocalLinks>(); }

std::shared_ptr<VDPluginPathProtocol> localPathEntry(const std::string& path) {
  return handleFor<VDPluginPathProtocol>(std::make_shared<LocalPath>(LocalPath{path}));
}

std::string localFilePath(const std::shared_ptr<VDPluginFileProtocol>& file) {
  return file ? localOf<LocalPath>(*file).path : std::string();
}

}  // namespace valdrin
