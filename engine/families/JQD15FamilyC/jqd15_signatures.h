#pragma once
// The byte signatures by which the JQD15 variants C and D recognise their
// programs, and the job keys both look for. Signatures are matched as bytes
// (NUL bytes included); texts as their UTF-8 bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/plist_store/plist_store.h"

namespace valdrin::engine {

// The keys a job must carry to be examined; their values are not looked at.
inline constexpr std::array<const char*, 3> kJQD15JobKeys = {"ProgramArguments", "RunAtLoad", "KeepAlive"};

// The five signatures C's program must hold, C1 to C5.
const FileSystemUtils::PatternList& jqd15FamilyCSignatures();
// The six of D, D1 to D6, of which more than two must occur.
const FileSystemUtils::PatternList& jqd15FamilyDSignatures();

// The bytes a signature stands for: a text's UTF-8 bytes or the byte list.
std::string signatureBytes(const FileSystemUtils::Pattern& signature);

// The job's one program argument; nothing when its arguments cannot be read
// or are not exactly one.
std::optional<std::string> soleProgramArgument(const Plist& job);

// The job plists to examine: those of the run's domain with every key given.
// Tests read a folder instead of the run's cache.
using JobPlistQuery = std::function<PlistStore::Plists(const std::vector<std::string>& keys)>;
// The run's cached job plists (PlistStore), no argument required.
JobPlistQuery cachedJobPlists();
std::vector<std::string> jqd15JobKeys();

}  // namespace valdrin::engine
