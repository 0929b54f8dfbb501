// File URLs arrive in property lists and answers that other programs write:
// any text must parse or be refused, and a URL that parses must give text that
// parses back to the same URL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/values/file_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = vorne::FileURL::parse(text);
  if (!url) return 0;
  if (vorne::FileURL::parse(url->text()) != url) std::abort();
  url->lastPathComponent();
  url->deletingLastPathComponent();
  return 0;
}
