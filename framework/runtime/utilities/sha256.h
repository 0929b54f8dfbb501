#pragma once
// The SHA-256 digest used for executables, files and rule texts.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/values/value.h"

struct evp_md_ctx_st;

namespace valdrin {

struct VDSHA256 {
  VDSHA256() = delete;

  // The 32-byte digest of all bytes of the buffer.
  static vorne::Data hash(const vorne::Data& data);
  static vorne::Data hash(const std::uint8_t* bytes, std::size_t length);
};

// A SHA-256 digest fed in pieces, for content that is read in chunks. The
// implementation is fetched from the library once per process, not looked up
// again for every file. Throws std::bad_alloc when the library cannot start
// or go on (only an allocation failure inside it gets there).
class VDSHA256Stream {
 public:
  VDSHA256Stream();
  ~VDSHA256Stream();
  VDSHA256Stream(const VDSHA256Stream&) = delete;
  VDSHA256Stream& operator=(const VDSHA256Stream&) = delete;

  void update(const std::uint8_t* bytes, std::size_t length);
  // The 32-byte digest of everything given; the stream is done.
  vorne::Data finish();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

}  // namespace valdrin
