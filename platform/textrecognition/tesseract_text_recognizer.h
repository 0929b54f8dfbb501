#pragma once
// Text recognition over Tesseract. The file is checked here (no link on its
// path, a regular file of at most `maximumFileSize` bytes whose first bytes
// are those of a PNG, JPEG, TIFF, BMP or GIF image), then decoded and
// recognised by the helper program in a child process that runs under CPU
// time and address-space limits, with nothing of ours but the open file as
// its input: a decoder fault or a hostile image costs the child only.

#include <cstdint>
#include <string>

#include "platform/textrecognition/text_recognition_protocols.h"

namespace vorne {

// Where the install puts the helper.
inline constexpr const char* kTextRecognitionHelperPath = "/usr/libexec/vorne-recognize-text";

struct TextRecognitionLimits {
  // Screenshots and scanned pages stay well below this; a larger file is
  // refused before anything reads it.
  std::uint64_t maximumFileSize = 16 * 1024 * 1024;
  // One page of text takes well under a second of CPU time.
  unsigned cpuSeconds = 30;
  // The decoded image, the English model and the recogniser's working memory.
  std::uint64_t addressSpaceBytes = 1024ull * 1024 * 1024;
  // A child that waits instead of computing is ended after this.
  unsigned wallSeconds = 120;
};

class TesseractTextRecognizer : public TextRecognizerProtocol {
 public:
  explicit TesseractTextRecognizer(std::string helperPath = kTextRecognitionHelperPath,
                                   TextRecognitionLimits limits = {});

  std::vector<RecognizedTextObservation> recognizeText(const std::string& path) override;

 private:
  std::string helperPath_;
  TextRecognitionLimits limits_;
};

// The helper's answer: {"observations":[{"candidates":["line"]},...]} or
// {"error":"text"}. Throws TextRecognitionError for anything else.
std::vector<RecognizedTextObservation> parseRecognitionAnswer(const std::string& answer);

}  // namespace vorne
