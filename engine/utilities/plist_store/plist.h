#pragma once
// One Servio job property list loaded into memory, refused when it is at or
// over a size limit, with the accessors the families test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/value.h"

namespace valdrin::engine {

class Plist {
 public:
  // Every load made by PlistStore uses this limit.
  static constexpr std::uint64_t kDefaultMaxPlistSizeToLoad = 10000;

  // Loads the tilde-expanded `path`; throws the load's FSUtils error, so no
  // object results from a file that cannot be loaded.
  explicit Plist(const std::string& path, std::uint64_t maxPlistSizeToLoad = kDefaultMaxPlistSizeToLoad);
  virtual ~Plist() = default;

  // The tilde-expanded path of the file.
  const std::string& plistPath() const { return plistPath_; }

  virtual const vorne::Dictionary& content() const { return content_; }
  virtual void setContent(vorne::Dictionary content) { content_ = std::move(content); }
  virtual std::uint64_t maxPlistSizeToLoad() const { return maxPlistSizeToLoad_; }
  virtual void setMaxPlistSizeToLoad(std::uint64_t limit) { maxPlistSizeToLoad_ = limit; }

  // Reads the file named by plistPath() into content() (the argument is not
  // consulted; the constructor passes plistPath()). The size is taken from the
  // file before it is read, so a large file is never parsed. Throws
  // pathDoesNotExist, failedToReadAttribute, plistSizeExceeded or
  // badPlistFormat; on every failure content() keeps its value.
  virtual void load(const std::string& path);

  // The text under `key`; nothing when it is missing or of another type.
  virtual std::optional<std::string> stringValue(const std::string& key) const;
  // "ProgramArguments" when it is a list of texts (also when empty), else a
  // one-element list of the "Program" text; noPlistProgramArgs otherwise.
  virtual std::vector<std::string> programArguments() const;
  // The keys of content(), in order. Keys are always texts here (the reader
  // refuses a list whose keys are not), so keyTypeMismatch is never thrown.
  virtual std::vector<std::string> allKeys() const;
  virtual std::optional<vorne::Value> value(const std::string& key) const;

 private:
  std::string plistPath_;
  vorne::Dictionary content_;
  std::uint64_t maxPlistSizeToLoad_;
};

}  // namespace valdrin::engine
