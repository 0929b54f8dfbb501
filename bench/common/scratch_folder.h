#pragma once
// Runs a benchmark's measurements in a child process inside a fresh scratch
// folder under the temporary folder, and removes the folder afterwards however
// the run ends: normally, by the child's crash, or by SIGINT, SIGTERM or
// SIGHUP to the benchmark (the child is killed, the folder removed, and the
// signal then ends the benchmark as it would have).

#include <functional>
#include <string>

namespace valdrin::bench {

// `measurements` gets the folder's path (also the child's TMPDIR); its result
// is the benchmark's exit status.
int runInScratchFolder(const std::string& prefix, const std::function<int(const std::string& folder)>& measurements);

}  // namespace valdrin::bench
