/*
 * Tests a job's arguments, property-list keys and executable against each condition's constraint.
 * The executable conditions first pass the job's entry through resolvingLinks, so a linked program
 * is represented by its target's content. Most get it from executableOf, which gives null on
 * failure, while scanExecutable lets errors reach its caller and assess turns them into false.
 */
#include "dsl/conditions/service_conditions.h"

#include "dsl/conditions/file_bytes.h"
#include "dsl/conditions/linked_executable.h"
#include "dsl/conditions/yara_rule_cache.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin::dsl {
namespace {

// A Program that is a link is read through to its final target: the link
// is no program, and its target is what runs.
std::shared_ptr<VDPluginPathProtocol> executableOf(ValdrinServioDaemonAgentProtocol& job) {
  try {
    return resolvingLinks(job.executable());
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string listText(const std::vector<std::shared_ptr<VDCodeSignatureProtocol>>& signatures) {
  std::string text = "[";
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    if (i != 0) text += ", ";
    // Each pointer is dereferenced unchecked, so callers must leave nulls out; ExecutableRevoked
    // does so while collecting. An empty list gives "[]".
    text += signatures[i]->description();
  }
  return text + "]";
}

}  // namespace

bool ArgumentCount::assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const {
  if (!job) return false;
  try {
    // The size is made signed to match the constraint, so a negative count simply never matches.
    return static_cast<std::int64_t>(job->arguments().size()) == constraint;
  } catch (const std::exception&) {
    return false;
  }
}

bool Arguments::assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const {
  if (!job) return false;
  std::vector<std::string> arguments;
  try {
    arguments = job->arguments();
  } catch (const std::exception&) {
    return false;
  }
  for (const auto& [index, value] : constraint) {
    // With one argument and constraints on 0 and 1, index 0 is matched and index 1 fails here,
    // since 1 >= 1. Negative indexes fail too, which makes the cast to size_t below valid. An
    // empty map holds once the arguments have been read.
    if (index < 0 || index >= static_cast<std::int64_t>(arguments.size())) return false;
    if (!value.matches(vorne::Value(arguments[static_cast<std::size_t>(index)]))) return false;
  }
  return true;
}

bool KeyValue::assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const {
  if (!job) return false;
  try {
    for (const auto& [key, value] : constraint) {
      const vorne::Value held = (*job)[key];
      // The null test keeps a missing key from reaching the value, where a wildcard might accept
      // it.
      if (held.isNull() || !value.matches(held)) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

ExecutableYara::ExecutableYara(const std::string& rule) : ServiceConditionOf(yaraMatcher(rule)) {}

std::shared_ptr<YaraScanResultProtocol> ExecutableYara::scanExecutable(ValdrinServioDaemonAgentProtocol& job) const {
  // Calls resolvingLinks directly rather than executableOf, so that the job's own error reaches
  // the caller instead of becoming null.
  const auto executable = resolvingLinks(job.executable());
  const auto file = executable ? executable->asFile() : nullptr;
  // A missing entry, an entry that is no file and a null matcher all end in this one error, before
  // either pointer is dereferenced.
  if (!file || !constraint) throw VDPluginFileError(VDPluginFileError::notAFile, "The job's executable is no file");
  return scanFileContent(*constraint, *file);
}

bool ExecutableYara::assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const {
  if (!job) return false;
  try {
    const auto result = scanExecutable(*job);
    return result && result->hasMatches();
  } catch (const std::exception&) {
    return false;
  }
}

bool ExecutablePath::assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const {
  if (!job) return false;
  const auto executable = executableOf(*job);
  return executable && constraint.matches(vorne::Value(executable->getPath()));
}

bool ExecutableIsUntrusted::assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const {
  if (!job) return false;
  const auto executable = executableOf(*job);
  if (!executable) return false;
  try {
    const bool adHoc = executable->isAdHocSigned();
    const bool isSigned = executable->isSigned();
    // Either fact settles the matter, so the signature is fetched and validated only for a program
    // that is signed and not ad hoc. For instance, signed, not ad hoc and invalid gives untrusted
    // = true, which satisfies ExecutableIsUntrusted(true).
    bool untrusted = !isSigned || adHoc;
    if (!untrusted) {
      // A signature that does not validate is no better than none.
      const auto api = VDAPI().codeSignature();
      const auto signature = api ? api->getSignature(executable) : nullptr;
      // With no signature object to validate, the question stays open and the condition fails for
      // either constraint.
      if (!signature) return false;
      untrusted = !signature->isValid();
    }
    return untrusted == constraint;
  } catch (const std::exception&) {
    return false;
  }
}

bool ExecutableRevoked::assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const {
  if (!job) return false;
  const auto executable = executableOf(*job);
  if (!executable) return false;
  const auto api = VDAPI().codeSignature();
  if (!api) return false;
  std::vector<std::shared_ptr<VDCodeSignatureProtocol>> signatures;
  // The two sources have separate try blocks, so a failure to list the slice signatures still lets
  // the file's own signature be collected.
  try {
    for (auto& signature : api->getOpaqueSignatures(executable)) {
      if (signature) signatures.push_back(std::move(signature));
    }
  } catch (const std::exception&) {
  }
  try {
    if (auto signature = api->getSignature(executable)) signatures.push_back(std::move(signature));
  } catch (const std::exception&) {
  }
  // A copy shares the condition's log; logging leaves the condition as it is.
  VDLogger log = logger;
  log.info("Signatures to assess: " + listText(signatures), false);
  bool revoked = false;
  for (const auto& signature : signatures) {
    try {
      // One revoked signature is enough, so the loop stops there; a signature that throws is
      // passed over and the next one is asked.
      if (signature->isRevoked()) {
        revoked = true;
        break;
      }
    } catch (const std::exception&) {
    }
  }
  return revoked == constraint;
}

bool ServiceExecutable::assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const {
  if (!job) return false;
  // The cast gives null both for a missing executable and for an entry that is not a file, so the
  // nested conditions are not consulted in either case.
  const auto file = std::dynamic_pointer_cast<VDPluginFileProtocol>(executableOf(*job));
  return file && allHold(constraint, std::shared_ptr<VDPluginPathProtocol>(file));
}

}  // namespace valdrin::dsl
