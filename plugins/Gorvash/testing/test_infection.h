#pragma once
// Gorvash's test infection, for Vorne machines only: job files under
// /Library/LaunchDaemons whose programs are shell scripts carrying our test
// markers, and shell scripts in /private/var/tmp, with look-alikes that
// must survive a scan.

#include <string>
#include <vector>

namespace valdrin::testing {

struct GorvashPlantedItem {
  enum class Outcome { Removed, Reported, Kept };
  Outcome outcome;
  // "job", "file", or "target" (the file a job's linked program names).
  std::string kind;
  // A job's label, or a file's path.
  std::string name;
  // A job's property list and program; empty for a file.
  std::string plist;
  std::string program;
};

// Writes every item (as root) and returns them in the order written.
// Throws std::runtime_error.
std::vector<GorvashPlantedItem> plantGorvashTestInfection();

std::string outcomeText(GorvashPlantedItem::Outcome outcome);

}  // namespace valdrin::testing
