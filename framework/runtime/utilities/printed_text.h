#pragma once
// Texts in the printed form log lines show them in: as a double-quoted
// literal whose inner quotes and backslashes are escaped, so an argument or a
// description that holds a quote cannot pass for the end of its own text.

#include <string>

namespace valdrin {

// "\"" + text + "\"", with every '"' and '\' inside preceded by '\'.
std::string printedTextLiteral(const std::string& text);

}  // namespace valdrin
