#pragma once
// Fennoq's test infection for Vorne machines: the test file at /tmp/fennoq
// (our own marker, never a real test signature), its look-alikes that must
// survive a scan, and behavioural events that name it.

#include <cstddef>
#include <string>

namespace valdrin::testing {

// A file at /tmp/fennoq of `size` bytes (at least the marker's length)
// beginning with the marker the plugin's rule looks for.
void plantFennoqTestFile(std::size_t size);
// A file of `size` bytes at /tmp/fennoq whose marker is not at its start,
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
