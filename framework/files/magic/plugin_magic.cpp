/*
 * Types buffers, paths and open descriptors with libmagic, as a description or as a MIME text.
 * Each request gets a handle from handleFor, which lends the thread's kept one or, for a subclass,
 * a fresh one that closes itself. On systems before Vorne 11 the path variant runs the file tool
 * instead and needs no handle. Failures are logged first and then thrown as VDMagicError.
 */
#include "framework/files/magic/plugin_magic.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <typeinfo>

#include "framework/files/path/path_protocols.h"
#include "framework/files/version/vorne_version.h"
#include "framework/runtime/utilities/run_command.h"

namespace valdrin {
namespace {

struct MagicCloser {
  void operator()(magic_set* handle) const { magic_close(handle); }
};
using MagicHandle = std::unique_ptr<magic_set, MagicCloser>;

// magic_error gives null when the handle has no error recorded, and a std::string must not be
// built from null.
std::string errorTextOf(magic_t handle) {
  const char* text = magic_error(handle);
  return text != nullptr ? text : "Success";
}

// Quotes and joins the lines for a log message: the lines a and b become ["a", "b"], and no lines
// become [].
std::string listText(const std::vector<std::string>& lines) {
  std::string text = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + lines[i] + "\"";
  }
  return text + "]";
}

// One loaded handle per thread and kind, kept for the thread's life: loading
// the database costs milliseconds, far more than typing one file, and a
// handle must not be shared between threads.
magic_t threadMagic(VDPluginMagic& magic, bool mime) {
  // Slot 0 holds the description handle and slot 1 the MIME one, since their flags differ. If
  // openMagic throws, the slot stays empty and the next call tries again. The closer runs when the
  // thread ends.
  thread_local MagicHandle handles[2];
  auto& handle = handles[mime ? 1 : 0];
  if (!handle) handle.reset(magic.openMagic(mime));
  return handle.get();
}

}  // namespace

// The last branch takes whatever is left, so a new case would be named FailedToGetMagic until it
// gets a branch of its own.
VDMagicError::VDMagicError(Case errorCase)
    : Error(kDomain, errorCase,
            errorCase == FailedToInit   ? "FailedToInit"
            : errorCase == FailedToLoad ? "FailedToLoad"
                                        : "FailedToGetMagic"),
      case_(errorCase) {}

magic_t VDPluginMagic::openMagic(bool mime) {
  magic_t handle = magic_open(mime ? kMimeFlags : kDescriptionFlags);
  if (handle == nullptr) {
    // Saved at once, because building the message or logging it could change errno.
    const int error = errno;
    logger_.critical("Failed to init libmagic: " + std::to_string(error) + " - " + std::strerror(error), false);
    throw VDMagicError(VDMagicError::FailedToInit);
  }
  if (magic_load(handle, nullptr) == -1) {
    // The error text belongs to the handle, so it is copied before the handle is closed.
    const auto text = errorTextOf(handle);
    magic_close(handle);
    logger_.error("Failed to load magic rules: " + text, true);
    throw VDMagicError(VDMagicError::FailedToLoad);
  }
  return handle;
}

// A subclass may open its handles otherwise: it gets a fresh one per call.
VDPluginMagic::Handle VDPluginMagic::handleFor(bool mime) {
  // The exact type is compared because the kept handles are shared by all plain instances on the
  // thread; a subclass's handle must not end up among them.
  if (typeid(*this) == typeid(VDPluginMagic)) return {threadMagic(*this, mime), false};
  return {openMagic(mime), true};
}

// Only an owned handle is closed here; closing a lent one would leave the thread's slot dangling.
// A copy of an owning Handle would close it twice, so callers keep the returned object itself.
VDPluginMagic::Handle::~Handle() {
  if (owned) magic_close(handle);
}

std::string VDPluginMagic::getMagic(const vorne::Data& data, bool mime) {
  const auto handle = handleFor(mime);
  const char* result = magic_buffer(handle.handle, data.data(), data.size());
  // The text lives in the handle. The returned string copies it before the local Handle is
  // destroyed, which matters when that Handle is owned.
  if (result != nullptr) return result;
  logger_.error("Failed to get magic for buffer: " + errorTextOf(handle.handle), false);
  throw VDMagicError(VDMagicError::FailedToGetMagic);
}

std::string VDPluginMagic::getMagic(VDPluginFileProtocol& file, bool mime) {
  const auto path = file.getPath();
  if (!files::runningVorneIsAtLeast(11, 0)) {
    std::vector<std::string> arguments{"-b"};
    // The MIME type with its encoding; Debian's tool spells it --mime.
    if (mime) arguments.push_back("--mime");
    arguments.push_back(path);
    const auto result = runCommand(kFileTool, arguments);
    // Only the first output line is the answer; a successful run without output gives an empty
    // text.
    if (result.status == 0) return result.output.empty() ? std::string() : result.output.front();
    logger_.error("Failed to shell out to /usr/bin/file: " + std::to_string(result.status) + " - " + listText(result.error),
                  false);
    throw VDMagicError(VDMagicError::FailedToGetMagic);
  }
  const auto handle = handleFor(mime);
  const char* result = magic_file(handle.handle, path.c_str());
  if (result != nullptr) return result;
  const auto& entry = static_cast<VDPluginPathProtocol&>(file);
  logger_.error("Failed to get magic for " + entry.description() + ": " + errorTextOf(handle.handle), false);
  throw VDMagicError(VDMagicError::FailedToGetMagic);
}

std::string VDPluginMagic::getMagicOfDescriptor(int fd, bool mime, const std::string& description) {
  const auto handle = handleFor(mime);
  // libmagic reads from the descriptor's current offset, which the caller may have moved by
  // reading the head.
  if (::lseek(fd, 0, SEEK_SET) == 0) {
    if (const char* result = magic_descriptor(handle.handle, fd)) return result;
  }
  logger_.error("Failed to get magic for " + description + ": " + errorTextOf(handle.handle), false);
  throw VDMagicError(VDMagicError::FailedToGetMagic);
}

std::string VDPluginMagic::getMagicOfOpenFile(int fd, const vorne::Data& head, std::uint64_t size, bool mime,
                                              const std::string& description) {
  static constexpr std::uint8_t kElfMark[] = {0x7f, 'E', 'L', 'F'};
  // A head of 300 bytes for a 300-byte file is whole; 4096 bytes of a 10000-byte file are not and
  // go through the descriptor, as does an empty head.
  const bool whole = !head.empty() && head.size() == size;
  // The length test comes first so that the comparison never reads past a head shorter than four
  // bytes.
  const bool elf = head.size() >= sizeof kElfMark && std::equal(std::begin(kElfMark), std::end(kElfMark), head.begin());
  if (!whole || elf) return getMagicOfDescriptor(fd, mime, description);
  const auto handle = handleFor(mime);
  if (const char* result = magic_buffer(handle.handle, head.data(), head.size())) return result;
  logger_.error("Failed to get magic for " + description + ": " + errorTextOf(handle.handle), false);
  throw VDMagicError(VDMagicError::FailedToGetMagic);
}

}  // namespace valdrin
