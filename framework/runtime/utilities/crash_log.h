#pragma once
// The process's crash-log annotation: lines that a crash report of this
// process carries (the pipeline identifier, a fatal library error).

#include <string>

namespace valdrin {

// Appends "\n" + message to the annotation text and hands the whole text to
// the crash reporter. The text grows for the life of the process.
void appendCrashLogMessage(const std::string& message);

}  // namespace valdrin
