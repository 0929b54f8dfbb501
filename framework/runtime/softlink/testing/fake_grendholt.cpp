// A stand-in for the Grendholt provenance service in host tests: one fixed
// entry under identifier 7, and no store on disk.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/provenance/provenance.h"

namespace {

// Only the address matters: create hands it out, and findEntry answers for no other instance.
int instanceToken;

// Allocated with malloc, with one byte more for the terminator, because freeEntry gives the texts
// back with free.
char* copy(const char* text) {
  char* out = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(out, text);
  return out;
}

void* create() { return &instanceToken; }
void destroy(void*) {}

int findEntry(void* instance, uint64_t identifier, grendholt_provenance_entry_t* entry) {
  if (instance != &instanceToken || identifier != 7) return 0;
  *entry = {copy("https://downloads.example/tool.dmg"), copy("com.example.tool"), copy("TEAMID1234"),
            copy("com.example.tool"), copy("00112233445566778899aabbccddeeff00112233")};
  return 1;
}

// Clearing the pointers makes a second call harmless, since free accepts null.
void freeEntry(grendholt_provenance_entry_t* entry) {
  for (char* text : {entry->url, entry->bundle_id, entry->team_id, entry->signing_id, entry->cdhash}) std::free(text);
  *entry = {};
}

}  // namespace

// extern "C" keeps the exported name unmangled for lookup by name and gives the object external
// linkage, which a plain const at this level would lack.
extern "C" __attribute__((visibility("default"))) const grendholt_class_t GHProvenanceTracking = {
    vorne::provenance::kGrendholtClassAbiVersion, create, destroy, findEntry, freeEntry};
