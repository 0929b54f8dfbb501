#pragma once
// "UVQ.Haskeret.E", root run only: jobs in the system job folders and in
// every user's job folders, recognised by the adware's tracking environment
// or by its arguments and keys. A job counts when its program is a small
// script that makes a file executable and the 64-bit loader lies beside it
// as Base64 text, once or twice encoded; a second variant names a click
// generator as its third argument. Scripts, payloads and click generators
// are deleted before the jobs are unloaded.
//
// A job in a user's folder is that user's to write: a file it names is
// deleted only when it is a regular file inside that user's home (no link on
// the way) owned by that user, or for "/Users/Shared" by the owner of the
// job file; otherwise any user could have root delete any file that carries
// the markers. Jobs of the system folders are root's and keep the plain rule.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/plist_store/plist_store.h"

namespace valdrin::engine {

// Where the family looks; tests lay the same layout elsewhere.
struct HaskeretELocations {
  std::vector<std::string> systemJobFolders = {"/Library/LaunchAgents", "/Library/LaunchDaemons"};
  std::string usersFolder = "/Users/";
};

class HaskeretFamilyE : public FileAndAgentFamily {
 public:
  explicit HaskeretFamilyE(bool isRoot, HaskeretELocations locations = {});

  std::vector<std::string>& fileHistory() { return fileHistory_; }
  // A payload file is examined only when smaller than this.
  std::uint64_t decodedPayloadSize() const { return decodedPayloadSize_; }

  // The payload file beside the program (once or twice encoded) whose
  // decoded bytes carry the loader markers; nothing otherwise.
  std::optional<std::string> encodedPayloadPath(const std::string& program);
  std::optional<std::string> doubleEncodedPayloadPath(const std::string& program);
  // The job's "EnvironmentVariables" is a dictionary of texts holding every
  // search key or every tracking key.
  bool hasMMEnvironment(const Plist& job) const;
  bool hasTrackingEnvironment(const Plist& job) const;
  // The jobs below each home's "Library/LaunchAgents/" and
  // "Library/LaunchDaemons/" with every argument and key.
  PlistStore::Plists userPlists(const std::vector<std::string>& arguments, const std::vector<std::string>& keys);

  RemediationList secondaryCheck() override;

 private:
  std::optional<std::string> payloadPath(const std::string& program, const std::string& marker, int decodings);
  PlistStore::Plists jobsEverywhere(const std::vector<std::string>& arguments, const std::vector<std::string>& keys);
  // Whether the job may have the file deleted; a refusal is one error record.
  bool mayDelete(const Plist& job, const std::string& path) const;
  void payloadTest(const Plist& job, const std::string& program, FileRemoval& files, AgentRemoval& agents);

  std::vector<std::string> fileHistory_;
  std::uint64_t decodedPayloadSize_ = 60000;
  HaskeretELocations locations_;
};

}  // namespace valdrin::engine
