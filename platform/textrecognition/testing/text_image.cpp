/*
 * Draws lines of text in black on a white page with Leptonica's built-in font and writes the page
 * as a PNG at twice the drawn size. A first pass measures the widest line to size the page, a
 * second places the glyphs.
 */
#include "platform/textrecognition/testing/text_image.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <stdexcept>

namespace vorne::testing {
namespace {

constexpr int kMargin = 40;
constexpr int kLineHeight = 100;
// Glyphs drawn one by one, a little apart: run together as the font sets
// them, letters at a line's start are often misread.
constexpr int kLetterSpacing = 3;

// Used for both measuring and drawing, so the page width always fits what is drawn.
int advance(L_BMF* font, char c) {
  l_int32 width = 0;
  bmfGetWidth(font, c, &width);
  return width + kLetterSpacing;
}

}  // namespace

void writeTextImage(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  L_BMF* font = bmfCreate(nullptr, 20);
  if (!font) throw std::runtime_error("no built-in font");
  int width = 0;
  for (const auto& line : lines) {
    int lineWidth = 0;
    for (const char c : line) lineWidth += advance(font, c);
    width = std::max(width, lineWidth);
  }
  // One bit per pixel, where 0 is white and 1 black. Two lines give a height of 300, with
  // baselines at 100 and 200.
  PIX* page = pixCreate(width + 2 * kMargin, kLineHeight * static_cast<int>(lines.size() + 1), 1);
  pixClearAll(page);
  int y = kLineHeight;
  for (const auto& line : lines) {
    int x = kMargin;
    for (const char c : line) {
      if (c != ' ') {
        const char glyph[2] = {c, '\0'};
        l_int32 overflow = 0;
        pixSetTextline(page, font, glyph, 1, x, y, nullptr, &overflow);
      }
      x += advance(font, c);
    }
    y += kLineHeight;
  }
  PIX* large = pixScaleBySampling(page, 2.0, 2.0);
  // The result is kept until everything is freed, so a failed write leaks nothing.
  const int failed = pixWrite(file.c_str(), large, IFF_PNG);
  pixDestroy(&large);
  pixDestroy(&page);
  bmfDestroy(&font);
  if (failed) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace vorne::testing
