/*
 * Holds one verifier for the whole process, built on the first request and handed out shared, so
 * its callers draw on the same remembered verdicts.
 */
#include "engine/utilities/codesig/signature_memory.h"

#include <mutex>

namespace valdrin::engine {
namespace {

struct Holder {
  std::mutex lock;
  std::shared_ptr<PluginSignatureVerifier> memory;
};

Holder& holder() {
  static Holder held;
  return held;
}

}  // namespace

std::shared_ptr<PluginSignatureVerifier> signatureMemory() {
  auto& held = holder();
  std::lock_guard guard(held.lock);
  if (!held.memory) held.memory = std::make_shared<PluginSignatureVerifier>(vorne::CodeSigningPaths::machine());
  return held.memory;
}

void setSignatureMemoryForTesting(std::shared_ptr<PluginSignatureVerifier> memory) {
  auto& held = holder();
  std::lock_guard guard(held.lock);
  // Callers that already hold the previous verifier keep it alive; a null here makes the next
  // request build the machine's one again.
  held.memory = std::move(memory);
}

}  // namespace valdrin::engine
