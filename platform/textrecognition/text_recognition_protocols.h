#pragma once
// The platform's text recognition in images, as plugins use it: one
// observation per recognised line of text, each with its candidate strings,
// best first.

#include <string>
#include <vector>

#include "common/error.h"

namespace vorne {

struct RecognizedTextObservation {
  std::vector<std::string> candidates;
};

// The file was refused or could not be recognised; the text says why.
class TextRecognitionError : public valdrin::Error {
 public:
  enum class Reason : int { NotAnImage = 1, TooLarge = 2, CannotOpen = 3, RecognitionFailed = 4, LimitExceeded = 5 };
  TextRecognitionError(Reason reason, const std::string& text)
      : valdrin::Error("VorneTextRecognition", static_cast<int>(reason), text), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

class TextRecognizerProtocol {
 public:
  virtual ~TextRecognizerProtocol() = default;
  // The lines recognised in the image file at `path`, in reading order.
  // Throws TextRecognitionError.
  virtual std::vector<RecognizedTextObservation> recognizeText(const std::string& path) = 0;
};

}  // namespace vorne
