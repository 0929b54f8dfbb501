// Ends with 0 only when its check ran last among the exit handlers and found
// every buffer of the scrambled test table zeroed, and a getter called before
// the table's load-time initialiser gave nothing. Built with
// VALDRIN_END_THROUGH_PROCESS_END it ends as plugins do, through
// endProcessNow's _exit, and checks from the last process-end handler.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "plugins/frame/string_table.h"
#ifdef VALDRIN_END_THROUGH_PROCESS_END
#include "framework/runtime/hub/process_end.h"
#include "framework/runtime/hub/process_end_handlers.h"
#endif

namespace {

struct Buffer {
  const char* start;
  std::size_t length;
};

// Plain statics: nothing here may be destroyed before the check runs.
bool readBeforeLoad = false;
Buffer buffers[7];
std::size_t bufferCount = 0;

void checkWiped() {
  for (std::size_t b = 0; b < bufferCount; ++b) {
    const auto& buffer = buffers[b];
    for (std::size_t i = 0; i < buffer.length; ++i) {
      if (buffer.start[i] != 0) ::_exit(3);
    }
  }
  ::_exit(0);
}

// Runs before the table's own initialiser, and registers the check before the
// table registers its wipes: exit handlers run in reverse, so this one is last.
[[gnu::constructor(101)]] void beforeTheTable() {
  readBeforeLoad = valdrin::table::stringTableEntry0() != nullptr;
#ifdef VALDRIN_END_THROUGH_PROCESS_END
  valdrin::addProcessEndHandler([](void*) { checkWiped(); }, nullptr);
#else
  std::atexit(&checkWiped);
#endif
}

}  // namespace

int main() {
  if (readBeforeLoad) return 2;
  for (const char* text : {valdrin::table::stringTableEntry0(), valdrin::table::stringTableEntry1(),
                           valdrin::table::stringTableEntry2(), valdrin::table::stringTableEntry3(),
                           valdrin::table::stringTableEntry4(), valdrin::table::stringTableEntry(0),
                           valdrin::table::extraTableEntry(0)}) {
    if (text == nullptr) return 4;
    buffers[bufferCount++] = {text, std::strlen(text) + 1};
  }
  // Only the check at exit may turn this into success.
#ifdef VALDRIN_END_THROUGH_PROCESS_END
  valdrin::endProcessNow(5);
#else
  return 5;
#endif
}
