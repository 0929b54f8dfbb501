// A harmless stand-in for a Hollarn process: loads each library named on its
// command line, writes "ready" to its standard output, closes it and waits to
// be killed. Built in three forms:
//   HOLLARN_MARKER_IN_CODE  the rule's marker lies in the program's code, and
//                           a copy of it in code memory that no file backs;
//   HOLLARN_MARKER_IN_DATA  the marker lies in read-only data only, which is
//                           not mapped executable;
//   neither                 no marker (the library loader).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#define HOLLARN_MARKER "VALDRIN-TEST-MARKER-HOLLARN-CODE-5e1d"

#if defined(HOLLARN_MARKER_IN_CODE)
// Assembled into .text, so the marker is part of the executable mapping.
asm(".pushsection .text\n"
    ".globl hollarn_code_marker\n"
    "hollarn_code_marker:\n"
    ".ascii \"" HOLLARN_MARKER "\"\n"
    ".byte 0\n"
    ".popsection\n");
extern "C" const char hollarn_code_marker[];

namespace {
// A second matching code region, as code written into memory at run time.
bool copyMarkerIntoAnonymousCode() {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* region = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
  if (region == MAP_FAILED) return false;
  std::memcpy(region, hollarn_code_marker, sizeof HOLLARN_MARKER);
  return ::mprotect(region, static_cast<std::size_t>(page), PROT_READ | PROT_EXEC) == 0;
}
}  // namespace
#elif defined(HOLLARN_MARKER_IN_DATA)
[[gnu::used]] static const char kDataMarker[] = HOLLARN_MARKER;
#endif

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", argv[i], ::dlerror());
      return 1;
    }
  }
#if defined(HOLLARN_MARKER_IN_CODE)
  if (!copyMarkerIntoAnonymousCode()) {
    std::perror("cannot map code memory");
    return 1;
  }
#elif defined(HOLLARN_MARKER_IN_DATA)
  // An empty asm that takes the marker's address keeps it in the program.
  asm volatile("" : : "r"(kDataMarker));
#endif
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  for (;;) ::pause();
}
