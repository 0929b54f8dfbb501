#include "plugins/frame/scrambled_table.h"

#include <cxxabi.h>

#include <cstring>

#include "framework/runtime/hub/process_end_handlers.h"

// The handle of the executable image the handlers are bound to, the same the
// C++ runtime binds static destructors to.
extern "C" void* __dso_handle;  // NOLINT(bugprone-reserved-identifier)

namespace valdrin::scrambled {

void applyKey(unsigned char* bytes, std::size_t length, std::uint64_t key) {
  for (std::size_t i = 0; i < length; ++i) bytes[i] ^= static_cast<unsigned char>(key >> (8 * (i % 8)));
}

void wipeStringBuffer(void* entry) {
  auto* wiped = static_cast<Entry*>(entry);
  ::explicit_bzero(wiped->buffer, wiped->length);
}

void descramble(std::span<Entry> entries, std::uint64_t key) {
  for (auto& entry : entries) {
    // Fill and descramble under the one guard: a second caller racing the
    // first waits for it and never descrambles the bytes a second time.
    std::call_once(entry.guard, [&entry, key] {
      entry.pending = true;
      std::memcpy(entry.buffer, entry.scrambled, entry.length);
      abi::__cxa_atexit(&wipeStringBuffer, &entry, &__dso_handle);
      // A plugin ends with _exit, where the exit handlers do not run.
      addProcessEndHandler(&wipeStringBuffer, &entry);
      applyKey(reinterpret_cast<unsigned char*>(entry.buffer), entry.length, key);
      entry.pending = false;
    });
    entry.published.store(entry.buffer, std::memory_order_release);
  }
}

const char* entryAt(std::span<Entry> table, std::int32_t at) {
  if (at < 0 || static_cast<std::size_t>(at) >= table.size()) return nullptr;
  return published(table[static_cast<std::size_t>(at)]);
}

}  // namespace valdrin::scrambled
