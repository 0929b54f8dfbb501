#pragma once
// Conditions on a file-system entry: its path, size, content type, YARA
// content, SHA-256 digest, code signature and notarisation, and the content
// seen through a single-byte XOR key.
//
//   File("/Library/Agent/run") {
//     FileMacho(true), FileNotarised(false), FileYara(rule)
//   }
//
// Content is read as file_bytes.h says: never through a link at the entry's
// own name, never from anything but a regular file, never more than the file
// API's bound. Conditions that read the content fail on directories; FilePath,
// FileNotarised and FileCDHash assess any entry.

#include <cstdint>
#include <memory>
#include <string>

#include "dsl/conditions/condition_model.h"
#include "dsl/value/value.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {
class VDPluginFileProtocol;
class YaraMatcherProtocol;
}  // namespace valdrin

namespace valdrin::dsl {

// libmagic looks at no more than this many leading bytes of a file.
inline constexpr std::size_t kMagicReadSize = 7 * 1024 * 1024;

class FileYara final : public FileConditionOf<FileYara, std::shared_ptr<YaraMatcherProtocol>> {
 public:
  explicit FileYara(std::shared_ptr<YaraMatcherProtocol> matcher) : FileConditionOf(std::move(matcher)) {}
  // The process's one matcher for this rule text (yara_rule_cache.h); throws
  // when the rule does not compile.
  explicit FileYara(const std::string& rule);
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
};

class FilePath final : public FileConditionOf<FilePath, Value> {
 public:
  explicit FilePath(Value value) : FileConditionOf(std::move(value)) {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
};

// The MIME type with its character encoding, as libmagic gives it.
class FileMime final : public FileConditionOf<FileMime, Value> {
 public:
  explicit FileMime(Value value) : FileConditionOf(std::move(value)) {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
};

// libmagic's textual description of the content.
class FileMagic final : public FileConditionOf<FileMagic, Value> {
 public:
  explicit FileMagic(Value value) : FileConditionOf(std::move(value)) {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
};

// Whether the file is in this platform's executable format: programs,
// libraries and objects alike, as the other platform's "Mach-O" test names
// them all. Here that is ELF: libmagic's description begins with "ELF ".
// (A test for the other platform's format could never hold on this one.)
inline constexpr const char* kPlatformExecutableMagicPrefix = "ELF ";
class FileMacho final : public FileConditionOf<FileMacho, bool> {
 public:
  explicit FileMacho(bool isMacho) : FileConditionOf(isMacho), logger("RemediationBuilder:FileMacho") {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
  VDLogger logger;
};

class FileNotarised final : public FileConditionOf<FileNotarised, bool> {
 public:
  explicit FileNotarised(bool notarised) : FileConditionOf(notarised), logger("RemediationBuilder:FileNotarized") {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
  VDLogger logger;
};

// Holds when, for some key 0...255 tried in order, every nested condition
// holds for an overlay of the file whose content is each byte XOR the key.
// The content is read once; size conditions placed before this one in a list
// bound its cost.
class FileSingleByteXor final : public FileConditionOf<FileSingleByteXor, FileConditions> {
 public:
  explicit FileSingleByteXor(FileConditions conditions)
      : FileConditionOf(std::move(conditions)), logger("RemediationBuilder:FileSingleByteXor") {}
  template <FileConditionBlock Block>
  explicit FileSingleByteXor(const Block& block) : FileSingleByteXor(FileConditions(block())) {}
  template <FileConditionComponent... Components>
    requires(sizeof...(Components) != 1 || (!std::same_as<Components, FileConditions> && ...))
  explicit FileSingleByteXor(const Components&... components) : FileSingleByteXor(fileConditions(components...)) {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
  VDLogger logger;
};

// Bounds in bytes, both inclusive.
class MaxFileSize final : public FileConditionOf<MaxFileSize, std::int64_t> {
 public:
  explicit MaxFileSize(std::int64_t bytes) : FileConditionOf(bytes) {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
};

class MinFileSize final : public FileConditionOf<MinFileSize, std::int64_t> {
 public:
  explicit MinFileSize(std::int64_t bytes) : FileConditionOf(bytes) {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
};

// Hexadecimal, either case.
class FileSHA256 final : public FileConditionOf<FileSHA256, std::string> {
 public:
  explicit FileSHA256(std::string digest) : FileConditionOf(std::move(digest)) {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
};

// Any code-directory hash of the entry's signature (every digest algorithm),
// hexadecimal, either case.
class FileCDHash final : public FileConditionOf<FileCDHash, std::string> {
 public:
  explicit FileCDHash(std::string cdhash) : FileConditionOf(std::move(cdhash)), logger("RemediationBuilder:FileCDHash") {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
  VDLogger logger;
};

// Shared with the service and process conditions.
std::string lowercasedAscii(std::string text);
// The file the entry is, or null when it is none (asFile() threw).
std::shared_ptr<VDPluginFileProtocol> fileOf(const std::shared_ptr<VDPluginPathProtocol>& entry);

}  // namespace valdrin::dsl
