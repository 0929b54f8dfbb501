#pragma once
// The application registry stand-in: the registered applications and the app
// extensions inside them, kept in one root-owned property-list file.
//
// The file is an array of records, each a dictionary with "Kind":
//   "Application":  "URL" (the bundle's file URL)
//   "AppExtension": "URL", "BundleIdentifier", "ExtensionPoint" and
//                   "Application" (the URL of the app that holds it)
// Records of any other kind are kept and passed over by the readers (the
// enumeration hands them out as objects that are not app-extension records).

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace vorne::apps {

inline constexpr const char* kRegistryPath = "/var/db/vorne/ApplicationRegistry.plist";

inline constexpr const char* kKindKey = "Kind";
inline constexpr const char* kURLKey = "URL";
inline constexpr const char* kBundleIdentifierKey = "BundleIdentifier";
inline constexpr const char* kExtensionPointKey = "ExtensionPoint";
inline constexpr const char* kApplicationKey = "Application";
inline constexpr const char* kApplicationKind = "Application";
inline constexpr const char* kAppExtensionKind = "AppExtension";

// Status of a registry that is not a property list holding an array, or is
// larger than any registry; other failures give their errno. 0 is success.
inline constexpr int kStatusCorruptRegistry = 100201;
// Status of a registry file that is not a regular file owned by root and
// writable by root alone: nobody else may decide what is installed.
inline constexpr int kStatusUntrustedRegistry = 100202;

class RegistryError : public std::runtime_error {
 public:
  RegistryError(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct AppExtensionRecord {
  FileURL url;
  std::string bundleIdentifier;
};

// Every object of the registry's app-extension enumeration, in file order:
// a record, or nullopt for an object that is not an app-extension record
// (a record of a kind other than the two above, or an extension record
// without a usable URL or bundle identifier); applications are left out. An unreadable registry enumerates nothing. `options`
// is accepted for the callers' sake: no option changes the enumeration.
std::vector<std::optional<AppExtensionRecord>> enumerateAppExtensionRecords(unsigned options,
                                                                            const std::string& path = kRegistryPath);

// 0 and the URL of every application record in file order (nullopt where a
// record has no file URL), or the status that stopped the read. A registry
// that does not exist registers no application.
int copyApplicationURLs(std::vector<std::optional<FileURL>>& urls, const std::string& path = kRegistryPath);

// The text of a status: this registry's own, else the C library's.
std::string statusMessage(int status);

// The records, read with the checks above; throws RegistryError. A missing
// file holds none.
Array readRecords(const std::string& path = kRegistryPath);
// Replaces the file atomically (a temporary file beside it, synced, then
// renamed over it), owned by root with mode 0644; its folder is made when
// missing. Throws RegistryError.
void writeRecords(const Array& records, const std::string& path = kRegistryPath);

// The records of the application bundle at the absolute path: itself and
// every "Contents/PlugIns/*.appex" folder in it whose Info.plist
// ("Contents/Info.plist", else "Info.plist") names a bundle identifier.
// Links are never followed. `warnings` gets one line per extension left out.
// Throws RegistryError when the bundle is not a folder.
Array recordsForApplication(const std::string& bundlePath, std::vector<std::string>& warnings);

// Registering replaces the application's earlier records; unregistering
// removes them (and nothing else). Both return the records the file now holds.
Array registerApplication(const std::string& bundlePath, std::vector<std::string>& warnings,
                          const std::string& path = kRegistryPath);
Array unregisterApplication(const std::string& bundlePath, const std::string& path = kRegistryPath);

}  // namespace vorne::apps
