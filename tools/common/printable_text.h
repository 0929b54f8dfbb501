#pragma once
// Text that came from outside (labels, names, paths) as a tool prints it:
// control characters, DEL and "\" become \xNN, so the text can neither send
// the terminal commands nor forge lines or columns of the output.

#include <string>
#include <string_view>

namespace vorne::tools {

std::string printableText(std::string_view text);

}  // namespace vorne::tools
