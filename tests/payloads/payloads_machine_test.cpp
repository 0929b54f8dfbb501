// The installed libValdrinPayloads, loaded as an outside host loads it, in a
// Vorne machine as root.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/payloads/valdrin_payloads.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/log/reader.h"

using ::testing::UnorderedElementsAreArray;

namespace {

// Drives the payload library from outside and checks what comes out. Events go in through the
// entry found with dlopen, either in this process with a Reply filled by the callback, or from
// child host processes. Stored rules come back through a reader plugin whose standard output is
// captured and split into lines. Other effects are read from the system log and the analytics
// file. Several tests compare whole outputs or exact counts, so they need a machine without
// earlier events or log lines.
const char* const kLibrary =
    "/Library/Orvel/System/Library/Palvenor/Valdrin.app/Contents/Frameworks/libValdrinPayloads.so";

// Runs the program (as root, or as the console user avery) and returns its output.
std::string runAndCapture(const std::vector<std::string>& arguments, bool asUser = false) {
  int pipeFds[2];
  // Close-on-exec applies to both pipe ends, but not to the copy that dup2 makes at descriptor 1.
  // The program therefore inherits the pipe only as its standard output.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  // Built before the fork: the child may not allocate.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Either failure exits with 126, which fails the status check below instead of
    // running the program as root.
    if (asUser && (::setgid(20) != 0 || ::setuid(501) != 0)) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string output;
  char buffer[65536];
  // Reads to end of file before waiting: a program that fills the pipe would block on its write,
  // and waiting first would then hang both sides. End of file comes only because the parent has
  // closed its own write end.
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A non-fatal expectation, so the output gathered so far is still returned and the caller's
  // comparison shows it too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments[0] << " status " << status;
  return output;
}

// Newlines are dropped and a final one adds no empty entry: "absent\n" gives one line, empty text
// gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The call count is needed beside the domain: an empty domain means either success or that no
// reply came.
struct Reply {
  int calls = 0;
  std::string domain;
  long code = 0;
};

// A null domain is success and is stored as "". The context must point to a Reply that is still
// alive; the tests keep it on the stack and read it as soon as the submission returns.
void record(void* context, const char* domain, long code) {
  auto* reply = static_cast<Reply*>(context);
  ++reply->calls;
  reply->domain = domain != nullptr ? domain : "";
  reply->code = code;
}

using SubmitFunction = decltype(&valdrinPayloadsSubmitEvent);

// Returns null if the library or the symbol can't be found. The library is never closed, so the
// pointer stays valid, and further calls get the copy already loaded.
SubmitFunction loadSubmit() {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<SubmitFunction>(::dlsym(library, "valdrinPayloadsSubmitEvent"));
}

// The rule goes into the XML unescaped, so it must not contain "<" or "&"; apostrophes and
// semicolons are fine in element text.
void submitRule(const std::string& rule) {
  const std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>vdBehaviorRule</key><string>" + rule + "</string></dict></plist>";
  Reply reply;
  loadSubmit()(list.data(), list.size(), record, &reply);
  ASSERT_EQ(reply.domain, "") << rule;
}

// The messages of one category of the system log, private text shown.
std::vector<std::string> logMessages(const std::string& category) {
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  options.category = category;
  std::vector<std::string> messages;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    messages.push_back(entry.message);
  }
  return messages;
}

TEST(PayloadsLibrary, ExportsOnlyItsEntryTheDatabaseHelpersAndTheLogHandles) {
  const auto symbols = lines(runAndCapture({"/usr/bin/nm", "-D", "--defined-only", "--format=just-symbols", kLibrary}));
  const std::vector<std::string> expected = {
      "valdrinPayloadsSubmitEvent", "openDatabase", "setDatabasePermissions", "databaseIsReadOnly",
      "bindStringOrNULL", "getStringFromStatement", "getNonnullStringFromStatement", "getDateFromStatement",
      "getDateFromStatementInteger", "getNumberFromStatement", "getUnsignedLongLongNumberFromStatement",
      "convertUnixTimestampToReferenceDateTimestamp", "getRoundedTimeStampFromDate", "calculateTotalPathSize",
      "valdrinGetVDPLog", "valdrinGetBehaviorLog"};
  std::vector<std::string> functions;
  for (const auto& symbol : symbols) {
    // The linker's own version node is no symbol of ours.
    if (symbol.find('@') == std::string::npos && !symbol.empty()) functions.push_back(symbol);
  }
  // Order doesn't matter, but a missing name fails as well as an extra one, so a new export has to
  // be added to the list above.
  EXPECT_THAT(functions, UnorderedElementsAreArray(expected));
}

TEST(PayloadsLibrary, InputThatIsNoEventDictionaryIsAnsweredWithTheError) {
  const SubmitFunction submit = loadSubmit();
  ASSERT_NE(submit, nullptr) << ::dlerror();
  const std::string array =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><string>x</string></array></plist>";
  // Starts with the header of a binary property list, so the bytes claim a known format but hold
  // no valid content.
  const std::string broken = "bplist00\xff\xff\xff garbage";
  struct Case {
    const char* name;
    const void* bytes;
    size_t length;
  };
  for (const Case& c : {Case{"no bytes", nullptr, 0}, Case{"random bytes", broken.data(), broken.size()},
                        Case{"an array", array.data(), array.size()}}) {
    Reply reply;
    submit(c.bytes, c.length, record, &reply);
    // Bad input must still be answered, and just once; a host waiting for its reply depends on
    // that.
    EXPECT_EQ(reply.calls, 1) << c.name;
    EXPECT_EQ(reply.domain, "ValdrinError") << c.name;
    EXPECT_EQ(reply.code, -1) << c.name;
  }
  submit(array.data(), array.size(), nullptr, nullptr);  // no reply asked for
  const std::string empty =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>";
  Reply reply;
  submit(empty.data(), empty.size(), record, &reply);
  // An empty dictionary is accepted. The count proves that the callback ran, since the domain is
  // "" from the start.
  EXPECT_EQ(reply.calls, 1);
  EXPECT_EQ(reply.domain, "");
}

TEST(PayloadsLibrary, TwoHostProcessesOfTwoThreadsEachLoseNoAcknowledgedEvent) {
  std::vector<pid_t> hosts;
  const std::vector<std::string> prefixes = {"hostA", "hostB"};
  std::vector<std::string> outputs(prefixes.size());
  // Both hosts run at once; each writes its answers to a file of its own.
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const std::string file = "/tmp/" + prefixes[i] + ".out";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(VALDRIN_PAYLOADS_TEST_HOST, VALDRIN_PAYLOADS_TEST_HOST, kLibrary, prefixes[i].c_str(), "5000", "2",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    hosts.push_back(child);
  }
  // Both hosts must have ended before their files are read, or the last answers could be missing.
  for (const pid_t host : hosts) {
    int status = 0;
    ASSERT_EQ(::waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<std::string> acknowledged;
  std::size_t failed = 0;
  for (const auto& prefix : prefixes) {
    std::ifstream in("/tmp/" + prefix + ".out");
    for (std::string line; std::getline(in, line);) {
      // Matches only at the start of the line: "ack hostA-0" yields "hostA-0". Any other line
      // counts as failed.
      if (line.rfind("ack ", 0) == 0) {
        acknowledged.push_back(line.substr(4));
      } else {
        ++failed;
      }
    }
  }
  EXPECT_EQ(failed, 0u) << "with the full busy timeout every submission is stored";
  // Two hosts with 5000 events each give 10000 lines; fewer would mean that a host left a
  // submission unanswered.
  EXPECT_EQ(acknowledged.size() + failed, 10000u);

  // A root plugin reads them back through the hub's event database.
  const auto read = lines(runAndCapture({VALDRIN_EVENT_READER_TEST_PLUGIN}));
  // A multiset keeps duplicates, so an event stored twice shows as 2 and fails just like a lost
  // one.
  std::multiset<std::string> stored(read.begin(), read.end());
  for (const auto& rule : acknowledged) {
    EXPECT_EQ(stored.count("rule " + rule), 1u) << rule;
  }
}

TEST(PayloadsLibrary, AnEventMarkedForImmediateReportingReachesTheAnalyticsSink) {
  const std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>vdBehaviorRule</key><string>ImmediateRule</string>"
      "<key>vdReportImmediately</key><true/></dict></plist>";
  Reply reply;
  const auto submit = loadSubmit();
  ASSERT_NE(submit, nullptr);
  submit(list.data(), list.size(), record, &reply);
  EXPECT_EQ(reply.domain, "");
  const auto events =
      vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, "com.orvel.korvath.behavioral-detection").events;
  // Fatal, because the next line indexes the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"].value("behavior", ""), "ImmediateRule");
}

TEST(EventDatabaseAPI, ARootPluginBindsItsValuesAndCannotWrite) {
  submitRule("kept");
  submitRule("it's; DROP TABLE events");
  const auto output = lines(runAndCapture({VALDRIN_EVENT_READER_TEST_PLUGIN, "it's; DROP TABLE events"}));
  // The count of 1 shows that the quoted text matched one row as a plain value and did not run as
  // SQL.
  EXPECT_EQ(output, (std::vector<std::string>{"rule kept", "rule it's; DROP TABLE events", "count 1"}));
  EXPECT_EQ(logMessages("VDDatabaseAPI"), (std::vector<std::string>{"Query ret: 0", "Query ret: 8"}))
      << "the delete fails on the read-only connection";
  // A second run still lists two rules, so neither the text nor the attempted delete removed a
  // row.
  EXPECT_EQ(lines(runAndCapture({VALDRIN_EVENT_READER_TEST_PLUGIN})).size(), 2u);
}

TEST(EventDatabaseAPI, NoDatabaseForAUserForOlderVersionsOrWithoutAFile) {
  EXPECT_EQ(runAndCapture({VALDRIN_EVENT_READER_TEST_PLUGIN}), "absent\n") << "no database file yet";
  submitRule("kept");
  EXPECT_EQ(runAndCapture({VALDRIN_EVENT_READER_TEST_PLUGIN}, true), "absent\n");
  // The line is written once although the plugin asked the hub twice.
  EXPECT_EQ(logMessages("VDDatabaseAPI"), std::vector<std::string>{"EventReader not running as root"});

  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // the plugin starts.
  std::ofstream("/System/Library/CoreServices/SystemVersion.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>ProductName</key><string>Vorne</string><key>ProductVersion</key><string>13.6.1</string>"
         "</dict></plist>\n";
  // Runs as root with the database present, so only the version can explain the answer.
  EXPECT_EQ(runAndCapture({VALDRIN_EVENT_READER_TEST_PLUGIN}), "absent\n");
  EXPECT_EQ(logMessages("VDDatabaseAPI").size(), 1u) << "an older version fails without a line";
}

}  // namespace
