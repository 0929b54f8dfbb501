/*
 * Lower-cases the text with ICU and looks for each entry in it as a plain substring, word
 * boundaries ignored.
 */
#include "plugins/Brovanic/watch_list.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "plugins/Brovanic/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

std::string lowercased(const std::string& text) {
  auto unicode = icu::UnicodeString::fromUTF8(text);
  // The root locale keeps the result the same on every machine; Turkish rules would turn "I" into
  // a dotless letter.
  unicode.toLower(icu::Locale::getRoot());
  std::string result;
  unicode.toUTF8String(result);
  return result;
}

}  // namespace

bool matchesWatchList(const std::string& text, const std::vector<std::string>& watchList) {
  const auto lower = lowercased(text);
  for (const auto& entry : watchList) {
    // An empty string is found in any text, so it is skipped.
    if (!entry.empty() && lower.find(entry) != std::string::npos) return true;
  }
  return false;
}

bool matchesWatchList(const std::string& text) {
  return matchesWatchList(text, stringListFromTable(table::stringTableCount, table::stringTableEntry));
}

}  // namespace valdrin
