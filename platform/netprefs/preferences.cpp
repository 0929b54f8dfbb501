/*
 * Keeps the network services of one store folder as a property list in memory and writes it back
 * under a lock. A Preferences handle reads the store on first use; the service and protocol
 * objects hold only identifiers and a shared reference to the handle, and look their entry up in
 * its tree at each call. Changes stay in memory until commitChanges(), which like applyChanges()
 * needs lock(). The lock is refused when the store no longer has the bytes this handle read, so
 * one writer cannot overwrite another's work. Outcomes are recorded through detail::succeed() and
 * detail::fail().
 */
#include "platform/netprefs/preferences.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "platform/netprefs/status.h"
#include "platform/values/plist_io.h"

namespace vorne::netprefs {
namespace {

// A static inside the function is built on first use, so it is ready even for callers that run
// during static initialisation.
std::string& testingFolder() {
  static std::string folder;
  return folder;
}

// A store is a dictionary whose services, when there are any, are
// dictionaries each with its own non-empty ServiceID.
bool parseStore(const std::string& bytes, const std::string& path, Value& root) {
  Value parsed;
  try {
    parsed = readPropertyList(bytes);
  } catch (const PropertyListError& failure) {
    return detail::fail(kStatusCorrupt, path + " is not a network-preferences store: " + failure.what());
  }
  if (!parsed.asDictionary()) {
    return detail::fail(kStatusCorrupt, path + " is not a network-preferences store: it holds no dictionary");
  }
  // A store without the list is accepted and counts as having no services.
  if (const Value* services = parsed.find(kNetworkServicesKey)) {
    if (!services->asArray()) {
      return detail::fail(kStatusCorrupt, path + " is not a network-preferences store: " +
                                              kNetworkServicesKey + " is not a list");
    }
    std::set<std::string> seen;
    for (const Value& service : *services->asArray()) {
      // Later code dereferences the ServiceID of every entry without checking, and relies on this
      // loop for it. The insert into `seen` fails for a repeated identifier, so two services "A"
      // make the whole store corrupt.
      const Value* identifier = service.find(kServiceIDKey);
      if (!identifier || !identifier->asString() || identifier->asString()->empty() ||
          !seen.insert(*identifier->asString()).second) {
        return detail::fail(kStatusCorrupt, path + " is not a network-preferences store: a service has no " +
                                                kServiceIDKey + " of its own");
      }
    }
  }
  // Assigned only after all checks, so a rejected store leaves the caller's value as it was.
  root = std::move(parsed);
  return true;
}

}  // namespace

const char* protocolKey(ProtocolType type) { return type == ProtocolType::Proxies ? "Proxies" : "DNS"; }

std::string defaultStoreFolder() {
  return testingFolder().empty() ? std::string(kDefaultStoreFolder) : testingFolder();
}

// An empty folder brings the built-in default back.
void setDefaultStoreFolderForTesting(std::string folder) { testingFolder() = std::move(folder); }

std::shared_ptr<Preferences> Preferences::create(const std::string& clientName) {
  return create(clientName, defaultStoreFolder());
}

// Does not touch the folder: a missing or damaged store shows up at the first call that loads it.
// The handle has to be owned by a shared_ptr, because the services it gives out are made with
// shared_from_this().
std::shared_ptr<Preferences> Preferences::create(const std::string& clientName, std::string folder) {
  if (clientName.empty()) {
    detail::fail(kStatusInvalidArgument, "A preferences handle needs a client name");
    return nullptr;
  }
  detail::succeed();
  return std::make_shared<Preferences>(clientName, std::move(folder));
}

Preferences::Preferences(std::string clientName, std::string folder)
    : clientName_(std::move(clientName)), folder_(std::move(folder)) {}

std::string Preferences::description() const {
  return "NetworkPreferences(" + clientName_ + ", " + folder_ + "/" + kStoreFileName + ")";
}

bool Preferences::readStore(std::optional<std::string>& bytes) {
  StoreFolder folder;
  return StoreFolder::open(folder_, false, folder) && folder.read(kStoreFileName, bytes);
}

// Reads the store once; later calls return at once and do not see what others wrote since. Members
// are set only after reading and parsing have both worked, so a failed load can be tried again. A
// missing file gives an empty dictionary.
bool Preferences::load() {
  if (loaded_) return true;
  std::optional<std::string> bytes;
  if (!readStore(bytes)) return false;
  Value root{Dictionary{}};
  if (bytes && !parseStore(*bytes, folder_ + "/" + kStoreFileName, root)) return false;
  root_ = std::move(root);
  // The exact bytes are kept for the comparison in lock(). No value means there was no file, which
  // differs from an empty one.
  readBytes_ = std::move(bytes);
  loaded_ = true;
  detail::succeed();
  return true;
}

// No value means the store could not be loaded; an empty list means it holds no services. The
// objects are made anew at each call and keep the handle alive.
std::optional<std::vector<std::shared_ptr<NetworkService>>> Preferences::copyAllNetworkServices() {
  if (!load()) return std::nullopt;
  std::vector<std::shared_ptr<NetworkService>> services;
  if (const Value* list = root_.find(kNetworkServicesKey)) {
    for (const Value& service : *list->asArray()) {
      const Value* name = service.find(kServiceNameKey);
      // A missing name, or one that is not a string, becomes "" and is no error.
      services.push_back(std::make_shared<NetworkService>(shared_from_this(), *service.find(kServiceIDKey)->asString(),
                                                          name && name->asString() ? *name->asString() : ""));
    }
  }
  detail::succeed();
  return services;
}

std::shared_ptr<NetworkService> Preferences::addNetworkService(const std::string& serviceID, const std::string& name) {
  if (!load()) return nullptr;
  // Without this check a duplicate could be committed, and parseStore() would then refuse the
  // whole store at the next load.
  if (serviceID.empty() || serviceEntry(serviceID) != nullptr) {
    detail::fail(kStatusInvalidArgument, "A new service needs an identifier of its own: \"" + serviceID + "\"");
    return nullptr;
  }
  Value* list = root_.asDictionary()->count(kNetworkServicesKey) ? &(*root_.asDictionary())[kNetworkServicesKey]
                                                                   : nullptr;
  if (list == nullptr) {
    (*root_.asDictionary())[kNetworkServicesKey] = Value(Array{});
    list = &(*root_.asDictionary())[kNetworkServicesKey];
  }
  list->asArray()->push_back(Value(Dictionary{{kServiceIDKey, Value(serviceID)}, {kServiceNameKey, Value(name)}}));
  changed_ = true;
  detail::succeed();
  return std::make_shared<NetworkService>(shared_from_this(), serviceID, name);
}

// The pointer leads into root_, so use it at once and do not keep it across changes to the tree.
const Dictionary* Preferences::serviceEntry(const std::string& serviceID) {
  return mutableServiceEntry(serviceID);
}

// Null has three causes: the load failed, there is no service list, or no entry has this
// identifier. Only the first records an error here, so callers add their own for the others.
Dictionary* Preferences::mutableServiceEntry(const std::string& serviceID) {
  if (!load()) return nullptr;
  auto* root = root_.asDictionary();
  auto list = root->find(kNetworkServicesKey);
  if (list == root->end()) return nullptr;
  for (Value& service : *list->second.asArray()) {
    if (*service.find(kServiceIDKey)->asString() == serviceID) return service.asDictionary();
  }
  return nullptr;
}

// Replaces the whole configuration of that protocol; nothing is merged with the old entry. The
// lock is not asked for here, only by commitChanges().
bool Preferences::setProtocolEntry(const std::string& serviceID, ProtocolType type, Dictionary configuration) {
  if (!load()) return false;
  StoreFolder folder;
  // Rights are checked before the tree is changed, so a refused caller keeps an unchanged copy and
  // learns of it before the commit.
  if (!StoreFolder::open(folder_, false, folder) || !folder.checkWritable(kStoreFileName)) return false;
  Dictionary* service = mutableServiceEntry(serviceID);
  if (service == nullptr) return detail::fail(kStatusInvalidArgument, "No network service " + serviceID);
  (*service)[protocolKey(type)] = Value(std::move(configuration));
  changed_ = true;
  detail::succeed();
  return true;
}

// Takes the lock first and looks at the store afterwards. In the other order a writer could commit
// between the comparison and the lock, and its changes would be lost at our commit.
bool Preferences::lock() {
  if (lock_.valid()) return detail::fail(kStatusLocked, "This handle already holds the lock on " + folder_);
  StoreFolder folder;
  if (!StoreFolder::open(folder_, true, folder)) return false;
  UniqueFd fd;
  if (!folder.openForLocking(kLockFileName, fd)) return false;
  // LOCK_NB makes a held lock fail at once instead of waiting. flock() locks belong to the open
  // file, not the process, so a second handle in the same process is turned away too.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return detail::fail(kStatusBusy, "Another handle or process holds the lock on " + folder_);
    }
    return detail::fail(detail::codeForErrno(errno), "Cannot lock " + folder_ + ": " + std::strerror(errno));
  }
  // Closing `fd` on any failure below releases the lock again.
  if (loaded_) {
    std::optional<std::string> current;
    if (!folder.read(kStoreFileName, current)) return false;
    // Also catches a store that appeared or vanished since the load. The handle's copy is not read
    // again here, so pending changes are neither merged nor dropped.
    if (current != readBytes_) {
      return detail::fail(kStatusStale, folder_ + "/" + kStoreFileName + " changed since this handle read it");
    }
  } else if (!load()) {
    // A handle that had not loaded yet reads under the lock, so its copy is current and needs no
    // comparison.
    return false;
  }
  // Members are set only once nothing can fail any more; commitChanges() and applyChanges() take a
  // valid lock_ to mean that lockedFolder_ is open.
  lockedFolder_ = std::move(folder);
  lock_ = std::move(fd);
  detail::succeed();
  return true;
}

bool Preferences::commitChanges() {
  if (!lock_.valid()) return detail::fail(kStatusNeedLock, "Committing needs the lock on " + folder_);
  // With nothing changed the store file is left alone, and is not created if missing.
  if (!changed_) {
    detail::succeed();
    return true;
  }
  std::string bytes;
  try {
    // The text is complete before the file is replaced, so a value that cannot be written leaves
    // the store as it was.
    bytes = writeXmlPropertyList(root_);
  } catch (const PropertyListError& failure) {
    return detail::fail(kStatusInvalidArgument, std::string("The changes cannot be stored: ") + failure.what());
  }
  if (!lockedFolder_.replace(kStoreFileName, bytes)) return false;
  // The store now holds these bytes. Without this, the handle's own commit would make its next
  // lock() fail as stale. changed_ is cleared only after the replacement worked, so a failed
  // commit can be repeated.
  readBytes_ = std::move(bytes);
  changed_ = false;
  return true;
}

// The counter starts at 0 while nothing has been applied. No value means failure, so callers can
// tell the two apart.
std::optional<std::int64_t> Preferences::appliedGeneration() {
  StoreFolder folder;
  std::optional<std::string> bytes;
  if (!StoreFolder::open(folder_, false, folder) || !folder.read(kAppliedFileName, bytes)) return std::nullopt;
  if (!bytes) return 0;
  const std::string path = folder.pathOf(kAppliedFileName);
  try {
    const Value applied = readPropertyList(*bytes);
    const Value* generation = applied.find(kGenerationKey);
    if (generation && generation->asInt64() && *generation->asInt64() >= 0) return *generation->asInt64();
  } catch (const PropertyListError&) {
  }
  // Reached for unreadable text as well as for a generation that is missing, not an integer or
  // negative.
  detail::fail(kStatusCorrupt, path + " holds no generation");
  return std::nullopt;
}

// Raises the generation by one: with no file yet it writes 1, the next time 2. The lock keeps two
// handles from reading the same number. Pending changes are not committed here, so commitChanges()
// goes first.
bool Preferences::applyChanges() {
  if (!lock_.valid()) return detail::fail(kStatusNeedLock, "Applying needs the lock on " + folder_);
  const std::optional<std::int64_t> generation = appliedGeneration();
  if (!generation) return false;
  const Value next(Dictionary{{kGenerationKey, Value(static_cast<long long>(*generation + 1))}});
  return lockedFolder_.replace(kAppliedFileName, writeXmlPropertyList(next));
}

bool Preferences::unlock() {
  if (!lock_.valid()) return detail::fail(kStatusNeedLock, "This handle holds no lock on " + folder_);
  // Closing the descriptor releases the lock. Uncommitted changes stay in memory and can be
  // committed after another lock(), provided the store has not changed meanwhile.
  lock_.reset();
  lockedFolder_ = StoreFolder();
  detail::succeed();
  return true;
}

NetworkService::NetworkService(std::shared_ptr<Preferences> prefs, std::string serviceID, std::string name)
    : prefs_(std::move(prefs)), serviceID_(std::move(serviceID)), name_(std::move(name)) {}

std::string NetworkService::description() const { return "NetworkService(" + serviceID_ + ", \"" + name_ + "\")"; }

std::shared_ptr<NetworkProtocol> NetworkService::copyProtocol(ProtocolType type) {
  const Dictionary* entry = prefs_->serviceEntry(serviceID_);
  if (entry == nullptr) {
    if (lastErrorCode() == kStatusOK) detail::fail(kStatusInvalidArgument, "No network service " + serviceID_);
    return nullptr;
  }
  detail::succeed();
  // Null with a success status: the service exists but has no entry for this protocol. An unknown
  // service gives null with an error.
  if (entry->find(protocolKey(type)) == entry->end()) return nullptr;
  return std::make_shared<NetworkProtocol>(prefs_, serviceID_, type);
}

NetworkProtocol::NetworkProtocol(std::shared_ptr<Preferences> prefs, std::string serviceID, ProtocolType type)
    : prefs_(std::move(prefs)), serviceID_(std::move(serviceID)), type_(type) {}

std::string NetworkProtocol::description() const {
  return std::string("NetworkProtocol(") + protocolKey(type_) + " of " + serviceID_ + ")";
}

// Looks the entry up afresh, so it shows uncommitted changes made through any object of the same
// handle. The result is a copy; editing it has no effect until setConfiguration().
std::optional<Dictionary> NetworkProtocol::configuration() {
  const Dictionary* entry = prefs_->serviceEntry(serviceID_);
  if (entry == nullptr) {
    if (lastErrorCode() == kStatusOK) detail::fail(kStatusInvalidArgument, "No network service " + serviceID_);
    return std::nullopt;
  }
  const auto found = entry->find(protocolKey(type_));
  if (found == entry->end() || !found->second.asDictionary()) {
    detail::fail(kStatusInvalidArgument, description() + " holds no configuration dictionary");
    return std::nullopt;
  }
  detail::succeed();
  return *found->second.asDictionary();
}

bool NetworkProtocol::setConfiguration(Dictionary configuration) {
  return prefs_->setProtocolEntry(serviceID_, type_, std::move(configuration));
}

}  // namespace vorne::netprefs
