// vd-scramble: turns a plugin's plain constant table into the generated
// header and source that keep it scrambled in the plugin's executable.
//
//   vd-scramble --plugin NAME --table strings.json --header OUT.h
//               --source OUT.cpp --include INCLUDE/PATH.h [--depfile OUT.d]

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "plugins/frame/scrambler/table_code.h"
#include "plugins/frame/scrambler/table_key.h"
#include "plugins/frame/scrambler/table_source.h"

namespace {

int usage() {
  std::fputs("usage: vd-scramble --plugin NAME --table FILE --header OUT.h --source OUT.cpp "
             "--include PATH.h [--depfile OUT.d]\n",
             stderr);
  return 2;
}

// Written whole to a temporary name and renamed, so a failed run never leaves
// half a table for the next build to compile.
bool writeFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string escapedForMake(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '#' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  if (argc % 2 == 0) return usage();
  for (const char* required : {"--plugin", "--table", "--header", "--source", "--include"}) {
    if (!options.contains(required)) return usage();
  }
  try {
    const auto table = valdrin::scrambler::readPlainTable(options["--table"]);
    const auto key = valdrin::scrambler::tableKey(options["--plugin"]);
    if (!writeFile(options["--header"], valdrin::scrambler::tableHeader(table)) ||
        !writeFile(options["--source"], valdrin::scrambler::tableSource(table, key, options["--include"]))) {
      std::fprintf(stderr, "vd-scramble: cannot write the generated table\n");
      return 1;
    }
    if (options.contains("--depfile")) {
      std::string rule = escapedForMake(options["--source"]) + ":";
      for (const auto& input : table.inputs) rule += " " + escapedForMake(input.string());
      if (!writeFile(options["--depfile"], rule + "\n")) {
        std::fprintf(stderr, "vd-scramble: cannot write %s\n", options["--depfile"].c_str());
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vd-scramble: %s\n", error.what());
    return 1;
  }
  return 0;
}
