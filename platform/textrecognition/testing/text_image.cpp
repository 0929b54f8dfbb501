#include "platform/textrecognition/testing/text_image.h"

#include <leptonica/allheaders.h>

#include <stdexcept>

namespace vorne::testing {

void writeTextImage(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  L_BMF* font = bmfCreate(nullptr, 20);
  if (!font) throw std::runtime_error("no built-in font");
  const int lineHeight = 80;
  PIX* page = pixCreate(1000, lineHeight * static_cast<int>(lines.size() + 1), 1);
  pixClearAll(page);
  int y = lineHeight;
  for (const auto& line : lines) {
    l_int32 overflow = 0;
    pixSetTextline(page, font, line.c_str(), 1, 20, y, nullptr, &overflow);
    y += lineHeight;
  }
  PIX* large = pixScaleBySampling(page, 2.0, 2.0);
  const int failed = pixWrite(file.c_str(), large, IFF_PNG);
  pixDestroy(&large);
  pixDestroy(&page);
  bmfDestroy(&font);
  if (failed) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace vorne::testing
