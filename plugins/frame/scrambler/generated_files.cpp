#include "plugins/frame/scrambler/generated_files.h"

#include <cstdio>
#include <fstream>

namespace valdrin::scrambler {
namespace {

std::string escapedForMake(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '#' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool writeGeneratedFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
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
