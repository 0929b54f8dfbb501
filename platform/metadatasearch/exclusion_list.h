#pragma once
// The machine-wide list of trees the metadata search leaves out, as the
// platform's search service and updatedb keep one: the walk and the index
// both skip every listed path and everything below it, in every scope.
//
// The file "/etc/vaskern.exclusions" holds one absolute path a line; blank
// lines and lines that begin with '#' are ignored, as are paths that are not
// absolute or hold "." or ".." components (a trailing '/' is dropped). The
// file counts only when it is a regular file owned by root and writable by
// nobody else: no user may hide files from the search.

#include <string>
#include <string_view>
#include <unordered_set>

namespace vorne::metadata {

inline constexpr const char* kExclusionListPath = "/etc/vaskern.exclusions";

class ExclusionList {
 public:
  ExclusionList() = default;
  // The list in the file at `path`; empty when the file is missing or does
  // not pass the checks above.
  static ExclusionList fromFile(const std::string& path = kExclusionListPath);
  // The list from the file's text, without the file's checks.
  static ExclusionList fromText(std::string_view text);

  // The path itself is listed.
  bool lists(const std::string& path) const { return paths_.count(path) != 0; }
  // The path or one of its ancestors is listed.
  bool covers(std::string_view path) const;
  bool empty() const { return paths_.empty(); }

 private:
  std::unordered_set<std::string> paths_;
};

}  // namespace vorne::metadata
