#include "engine/core/special_remediations/pennox/pennox_names.h"

#include <sys/stat.h>

#include <algorithm>

namespace valdrin::engine::pennox {
namespace {

// The longest affix the remediation puts around the company name within one
// path component: "com." + name + "-net.preferences.plist".
constexpr std::size_t kLongestAffix = 25;
constexpr std::size_t kFileNameLimit = 255;

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace

bool isAcceptableName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.size() <= kFileNameLimit - kLongestAffix &&
         std::ranges::all_of(name, isNameCharacter);
}

const std::vector<std::string>& shippedLibraryFolders() {
  // The machine's own /Library folders, and "Orvel", which holds this very
  // product: a malware-written name must delete neither.
  static const std::vector<std::string> folders = {"Application Support", "Caches", "LaunchAgents", "LaunchDaemons",
                                                   "Orvel", "Preferences"};
  return folders;
}

bool isRemovableCompanyFolder(std::string_view companyName) {
  if (!isAcceptableName(companyName)) return false;
  const bool shipped = std::ranges::any_of(
      shippedLibraryFolders(), [companyName](const std::string& folder) { return sameIgnoringAsciiCase(folder, companyName); });
  if (shipped) return false;
  struct stat status {};
  const std::string folder = "/Library/" + std::string(companyName);
  return ::lstat(folder.c_str(), &status) != 0 || !S_ISLNK(status.st_mode);
}

}  // namespace valdrin::engine::pennox
