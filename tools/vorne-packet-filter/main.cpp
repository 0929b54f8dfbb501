// pfctl [-d] [-e] [-f FILE] [-s info]
//
// The machine's packet-filter control tool, installed as "/sbin/pfctl". The
// machine has no packet filter of its own, so the tool keeps the filter's
// state in one file (kStateFile): whether it is enabled, and the rules file
// last loaded with its rule count. Each run first checks everything it was
// asked for and then applies it as a whole, in the order disable, load,
// enable, show, so a failed run changes nothing. Progress lines go to
// standard output; every failure is one line on standard error and a
// non-zero exit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr int kUsage = 64;
constexpr const char* kStateFolder = "/var/db";
constexpr const char* kStateFile = "/var/db/vorne-packet-filter.state";

struct FilterState {
  bool enabled = false;
  std::string rulesFile;  // "" before any load
  long ruleCount = 0;
};

int usage(std::ostream& out) {
  out << "usage: pfctl [-d] [-e] [-f FILE] [-s info]\n"
         "\n"
         "-d disables the packet filter, -f FILE loads the rules of FILE (every\n"
         "line that is neither blank nor a \"#\" comment is one rule), -e enables\n"
         "the filter and -s info prints its state. Given together they run in that\n"
         "order, each printing one line. The state is kept in\n"
         "/var/db/vorne-packet-filter.state as the lines \"enabled 0|1\",\n"
         "\"rules PATH\" and \"rule_count N\".\n";
  return &out == &std::cout ? 0 : kUsage;
}

int fail(const std::string& message) {
  std::cerr << "pfctl: " << message << "\n";
  return 1;
}

// No state file yet is a disabled filter with no rules.
std::optional<FilterState> readState() {
  std::ifstream in(kStateFile);
  FilterState state;
  if (!in) return state;
  std::string line;
  while (std::getline(in, line)) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    if (key == "enabled") {
      state.enabled = value == "1";
    } else if (key == "rules") {
      state.rulesFile = value;
    } else if (key == "rule_count") {
      state.ruleCount = std::strtol(value.c_str(), nullptr, 10);
    } else {
      return std::nullopt;
    }
  }
  return state;
}

// A temporary file beside the state, then renamed over it: a reader never
// sees half a state.
bool writeState(const FilterState& state) {
  if (::mkdir(kStateFolder, 0755) != 0 && errno != EEXIST) return false;
  const std::string temporary = std::string(kStateFile) + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "enabled " << (state.enabled ? 1 : 0) << "\n"
        << "rules " << state.rulesFile << "\n"
        << "rule_count " << state.ruleCount << "\n";
    out.flush();
    if (!out) return false;
  }
  return ::rename(temporary.c_str(), kStateFile) == 0;
}

// The number of rules in a regular file, or the reason it cannot be read.
std::optional<long> countRules(const std::string& path, std::string& reason) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return std::nullopt;
  }
  std::ifstream in(path);
  if (!in) {
    reason = "cannot be opened";
    return std::nullopt;
  }
  long rules = 0;
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] != '#') ++rules;
  }
  return rules;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return usage(std::cout);
  bool disable = false;
  bool enable = false;
  bool show = false;
  std::optional<std::string> rulesFile;
  ::opterr = 0;
  for (int option; (option = ::getopt(argc, argv, "def:s:")) != -1;) {
    switch (option) {
      case 'd':
        disable = true;
        break;
      case 'e':
        enable = true;
        break;
      case 'f':
        rulesFile = ::optarg;
        break;
      case 's':
        if (std::strcmp(::optarg, "info") != 0) return usage(std::cerr);
        show = true;
        break;
      default:
        return usage(std::cerr);
    }
  }
  if (::optind != argc || !(disable || enable || show || rulesFile)) return usage(std::cerr);

  auto state = readState();
  if (!state) return fail(std::string("unreadable state file ") + kStateFile);
  std::ostringstream printed;
  if (disable) {
    state->enabled = false;
    printed << "Packet filter disabled\n";
  }
  if (rulesFile) {
    std::string reason;
    const auto rules = countRules(*rulesFile, reason);
    if (!rules) return fail("cannot load " + *rulesFile + ": " + reason);
    state->rulesFile = *rulesFile;
    state->ruleCount = *rules;
    printed << "Rules loaded from " << *rulesFile << ": " << *rules << " rules\n";
  }
  if (enable) {
    state->enabled = true;
    printed << "Packet filter enabled\n";
  }
  if ((disable || enable || rulesFile) && !writeState(*state)) {
    return fail(std::string("cannot write ") + kStateFile + ": " + std::strerror(errno));
  }
  if (show) {
    printed << "Status: " << (state->enabled ? "Enabled" : "Disabled") << "\n";
    if (!state->rulesFile.empty()) printed << "Rules: " << state->rulesFile << " (" << state->ruleCount << ")\n";
  }
  std::cout << printed.str();
  return 0;
}
