// A process the memory tests and the memory benchmark read.
//   marker TEXT      maps an anonymous page holding TEXT, makes it
//                    read-and-execute and prints "ready <address in hex>"
//   libraries PATH…  loads each shared library and prints "ready 0"
// Then waits to be killed.

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  // A test or benchmark that dies never leaves its helpers behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 1;
  if (argc >= 3 && std::string_view(argv[1]) == "marker") {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* memory = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    std::memcpy(memory, argv[2], std::strlen(argv[2]));
    if (::mprotect(memory, static_cast<size_t>(page), PROT_READ | PROT_EXEC) != 0) return 1;
    std::printf("ready %lx\n", reinterpret_cast<unsigned long>(memory));
  } else if (argc >= 2 && std::string_view(argv[1]) == "libraries") {
    for (int i = 2; i < argc; ++i) {
      if (::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 1;
      }
    }
    std::printf("ready 0\n");
  } else {
    std::fprintf(stderr, "usage: valdrin_memory_helper marker TEXT | libraries PATH...\n");
    return 64;
  }
  std::fflush(stdout);
  for (;;) ::pause();
}
