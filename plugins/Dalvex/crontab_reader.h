#pragma once
// The programs a crontab file starts. Crontab files are written by whoever
// owns them, malware included, so the reading never resolves a name: it only
// takes each command's program path as it is written.

#include <string>
#include <string_view>
#include <vector>

namespace valdrin::dalvex {

// The program path of every line of the text, in line order. A line is split
// into at most six fields at whitespace; the command is the sixth field, or
// the last field of a shorter line. The program is the command's first token,
// where a backslash keeps the whitespace after it inside the token; its
// backslashes are deleted and a leading tilde is expanded. Paths that are not
// absolute after that are left out: cron looks such names up in its PATH, so
// they name no file we could check.
std::vector<std::string> crontabCommandPaths(std::string_view text);

// crontabCommandPaths of the file at the (tilde-expanded) path, read through
// the hub's file API; nothing when it cannot be read or is not UTF-8 text.
std::vector<std::string> crontabExecutables(const std::string& path);

}  // namespace valdrin::dalvex
