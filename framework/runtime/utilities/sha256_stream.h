#pragma once
// The SHA-256 digest (as VDSHA256 gives it) of content that arrives in
// pieces, such as a file read in chunks, so that it never has to be held whole.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/values/value.h"

struct evp_md_ctx_st;

namespace valdrin {

class VDSHA256Stream {
 public:
  VDSHA256Stream();
  void update(const std::uint8_t* bytes, std::size_t length);
  // The 32-byte digest of everything given to update; the stream is spent.
  vorne::Data finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace valdrin
