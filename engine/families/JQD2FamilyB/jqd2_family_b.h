#pragma once
// "UVQ.JQD2.B": a per-user infection that hides its executables in
// dot-named folders inside a hidden folder of the user's library and starts
// them through the user's Servio agents. The secondary check of the user's
// run removes the listed folders and the agents that start a listed
// executable in one of them.

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/plist_store/plist_store.h"

namespace valdrin::engine {

// The folder names, directly below the base.
inline constexpr std::array<std::string_view, 9> kJQD2FolderNames = {
    ".localized",      ".com.orvel.kshd", ".com.orvel.erx",  ".com.orvel.fsg",     ".com.orvel.ulk",
    ".com.orvel.wsat", ".com.orvel.sksh", ".com.orvel.ulkg", ".com.orvel.updater",
};

// The executable names ("route" is listed twice).
inline constexpr std::array<std::string_view, 46> kJQD2ExecutableNames = {
    "kshd",  "paxs",   "exprd",   "rcp",  "sync",  "kex",   "zsc",   "scpo",  "ddl",  "update", "zsg",  "rep",
    "skgc",  "erx",    "fcc",     "smm",  "fsg",   "ulk",   "wsat",  "servio", "sevio", "seio", "mknod", "mnod",
    "mwwod", "mpitil", "mpiwtil", "mpil", "mpl",   "nfod",  "nfsrfd", "nfd",   "ntfs", "rdf",   "routr", "route",
    "route", "rtsol",  "utyy",    "rtdl", "rtw",   "tew",   "rwd",   "kjh",   "fres", "qas",
};

// The user's cached agent plists; tests read a folder instead.
using UserAgentPlists = std::function<PlistStore::Plists()>;

class JQD2FamilyB : public FileAndAgentFamily {
 public:
  explicit JQD2FamilyB(bool isRoot);
  JQD2FamilyB(bool isRoot, std::string basePath, UserAgentPlists agents);

  // "~/Library/Assistants/.local".
  const std::string& basePath() const { return basePath_; }

  // Nothing in a root run or without the base folder. Otherwise the file
  // removal once per listed folder name directly below the base, then the
  // agent removal once per agent whose program is base/<folder>/<executable>
  // of the lists. A base that is a link is removed as that link, in place of
  // what it names; a listed item that is a link is removed as a link.
  RemediationList secondaryCheck() override;

 private:
  std::string basePath_;
  UserAgentPlists agents_;
};

}  // namespace valdrin::engine
