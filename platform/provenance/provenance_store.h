#pragma once
// The provenance store: one SQLite table, read by the provenance service and
// filled by the fixture tool vorne-provenance.
//
//   CREATE TABLE provenance (identifier INTEGER PRIMARY KEY, url TEXT NOT NULL,
//     bundle_id TEXT NOT NULL, team_id TEXT NOT NULL, signing_id TEXT NOT NULL,
//     cdhash TEXT NOT NULL)
//
// `identifier` is the unsigned 64-bit provenance identifier stored with the
// same bits as SQLite's signed 64-bit integer. Every statement takes its
// values as bound parameters.
//
// The service answers only from a store it can trust: a regular file owned by
// root in a folder owned by root, neither writable by group or others, so
// nobody but root can forge where a file came from.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/provenance/provenance_entry.h"

struct sqlite3;

namespace vorne::provenance {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProvenanceStore {
 public:
  // Opens the store read-only; none when it is missing, untrusted or unreadable.
  static std::unique_ptr<ProvenanceStore> openForReading(const std::string& path);
  // Creates the folder (0755) and the store (0644) when missing. Throws StoreError.
  static std::unique_ptr<ProvenanceStore> openForWriting(const std::string& path);

  ~ProvenanceStore();
  ProvenanceStore(const ProvenanceStore&) = delete;
  ProvenanceStore& operator=(const ProvenanceStore&) = delete;

  // Throws StoreError when the store cannot be read.
  std::optional<ProvenanceEntry> find(std::uint64_t identifier) const;
  // Adds or replaces the entry of `identifier`. Throws StoreError.
  void put(std::uint64_t identifier, const ProvenanceEntry& entry);

 private:
  explicit ProvenanceStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The store at `path` is a regular file, owned by root and not writable by
// group or others, in a folder that is the same; symbolic links are refused.
bool isTrustedStore(const std::string& path);

}  // namespace vorne::provenance
