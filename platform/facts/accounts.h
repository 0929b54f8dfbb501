#pragma once
// User accounts and their home folders, from the password database. Homes are
// never taken from $HOME: a program running as root must not be steered to
// another folder by its environment.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vorne {

struct UserAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::string shell;
};

// nullopt when the database has no such user. Throws FactsError when the
// database itself cannot be read.
std::optional<UserAccount> userNamed(const std::string& name);
std::optional<UserAccount> userWithID(uid_t uid);

// Every account of the database, in its order. Throws FactsError when the
// database cannot be read.
std::vector<UserAccount> allUserAccounts();

// The home folder of the named user; nullopt when there is no such user.
std::optional<std::string> homeFolderOf(const std::string& name);

// The name of the user the calling process runs as (its effective user id).
// Throws FactsError when that user id has no account.
std::string currentUserName();

}  // namespace vorne
