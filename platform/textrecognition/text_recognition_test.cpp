/*
 * Checks TesseractTextRecognizer from the outside: the fixture tests make files in a fresh
 * temporary folder, hand them to a recognizer and compare the lines or the failure reason. The
 * helper program varies: the real one where text or decoding matters, a shell script where limits
 * matter, and a path with nothing behind it where files must be refused before a helper starts.
 * The last test feeds answers straight to parseRecognitionAnswer, with no file or process.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/textrecognition/tesseract_text_recognizer.h"
#include "platform/textrecognition/testing/text_image.h"

namespace vorne {
namespace {

using Reason = TextRecognitionError::Reason;
using ::testing::HasSubstr;

class TextRecognitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorne-text-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so the pattern must be a writable string and holds
    // the real folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // A helper program that is a shell script with this body.
  std::string helperScript(const std::string& body) {
    // The name is fixed, so a later script replaces the one an earlier recognizer points to.
    // Finish with one recognizer before making the next script.
    const auto path = write("helper.sh", "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  // A recognition that succeeds is recorded as a test failure; the value returned then merely
  // fills the return type, so the test fails even where RecognitionFailed was expected.
  Reason reasonFor(TextRecognizerProtocol& recognizer, const std::filesystem::path& path) {
    try {
      recognizer.recognizeText(path.string());
    } catch (const TextRecognitionError& error) {
      return error.reason();
    }
    ADD_FAILURE() << path << " was recognised";
    return Reason::RecognitionFailed;
  }

  std::filesystem::path folder_;
};

std::vector<std::string> topCandidates(const std::vector<RecognizedTextObservation>& observations) {
  std::vector<std::string> lines;
  for (const auto& observation : observations) {
    EXPECT_EQ(observation.candidates.size(), 1u);
    if (!observation.candidates.empty()) lines.push_back(observation.candidates.front());
  }
  return lines;
}

TEST_F(TextRecognitionTest, GivesOneObservationPerLineInReadingOrder) {
  const auto image = folder_ / "note.png";
  testing::writeTextImage(image, {"Quiet Harbor Lantern", "second line here"});
  TesseractTextRecognizer recognizer(TEXT_RECOGNITION_HELPER);
  EXPECT_EQ(topCandidates(recognizer.recognizeText(image.string())),
            (std::vector<std::string>{"Quiet Harbor Lantern", "second line here"}));
}

TEST_F(TextRecognitionTest, RefusesWhatIsNoSmallImageWithoutStartingTheHelper) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  // The signature is right, so the size decides: 8 + 2048 = 2056 bytes against a limit of 1024.
  const auto large = write("large.png", png + std::string(2048, '\0'));
  const auto text = write("notes.png", "just some text, named as an image");
  const auto image = write("small.png", png + "rest");
  std::filesystem::create_symlink(image, folder_ / "link.png");
  std::filesystem::create_directory(folder_ / "folder.png");
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.png").c_str(), 0600), 0);
  // A helper that cannot be started would fail every file that got so far.
  TesseractTextRecognizer recognizer((folder_ / "no-helper").string(), {.maximumFileSize = 1024});
  EXPECT_EQ(reasonFor(recognizer, large), Reason::TooLarge);
  EXPECT_EQ(reasonFor(recognizer, text), Reason::NotAnImage);
  EXPECT_EQ(reasonFor(recognizer, folder_ / "folder.png"), Reason::NotAnImage);
  EXPECT_EQ(reasonFor(recognizer, folder_ / "fifo.png"), Reason::NotAnImage);
  // The link's target is the acceptable small.png, so it is the link itself that is refused.
  EXPECT_EQ(reasonFor(recognizer, folder_ / "link.png"), Reason::CannotOpen);
  EXPECT_EQ(reasonFor(recognizer, folder_ / "missing.png"), Reason::CannotOpen);
  EXPECT_EQ(reasonFor(recognizer, image), Reason::RecognitionFailed);
}

TEST_F(TextRecognitionTest, AnImageThatDoesNotDecodeFailsInTheChildOnly) {
  const auto broken = write("broken.png", std::string("\x89PNG\r\n\x1a\n") + std::string(512, 'x'));
  TesseractTextRecognizer recognizer(TEXT_RECOGNITION_HELPER);
  try {
    recognizer.recognizeText(broken.string());
    FAIL() << "a broken image was recognised";
  } catch (const TextRecognitionError& error) {
    EXPECT_EQ(error.reason(), Reason::RecognitionFailed);
    EXPECT_THAT(error.text(), HasSubstr("cannot be decoded"));
  }
}

TEST_F(TextRecognitionTest, TheChildRunsUnderItsLimitsWithTheImageAsInput) {
  const auto image = write("small.png", std::string("\x89PNG\r\n\x1a\n") + "payload");
  // The script answers with its own limits and the size of its input. ulimit -v counts KiB, so 256
  // MiB shows as 262144; the input is 8 signature bytes plus 7 of "payload", 15 in all.
  const auto helper = helperScript(
      R"(echo "{\"observations\":[{\"candidates\":[\"$(ulimit -t) $(ulimit -v) $(wc -c | tr -d ' ')\"]}]}")");
  TesseractTextRecognizer recognizer(helper, {.cpuSeconds = 7, .addressSpaceBytes = 256ull * 1024 * 1024});
  EXPECT_EQ(topCandidates(recognizer.recognizeText(image.string())), std::vector<std::string>{"7 262144 15"});

  TesseractTextRecognizer spinning(helperScript("while :; do :; done"), {.cpuSeconds = 1});
  EXPECT_EQ(reasonFor(spinning, image), Reason::LimitExceeded);
  // Sleeping uses next to no CPU time, so the wall clock has to end it. With exec the sleep takes
  // over the shell's process and leaves no separate child behind.
  TesseractTextRecognizer waiting(helperScript("exec sleep 60"), {.wallSeconds = 1});
  EXPECT_EQ(reasonFor(waiting, image), Reason::LimitExceeded);
}

TEST(RecognitionAnswerTest, OnlyTheHelpersFormIsAccepted) {
  EXPECT_TRUE(parseRecognitionAnswer(R"({"observations":[]})").empty());
  for (const char* bad : {"", "[]", "{}", R"({"error":"no model"})", R"({"observations":[{"candidates":[1]}]})",
                          R"({"observations":[{}]})", R"({"observations":"x"})"}) {
    EXPECT_THROW(parseRecognitionAnswer(bad), TextRecognitionError) << bad;
  }
}

}  // namespace
}  // namespace vorne
