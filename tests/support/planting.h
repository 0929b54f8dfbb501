#pragma once
// What a planting program (`<plugin>-plant-test-infection`) planted: it
// prints one item a line, "<role> <rest>", where the role says what the scan
// should do with the item ("removed", "kept", "reported" ...) and the rest
// names it: a path, which may hold blanks ("removed /Users/avery/My File"),
// or some words before one ("reported 812 /tmp/x", "job com.x /L/x.plist /x").

#include <string>
#include <utility>
#include <vector>

namespace valdrin::testing {

// The line's first word, and the rest of the line after the blanks that
// follow it (empty when there is none). Used again on the rest for its words.
std::pair<std::string, std::string> splitFirstWord(const std::string& line);

// The first `count - 1` words of `text`, then the rest after them, always
// `count` entries (empty ones when the text is short): the fields of a rest
// such as "com.x /L/x.plist /opt/my x" (3: label, job file, program).
std::vector<std::string> splitWords(const std::string& text, std::size_t count);

struct Planting {
  int exitStatus = -1;  // the program's exit code; -1 when it did not run or was killed
  std::vector<std::string> lines;

  // Each line as (role, rest), in printed order.
  std::vector<std::pair<std::string, std::string>> items() const;
  // The rests of the lines of one role, in printed order.
  std::vector<std::string> of(const std::string& role) const;
};

// Runs a planting program (its path, then its arguments) to its end. Its
// output goes to an anonymous file rather than a pipe: programs that the
// planting leaves running inherit it and would hold a pipe open.
Planting runPlanting(const std::vector<std::string>& arguments);

}  // namespace valdrin::testing
