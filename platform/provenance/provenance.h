#pragma once
// The system-policy provenance service of a Vorne machine (the Grendholt
// framework): it answers which download or installer a file came from, given
// the identifier that the file's "com.orvel.provenance" attribute carries.
// A shared library of its own, installed at kGrendholtFrameworkPath and loaded
// at run time. Its one class, found by the name kProvenanceTrackingClassName,
// is an exported class record: create an instance, ask it for entries,
// destroy it. The answers come from the root-owned SQLite store at
// kProvenanceStorePath (see provenance_store.h).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Texts are NUL-terminated UTF-8 owned by the entry, null when unknown;
// release them with the class's free_entry.
typedef struct grendholt_provenance_entry {
  char* url;
  char* bundle_id;
  char* team_id;
  char* signing_id;
  char* cdhash;
} grendholt_provenance_entry_t;

typedef struct grendholt_class {
  uint32_t abi_version;  // kGrendholtClassAbiVersion
  // A new instance over the store; null when it cannot be made (no store,
  // or a store that is not root-owned or is writable by others).
  void* (*create)(void);
  void (*destroy)(void* instance);
  // 1 and `entry` filled when the store holds the identifier, else 0.
  int (*find_entry)(void* instance, uint64_t identifier, grendholt_provenance_entry_t* entry);
  void (*free_entry)(grendholt_provenance_entry_t* entry);
} grendholt_class_t;

#ifdef __cplusplus
}

namespace vorne::provenance {

inline constexpr uint32_t kGrendholtClassAbiVersion = 1;
inline constexpr const char* kProvenanceTrackingClassName = "GHProvenanceTracking";

// The framework's executable at its private-frameworks location, and the same
// executable inside the bundle's versioned executable folder.
inline constexpr const char* kGrendholtFrameworkPath = "/System/Library/PrivateFrameworks/Grendholt.framework/Grendholt";
inline constexpr const char* kGrendholtVersionedPath =
    "/System/Library/PrivateFrameworks/Grendholt.framework/Versions/A/Grendholt";

inline constexpr const char* kProvenanceStorePath = "/var/db/grendholt/provenance.sqlite";

}  // namespace vorne::provenance
#endif
