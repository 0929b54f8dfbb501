/*
 * Flattens an executable path and two NUL-separated lists into one byte string headed by the
 * argument count. That count comes from countEntries, which treats an unterminated last entry just
 * as appendEntries does, so the number agrees with the entries that follow.
 */
#include "platform/process/argument_block.h"

#include <cstring>

namespace vorne {
namespace {

// Appends the list's entries, each NUL-terminated.
void appendEntries(std::string& block, std::string_view list) {
  block.append(list);
  if (!list.empty() && list.back() != '\0') block.push_back('\0');
}

}  // namespace

std::uint32_t countEntries(std::string_view list) {
  std::uint32_t count = 0;
  for (char c : list) {
    if (c == '\0') ++count;
  }
  if (!list.empty() && list.back() != '\0') ++count;
  return count;
}

std::string buildArgumentBlock(std::string_view executablePath, std::string_view cmdline,
                               std::string_view environ) {
  std::string block;
  block.reserve(16 + executablePath.size() + cmdline.size() + environ.size());
  const std::uint32_t argc = countEntries(cmdline);
  char count[sizeof argc];
  std::memcpy(count, &argc, sizeof argc);
  block.append(count, sizeof count);
  block.append(executablePath);
  // With the path /bin/ls, 4 + 7 + 1 bytes make 12, and four more NULs bring the arguments to
  // offset 16.
  block.push_back('\0');
  while (block.size() % 8 != 0) block.push_back('\0');
  appendEntries(block, cmdline);
  appendEntries(block, environ);
  block.push_back('\0');
  return block;
}

}  // namespace vorne
