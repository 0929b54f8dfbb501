// vorne-recognize-text: reads one image from standard input, recognises its
// lines of text and writes one JSON answer to standard output:
//   {"observations":[{"candidates":["first line"]},...]}   exit 0
//   {"error":"why"}                                          exit 2
// It is started by the text recognition service, which has checked the file
// and set this process's CPU time and memory limits.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <nlohmann/json.hpp>

namespace {

// The service refuses larger files; this only bounds what it is handed.
constexpr std::size_t kMaximumInput = 64 * 1024 * 1024;

void answer(const nlohmann::json& json) {
  const auto text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int fail(const std::string& why) {
  answer({{"error", why}});
  return 2;
}

std::string trimmed(const char* text) {
  std::string line = text ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

int main() {
  std::vector<unsigned char> input;
  unsigned char buffer[65536];
  for (;;) {
    const auto count = ::read(0, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail("cannot read the image");
    if (count == 0) break;
    if (input.size() + static_cast<std::size_t>(count) > kMaximumInput) return fail("the image is too large");
    input.insert(input.end(), buffer, buffer + count);
  }
  setMsgSeverity(L_SEVERITY_NONE);
  PIX* pix = pixReadMem(input.data(), input.size());
  if (!pix) return fail("the image cannot be decoded");
  std::unique_ptr<PIX, void (*)(PIX*)> image(pix, [](PIX* p) { pixDestroy(&p); });

  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng") != 0) return fail("the English recognition model cannot be loaded");
  api.SetImage(image.get());
  if (api.Recognize(nullptr) != 0) return fail("recognition failed");
  nlohmann::json observations = nlohmann::json::array();
  std::unique_ptr<tesseract::ResultIterator> lines(api.GetIterator());
  if (lines && !lines->Empty(tesseract::RIL_TEXTLINE)) {
    do {
      std::unique_ptr<char[]> text(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
      const auto line = trimmed(text.get());
      if (line.empty()) continue;
      observations.push_back({{"candidates", nlohmann::json::array({line})}});
    } while (lines->Next(tesseract::RIL_TEXTLINE));
  }
  api.End();
  answer({{"observations", observations}});
  return 0;
}
