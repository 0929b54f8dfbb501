#pragma once
// A family's plain byte table, as its author writes it: a JSON file beside the
// family's code, turned into scrambled arrays when the engine is built.
//
//   {
//     "entries": [
//       {"name": "programMarker", "use": "what program argument 0 holds", "text": "marker"},
//       {"name": "programHeader", "use": "first bytes of the payload", "hex": "cafe babe 0001"}
//     ]
//   }
//
// Each entry becomes a getter `name()` answering its scrambled bytes, for
// descrambleBytes at the point of use. "text" is taken as its UTF-8 bytes,
// "hex" as pairs of hex digits (spaces between pairs are ignored); "use" is a
// note for readers and is not kept.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace valdrin::engine::byte_tables {

struct ByteEntry {
  std::string name;
  std::string use;
  std::vector<std::uint8_t> plain;
};

// Reads and checks a table; throws std::runtime_error naming the file and the
// fault (bad JSON, an unknown key, a name that is no identifier or is used
// twice, an entry without exactly one of "text" and "hex", bad hex digits).
std::vector<ByteEntry> readByteTable(const std::filesystem::path& file);

// What descrambleBytes undoes: each byte XOR the plain byte before it, the
// first XOR the length modulo kScrambleModulus.
std::vector<std::uint8_t> scrambleBytes(const std::vector<std::uint8_t>& plain);

// The generated header (a getter per entry in `nameSpace`) and source.
std::string byteTableHeader(const std::vector<ByteEntry>& entries, const std::string& nameSpace);
std::string byteTableSource(const std::vector<ByteEntry>& entries, const std::string& nameSpace,
                            const std::string& headerInclude);

}  // namespace valdrin::engine::byte_tables
