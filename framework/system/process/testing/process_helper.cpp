// A program for process tests: sets itself up as asked, reports one line on
// standard output and then waits to be killed.
//
//   valdrin_process_helper [--env K=V]... [--chdir DIR] [--open FILE]
//                          [--tcp] [--udp] [--unix PATH] [--netlink] [--child]
//                          [-- ARG...]
//
// The line is "ready tcp=<port> udp=<port> child=<pid>" (0 for what was not
// asked). The kernel keeps only the environment a program started with, so
// --env starts the program again with the entries added. Arguments after
// "--" are only carried, for tests of the argument vector.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::_Exit(2);
}

int bindInet(int type, unsigned short& port) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (type == SOCK_STREAM && ::listen(fd, 4) != 0) fail("listen");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

void restartWithEnvironment(char** argv, const std::vector<std::string>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  entries.insert(entries.end(), added.begin(), added.end());
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The new image must not see --env again.
  std::vector<char*> args;
  for (int i = 0; argv[i] != nullptr; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      for (; argv[i] != nullptr; ++i) args.push_back(argv[i]);
      break;
    }
    if (std::strcmp(argv[i], "--env") == 0 && argv[i + 1] != nullptr) {
      ++i;
      continue;
    }
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  ::execve("/proc/self/exe", args.data(), envp.data());
  fail("execve");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> environment;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--env") == 0 && i + 1 < argc) environment.emplace_back(argv[++i]);
  }
  if (!environment.empty()) restartWithEnvironment(argv, environment);

  unsigned short tcpPort = 0;
  unsigned short udpPort = 0;
  pid_t child = 0;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (option == "--chdir" && value != nullptr) {
      if (::chdir(value) != 0) fail("chdir");
      ++i;
    } else if (option == "--open" && value != nullptr) {
      if (::open(value, O_RDONLY) < 0) fail("open");
      ++i;
    } else if (option == "--tcp") {
      bindInet(SOCK_STREAM, tcpPort);
    } else if (option == "--udp") {
      bindInet(SOCK_DGRAM, udpPort);
    } else if (option == "--unix" && value != nullptr) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address {};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, value, sizeof address.sun_path - 1);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        fail("unix socket");
      }
      ++i;
    } else if (option == "--netlink") {
      const int fd = ::socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
      sockaddr_nl address {};
      address.nl_family = AF_NETLINK;
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("netlink socket");
    } else if (option == "--child") {
      child = ::fork();
      if (child < 0) fail("fork");
      if (child == 0) {
        for (;;) ::pause();
      }
    } else if (option == "--env") {
      ++i;
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::printf("ready tcp=%u udp=%u child=%d\n", tcpPort, udpPort, static_cast<int>(child));
  std::fflush(stdout);
  for (;;) ::pause();
}
