/*
 * Decodes a raw argument block into a list of arguments and an environment map, using one cursor,
 * pos, that takeString moves forward. parseArgumentBlock reads the count, passes the path and its
 * padding, takes up to count arguments, then takes entries until an empty one or the end. The
 * steps must keep this order, since each section starts where the one before stopped.
 */
#include "framework/system/process/argument_block.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "framework/runtime/utilities/base64.h"

namespace valdrin {
namespace {

// The NUL-terminated string at pos (or the rest of the data when no NUL
// follows); moves pos past its NUL.
std::string_view takeString(const char* data, std::size_t size, std::size_t& pos) {
  const std::size_t start = pos;
  const void* nul = std::memchr(data + start, '\0', size - start);
  const std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : size;
  // In "a\0b" the first call returns "a" and leaves pos at 2; the second finds no NUL, returns "b"
  // and leaves pos at the size, 3.
  pos = end < size ? end + 1 : size;
  return std::string_view(data + start, end - start);
}

// "A=b=c" gives A, b and c; "C==d" gives C and d; "=x" gives x alone, which then becomes a key.
std::vector<std::string_view> splitDroppingEmpty(std::string_view entry) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= entry.size()) {
    const auto equals = entry.find('=', start);
    const std::size_t end = equals == std::string_view::npos ? entry.size() : equals;
    if (end > start) pieces.push_back(entry.substr(start, end - start));
    if (equals == std::string_view::npos) break;
    start = equals + 1;
  }
  return pieces;
}

void addEnvironmentEntry(std::string_view entry, std::map<std::string, std::string>& environment, VDLogger& logger) {
  logger.info("Env: " + std::string(entry), false);
  const auto pieces = splitDroppingEmpty(entry);
  if (pieces.empty()) return;
  if (pieces.size() >= 3) {
    logger.error("Splitting " + std::string(entry) + " yields too many results", false);
  }
  const std::string value = pieces.size() >= 2 ? std::string(pieces[1]) : std::string();
  environment[std::string(pieces[0])] = value;
}

}  // namespace

VDParsedArguments parseArgumentBlock(const char* data, std::size_t size, VDLogger& logger) {
  VDParsedArguments parsed;
  std::uint32_t count = 0;
  if (size < sizeof count) return parsed;
  // Copied rather than read through a cast pointer, as data need not be aligned for a 32-bit
  // integer.
  std::memcpy(&count, data, sizeof count);

  std::size_t pos = sizeof count;
  takeString(data, size, pos);  // the executable path
  while (pos < size && data[pos] == '\0') ++pos;

  for (std::uint32_t i = 0; i < count && pos < size; ++i) {
    const std::string_view argument = takeString(data, size, pos);
    // An argument left out still uses up one of count, so the environment starts at the right
    // string.
    if (isValidUtf8(argument)) parsed.arguments.emplace_back(argument);
  }

  while (pos < size && data[pos] != '\0') {
    const std::string_view entry = takeString(data, size, pos);
    if (isValidUtf8(entry)) addEnvironmentEntry(entry, parsed.environment, logger);
  }
  return parsed;
}

}  // namespace valdrin
