#pragma once
// Fennoq's test infection for Vorne machines: the standard anti-virus test
// file at /tmp/fennoq (harmless by design), its look-alikes that must
// survive a scan, and behavioural events that name it.

#include <cstddef>
#include <string>

namespace valdrin::testing {

// The standard anti-virus test file's 68 bytes, put together at run time so
// that no file of the source tree holds them whole.
std::string standardTestFile();

// At /tmp/fennoq: the standard test file followed by blanks up to `size`
// bytes (a variant the standard allows), or cut to `size` when shorter.
void plantFennoqTestFile(std::size_t size);
// A file of `size` bytes at /tmp/fennoq holding the test file one byte in,
// which the rule does not match.
void plantFennoqMisplacedMarker(std::size_t size);
// /tmp/fennoq as a symbolic link to a matching test file at `target`.
void plantFennoqLink(const std::string& target);

// Into the behavioural-event database (made when missing): two events
// whose responsible process ran from /tmp/fennoq (rules "fennoq-first" and
// "fennoq-second"), one whose offender alone did and one whose responsible
// process path reaches it through another path text.
void plantFennoqBehavioralEvents();

}  // namespace valdrin::testing
