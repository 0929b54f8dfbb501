#pragma once
// Text that came from outside (labels, names, paths) as the declaration dump
// and the command-line tools print it: control characters, DEL and "\"
// become \xNN, so the text can neither send the terminal commands nor forge
// lines or columns of the output.

#include <string>
#include <string_view>

namespace valdrin::dsl {

std::string printableText(std::string_view text);

}  // namespace valdrin::dsl
