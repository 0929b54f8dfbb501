/*
 * Recognises text by running a helper program on an already checked image file and reading its
 * JSON answer through a pipe. recognizeText opens the file, forks, and collects output until end
 * of file, the size cap or the wall-clock deadline; the child is then reaped and its end judged
 * before parseRecognitionAnswer sees the text. Failures are raised as TextRecognitionError, with
 * LimitExceeded kept for time limits and RecognitionFailed for faults of the process or its
 * answer.
 */
#include "platform/textrecognition/tesseract_text_recognizer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/posix/unique_fd.h"
#include "platform/textrecognition/image_file.h"

namespace vorne {
namespace {

using Reason = TextRecognitionError::Reason;

// An answer is a few lines of text; more is no answer of the helper's.
constexpr std::size_t kMaximumAnswerSize = 4 * 1024 * 1024;

[[noreturn]] void failed(Reason reason, const std::string& text) { throw TextRecognitionError(reason, text); }

// Only async-signal-safe calls between fork and exec: the caller has threads.
[[noreturn]] void runChild(int input, int output, const char* helper, char* const* argv, char* const* envp,
                           const TextRecognitionLimits& limits) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The copies made by dup2 lack close-on-exec, so they outlive execve while the pipe's original
  // ends do not.
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0) ::_exit(126);
  const int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull < 0 || ::dup2(devNull, 2) < 0) ::_exit(126);
  // The soft limit sends SIGXCPU and the hard one, a second later, SIGKILL: at 30 s and 31 s with
  // the default. describeEnd therefore reads both signals as the CPU limit.
  const rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
  const rlimit memory{limits.addressSpaceBytes, limits.addressSpaceBytes};
  const rlimit noCore{0, 0};
  if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_AS, &memory) != 0 ||
      ::setrlimit(RLIMIT_CORE, &noCore) != 0) {
    ::_exit(126);
  }
  ::close_range(3, ~0u, 0);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(helper, argv, envp);
  ::_exit(127);
}

std::string describeEnd(int status, unsigned cpuSeconds) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU || signal == SIGKILL) {
      return "Text recognition was stopped after its limit of " + std::to_string(cpuSeconds) + " s of CPU time";
    }
    return "Text recognition ended by signal " + std::to_string(signal);
  }
  const int code = WEXITSTATUS(status);
  // runChild exits with 126 when its setup fails and 127 when execve does.
  if (code == 126 || code == 127) return "The text recognition helper could not be started";
  return "Text recognition failed with exit code " + std::to_string(code);
}

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer(std::string helperPath, TextRecognitionLimits limits)
    : helperPath_(std::move(helperPath)), limits_(limits) {}

std::vector<RecognizedTextObservation> TesseractTextRecognizer::recognizeText(const std::string& path) {
  auto image = openImageFile(path, limits_.maximumFileSize);
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) failed(Reason::RecognitionFailed, std::string("pipe: ") + std::strerror(errno));
  UniqueFd readEnd(pipeEnds[0]);
  UniqueFd writeEnd(pipeEnds[1]);
  // The recogniser's own threads would only compete with each other under
  // the CPU limit; its model comes from the installed package.
  std::string helper = helperPath_;
  std::string threads = "OMP_THREAD_LIMIT=1";
  // Built before the fork, as the child must not allocate. The environment holds this one variable
  // and nothing inherited.
  char* argv[] = {helper.data(), nullptr};
  char* envp[] = {threads.data(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) failed(Reason::RecognitionFailed, std::string("fork: ") + std::strerror(errno));
  if (child == 0) runChild(image.fd.get(), writeEnd.get(), helper.c_str(), argv, envp, limits_);
  // While the parent holds a write end, read never reports end of file, and every run would last
  // until the deadline.
  writeEnd.reset();

  std::string answer;
  bool tooLong = false;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits_.wallSeconds);
  char buffer[65536];
  for (;;) {
    // Worked out anew each round, so a child that trickles out bytes cannot extend its time. The
    // check below also keeps a negative timeout, which means wait forever, from reaching poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd wait{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      // Any other poll error shares the path of an oversized answer: the child is killed and the
      // answer dropped.
      if (ready < 0) tooLong = true;
      break;
    }
    const auto count = ::read(readEnd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    if (answer.size() + static_cast<std::size_t>(count) > kMaximumAnswerSize) {
      tooLong = true;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  // Killed before the wait, which could otherwise block on a child stuck writing to a full pipe.
  if (timedOut || tooLong) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the signals: the SIGKILL sent above would otherwise be reported as the CPU
  // limit.
  if (timedOut) {
    failed(Reason::LimitExceeded, "Text recognition was stopped after " + std::to_string(limits_.wallSeconds) + " s");
  }
  if (tooLong) failed(Reason::RecognitionFailed, "Text recognition gave no valid answer");
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
    failed(Reason::LimitExceeded, describeEnd(status, limits_.cpuSeconds));
  }
  // Exit code 2 goes on to the parser, because the helper then still writes an answer, whose
  // "error" text becomes the message.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
    failed(Reason::RecognitionFailed, describeEnd(status, limits_.cpuSeconds));
  }
  return parseRecognitionAnswer(answer);
}

std::vector<RecognizedTextObservation> parseRecognitionAnswer(const std::string& answer) {
  // Parsing without exceptions gives a discarded value for malformed text, so no JSON library
  // exception escapes in place of TextRecognitionError.
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    failed(Reason::RecognitionFailed, "Text recognition gave no valid answer: " + answer.substr(0, 200));
  }
  // Looked at first, so an answer with both keys counts as a failure.
  if (const auto error = json.find("error"); error != json.end() && error->is_string()) {
    failed(Reason::RecognitionFailed, "Text recognition failed: " + error->get<std::string>());
  }
  const auto observations = json.find("observations");
  if (observations == json.end() || !observations->is_array()) {
    failed(Reason::RecognitionFailed, "Text recognition gave no valid answer: " + answer.substr(0, 200));
  }
  // An empty observations array is valid and gives an empty result: an image without text is no
  // error.
  std::vector<RecognizedTextObservation> result;
  for (const auto& observation : *observations) {
    // On a value that is no object, find returns end(), so it may come before the type check.
    const auto candidates = observation.find("candidates");
    if (!observation.is_object() || candidates == observation.end() || !candidates->is_array()) {
      failed(Reason::RecognitionFailed, "Text recognition gave an observation without candidates");
    }
    RecognizedTextObservation item;
    for (const auto& candidate : *candidates) {
      if (!candidate.is_string()) failed(Reason::RecognitionFailed, "Text recognition gave a candidate that is no text");
      item.candidates.push_back(candidate.get<std::string>());
    }
    result.push_back(std::move(item));
  }
  return result;
}

}  // namespace vorne
