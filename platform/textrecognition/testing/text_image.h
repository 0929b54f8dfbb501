#pragma once
// PNG files of large, clean black text on white, made at test time.

#include <filesystem>
#include <string>
#include <vector>

namespace vorne::testing {

// One line of text per entry, drawn with Leptonica's built-in font and
// scaled so that letters are some 40 pixels high.
void writeTextImage(const std::filesystem::path& file, const std::vector<std::string>& lines);

}  // namespace vorne::testing
