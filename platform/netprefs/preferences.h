#pragma once
// The network-preferences stand-in: a store of network services, each with
// its proxy and DNS configuration, read and written through handles.
//
// A handle reads the store once, on first use, and keeps what it read: every
// later read and every change is made on that copy. Writing takes the lock
// (never waiting), commits the copy whole and applies it; the lock fails
// stale when the store is no longer what the handle read. Failures return
// false or none and set the last error (status.h).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netprefs/store_folder.h"
#include "platform/posix/unique_fd.h"
#include "platform/values/value.h"

namespace vorne::netprefs {

inline constexpr const char* kDefaultStoreFolder = "/Library/Preferences/SystemConfiguration";
inline constexpr const char* kStoreFileName = "NetworkPreferences.plist";
inline constexpr const char* kLockFileName = "NetworkPreferences.lock";
inline constexpr const char* kAppliedFileName = "NetworkPreferences.applied.plist";

// Store keys.
inline constexpr const char* kNetworkServicesKey = "NetworkServices";
inline constexpr const char* kServiceIDKey = "ServiceID";
inline constexpr const char* kServiceNameKey = "Name";
inline constexpr const char* kGenerationKey = "Generation";

enum class ProtocolType { Proxies, DNS };
// "Proxies" or "DNS": the protocol's key in its service.
const char* protocolKey(ProtocolType type);

// The folder handles made without one use: the system's, unless a test set another.
std::string defaultStoreFolder();
void setDefaultStoreFolderForTesting(std::string folder);

class NetworkService;

class Preferences : public std::enable_shared_from_this<Preferences> {
 public:
  // None (1002) when the client name is empty.
  static std::shared_ptr<Preferences> create(const std::string& clientName);
  static std::shared_ptr<Preferences> create(const std::string& clientName, std::string folder);

  Preferences(std::string clientName, std::string folder);
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  std::string description() const;
  const std::string& folder() const { return folder_; }

  // Every service of the store, in its order; none when the store cannot be
  // read (a corrupt store gives 3006 and is left as it is).
  std::optional<std::vector<std::shared_ptr<NetworkService>>> copyAllNetworkServices();
  // Adds a service at the end of this handle's copy (tools).
  std::shared_ptr<NetworkService> addNetworkService(const std::string& serviceID, const std::string& name);

  // Never waits: 3004 when another handle or process holds the lock, 1006
  // when this one does, 3005 when the store changed since it was read.
  bool lock();
  // Needs the lock. Writes this handle's copy, when it changed, whole.
  bool commitChanges();
  // Needs the lock. Puts the committed store into force: here, one more
  // generation in the applied file; the host's networking is never touched.
  bool applyChanges();
  bool unlock();

  // The generation last applied; none when the applied file is unreadable.
  std::optional<std::int64_t> appliedGeneration();

  // For services and protocols of this handle.
  const Dictionary* serviceEntry(const std::string& serviceID);
  bool setProtocolEntry(const std::string& serviceID, ProtocolType type, Dictionary configuration);

 private:
  bool load();
  bool readStore(std::optional<std::string>& bytes);
  Dictionary* mutableServiceEntry(const std::string& serviceID);

  const std::string clientName_;
  const std::string folder_;
  bool loaded_ = false;
  std::optional<std::string> readBytes_;  // none: there was no store file
  Value root_;
  bool changed_ = false;
  StoreFolder lockedFolder_;
  UniqueFd lock_;
};

class NetworkProtocol;

class NetworkService {
 public:
  NetworkService(std::shared_ptr<Preferences> prefs, std::string serviceID, std::string name);

  const std::string& serviceID() const { return serviceID_; }
  const std::string& name() const { return name_; }
  std::string description() const;
  // None (and no error) when the service has no such protocol.
  std::shared_ptr<NetworkProtocol> copyProtocol(ProtocolType type);

 private:
  std::shared_ptr<Preferences> prefs_;
  std::string serviceID_;
  std::string name_;
};

class NetworkProtocol {
 public:
  NetworkProtocol(std::shared_ptr<Preferences> prefs, std::string serviceID, ProtocolType type);

  ProtocolType type() const { return type_; }
  std::string description() const;
  // The configuration as the handle sees it; none (1002) when the entry is no dictionary.
  std::optional<Dictionary> configuration();
  // Changes the handle's copy only; 1003 when this process may not write the store.
  bool setConfiguration(Dictionary configuration);

 private:
  std::shared_ptr<Preferences> prefs_;
  std::string serviceID_;
  ProtocolType type_;
};

}  // namespace vorne::netprefs
