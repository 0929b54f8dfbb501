/*
 * Answers each process condition by fetching one fact about the process (name, signature,
 * executable or loaded images) and comparing it with the condition's constraint. The signature
 * conditions share signatureOf, and the two executable conditions share executableOf. A lookup
 * that throws ends as false, except in ProcessHasBackingFile, where it counts as having no file.
 */
#include "dsl/conditions/process_conditions.h"

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/memory/process_memory_api.h"
#include "framework/system/process/process.h"

namespace valdrin::dsl {
namespace {

// Exceptions pass through to the callers, which call this inside their own try blocks;
// executableOf below turns them into null instead.
std::shared_ptr<VDCodeSignatureProtocol> signatureOf(const std::shared_ptr<VDProcessProtocol>& process) {
  if (!process) return nullptr;
  const auto api = VDAPI().codeSignature();
  return api ? api->getSignature(process) : nullptr;
}

std::shared_ptr<VDPluginFileProtocol> executableOf(const std::shared_ptr<VDProcessProtocol>& process) {
  if (!process) return nullptr;
  try {
    return process->getExecutable();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

bool ProcessName::assess(const std::shared_ptr<VDProcessProtocol>& process) const {
  if (!process) return false;
  try {
    return constraint.matches(vorne::Value(process->getName()));
  } catch (const std::exception&) {
    return false;
  }
}

bool ProcessCDHash::assess(const std::shared_ptr<VDProcessProtocol>& process) const {
  try {
    const auto signature = signatureOf(process);
    const auto hash = signature ? signature->getCDHash() : nullptr;
    // Both sides are lowered, so a constraint of "AB12" matches a signature whose text is "ab12".
    return hash && lowercasedAscii(hash->asHexString()) == lowercasedAscii(constraint);
  } catch (const std::exception&) {
    return false;
  }
}

bool ProcessIsNotarised::assess(const std::shared_ptr<VDProcessProtocol>& process) const {
  try {
    const auto signature = signatureOf(process);
    // Without a signature the answer is false for either constraint, so ProcessIsNotarised(false)
    // needs a signature that can be read and is not notarised.
    return signature && signature->isNotarized() == constraint;
  } catch (const std::exception&) {
    return false;
  }
}

bool ProcessIsOrvelSigned::assess(const std::shared_ptr<VDProcessProtocol>& process) const {
  try {
    const auto signature = signatureOf(process);
    return signature && signature->isOrvelSigned() == constraint;
  } catch (const std::exception&) {
    return false;
  }
}

bool ProcessMainExecutable::assess(const std::shared_ptr<VDProcessProtocol>& process) const {
  const auto executable = executableOf(process);
  // The null test comes first, so even an empty list of file conditions fails when no executable
  // can be determined.
  return executable && allHold(constraint, std::shared_ptr<VDPluginPathProtocol>(executable));
}

bool ProcessHasBackingFile::assess(const std::shared_ptr<VDProcessProtocol>& process) const {
  // A null process fails here for both constraints; otherwise ProcessHasBackingFile(false) would
  // hold for it.
  if (!process) return false;
  bool hasFile = false;
  if (const auto executable = executableOf(process)) {
    try {
      hasFile = executable->exists();
    } catch (const std::exception&) {
      hasFile = false;
    }
  }
  return hasFile == constraint;
}

bool HasLoadedLibrary::assess(const std::shared_ptr<VDProcessProtocol>& process) const {
  if (!process) return false;
  try {
    const auto memory = VDAPI().memory();
    if (!memory) return false;
    for (const auto& image : memory->getBinaryImages(process->getPid())) {
      // Null images are skipped, and the first matching path settles the answer.
      if (image && constraint.matches(vorne::Value(image->path()))) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace valdrin::dsl
