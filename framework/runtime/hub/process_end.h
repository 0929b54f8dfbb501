#pragma once
// Ending a plugin process from any thread.
//
// A plugin is ended from the connection's thread (cancellation, a lost
// service) while its main thread is still inside the plugin's work, which
// keeps using process-wide objects. The normal exit would destroy those
// objects under it, so every end goes the same way: standard streams
// flushed, then _exit with the code; no static destructor runs. Log entries
// need no flush: each is in the log's mapped segment once written.
//
// Only one end goes ahead: a second thread that tries to end the process
// (the work returning while a cancellation ends it) waits for the first.

namespace valdrin {

// Marks this process as a plugin run (set by the plugin entry). Until then
// the hub's connection handlers never end the process: the hub may live
// inside a host program that is no plugin.
void markRunningAsPlugin();
bool isRunningAsPlugin();

// True for the first caller only; every later caller never returns from
// here (it waits for the first caller to end the process).
bool claimProcessEnd();

// Flushes the standard streams, runs the process-end handlers
// (process_end_handlers.h) and ends the process with the code.
[[noreturn]] void endProcessNow(int code);

}  // namespace valdrin
