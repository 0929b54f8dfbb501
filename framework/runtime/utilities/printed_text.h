#pragma once
// Texts in the printed form log lines show them in: as a double-quoted
// literal whose inner quotes and backslashes are escaped, so an argument or a
// description that holds a quote cannot pass for the end of its own text.

#include <string>

namespace valdrin {

// "\"" + text + "\"", with every '"' and '\' inside preceded by '\'.
std::string printedTextLiteral(const std::string& text);

// The same with control characters escaped too, as the platform's debug
// form of a string writes them: "\t", "\n", "\r", "\0", and "\u{<hex>}" for
// any other (a text read from a file cannot break its line or its report).
std::string debugTextLiteral(const std::string& text);

}  // namespace valdrin
