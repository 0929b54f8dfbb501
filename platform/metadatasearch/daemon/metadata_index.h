#pragma once
// The index the daemon keeps: every item below its root with the fields its
// attributes are made of, walked once and then kept current from the
// change feed. It answers a query as the walk would (same items, same order,
// same attributes), for a viewer who sees only what a walk of theirs could.
//
// Folders keep their entries sorted by name in byte order, so a depth-first
// pass over the tree is the walk's order. The index never follows a link:
// it walks and re-reads folders through descriptors opened without
// following one, component by component from its root.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/metadatasearch/daemon/change_feed.h"
#include "platform/metadatasearch/exclusion_list.h"
#include "platform/metadatasearch/index_protocol.h"
#include "platform/metadatasearch/metadata_query.h"
#include "platform/posix/unique_fd.h"

namespace vorne::metadata {

// Who asks. Root sees every item; anyone else what their walk could list:
// a folder's entries only when its mode bits give them read and search
// (as owner, as a member of its group, or as anyone else, as the kernel
// decides), and a scope only when every folder above it gives search. A
// folder that carries an access ACL is taken as closed to all but root,
// since its mode bits do not tell the whole rule.
struct Viewer {
  uid_t uid = 0;
  std::vector<gid_t> groups;
};

class MetadataIndex {
 public:
  struct Answer {
    IndexOutcome outcome = IndexOutcome::Declined;
    std::vector<Dictionary> items;
  };

  // `root` is an absolute folder. For "/" the computer scope is the whole
  // index, which leaves out "/proc", "/sys" and "/dev" as the walk does; for
  // another folder (a test's) the computer scope is that folder. Without a
  // feed the index is a snapshot of the first walk.
  MetadataIndex(std::string root, ExclusionList exclusions, std::unique_ptr<ChangeFeed> feed);
  ~MetadataIndex();

  // The first walk; queries wait for it.
  void build();
  // Takes in every change queued so far.
  void catchUp();
  // Every change queued so far, then the answer. Declined when a scope is
  // not a folder the index holds by that very path (a link, "/" itself, an
  // excluded or missing folder) or when more than kMostIndexItems match.
  Answer gather(const Predicate& predicate, const Array& scopes, const Viewer& viewer,
                std::chrono::milliseconds limit);

  // The items held (the root folder not counted).
  std::size_t size() const;
  // Readable when changes are queued; -1 without a feed.
  int feedDescriptor() const;
  // Folders that could not be watched: their changes are missed, and a
  // query whose scopes hold one is declined.
  std::size_t unwatchedFolders() const;

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  struct Entry {
    std::string name;
    std::uint32_t parent = kNone;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::int64_t size = 0;
    Date modified;
    bool live = false;
    bool hasAcl = false;
    // Folders: the change feed reports this folder's changes.
    bool watched = false;
    // Folders only: the entries, sorted by name.
    std::vector<std::uint32_t> children;
  };

  void buildLocked();
  void catchUpLocked();
  void applyChange(std::uint32_t folder, const std::string& name, bool madeFolder);
  std::uint32_t addEntry(std::uint32_t parent, const std::string& name, const struct stat& info);
  void setFields(Entry& entry, const struct stat& info);
  void walkFolder(std::uint32_t folder, UniqueFd fd);
  void watchFolder(std::uint32_t folder, int fd);
  void removeEntry(std::uint32_t id);
  std::optional<std::uint32_t> childNamed(std::uint32_t folder, const std::string& name) const;
  UniqueFd openFolder(std::uint32_t folder) const;
  std::string pathOf(std::uint32_t id) const;
  std::string childPath(const std::string& folderPath, const std::string& name) const;
  bool isLeftOut(std::uint32_t folder, const std::string& path) const;
  std::optional<std::uint32_t> folderForScope(const Value& scope) const;
  bool allows(const Entry& folder, const Viewer& viewer, mode_t bits) const;
  bool searchableAbove(std::uint32_t folder, const Viewer& viewer) const;
  // False when the tree holds a folder whose changes are missed.
  bool collect(std::uint32_t folder, const Viewer& viewer, std::vector<std::uint32_t>& order,
               std::vector<bool>& seen) const;
  ItemFields fieldsOf(const Entry& entry, std::string_view path) const;

  const std::string root_;
  const ExclusionList exclusions_;
  std::unique_ptr<ChangeFeed> feed_;

  mutable std::mutex lock_;
  std::condition_variable builtCondition_;
  bool built_ = false;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
  std::size_t unwatched_ = 0;
};

}  // namespace vorne::metadata
