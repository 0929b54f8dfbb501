/*
 * Runs a program to its end, collects its standard output as lines and takes those lines apart
 * into words. runPlanting fills a Planting, whose items() and of() split the stored lines anew on
 * each call. All splitting rests on splitFirstWord, which separates at blanks and tabs and leaves
 * the blanks inside the rest alone.
 */
#include "tests/support/planting.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "platform/posix/unique_fd.h"

extern char** environ;

namespace valdrin::testing {

// Leading blanks are dropped and trailing ones stay in the rest: "  kept  /a/My File" gives "kept"
// and "/a/My File". An empty or blank line gives two empty strings.
std::pair<std::string, std::string> splitFirstWord(const std::string& line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  const auto end = line.find_first_of(" \t", start);
  if (end == std::string::npos) return {line.substr(start), ""};
  const auto rest = line.find_first_not_of(" \t", end);
  return {line.substr(start, end - start), rest == std::string::npos ? "" : line.substr(rest)};
}

std::vector<std::string> splitWords(const std::string& text, std::size_t count) {
  std::vector<std::string> words;
  std::string rest = text;
  // Adding to the size instead of subtracting from `count` keeps a count of 0 from wrapping round.
  // With 3, "com.x /L/x.plist /opt/my x" gives "com.x" and "/L/x.plist" here, and "/opt/my x" is
  // pushed after the loop.
  while (words.size() + 1 < count) {
    auto [word, after] = splitFirstWord(rest);
    words.push_back(std::move(word));
    rest = std::move(after);
  }
  if (count > 0) words.push_back(rest);
  return words;
}

std::vector<std::pair<std::string, std::string>> Planting::items() const {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& line : lines) items.push_back(splitFirstWord(line));
  return items;
}

std::vector<std::string> Planting::of(const std::string& role) const {
  std::vector<std::string> rests;
  for (const auto& [itemRole, rest] : items()) {
    if (itemRole == role) rests.push_back(rest);
  }
  return rests;
}

Planting runPlanting(const std::vector<std::string>& arguments) {
  Planting planting;
  vorne::UniqueFd output(::memfd_create("planting-output", MFD_CLOEXEC));
  if (!output || arguments.empty()) return planting;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The original descriptor closes on exec, but the copy made as descriptor 1 does not, so the
  // program sees the file only as its standard output.
  posix_spawn_file_actions_adddup2(&actions, output.get(), 1);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The program is not searched for in PATH, so the first argument must be a path. Failure comes
  // back as the return value, not through errno.
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return planting;
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) planting.exitStatus = WEXITSTATUS(status);
  std::string text;
  char buffer[4096];
  // The child's descriptor shares this one's file offset, which its writes moved forward, so a
  // plain read would start after the output. Reading at text.size() starts from 0 instead: 5000
  // bytes arrive as, say, 4096 and then 904.
  for (ssize_t count; (count = ::pread(output.get(), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) planting.lines.push_back(line);
  return planting;
}

}  // namespace valdrin::testing
