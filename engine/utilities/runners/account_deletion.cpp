/*
 * Deletes a local account below the normal user range by running the nelk tool, and reports
 * success only when a lookup afterwards no longer finds the name. The request is checked first,
 * then the record is read to confirm that name and uid belong together, and only then is it
 * deleted. Each step relies on the one before, so the order matters.
 */
#include <charconv>
#include <string_view>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/runners/command_runners.h"
#include "engine/utilities/runners/system_tools.h"
#include "platform/facts/accounts.h"
#include "platform/facts/facts_error.h"

namespace valdrin::engine::FileSystemUtils {
namespace {

constexpr int kNormalUserRangeStart = 500;

// Names that would make "/Users/" + name mean another record, or that the
// tool would read as an option.
bool isSafeAccountName(std::string_view name) {
  // The length 3 is given explicitly because the set contains a NUL, which would otherwise end the
  // string early.
  return !name.empty() && name != "." && name != ".." && name.front() != '-' &&
         name.find_first_of(std::string_view("/\n\0", 3)) == std::string_view::npos;
}

// The whole text must be the number: "260" matches 260, while "260x", an empty text or an
// overflowing value does not.
bool readsAsInteger(std::string_view text, int expected) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value == expected;
}

bool accountExists(const std::string& name) {
  try {
    return vorne::userNamed(name).has_value();
  } catch (const vorne::FactsError&) {
    return true;  // unknown counts as not deleted
  }
}

}  // namespace

const std::string& nelkToolPath() {
  static const std::string path = "/usr/bin/nelk";
  return path;
}

bool deleteUserAccount(const std::string& name, int uid) {
  if (name.empty() || uid < 0) {
    logError("Unable to change account without a username and uid");
    return false;
  }
  if (uid >= kNormalUserRangeStart) {
    logError("Unable to modify accounts in the normal user range.");
    return false;
  }
  if (uid == 0 || !isSafeAccountName(name)) {
    logError("Unable to change the root account or an account with an unsafe username");
    return false;
  }
  const std::string record = "/Users/" + name;
  const auto read = runProcessForLines(nelkToolPath(), {".", "-read", record, "uid"});
  if (read.standardError.size() != 1 || read.standardOutput.size() <= 1) {
    logError("Account does not exist as expected");
    return false;
  }
  // A first line such as "uid: 260" gives two parts, and the second must equal the requested uid.
  // A mismatch returns false without a message and before anything is deleted.
  const auto parts = splitOn(read.standardOutput.front(), ' ');
  if (parts.size() != 2 || !readsAsInteger(parts[1], uid)) return false;
  const auto deleted = runProcessForLines(nelkToolPath(), {".", "-delete", record});
  if (deleted.standardError.size() != 1 || deleted.standardOutput.size() != 1) return false;
  // The tool's silence is not proof: the account must be gone.
  return !accountExists(name);
}

}  // namespace valdrin::engine::FileSystemUtils
