/*
 * Reduces a path entry to a yes or no by obtaining one fact about it, such as its size, type
 * description, digest or scan result, and comparing that with the condition's constraint. Content
 * checks first turn the entry into a file through fileOf, then take bytes, a digest or a scan from
 * the file_bytes functions. A fact that cannot be obtained gives false whatever the constraint
 * asks, so a negative condition is not the exact opposite of its positive form. FileSingleByteXor
 * runs its nested conditions on in-memory overlays, so the shared helpers must handle those as
 * well as files on disk.
 */
#include "dsl/conditions/file_conditions.h"

#include <algorithm>
#include <cctype>
#include <typeinfo>

#include "dsl/conditions/file_bytes.h"
#include "dsl/conditions/linked_executable.h"
#include "dsl/conditions/yara_rule_cache.h"
#include "framework/files/magic/plugin_magic.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/hex.h"
#include "framework/system/codesign/code_signature_protocol.h"

namespace valdrin::dsl {
namespace {

enum class Description { Mime, Magic };

// libmagic's answer for the leading bytes: the same answer it gives for the
// file, without opening the path a second time.
std::optional<std::string> describe(VDPluginFileProtocol& file, Description kind) {
  // A file longer than the limit is cut, not refused, so it can still be described when
  // readWholeFile would give nothing.
  const auto bytes = readFilePrefix(file, kMagicReadSize);
  if (!bytes) return std::nullopt;
  try {
    // Constructed inside the try, so a failure to set up libmagic also ends as no description.
    VDPluginMagic magic{VDLogger(VDPluginMagic::kCategory)};
    return kind == Description::Mime ? magic.getMimeType(*bytes) : magic.getMagic(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> describeEntry(const std::shared_ptr<VDPluginPathProtocol>& entry, Description kind) {
  const auto file = fileOf(entry);
  if (!file) return std::nullopt;
  return describe(*file, kind);
}

// A plain file's size is the item's; any other file (an overlay) has the
// size of the content it stands for.
std::optional<std::int64_t> sizeOf(const std::shared_ptr<VDPluginPathProtocol>& entry) {
  const auto file = fileOf(entry);
  if (!file) return std::nullopt;
  try {
    // The exact type is compared, so a class derived from VDPluginFile is measured by its content
    // instead. No content is read on this branch, which lets a 4 GB file satisfy MinFileSize
    // although it is past the read bound.
    if (typeid(*file) == typeid(VDPluginFile) || typeid(*file) == typeid(LinkedExecutable)) return file->getSize();
    if (const auto* overlay = dynamic_cast<const VDPluginOverlayFile*>(file.get()); overlay && overlay->content) {
      return static_cast<std::int64_t>(overlay->content->size());
    }
    return static_cast<std::int64_t>(file->getContent().size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string lowercasedAscii(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can become.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::shared_ptr<VDPluginFileProtocol> fileOf(const std::shared_ptr<VDPluginPathProtocol>& entry) {
  if (!entry) return nullptr;
  try {
    return entry->asFile();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The rule compiles during construction, so a broken one throws to whoever builds the condition
// and never shows up as a false from assess.
FileYara::FileYara(const std::string& rule) : FileConditionOf(yaraMatcher(rule)) {}

bool FileYara::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  const auto file = fileOf(entry);
  if (!file || !constraint) return false;
  try {
    const auto result = scanFileContent(*constraint, *file);
    return result && result->hasMatches();
  } catch (const std::exception&) {
    return false;
  }
}

bool FilePath::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  return entry && constraint.matches(vorne::Value(entry->getPath()));
}

bool FileMime::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  const auto mime = describeEntry(entry, Description::Mime);
  return mime && constraint.matches(vorne::Value(*mime));
}

bool FileMagic::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  const auto magic = describeEntry(entry, Description::Magic);
  return magic && constraint.matches(vorne::Value(*magic));
}

bool FileMacho::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  const auto magic = describeEntry(entry, Description::Magic);
  if (!magic) return false;
  const bool isPlatformExecutable = magic->starts_with(kPlatformExecutableMagicPrefix);
  // With a constraint of false, readable text passes because false equals false, while an
  // unreadable entry has already failed above.
  return isPlatformExecutable == constraint;
}

bool FileNotarised::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  if (!entry) return false;
  try {
    return entry->isNotarized() == constraint;
  } catch (const std::exception&) {
    return false;
  }
}

bool FileSingleByteXor::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  const auto file = fileOf(entry);
  if (!file) return false;
  const auto content = readWholeFile(*file);
  if (!content) return false;
  const auto fileAPI = VDAPI().file();
  if (!fileAPI) return false;
  // The counter is wider than a byte because a std::uint8_t would wrap from 255 to 0 and never end
  // the loop. Key 0 leaves the bytes as they are, so unencoded content matches on the first round;
  // with key 0x5a, 0x41 becomes 0x1b.
  for (unsigned key = 0; key < 256; ++key) {
    const auto byteKey = static_cast<std::uint8_t>(key);
    // One transformed copy at a time, handed over to its overlay.
    vorne::Data transformed(content->size());
    std::transform(content->begin(), content->end(), transformed.begin(),
                   [byteKey](std::uint8_t byte) { return static_cast<std::uint8_t>(byte ^ byteKey); });
    std::shared_ptr<VDPluginPathProtocol> overlay;
    try {
      const auto again = entry->asFile();
      if (!again) return false;
      overlay = fileAPI->getOverlayFile(again, std::move(transformed));
    } catch (const std::exception&) {
      // Failing to make one overlay ends the whole search; the remaining keys are not tried.
      return false;
    }
    if (!overlay) return false;
    // An empty nested list holds at key 0, so the condition then only tests that the content can
    // be read and overlaid.
    if (allHold(constraint, overlay)) return true;
  }
  return false;
}

bool MaxFileSize::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  const auto size = sizeOf(entry);
  // The size is tested for presence first, so a missing file fails even an upper bound.
  return size && *size <= constraint;
}

bool MinFileSize::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  const auto size = sizeOf(entry);
  return size && *size >= constraint;
}

bool FileSHA256::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  const auto file = fileOf(entry);
  if (!file) return false;
  const auto digest = sha256OfFile(*file);
  // Only the constraint is lowercased here, so the match relies on toHexString giving lowercase
  // digits when passed false.
  return digest && toHexString(*digest, false) == lowercasedAscii(constraint);
}

bool FileCDHash::assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const {
  if (!entry) return false;
  try {
    const auto api = VDAPI().codeSignature();
    const auto signature = api ? api->getSignature(entry) : nullptr;
    if (!signature) return false;
    const std::string wanted = lowercasedAscii(constraint);
    for (const auto& [type, hash] : signature->getCDHashes()) {
      // One equal hash is enough, and null hashes are skipped.
      if (hash && lowercasedAscii(hash->asHexString()) == wanted) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace valdrin::dsl
