#pragma once
// File-type detection over libmagic: the type description ("magic") or the
// MIME type with encoding of a buffer or of the item at a file entry's path.
//
// Flags keep their long-standing numbers: 0x200 for descriptions and 0x610
// for MIME texts. In libmagic's own header 0x200 is MAGIC_ERROR (a file that
// cannot be read is an error, not an answer), 0x10 MAGIC_MIME_TYPE and 0x400
// MAGIC_MIME_ENCODING. The database is libmagic's compiled-in default (the
// plugin entry clears "MAGIC" first). Every call opens, loads and closes its
// own handle.

#include <cstdint>
#include <string>

#include <magic.h>

#include "common/error.h"
#include "framework/runtime/logger/logger.h"
#include "platform/values/value.h"

namespace valdrin {

class VDPluginFileProtocol;

class VDMagicError : public Error {
 public:
  enum Case { FailedToInit, FailedToLoad, FailedToGetMagic };
  static constexpr const char* kDomain = "ValdrinFramework.VDMagicError";

  explicit VDMagicError(Case errorCase);
  Case errorCase() const { return case_; }

 private:
  Case case_;
};

class VDPluginMagicProtocol {
 public:
  virtual ~VDPluginMagicProtocol() = default;
  virtual std::string getMagic(const vorne::Data& data) = 0;
  virtual std::string getMagic(VDPluginFileProtocol& file) = 0;
  virtual std::string getMimeType(const vorne::Data& data) = 0;
  virtual std::string getMimeType(VDPluginFileProtocol& file) = 0;
};

class VDPluginMagic : public VDPluginMagicProtocol {
 public:
  static constexpr const char* kCategory = "VDPluginMagic";
  static constexpr int kDescriptionFlags = 0x200;
  static constexpr int kMimeFlags = 0x610;
  // Before Vorne 11 file descriptions come from this tool.
  static constexpr const char* kFileTool = "/usr/bin/file";

  explicit VDPluginMagic(VDLogger logger) : logger_(std::move(logger)) {}

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }

  // An open handle with the default database loaded; the caller closes it.
  virtual magic_t openMagic(bool mime);
  virtual std::string getMagic(const vorne::Data& data, bool mime);
  virtual std::string getMagic(VDPluginFileProtocol& file, bool mime);

  // The type of the regular file open at `fd`, read through that descriptor
  // from its start: the same text as for the file at its path (libmagic looks
  // at an executable's headers through the descriptor, so a buffer alone
  // would not do), without opening it again. Not for an empty file, which
  // libmagic names otherwise by path than by descriptor. `description` names
  // the file in the error line.
  std::string getMagicOfDescriptor(int fd, bool mime, const std::string& description);
  // The same text for the regular file open at `fd`, of `size` bytes, whose
  // first bytes the caller has already read into `head`: a file wholly in
  // `head` is typed from memory without reading it again, except an ELF
  // file, whose program headers libmagic reads through the descriptor (they
  // tell a position-independent executable from a library).
  std::string getMagicOfOpenFile(int fd, const vorne::Data& head, std::uint64_t size, bool mime,
                                 const std::string& description);

  std::string getMagic(const vorne::Data& data) override { return getMagic(data, false); }
  std::string getMagic(VDPluginFileProtocol& file) override { return getMagic(file, false); }
  std::string getMimeType(const vorne::Data& data) override { return getMagic(data, true); }
  std::string getMimeType(VDPluginFileProtocol& file) override { return getMagic(file, true); }

 private:
  struct Handle {
    magic_t handle;
    bool owned;
    ~Handle();
  };
  // This thread's kept handle; a fresh one from openMagic() for a subclass.
  Handle handleFor(bool mime);

  VDLogger logger_;
};

}  // namespace valdrin
