// nelk . -read /Users/NAME uid
// nelk . -delete /Users/NAME
//
// The machine's directory-service tool, installed as "/usr/bin/nelk": reads
// an account's user id, or deletes the account from the password, shadow and
// group files. It acts with the rights of whoever runs it (deleting needs
// root). Every failure is one line on standard error and a non-zero exit.

#include <fcntl.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/facts/accounts.h"
#include "platform/facts/facts_error.h"
#include "platform/facts/vorne_machine.h"
#include "dsl/text/printable_text.h"

namespace {

constexpr int kUsage = 64;
constexpr const char* kUsersPrefix = "/Users/";

int usage(std::ostream& out) {
  out << "usage: nelk . -read /Users/NAME uid\n"
         "       nelk . -delete /Users/NAME\n"
         "\n"
         "-read prints the account's user id as \"uid: N\". -delete removes the\n"
         "account from /etc/passwd and /etc/shadow and its name from the member\n"
         "lists of /etc/group and /etc/gshadow, under the account-file lock, each\n"
         "file replaced as a whole. Names that are empty, hold \"/\" or a line\n"
         "feed, start with \"-\", or are \".\" or \"..\" are refused.\n";
  return &out == &std::cout ? 0 : kUsage;
}

int fail(const std::string& message) {
  std::cerr << "nelk: " << message << "\n";
  return 1;
}

// The name of "/Users/NAME", or nothing when the record path is not one or
// the name could be taken for something else in the account files or a path.
std::optional<std::string> accountName(const std::string& record) {
  if (record.rfind(kUsersPrefix, 0) != 0) return std::nullopt;
  const std::string name = record.substr(std::strlen(kUsersPrefix));
  if (name.empty() || name == "." || name == ".." || name.front() == '-') return std::nullopt;
  if (name.find_first_of(std::string("/\n\0", 3)) != std::string::npos) return std::nullopt;
  return name;
}

int readUid(const std::string& name) {
  try {
    const auto account = vorne::userNamed(name);
    if (!account) return fail("no such account: " + valdrin::dsl::printableText(name));
    std::cout << "uid: " << account->uid << "\n";
    return 0;
  } catch (const vorne::FactsError& error) {
    return fail(error.what());
  }
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, ':');) fields.push_back(field);
  if (!line.empty() && line.back() == ':') fields.emplace_back();
  return fields;
}

std::string joined(const std::vector<std::string>& parts, char separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? std::string(1, separator) : "") + parts[i];
  return text;
}

// The comma-separated list without the name.
std::string withoutMember(const std::string& members, const std::string& name) {
  std::vector<std::string> kept;
  std::stringstream stream(members);
  for (std::string member; std::getline(stream, member, ',');) {
    if (member != name) kept.push_back(member);
  }
  return joined(kept, ',');
}

struct AccountFile {
  const char* path;
  bool required;
  // The member-list fields of a group file; none for a file of accounts,
  // whose line of the account is dropped.
  std::vector<std::size_t> memberFields;
};

// The file's lines after the change, and whether the account had a line.
struct Rewrite {
  std::string content;
  bool hadAccount = false;
};

Rewrite rewritten(const std::string& content, const AccountFile& file, const std::string& name) {
  Rewrite result;
  std::stringstream stream(content);
  for (std::string line; std::getline(stream, line);) {
    auto fields = splitFields(line);
    if (file.memberFields.empty()) {
      if (!fields.empty() && fields[0] == name) {
        result.hadAccount = true;
        continue;
      }
    } else {
      for (const std::size_t index : file.memberFields) {
        if (index < fields.size()) fields[index] = withoutMember(fields[index], name);
      }
      line = joined(fields, ':');
    }
    result.content += line + "\n";
  }
  return result;
}

// Replaces the file as a whole: a new file beside it with the same owner and
// mode, flushed, then renamed over it, so a reader sees the old or the new.
bool replaceFile(const char* path, const std::string& content, std::string& problem) {
  struct stat status {};
  if (::stat(path, &status) != 0) return problem = std::string(path) + ": " + std::strerror(errno), false;
  std::string temporary = std::string(path) + ".nelk-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return problem = std::string(path) + ": " + std::strerror(errno), false;
  bool written = ::fchown(fd, status.st_uid, status.st_gid) == 0 && ::fchmod(fd, status.st_mode & 07777) == 0;
  for (std::size_t done = 0; written && done < content.size();) {
    const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  written = written && ::fsync(fd) == 0;
  written = (::close(fd) == 0) && written;
  if (!written || ::rename(temporary.c_str(), path) != 0) {
    problem = std::string(path) + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

int deleteAccount(const std::string& name) {
  vorne::requireVorneMachine("nelk");
  // The account-file lock that every tool changing these files takes.
  if (::lckpwdf() != 0) return fail(std::string("cannot lock the account files: ") + std::strerror(errno));
  const AccountFile files[] = {
      {"/etc/shadow", false, {}},
      {"/etc/gshadow", false, {2, 3}},
      {"/etc/group", true, {3}},
      {"/etc/passwd", true, {}},
  };
  std::vector<Rewrite> rewrites;
  for (const auto& file : files) {
    std::ifstream stream(file.path, std::ios::binary);
    if (!stream && !file.required) {
      rewrites.emplace_back();
      continue;
    }
    if (!stream) {
      ::ulckpwdf();
      return fail(std::string("cannot read ") + file.path);
    }
    std::stringstream buffer;
    buffer << stream.rdbuf();
    rewrites.push_back(rewritten(buffer.str(), file, name));
  }
  if (!rewrites.back().hadAccount) {
    ::ulckpwdf();
    return fail("no such account: " + valdrin::dsl::printableText(name));
  }
  // The password file last: until it changes, the account still exists.
  std::string problem;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    std::ifstream probe(files[i].path);
    if (!probe && !files[i].required) continue;
    if (!replaceFile(files[i].path, rewrites[i].content, problem)) {
      ::ulckpwdf();
      return fail(problem);
    }
  }
  ::ulckpwdf();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) return usage(std::cout);
  const bool read = arguments.size() == 4 && arguments[0] == "." && arguments[1] == "-read" && arguments[3] == "uid";
  const bool remove = arguments.size() == 3 && arguments[0] == "." && arguments[1] == "-delete";
  if (!read && !remove) return usage(std::cerr);
  const auto name = accountName(arguments[2]);
  if (!name) return fail("refusing the record " + valdrin::dsl::printableText(arguments[2]));
  return read ? readUid(*name) : deleteAccount(*name);
}
