/*
 * Answers one name itself by building a per-user path and passes the rest to the C library.
 */
#include "platform/confstr/confstr.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vorne {

std::size_t confstr(int name, char* buffer, std::size_t length) {
  if (name != kConfstrUserCacheDirectory) return ::confstr(name, buffer, length);
  const std::string answer = "/var/folders/" + std::to_string(::geteuid()) + "/C/";
  if (buffer != nullptr && length > 0) {
    // One byte is kept for the terminator: with length 6, five characters are copied and buffer[5]
    // becomes zero.
    const std::size_t copied = std::min(answer.size(), length - 1);
    std::memcpy(buffer, answer.data(), copied);
    buffer[copied] = '\0';
  }
  return answer.size() + 1;
}

}  // namespace vorne
