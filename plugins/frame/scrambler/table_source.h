#pragma once
// The plain form of a plugin's constant table, as its author writes it: a JSON
// file beside the plugin's code.
//
//   {
//     "entries": [
//       {"use": "rule for job executables", "file": "family.yar"},
//       {"use": "cache file name", "text": "com.example.marker"},
//       "a text without a note"
//     ],
//     "tables": [
//       {"name": "stringTable", "entries": ["first", "second"]}
//     ]
//   }
//
// "entries" become the getters stringTableEntry0(), stringTableEntry1() ...
// in order; each of "tables" becomes <name>Entry(at) and <name>Count(). An
// entry is a text, or a file beside the table ("file", read as it stands)
// for long rule sources; "use" is a note for readers and is not kept.

#include <filesystem>
#include <string>
#include <vector>

namespace valdrin::scrambler {

struct IndexedTable {
  std::string name;
  std::vector<std::string> entries;
};

struct PlainTable {
  std::vector<std::string> entries;
  std::vector<IndexedTable> tables;
  // Every file the table was read from, for the build's dependencies.
  std::vector<std::filesystem::path> inputs;
};

// Reads and checks a plain table; throws std::runtime_error naming the file
// and the fault (bad JSON, a text with a zero byte or invalid UTF-8, a file
// outside the table's folder, a table name that is no identifier or is used
// twice, an empty indexed table).
PlainTable readPlainTable(const std::filesystem::path& file);

}  // namespace valdrin::scrambler
