#pragma once
// File: how a declaration names the files it remediates. One explicit path,
// a search below a directory for entries whose path matches regular
// expressions, or a metadata query; each with its file conditions and an
// optional report-only mark.
//
//   File("/Library/x/agent", FileYara(rule))                  // taken literally
//   File(FileSearch{.searchDir = "~/Library/Caches", .regexps = {"\\.marker$"}, .depth = 2},
//        MaxFileSize(4096)).reportOnly()
//   File(predicate, FileYara(rule))
//
// Searches run only in expand(), which the declaration block calls for all
// its File values together: one walk per search directory, one query per
// predicate.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dsl/conditions/condition_model.h"
#include "dsl/records/remediation_records.h"
#include "platform/predicate/predicate.h"

namespace valdrin {
class ValdrinPluginAPIPath;
}

namespace valdrin::dsl {

// A directory search: entries below `searchDir` (a leading "~" is the home
// folder of the user the plugin runs as) whose full path one of `regexps`
// finds, unanchored. `depth` 0 is the directory's own children; without a
// depth the whole tree is walked. A single expression is `.regexps = {"..."}`.
struct FileSearch {
  std::string searchDir;
  std::vector<std::string> regexps;
  std::optional<std::int64_t> depth;
};

class File {
 public:
  // An explicit path, exactly as given (no tilde expansion, no existence
  // check: the executor skips what does not exist).
  template <FileConditionComponent... Components>
  explicit File(const std::string& path, const Components&... components)
      : File(entryFor(path), fileConditions(components...)) {}
  template <FileConditionComponent... Components>
  explicit File(const char* path, const Components&... components) : File(std::string(path), components...) {}

  template <FileConditionComponent... Components>
  explicit File(FileSearch search, const Components&... components)
      : searchDir(std::move(search.searchDir)),
        searchDepth(search.depth),
        regexpArray(std::move(search.regexps)),
        isFileSearchRemediation(true),
        conditions(fileConditions(components...)) {}

  template <FileConditionComponent... Components>
  explicit File(vorne::Predicate query, const Components&... components)
      : predicate(std::move(query)), isPredicateSearchRemediation(true), conditions(fileConditions(components...)) {}

  File reportOnly() const {
    File copy = *this;
    copy.reportOnlyBool = true;
    return copy;
  }

  // One record per entry of `paths`, in order. Runs no search: a search
  // converted this way (say, returned by a match callback) yields nothing.
  RemediationList asRemediations() const;

  // Runs the searches of `files` and returns them with the entries found in
  // their `paths`: directory searches first (one walk per search
  // directory), then metadata queries (one per equal predicate), then the
  // explicit declarations unchanged. A search directory that is missing,
  // not a directory, a link, or cannot be listed drops its declarations.
  static std::vector<File> expand(std::vector<File> files);
  // The same through the given file API instead of the hub's.
  static std::vector<File> expand(std::vector<File> files, ValdrinPluginAPIPath& fileAPI);

  std::vector<std::shared_ptr<VDPluginPathProtocol>> paths;
  std::optional<vorne::Predicate> predicate;
  std::optional<std::string> searchDir;
  std::optional<std::int64_t> searchDepth;
  std::vector<std::string> regexpArray;
  bool isFileSearchRemediation = false;
  bool isPredicateSearchRemediation = false;
  bool reportOnlyBool = false;
  FileConditions conditions;

 private:
  File(std::shared_ptr<VDPluginPathProtocol> entry, FileConditions fileConditions)
      : paths{std::move(entry)}, conditions(std::move(fileConditions)) {}
  // The hub's file API entry for the path text.
  static std::shared_ptr<VDPluginPathProtocol> entryFor(const std::string& path);
};

}  // namespace valdrin::dsl
