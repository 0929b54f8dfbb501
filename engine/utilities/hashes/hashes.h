#pragma once
// Hex text of byte strings and SHA-256 digests of texts, byte strings and
// files: how the engine names files, signatures and team identifiers.

#include <optional>
#include <string>
#include <string_view>

#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin::engine {

// Every byte as two lowercase hex digits, in order, without separator.
std::string hexString(const vorne::Data& bytes);

// The SHA-256 of the text's UTF-8 bytes, or of the bytes, as 64 lowercase hex
// digits. The digest call takes a 32-bit length: an input of 4,294,967,295
// bytes or more is a programming error and aborts the process.
std::string sha256Hex(std::string_view text);
std::string sha256Hex(const vorne::Data& bytes);

// The SHA-256 of the whole file as 64 lowercase hex digits, read in chunks of
// kFileDigestChunkSize that are dropped from the page cache once hashed, so
// hashing large files neither grows the process nor evicts other cached data.
// Nothing when the file cannot be opened, is not a regular file (a FIFO,
// socket or device planted at the path is never waited on), or a read fails.
std::optional<std::string> sha256Hex(const vorne::FileURL& url);

// The same for a regular file already opened for reading, from its start
// (the descriptor's position is not used); nothing when a read fails.
std::optional<std::string> sha256HexOfOpenFile(int fd);

inline constexpr std::size_t kFileDigestChunkSize = 256 * 1024;

}  // namespace valdrin::engine
