#pragma once
// Whether a live process runs only the code that was signed. A valid
// signature on /proc/<pid>/exe says nothing about what else the process
// executes, so a process speaks for its signature only when:
//   - no process traces it (a tracer can change its code and registers);
//   - no user but root and the checker's own can control it: a process of
//     another user must have made itself non-dumpable, since every process
//     of its user may otherwise trace it or write its memory;
//   - it lives in the checker's user namespace (in a namespace of its own a
//     process holds every capability there, and may, for one, point
//     /proc/<pid>/exe at any file it likes);
//   - its initial environment names no loader variable (LD_PRELOAD,
//     LD_LIBRARY_PATH, LD_AUDIT, any other LD_*, GCONV_PATH);
//   - it maps its signed image, and no executable memory that is not a file
//     (code written at run time, or a process that dropped its image);
//   - every file it maps executable, besides its own signed image, is a
//     regular file owned by root that neither group nor others may write,
//     or is validly signed, through a trusted chain, by the same team as its
//     image ("library validation").
// Linux keeps only a process's initial environment, and in the process's own
// memory, where its code may rewrite it: the mapping rule is what catches a
// library loaded through the environment. What a process that may be
// controlled (traced, or dumpable by another user) does after the check is
// not seen: outsideControlOf is cheap enough to ask again at every message.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorne {

// An environment entry ("NAME=value") whose variable changes what the
// dynamic loader maps into a process.
bool isLoaderVariable(std::string_view entry);

// A line of /proc/<pid>/maps that maps a file executable.
struct ExecutableMapping {
  std::string range;  // "start-end", the entry's name under map_files/
  std::string path;   // as the kernel shows it (escaped; may end " (deleted)")
  dev_t device = 0;
  ino_t inode = 0;
};
// None for a line that maps nothing executable, or no file (anonymous memory,
// [vdso], [stack] and the like).
std::optional<ExecutableMapping> parseExecutableMapping(std::string_view line);

// A mapping of executable memory that is no file, other than the code the
// kernel itself maps into every process ([vdso], [vsyscall], [uprobes]).
bool isAnonymousExecutableMapping(std::string_view line);

// A regular file owned by root that neither its group nor others may write:
// only root can have changed what it holds.
bool isRootProtectedFile(const struct stat& info);

struct SignedImage {
  // The signed executable of the process (what /proc/<pid>/exe names).
  dev_t device = 0;
  ino_t inode = 0;
  // The team of the image's signature; asked only when a mapped file is not
  // root-protected.
  std::function<std::optional<std::string>()> team;
  // The team of an open file's signature when it is valid and chains to a
  // trusted anchor; none otherwise.
  std::function<std::optional<std::string>(int fd)> trustedTeamOfFile;
};

// The parts of the rule, each a reason to refuse or none:
// a tracer, or a user other than root and this process's who may control it
// (one read of /proc/<pid>/status and its owner, which the kernel sets to
// root while the process is not dumpable) ...
std::optional<std::string> outsideControlOf(pid_t pid);
// ... another user namespace than this process's ...
std::optional<std::string> foreignUserNamespaceOf(pid_t pid);
// ... a loader variable in the initial environment ...
std::optional<std::string> loaderVariableOf(pid_t pid);
// ... executable memory that is no file, no mapping of the image, or a file
// mapped executable that is neither the image, nor root-protected, nor
// signed by the image's team.
std::optional<std::string> foreignMappingOf(pid_t pid, const SignedImage& image);

// All of them, cheapest first.
// Why the process does not run only its signed image and root-protected or
// same-team code; none when it does. A process that cannot be read is refused.
std::optional<std::string> foreignCodeInProcess(pid_t pid, const SignedImage& image);

}  // namespace vorne
