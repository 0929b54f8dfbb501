// File::expand: the searches of one declaration block, each directory walked
// once and each predicate queried once.

#include <stdlib.h>
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>

#include "dsl/files/file_declaration.h"
#include "framework/files/path/path_api.h"
#include "framework/runtime/utilities/tilde.h"
#include "platform/metadatasearch/metadata_query.h"

namespace valdrin::dsl {
namespace {

using Entries = std::vector<std::shared_ptr<VDPluginPathProtocol>>;

// Every expression of one expansion, compiled once, shared by the
// declarations that use it. One that does not compile finds nothing.
class CompiledExpressions {
 public:
  icu::RegexMatcher* matcherFor(const std::string& expression) {
    auto [slot, added] = matchers_.try_emplace(expression);
    if (added) {
      UErrorCode status = U_ZERO_ERROR;
      auto matcher = std::make_unique<icu::RegexMatcher>(icu::UnicodeString::fromUTF8(expression), 0, status);
      if (U_SUCCESS(status)) slot->second = std::move(matcher);
    }
    return slot->second.get();
  }

 private:
  std::map<std::string, std::unique_ptr<icu::RegexMatcher>> matchers_;
};

// The first expression of the declaration that finds a match anywhere in
// the path decides; later ones are not tried.
bool anyFinds(const std::vector<icu::RegexMatcher*>& matchers, const icu::UnicodeString& path) {
  for (auto* matcher : matchers) {
    if (matcher == nullptr) continue;
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(path);
    if (matcher->find(0, status) && U_SUCCESS(status)) return true;
  }
  return false;
}

// The folder to walk for a declared search directory. A declared folder
// that is a link is followed (as the platform's entries follow it) only
// while it stays with its owner: the link is root's, or the folder it leads
// to belongs to the link's owner. A link a user lays in place of a declared
// folder must not lead the walk, and the deletions of what it finds, into
// someone else's tree. The walk then goes through the folder's real path.
// (Links below it are never walked into.)
std::optional<std::string> searchRoot(const std::string& declared) {
  struct stat link {};
  if (::lstat(declared.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return declared;
  char* resolved = ::realpath(declared.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  const std::string folder(resolved);
  ::free(resolved);
  struct stat target {};
  if (::stat(folder.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return std::nullopt;
  if (link.st_uid != 0 && link.st_uid != target.st_uid) return std::nullopt;
  return folder;
}

// One walk for the group; nothing when the root is no directory or the walk
// fails, and then the group is dropped.
std::optional<Entries> walkGroup(const std::string& searchDir, const std::vector<File*>& group,
                                 ValdrinPluginAPIPath& fileAPI) {
  std::optional<std::int64_t> depth;
  for (const File* file : group) {
    if (file->searchDepth && (!depth || *file->searchDepth > *depth)) depth = file->searchDepth;
  }
  try {
    const auto folder = searchRoot(expandingTildeInPath(searchDir));
    if (!folder) return std::nullopt;
    const auto root = fileAPI.getEntry(*folder)->asDirectory();
    if (!root) return std::nullopt;
    return root->getChildren(depth.value_or(0), !depth.has_value());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void searchDirectories(const std::vector<File*>& searches, ValdrinPluginAPIPath& fileAPI, std::vector<File>& output) {
  std::vector<std::pair<std::string, std::vector<File*>>> groups;
  std::map<std::string, std::size_t> groupOf;
  for (File* file : searches) {
    const auto& dir = *file->searchDir;
    auto [slot, added] = groupOf.try_emplace(dir, groups.size());
    if (added) groups.emplace_back(dir, std::vector<File*>{});
    groups[slot->second].second.push_back(file);
  }

  CompiledExpressions compiled;
  for (auto& [dir, group] : groups) {
    const auto found = walkGroup(dir, group, fileAPI);
    if (!found) continue;
    std::vector<std::vector<icu::RegexMatcher*>> matchers;
    matchers.reserve(group.size());
    for (const File* file : group) {
      auto& own = matchers.emplace_back();
      for (const auto& expression : file->regexpArray) own.push_back(compiled.matcherFor(expression));
    }
    for (const auto& entry : *found) {
      if (!entry) continue;
      const auto path = icu::UnicodeString::fromUTF8(entry->getPath());
      for (std::size_t index = 0; index < group.size(); ++index) {
        if (anyFinds(matchers[index], path)) group[index]->paths.push_back(entry);
      }
    }
    for (File* file : group) output.push_back(std::move(*file));
  }
}

void queryPredicates(const std::vector<File*>& queries, ValdrinPluginAPIPath& fileAPI, std::vector<File>& output) {
  std::vector<std::pair<vorne::Predicate, std::vector<File*>>> groups;
  for (File* file : queries) {
    const auto& predicate = *file->predicate;
    auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.first == predicate; });
    if (same == groups.end()) {
      groups.emplace_back(predicate, std::vector<File*>{file});
    } else {
      same->second.push_back(file);
    }
  }
  const vorne::Array scopes{vorne::Value(std::string(vorne::metadata::kQueryScopeComputer))};
  for (auto& [predicate, group] : groups) {
    Entries found;
    try {
      found = fileAPI.search(predicate, scopes);
    } catch (const std::exception&) {
      // A query that cannot run finds nothing, as one that matches nothing.
    }
    for (File* file : group) {
      file->paths.insert(file->paths.end(), found.begin(), found.end());
      output.push_back(std::move(*file));
    }
  }
}

}  // namespace

std::vector<File> File::expand(std::vector<File> files, ValdrinPluginAPIPath& fileAPI) {
  std::vector<File*> searches;
  std::vector<File*> queries;
  std::vector<File*> explicitPaths;
  for (auto& file : files) {
    if (file.isFileSearchRemediation) {
      if (file.searchDir) searches.push_back(&file);
    } else if (file.isPredicateSearchRemediation) {
      if (file.predicate) queries.push_back(&file);
    } else {
      explicitPaths.push_back(&file);
    }
  }
  std::vector<File> output;
  output.reserve(files.size());
  searchDirectories(searches, fileAPI, output);
  queryPredicates(queries, fileAPI, output);
  for (File* file : explicitPaths) output.push_back(std::move(*file));
  return output;
}

}  // namespace valdrin::dsl
