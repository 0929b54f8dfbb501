// The recognition helper decodes hostile images, so its answer is untrusted
// too: any bytes must read as observations or raise TextRecognitionError.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/textrecognition/tesseract_text_recognizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vorne::parseRecognitionAnswer(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const vorne::TextRecognitionError&) {
  }
  return 0;
}
