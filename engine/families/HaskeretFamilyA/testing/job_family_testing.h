#pragma once
// For the host tests of the families that start from Servio jobs: the family
// reading its jobs from a temporary folder instead of the run's cache, a
// plain summary of what a check returned, and the adware's payload texts
// built from harmless bytes.

#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/remediation/remediation.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine::testing {

// The family with its jobs taken afresh from `folder`.
template <class Family>
class FamilyOverFolder : public Family {
 public:
  FamilyOverFolder(bool isRoot, std::string folder) : Family(isRoot), folder_(std::move(folder)) {}

  PlistStore::Plists jobsWith(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& keys) override {
    return PlistStore::plists(folder_, arguments, keys);
  }

 private:
  std::string folder_;
};

// "agents <path> <path>" or "files <path> ..." per remediation, in order.
inline std::vector<std::string> summary(const RemediationList& list) {
  std::vector<std::string> lines;
  for (const auto& remediation : list) {
    const auto* files = dynamic_cast<const FileRemoval*>(remediation.get());
    std::string line = dynamic_cast<const AgentRemoval*>(files) != nullptr ? "agents" : "files";
    for (const auto& path : files->filePathList()) line += " " + path;
    lines.push_back(line);
  }
  return lines;
}

inline void writeJob(const std::string& path, const vorne::Dictionary& content) {
  std::ofstream(path, std::ios::binary) << vorne::writeXmlPropertyList(content);
}

inline std::string base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The text broken into lines of 76 characters, as mail and many tools write it.
inline std::string wrapped(const std::string& text) {
  std::string lines;
  for (std::size_t at = 0; at < text.size(); at += 76) lines += text.substr(at, 76) + "\r\n";
  return lines;
}

// The header bytes of a 32-bit and of a 64-bit Intel executable, as the
// payload markers describe them.
inline std::string header32() { return std::string("\xCE\xFA\xED\xFE\x07\x00\x00\x00\x03", 9); }
inline std::string header64() { return std::string("\xCF\xFA\xED\xFE\x07\x00\x00\x01", 8); }

// A harmless block that begins like such an executable and carries the
// loader markers; nothing in it runs.
inline std::string loaderBlock(const std::string& header) {
  return header + std::string(24, '\0') + "valdrin test block EVP_aes_256_cbc and /usr/bin/python";
}

}  // namespace valdrin::engine::testing
