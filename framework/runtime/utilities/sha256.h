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

  // The digest of content that arrives in pieces (a file read in chunks),
  // so that it never has to be held whole.
  class Stream {
   public:
    Stream();
    void update(const std::uint8_t* bytes, std::size_t length);
    // The 32-byte digest of everything given to update; the stream is spent.
    vorne::Data finish();

   private:
    struct Free {
      void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
  };
};

}  // namespace valdrin
