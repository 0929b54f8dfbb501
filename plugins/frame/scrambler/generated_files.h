#pragma once
// Writing what a build-time generator makes: whole files and their depfile.

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace valdrin::scrambler {

// The "--name value" pairs of a generator's command line; nothing when an
// option lacks its value or a required one is missing.
std::optional<std::map<std::string, std::string>> generatorOptions(int argc, char** argv,
                                                                   std::initializer_list<const char*> required);

// Writes the text whole to a temporary name and renames it into place, so a
// failed run never leaves half a file for the next build to compile.
bool writeGeneratedFile(const std::string& path, const std::string& text);

// The make rule that names `output`'s inputs, for ninja's depfile.
std::string depfileRule(const std::string& output, const std::vector<std::filesystem::path>& inputs);

}  // namespace valdrin::scrambler
