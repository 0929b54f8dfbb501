#pragma once
// The run-time half of a plugin's scrambled constant table. A plugin's
// identifying strings and rule sources are kept scrambled in its executable,
// so that the plugin file itself never carries the very markers it hunts for
// (its own rules would otherwise match it) and a plain look at the file shows
// none of them. The build step (plugins/frame/scrambler) writes one table per
// plugin: static buffers, their scrambled bytes and the 64-bit key; this part
// descrambles them in place once and wipes them at exit.
//
// What the exit wipe reaches: the table's own static buffers, nothing else.
// Copies made from an entry (std::string constants, compiled YARA rules, log
// lines, heap blocks freed earlier) are not wiped; they live in memory that
// the process hands back to the system when it ends.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace valdrin::scrambled {

// One entry: its buffer (the entry's length, terminating zero included), the
// scrambled bytes to fill it from, the guard of its one-time fill, and the
// published pointer that getters hand out (null until descrambled).
struct Entry {
  char* buffer;
  std::size_t length;
  const unsigned char* scrambled;
  std::once_flag guard{};
  bool pending = false;
  std::atomic<const char*> published{nullptr};
};

// Fills, descrambles and publishes every entry not yet done, and registers
// each buffer's wipe with the exit handlers of this executable. Safe to call
// again and from several threads at once: each buffer is filled and
// descrambled exactly once, later calls only publish again.
void descramble(std::span<Entry> entries, std::uint64_t key);

// The published text of an entry (null while not yet descrambled).
inline const char* published(const Entry& entry) { return entry.published.load(std::memory_order_acquire); }

// The published text of entry `at` of an indexed table, or null for any index
// outside 0 to count - 1.
const char* entryAt(std::span<Entry> table, std::int32_t at);

// The exit handler: overwrites the whole buffer of an entry (its fixed length)
// with zero bytes, in a way the compiler may not drop.
void wipeStringBuffer(void* entry);

// XORs `bytes` with the key's bytes, least significant first, byte i with key
// byte i mod 8. The build step uses it to scramble; the table to descramble.
void applyKey(unsigned char* bytes, std::size_t length, std::uint64_t key);

}  // namespace valdrin::scrambled
