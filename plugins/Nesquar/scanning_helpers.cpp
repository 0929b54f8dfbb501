/*
 * Answers detection questions about bundles, folders and files by combining path, YARA, libmagic
 * and signature queries. The folder walk feeds both rule scans and the suspect-bundle test, and
 * each scan passes its files through the one matcher compiled when the scanner is built.
 * Exceptions caught here turn into false, null, an empty list or a skipped entry, so a caller
 * cannot tell an unreadable item from one that does not match.
 */
#include "plugins/Nesquar/scanning_helpers.h"

#include <sys/stat.h>

#include <cctype>

#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/files/yara/yara_scan_result.h"
#include "framework/runtime/utilities/base64.h"
#include "framework/runtime/utilities/regex.h"
#include "framework/runtime/utilities/tilde.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "plugins/Nesquar/nesquar_strings.h"
#include "platform/values/file_url.h"

namespace valdrin::nesquar {
namespace {

// Shared by scanResources and isSuspectBundle, so both look at the same files. With 2, `a.dat` and
// `extra/notes.txt` below the resource folder are reached, but `x/y/z.txt` is not, because its
// folder sits at depth 2.
constexpr std::int64_t kResourceDepth = 2;

bool isSymbolicLink(const VDPluginPathProtocol& entry) {
  struct stat info {};
  // lstat describes the link itself; stat would follow it and S_ISLNK could never hold. If lstat
  // fails the entry counts as no link, and the walk tries to enter it.
  return ::lstat(entry.getPath().c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void collectInto(VDPluginDirectoryProtocol& directory, std::int64_t maxDepth, std::int64_t depth,
                 std::vector<std::shared_ptr<VDPluginFileProtocol>>& files) {
  if (depth >= maxDepth) return;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> children;
  // A folder that cannot be listed adds nothing, while files already gathered from elsewhere stay
  // in `files`.
  try {
    children = directory.getChildren();
  } catch (const std::exception&) {
    return;
  }
  for (const auto& child : children) {
    try {
      switch (child->getType()) {
        case VDPluginPathType::file:
          files.push_back(child->asFile());
          break;
        case VDPluginPathType::directory:
          // This break leaves only the switch, so the link's siblings are still visited.
          if (isSymbolicLink(*child)) break;  // a link to a folder
          collectInto(*child->asDirectory(), maxDepth, depth + 1, files);
          break;
        default:
          break;
      }
    } catch (const std::exception&) {
      // A child that cannot be converted is left out; the walk goes on.
    }
  }
}

bool matchesMagic(VDPluginFileProtocol& file, const std::string& predicate) {
  try {
    return file.matchesMagic(predicate);
  } catch (const std::exception&) {
    return false;
  }
}

bool isUnder(const VDPluginPathProtocol& entry, const std::string& folder) {
  const auto url = vorne::FileURL::fromPath(folder, true);
  // A folder that yields no URL contains nothing, so the location tests answer false for it.
  return url && entry.hasPrefix(*url);
}

std::shared_ptr<VDPluginFileProtocol> executableOf(VDPluginBundleProtocol& bundle) {
  try {
    return bundle.getExecutable();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<VDPluginDirectoryProtocol> resourcesOf(VDPluginBundleProtocol& bundle) {
  try {
    return bundle.getResourceDirectory();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

PluginScanner::PluginScanner(VDAPIHelpersProtocol& hub, const std::string& rule)
    : logger(strings::scannerLogCategory()), matcher(hub.yara()->fromRuleString(rule)) {}

std::shared_ptr<YaraScanResultProtocol> PluginScanner::scanFile(const VDPluginFileProtocol& file) const {
  try {
    auto result = matcher->scan(file);
    // Null covers a failed scan, a missing result and a result without matches. Callers keep only
    // non-null results, which is why scanReason can use `result` unchecked.
    return result && result->hasMatches() ? result : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::vector<ScanResult> PluginScanner::scanResources(VDPluginBundleProtocol& bundle) const {
  std::vector<ScanResult> results;
  const auto resources = resourcesOf(bundle);
  if (!resources) return results;
  for (const auto& file : collectFiles(*resources, kResourceDepth)) {
    // A file of another type never reaches the rules here, even if it would match; scan() applies
    // no such filter.
    if (!hasResourceMagic(*file)) continue;
    if (auto result = scanFile(*file)) results.push_back({file, std::move(result)});
  }
  return results;
}

std::vector<ScanResult> PluginScanner::scan(VDPluginDirectoryProtocol& directory, std::int64_t maxDepth) const {
  std::vector<ScanResult> results;
  for (const auto& file : collectFiles(directory, maxDepth)) {
    if (auto result = scanFile(*file)) results.push_back({file, std::move(result)});
  }
  return results;
}

// Repeats are kept: two files that each report `RuleX` give "RuleX, RuleX". An empty list gives an
// empty string.
std::string scanReason(const std::vector<ScanResult>& results) {
  std::string reason;
  for (const auto& scanned : results) {
    if (!reason.empty()) reason += ", ";
    reason += scanned.result->matchingRuleNames();
  }
  return reason;
}

std::vector<std::shared_ptr<VDPluginFileProtocol>> collectFiles(VDPluginDirectoryProtocol& directory,
                                                                std::int64_t maxDepth) {
  std::vector<std::shared_ptr<VDPluginFileProtocol>> files;
  collectInto(directory, maxDepth, 0, files);
  return files;
}

bool hasExecutableMagic(VDPluginFileProtocol& file) { return matchesMagic(file, strings::executableMagic()); }
bool hasResourceMagic(VDPluginFileProtocol& file) { return matchesMagic(file, strings::resourceMagic()); }
bool hasTextMagicA(VDPluginFileProtocol& file) { return matchesMagic(file, strings::textMagicA()); }
bool hasTextMagicB(VDPluginFileProtocol& file) { return matchesMagic(file, strings::textMagicB()); }
bool hasTextMagicC(VDPluginFileProtocol& file) { return matchesMagic(file, strings::textMagicC()); }

bool isSuspectBundle(VDPluginBundleProtocol& bundle) {
  const auto executable = executableOf(bundle);
  if (!executable) return false;
  const auto resources = resourcesOf(bundle);
  if (!resources) return false;
  // The name and type of the executable are settled before the resource folder is walked, so most
  // of the file work is skipped for a bundle that fails either.
  if (!executable->getPath().ends_with(strings::executableSuffix())) return false;
  if (!hasExecutableMagic(*executable)) return false;
  for (const auto& file : collectFiles(*resources, kResourceDepth)) {
    // One and the same file must have both the suffix and the type; two files that each meet half
    // do not count.
    if (file->getPath().ends_with(strings::resourceSuffix()) && hasResourceMagic(*file)) return true;
  }
  return false;
}

std::vector<std::string> bundleIdentifierPatterns() { return strings::identifierPatterns(); }

bool matchesBundleIdentifier(VDPluginBundleProtocol& bundle) {
  std::string alternatives;
  for (const auto& pattern : bundleIdentifierPatterns()) {
    if (!alternatives.empty()) alternatives += "|";
    alternatives += pattern;
  }
  std::optional<std::string> identifier;
  try {
    identifier = bundle.getBundleIdentifier();
  } catch (const std::exception&) {
    return false;
  }
  // The parentheses make "^" apply to every alternative: `a` and `b` become `^(a|b)`, whereas
  // `^a|b` would find `b` anywhere. There is no end anchor, so an identifier may continue after
  // the matched part.
  if (!identifier || !regexMatch(*identifier, "^(" + alternatives + ")", 0)) return false;
  const auto executable = executableOf(bundle);
  if (!executable) return false;
  // One of the three types is enough, and the tests stop at the first that holds.
  return hasTextMagicB(*executable) || hasTextMagicC(*executable) || hasTextMagicA(*executable);
}

bool isInUserCaches(const VDPluginPathProtocol& entry) {
  return entry.hasPrefix(SearchPathDirectory::caches, search_path_domain::user);
}

bool isInPayloadDirectory(const VDPluginPathProtocol& entry) {
  return isUnder(entry, expandingTildeInPath(strings::payloadDirectory()));
}

bool isInAppDirectories(const VDPluginPathProtocol& entry) {
  return isUnder(entry, strings::appDirectoryA()) || isUnder(entry, strings::appDirectoryB());
}

bool hasTrustedSignature(VDAPIHelpersProtocol& hub, const std::shared_ptr<VDPluginPathProtocol>& entry) {
  const auto api = hub.codeSignature();
  if (!api || !entry) return false;
  std::shared_ptr<VDCodeSignatureProtocol> signature;
  try {
    signature = api->getSignature(entry);
    if (!signature || !signature->isSigned()) return false;
    // A lone self-signed certificate gives a count of 1 and is refused here.
    if (signature->getCertificates().size() < 2) return false;
    if (!signature->isValid()) return false;
  } catch (const std::exception&) {
    return false;
  }
  // The team lookup has its own try so that its failure falls through to the platform identifier
  // instead of ending the test with false.
  try {
    if (signature->getTeamIdentifier()) return true;
  } catch (const std::exception&) {
  }
  try {
    return signature->getPlatformIdentifier().has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> utf8TextOf(VDPluginFileProtocol& file) {
  try {
    const auto bytes = file.getContent();
    // Built from the byte range, so zero bytes inside the content do not cut the text short.
    std::string text(bytes.begin(), bytes.end());
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string escapedForPattern(const std::string& literal) {
  std::string escaped;
  // Twice the length is the worst case, when each character gains a backslash.
  escaped.reserve(literal.size() * 2);
  for (const char c : literal) {
    const auto byte = static_cast<unsigned char>(c);
    // For example, `a.b-1` becomes `a\.b\-1`. Letters and digits stay bare because a backslash can
    // give them a special meaning, as in `\d`. Bytes from 0x80 up are copied as they are, which
    // keeps multi-byte UTF-8 characters whole, and the unsigned cast keeps negative values away
    // from isalnum.
    if (byte < 0x80 && !std::isalnum(byte)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace valdrin::nesquar
