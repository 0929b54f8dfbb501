#pragma once
// The small text operations on paths that the engine's file helpers and its
// families share. Each takes the text it works on and gives a new value.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace valdrin::engine {

// A leading "~" or "~user" component replaced by that user's home folder from
// the user database (never $HOME); any other text, and "~user" of an unknown
// user, unchanged.
std::string tildeExpanded(const std::string& path);

// The path without its last component: "/tmp/scratch.tiff" and "/tmp/lock/"
// give "/tmp", "/tmp/" and "/tmp" give "/", "/" gives "/", and a text without
// "/" gives "".
std::string parentPath(const std::string& path);

// The path without trailing "/" characters, but "/" stays "/": "/a/b/" names
// the item "/a/b" names, and asking about "/a/b/" would follow a link there.
std::string withoutTrailingSlashes(std::string path);

// Whether the FIRST occurrence of `part` in `text` starts at its beginning
// (beginsWith) or ends at its end (endsWith). The search is case-sensitive and
// canonically equivalent characters count as equal. The empty text is never
// found, so both are false for it; a suffix that also occurs earlier in the
// text does not end it ("Foo.app/Contents/Bar.app" does not end with ".app").
bool beginsWith(const std::string& text, const std::string& part);
bool endsWith(const std::string& text, const std::string& part);

// Every occurrence of the current user's home-folder path replaced by "~"
// (used to shorten paths in records), and its inverse, every "~" replaced by
// the home folder. Without a known home folder the text comes back unchanged.
std::string replacingHomeWithTilde(const std::string& text);
std::string replacingTildeWithHome(const std::string& text);

// The parts between the "/" characters, empty parts kept: "/a//b" gives "",
// "a", "", "b".
std::vector<std::string> splitOnSlash(const std::string& text);

// The text split at every `separator`, empty parts kept: "" gives one empty
// part, a text ending in the separator an empty last part.
std::vector<std::string> splitOn(const std::string& text, char separator);

// A range of UTF-16 positions, as regular-expression matches report them.
struct Utf16Range {
  std::size_t location = 0;
  std::size_t length = 0;
};

// The part of `text` the range designates, or nothing when the range lies
// outside the text or cuts a character in two.
std::optional<std::string> substring(const std::string& text, Utf16Range range);

namespace internal {
// `text` with every occurrence of `from` (none when it is empty) replaced by `to`.
std::string replacingAll(const std::string& text, const std::string& from, const std::string& to);
}  // namespace internal

}  // namespace valdrin::engine
