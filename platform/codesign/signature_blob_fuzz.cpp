// libFuzzer target: the signature container and requirement parsers must
// answer a status for any input, never crash or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/codesign/codesign.h"
#include "platform/codesign/signature_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorne::codesign_detail;
  const std::span<const std::uint8_t> bytes(data, size);

  SignatureBlob blob;
  if (SignatureBlob::parse(bytes, blob) == vorne::kStatusSuccess) {
    // What parses must serialize back to the same bytes.
    if (blob.serialize() != Bytes(bytes.begin(), bytes.end())) __builtin_trap();
  }
  CodeDirectory directory;
  (void)CodeDirectory::parse(bytes, directory);

  // The input as a whole signed file: trailer, then the blob it points to.
  if (size >= kTrailerSize) {
    EmbeddedLocation location;
    if (locateEmbeddedSignature(size, bytes.last(kTrailerSize), location) == vorne::kStatusSuccess) {
      (void)SignatureBlob::parse(bytes.subspan(location.codeLimit, location.blobLength), blob);
    }
  }

  std::shared_ptr<const vorne::Requirement> requirement;
  std::string diagnostic;
  if (vorne::Requirement::compile(std::string_view(reinterpret_cast<const char*>(data), size), requirement,
                                  &diagnostic) == vorne::kStatusSuccess) {
    (void)requirement->isSatisfiedBy({true, false, "com.orvel.fuzz"});
  }
  return 0;
}
