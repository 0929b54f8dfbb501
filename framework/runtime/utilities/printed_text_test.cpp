// The printed form of texts in log lines: quotes and backslashes inside are
// escaped, nothing else changes.
#include "framework/runtime/utilities/printed_text.h"

#include <gtest/gtest.h>

namespace valdrin {
namespace {

TEST(PrintedText, EscapesQuotesAndBackslashesOnly) {
  // The "forged" row is a text that would close its literal and open a second one if its quotes
  // stayed bare. The last row shows that a line break is kept as it is in this form.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\path\)", R"("C:\\path\\")"},
      {R"(", "forged)", R"("\", \"forged")"},
      {"line\nbreak/é", "\"line\nbreak/é\""},
  };
  for (const auto& [text, printed] : cases) EXPECT_EQ(printedTextLiteral(text), printed) << text;
}

TEST(PrintedText, TheDebugFormEscapesControlCharactersToo) {
  // The length of 13 keeps what follows the embedded nul; built from the bare literal, the string
  // would end after "nul".
  const std::pair<std::string, std::string> cases[] = {
      {R"(say "hi" \ there)", R"("say \"hi\" \\ there")"},
      {"tab\tline\ncarriage\r", R"("tab\tline\ncarriage\r")"},
      {std::string("nul\0bell\adel\x7f", 13), R"("nul\0bell\u{7}del\u{7f}")"},
      {"é ✓ stays", R"("é ✓ stays")"},
  };
  for (const auto& [text, printed] : cases) EXPECT_EQ(debugTextLiteral(text), printed) << text;
}

}  // namespace
}  // namespace valdrin
