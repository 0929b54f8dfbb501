/*
 * Serves the command-line generators: reads their options, writes their output and builds the
 * depfile line.
 */
#include "plugins/frame/scrambler/generated_files.h"

#include <cstdio>
#include <fstream>

namespace valdrin::scrambler {
namespace {

// An unescaped space would split one path into two names.
std::string escapedForMake(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '#' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> generatorOptions(int argc, char** argv,
                                                                   std::initializer_list<const char*> required) {
  // argc counts the program name, so whole pairs make it odd: two options give 5. A repeated
  // option keeps its last value, and an unknown name is not refused.
  if (argc % 2 == 0) return std::nullopt;
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* name : required) {
    if (!options.contains(name)) return std::nullopt;
  }
  return options;
}

bool writeGeneratedFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // The flush brings out write errors still held in the buffer; the stream then closes with the
    // block, before the rename.
    if (!(out << text) || !out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string depfileRule(const std::string& output, const std::vector<std::filesystem::path>& inputs) {
  std::string rule = escapedForMake(output) + ":";
  for (const auto& input : inputs) rule += " " + escapedForMake(input.string());
  return rule + "\n";
}

}  // namespace valdrin::scrambler
