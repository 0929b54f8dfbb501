#pragma once
// Work that must happen however a plugin process ends. A plugin ends with
// _exit (process_end.h), so the normal exit handlers never run; what must
// run at every end (the wipe of the plugin's descrambled table) registers
// here as well, and endProcessNow runs it.

namespace valdrin {

// Keeps `handler(argument)` for the end of the process. Safe from any
// thread, also during static initialisation.
void addProcessEndHandler(void (*handler)(void*), void* argument);

// Runs every kept handler once, the last one kept first (as exit handlers
// run); later calls run nothing.
void runProcessEndHandlers();

}  // namespace valdrin
