/*
 * Holds the process-wide choice of links and code-signing paths behind one mutex. Lookups prefer
 * installed links to registered ones, and test paths to the machine's. Results are returned by
 * value, so a caller keeps its links alive even if another thread replaces them meanwhile.
 */
#include "framework/system/codesign/links.h"

#include <mutex>
#include <optional>

#include "framework/system/codesign/code_signature_error.h"

namespace valdrin {
namespace {

std::mutex& linksLock() {
  static std::mutex lock;
  return lock;
}

// A local static is built on first use, so links can be stored during start-up whatever order the
// program's globals are initialised in.
std::shared_ptr<VDCodeSignatureLinks>& installedLinks() {
  static std::shared_ptr<VDCodeSignatureLinks> links;
  return links;
}

std::shared_ptr<VDCodeSignatureLinks>& fileAPILinks() {
  static std::shared_ptr<VDCodeSignatureLinks> links;
  return links;
}

std::optional<vorne::CodeSigningPaths>& testPaths() {
  static std::optional<vorne::CodeSigningPaths> paths;
  return paths;
}

}  // namespace

void installCodeSignatureLinks(std::shared_ptr<VDCodeSignatureLinks> links) {
  std::lock_guard guard(linksLock());
  installedLinks() = std::move(links);
}

void registerFileAPICodeSignatureLinks(std::shared_ptr<VDCodeSignatureLinks> links) {
  std::lock_guard guard(linksLock());
  fileAPILinks() = std::move(links);
}

std::shared_ptr<VDCodeSignatureLinks> codeSignatureLinks() {
  std::lock_guard guard(linksLock());
  if (installedLinks()) return installedLinks();
  if (fileAPILinks()) return fileAPILinks();
  throw VDCodeSignatureError(VDCodeSignatureError::InternalError);
}

vorne::CodeSigningPaths codeSigningPaths() {
  std::lock_guard guard(linksLock());
  return testPaths() ? *testPaths() : vorne::CodeSigningPaths::machine();
}

void setCodeSigningPathsForTesting(const vorne::CodeSigningPaths& paths) {
  std::lock_guard guard(linksLock());
  testPaths() = paths;
}

}  // namespace valdrin
