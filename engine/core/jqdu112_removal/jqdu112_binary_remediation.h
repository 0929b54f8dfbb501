#pragma once
// Deletes one program of "UVQ.JQDU112.A" after writing its fingerprint into
// the records: the program's digest and the digest of the configuration block
// it carries, with the block itself when it is none of the known ones, so that
// new configurations can be told apart from the known ones.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/remediation/remediation.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class JQDU112BinaryRemediation : public Remediation {
 public:
  // Made for one program path as the family found it; needsRemediation set.
  // There is no family-only constructor: the path is what this work is for.
  explicit JQDU112BinaryRemediation(std::string binaryFilePath);

  const std::string& binaryFilePath() const { return binaryFilePath_; }
  void setBinaryFilePath(std::string path) { binaryFilePath_ = std::move(path); }

  // Logs "Taking action on <path>"; when something is there: a "Log" record
  // of the expanded path, a "Log" record "<path>:<file digest>:<block
  // digest>:known" (or ":<block in hex>" for an unknown block) when the
  // program carries a block, then the deletion ("Delete" / "Delete failed" of
  // the path as stored). The program is deleted whatever its block. The
  // file-action records name the path with every "/" written "__". Clears
  // needsRemediation.
  void remediate() override;

  // The path with every "/" written "__": the name its file-action records
  // carry, so that the record, which keeps only a last component, names the
  // whole path.
  static std::string flattenedPath(const std::string& path);

  // The digests of the configuration blocks already known.
  static const std::array<std::string_view, 2>& knownConfigDigests();

  // The fingerprint record's text after the path: ":<file digest>:<block
  // digest>" and ":known" when the block's digest is in `known`, else ":" and
  // the block in hex.
  static std::string fingerprintTail(const std::string& fileDigest, const vorne::Data& config,
                                     std::span<const std::string_view> known);

 private:
  std::string binaryFilePath_;
};

}  // namespace valdrin::engine
