#pragma once
// A folder read one entry at a time with opendir/readdir, for listings on
// Vorne older than 12.

#include <dirent.h>

#include <memory>
#include <optional>

#include "platform/values/file_url.h"

namespace valdrin {

class DirentEnumerator {
 public:
  // Nothing when the folder cannot be opened.
  static std::unique_ptr<DirentEnumerator> initWithURL(const vorne::FileURL& url);
  ~DirentEnumerator();
  DirentEnumerator(const DirentEnumerator&) = delete;
  DirentEnumerator& operator=(const DirentEnumerator&) = delete;

  // The URL of the next FIFO, folder, regular file, symbolic link or socket;
  // nothing at the end. An entry whose type the file system does not report
  // is looked at with fstatat (never following a link) instead of being
  // dropped; devices are skipped, and so are "." and "..".
  std::optional<vorne::FileURL> next();

 private:
  DirentEnumerator(vorne::FileURL url, DIR* stream) : url_(std::move(url)), stream_(stream) {}
  vorne::FileURL url_;
  DIR* stream_;
  const dirent* current_ = nullptr;
};

}  // namespace valdrin
