#pragma once
// Whether a file or bundle is signed by the maker: the engine leaves such
// software out of its heuristics.

#include "platform/values/file_url.h"

namespace valdrin::engine {

// True when the code at the URL (a link is followed) is a regular file or a
// bundle folder whose signature fully validates, every page rehashed and
// revocation enforced, and satisfies "anchor orvel". A file whose code was
// patched after signing is not the maker's, whatever its chain says. Answered
// from the run's signature memory for an unchanged file; false on any failure.
bool isOrvelSigned(const vorne::FileURL& url);

}  // namespace valdrin::engine
