// Creating and tearing down one Vorne sandbox around a command that does
// nothing: the fixed cost every sandboxed test case pays.
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

void BM_CreateAndTearDownSandbox(benchmark::State& state) {
  char* const argv[] = {const_cast<char*>(VORNE_SANDBOX_PATH), const_cast<char*>("--"),
                        const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, VORNE_SANDBOX_PATH, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the sandbox");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the sandbox failed (it needs root)");
      return;
    }
  }
}
BENCHMARK(BM_CreateAndTearDownSandbox)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
