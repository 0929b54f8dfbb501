#include <algorithm>
#include <cctype>
#include <map>

#include "platform/metadatasearch/metadata_query.h"

namespace vorne::metadata {
namespace {

std::string lowerExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

std::string contentTypeFor(std::string_view name, mode_t mode) {
  static const std::map<std::string, std::string> folders{
      {"app", "com.orvel.application-bundle"},
      {"framework", "com.orvel.framework"},
      {"bundle", "com.orvel.bundle"},
      {"plugin", "com.orvel.bundle"},
  };
  static const std::map<std::string, std::string> files{
      {"txt", "public.plain-text"},
      {"sh", "public.shell-script"},
      {"py", "public.python-script"},
      {"js", "com.netscape.javascript-source"},
      {"json", "public.json"},
      {"plist", "com.orvel.property-list"},
      {"xml", "public.xml"},
      {"html", "public.html"},
      {"htm", "public.html"},
      {"zip", "public.zip-archive"},
      {"dmg", "com.orvel.disk-image"},
      {"pkg", "com.orvel.installer-package"},
      {"asar", "com.orvel.asar-archive"},
  };
  if (S_ISDIR(mode)) {
    const auto found = folders.find(lowerExtension(name));
    return found == folders.end() ? "public.folder" : found->second;
  }
  if (S_ISLNK(mode)) return "public.symlink";
  if (S_ISREG(mode)) {
    const auto found = files.find(lowerExtension(name));
    return found == files.end() ? "public.data" : found->second;
  }
  return "public.item";
}

}  // namespace vorne::metadata
