#pragma once
// The verdicts on maker signatures the engine reaches in one run. Asking
// whether a file is signed by the maker takes a full check, every page
// rehashed; the heuristics ask it of every application and running program,
// so an unchanged file under unchanged trust settings is checked once and its
// verdict remembered (common/signatures/plugin_signature.h).

#include <memory>

#include "common/signatures/plugin_signature.h"

namespace valdrin::engine {

// The run's memory, over the machine's trust settings unless a test set
// another. Its paths are also where the engine's other signature questions
// look for trust anchors and revocations.
std::shared_ptr<PluginSignatureVerifier> signatureMemory();

// Tests point the engine at private trust folders (and a clock of their own).
void setSignatureMemoryForTesting(std::shared_ptr<PluginSignatureVerifier> memory);

}  // namespace valdrin::engine
