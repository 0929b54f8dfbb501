#pragma once
// The plugin's way into the typed file-system view: the hub's `file` member.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/logger/logger.h"
#include "platform/json/json.h"
#include "platform/predicate/predicate.h"
#include "platform/values/value.h"

namespace valdrin {

class VDPluginMagicProtocol;

class ValdrinPluginAPIPath {
 public:
  using APIError = VDPathAPIError;

  ValdrinPluginAPIPath();
  virtual ~ValdrinPluginAPIPath() = default;

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }
  // Kept by deleteItem() of every entry; they only grow.
  std::uint64_t totalDeletions() const { return totalDeletions_; }
  void setTotalDeletions(std::uint64_t value) { totalDeletions_ = value; }
  std::uint64_t totalFailedDeletions() const { return totalFailedDeletions_; }
  void setTotalFailedDeletions(std::uint64_t value) { totalFailedDeletions_ = value; }
  void countDeletion() { ++totalDeletions_; }
  void countFailedDeletion() { ++totalFailedDeletions_; }

  // The typed entry of the path's file URL; never fails.
  virtual std::shared_ptr<VDPluginPathProtocol> getEntry(const std::string& path);
  virtual std::shared_ptr<VDPluginPathProtocol> getEntry(const vorne::FileURL& url);
  // A new checker each call.
  virtual std::shared_ptr<VDPluginMagicProtocol> getMagicChecker();
  // Throws VDPluginFileError noSuchPath "No home directory for <user>".
  virtual std::shared_ptr<VDPluginPathProtocol> getHomeDirectory(const std::string& user);
  // Metadata search with query text; throws the error of a raised exception.
  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> search(const std::string& query, const vorne::Array& scopes);
  // Metadata search with a predicate; waits for the gathering to finish.
  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> search(const vorne::Predicate& predicate,
                                                                    const vorne::Array& scopes);
  virtual std::shared_ptr<VDPluginFileProtocol> getOverlayFile(const std::shared_ptr<VDPluginFileProtocol>& file,
                                                               vorne::Data content);

 private:
  VDLogger logger_;
  std::atomic<std::uint64_t> totalDeletions_{0};
  std::atomic<std::uint64_t> totalFailedDeletions_{0};
};

// The JSON form of an entry inside analytics events.
class VDPluginPathEncoded {
 public:
  // Reads the path, then the creation and modification dates; a date that
  // cannot be read throws and no object is made.
  explicit VDPluginPathEncoded(VDPluginPathProtocol& entry);

  std::string path;
  vorne::Date creationDate;
  vorne::Date modificationDate;

  // {"path", "creationDate", "modificationDate"} in this order, the dates as
  // ISO-8601 UTC text.
  vorne::json::Json toJson() const;
};

}  // namespace valdrin
