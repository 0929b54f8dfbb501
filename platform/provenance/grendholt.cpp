// The exported provenance-tracking class of the Grendholt stand-in library.

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "platform/provenance/provenance.h"
#include "platform/provenance/provenance_store.h"

namespace {

using vorne::provenance::ProvenanceStore;

// The copy comes from malloc because freeEntry releases it with free. The extra byte holds the
// NUL, so "abc" takes 4 bytes and an empty text 1; null means only that the allocation failed.
char* copyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Exceptions stop here, since one leaving a noexcept function would end the process. The caller
// owns the instance until it passes it to destroy.
void* create() noexcept {
  try {
    return ProvenanceStore::openForReading(vorne::provenance::kProvenanceStorePath).release();
  } catch (...) {
    return nullptr;
  }
}

void destroy(void* instance) noexcept { delete static_cast<ProvenanceStore*>(instance); }

void freeEntry(grendholt_provenance_entry_t* entry) noexcept {
  if (!entry) return;
  for (char** text : {&entry->url, &entry->bundle_id, &entry->team_id, &entry->signing_id, &entry->cdhash}) {
    std::free(*text);
    *text = nullptr;
  }
}

// The entry's old pointers are cleared without being freed, so an entry that still holds texts
// must go through freeEntry first.
int findEntry(void* instance, uint64_t identifier, grendholt_provenance_entry_t* entry) noexcept {
  if (!instance || !entry) return 0;
  *entry = {};
  try {
    auto found = static_cast<const ProvenanceStore*>(instance)->find(identifier);
    if (!found) return 0;
    entry->url = copyText(found->url);
    entry->bundle_id = copyText(found->bundleID);
    entry->team_id = copyText(found->teamID);
    entry->signing_id = copyText(found->signingID);
    entry->cdhash = copyText(found->cdhash);
    // One failed copy releases the others, so the caller gets five texts or none.
    if (!entry->url || !entry->bundle_id || !entry->team_id || !entry->signing_id || !entry->cdhash) {
      freeEntry(entry);
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

// The initialisers are positional and must keep the field order of grendholt_class_t.
extern "C" __attribute__((visibility("default"))) const grendholt_class_t GHProvenanceTracking = {
    vorne::provenance::kGrendholtClassAbiVersion, create, destroy, findEntry, freeEntry};
