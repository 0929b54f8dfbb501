// Familyd0cfe74's reports over a job, starter and components laid out in a
// temporary folder, with a process list of the test's own.
#include "engine/families/Familyd0cfe74/familyd0cfe74.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/logging/tracer_domains.h"
#include "engine/core/testing/scripted_family.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CapturedReport;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

const std::string kFamily = "VORNE.d0cfe74";
// Holds both starter markers: the interpreter path in the first line and the quoted grep call in
// the last.
const std::string kStarter = "#!/bin/sh\n# inert starter stand-in\nps -ef | grep \"%@\" | wc -l\n";

// An established TCP connection whose local end is fixed; the tests vary the peer alone, since the
// reports name nothing else of the socket.
SocketInfo connection(const std::string& address, int port) {
  SocketInfo socket;
  socket.type = SocketType::internet;
  socket.proto = SocketProtocol::tcp4;
  socket.state = SocketState::established;
  socket.localAddress = "127.0.0.1";
  socket.localPort = 50000;
  socket.foreignAddress = address;
  socket.foreignPort = port;
  return socket;
}

// Clears the peer address but leaves the port set to 0, so the missing address by itself has to
// keep this socket out of the reports.
SocketInfo listening() {
  SocketInfo socket = connection("", 0);
  socket.state = SocketState::listening;
  socket.foreignAddress.reset();
  return socket;
}

// The family over the folder's job files and the test's processes.
class LaidOutFamily : public Familyd0cfe74 {
 public:
  LaidOutFamily(bool isRoot, std::string jobs, D0cfe74Layout layout,
                std::vector<std::vector<SocketInfo>> coreProcesses)
      : Familyd0cfe74(isRoot, std::move(layout)), jobs_(std::move(jobs)), coreProcesses_(std::move(coreProcesses)) {}

 protected:
  // Reads the jobs from the test's folder but passes the check's own filters on, so the required
  // keys still apply.
  PlistStore::Plists jobsWith(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& keys) override {
    return PlistStore::plists(jobs_, arguments, keys);
  }
  // Checks that the core's path is the one asked for, then makes one process per socket list. An
  // empty inner list is a running process without sockets; an empty outer list means that no
  // process runs.
  std::vector<std::shared_ptr<ZNKProcessInfo>> processesRunning(const std::string& executable) const override {
    EXPECT_EQ(executable, layout().components[kCoreComponent]);
    std::vector<std::shared_ptr<ZNKProcessInfo>> processes;
    for (const auto& sockets : coreProcesses_) {
      auto process = std::make_shared<ZNKProcessInfo>();
      process->executablePath = executable;
      process->sockets = sockets;
      processes.push_back(process);
    }
    return processes;
  }

 private:
  std::string jobs_;
  std::vector<std::vector<SocketInfo>> coreProcesses_;
};

class Familyd0cfe74Test : public ::testing::Test {
 protected:
  Familyd0cfe74Test() {
    // Moves all paths of the layout into the temporary folder, so no test depends on the real
    // system files. The files are numbered from 1 while the array counts from 0: component4 is the
    // core at index 3.
    layout_.starter = tree_.path("private/etc/logind");
    for (std::size_t i = 0; i < layout_.components.size(); ++i)
      layout_.components[i] = tree_.path("component" + std::to_string(i + 1));
  }
  // The label is a Value, not a string, so that a test can also give a label of the wrong type.
  void layJob(const std::string& name, const Value& label, const std::vector<std::string>& arguments) {
    Array list;
    for (const auto& argument : arguments) list.emplace_back(argument);
    tree_.file("jobs/" + name, vorne::writeXmlPropertyList(Value(Dictionary{{"Label", label}, {"ProgramArguments", Value(list)}})));
  }
  // The smallest setup that counts as an infection: the starter and a job naming it, with no
  // component on disk. It gives exactly one report.
  void layInstallation(const std::string& starter = kStarter) {
    tree_.file("private/etc/logind", starter);
    layJob("org.logind.plist", Value("org.logind"), {layout_.starter});
  }
  // Builds a new family for each call over the current state of the folder, so a test may add
  // files and check again. Reports gather in the capture, which outlives the call.
  RemediationList check(std::vector<std::vector<SocketInfo>> processes = {}, bool isRoot = true) {
    LaidOutFamily family(isRoot, tree_.path("jobs"), layout_, std::move(processes));
    return family.primaryCheck();
  }
  // Number 0 stands for the starter and 1 to 5 for the components, so detection(4) is the core.
  CapturedReport detection(std::size_t component) const {
    return {component == 0 ? layout_.starter : layout_.components[component - 1], "detection", "detected", kFamily};
  }
  CapturedReport socketReport(const std::string& status) const {
    return {layout_.components[3], kFamily + " socket detection", status, kFamily};
  }
  // The error texts in the order they were logged, each starting with the family name.
  std::vector<std::string> errors() const { return capture_.records().values(kTracerErrorDomain, kTracerErrorKey); }

  valdrin::testing::TemporaryTree tree_;
  D0cfe74Layout layout_;
  testing::CycleCapture capture_;
};

TEST(Familyd0cfe74, ConstantsAndName) {
  EXPECT_EQ(Familyd0cfe74::kStarterMarkers[0], "/bin/sh");
  EXPECT_EQ(Familyd0cfe74::kStarterMarkers[1].size(), 18u);
  const Familyd0cfe74 family(false);
  EXPECT_EQ(family.familyName(), kFamily);
  EXPECT_EQ(family.layout().starter, "/private/etc/logind");
  EXPECT_EQ(family.layout().components[3], "/Library/Frameworks/Storage.framework/Contents/Vorne/logind");
  EXPECT_THAT(family.fileList(), IsEmpty());
  EXPECT_THAT(family.agentList(), IsEmpty());
}

TEST_F(Familyd0cfe74Test, AStarterThatIsNotTheFamilysReportsNothing) {
  std::string atLimit = kStarter;
  // Padding with # up to exactly 50000 bytes leaves the markers in front, so size alone decides.
  // Dropping one byte gives 49999, which is still read.
  atLimit.resize(Familyd0cfe74::kMaxStarterSize, '#');
  std::string belowLimit = atLimit;
  belowLimit.pop_back();
  const struct {
    const char* name;
    std::string starter;
    bool reported;
  } cases[] = {
      {"no /bin/sh", "#!/bin/zsh\nps -ef | grep \"%@\"\n", false},
      {"no grep", "#!/bin/sh\nps -ef\n", false},
      {"at the size limit", atLimit, false},
      {"below the size limit", belowLimit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case keeps the counts from adding up across the loop.
    testing::CycleCapture capture;
    layInstallation(c.starter);
    EXPECT_THAT(check(), IsEmpty());
    // A match gives one report, the starter's, because no component was laid.
    EXPECT_EQ(capture.reports().size(), c.reported ? 1u : 0u);
  }
}

TEST_F(Familyd0cfe74Test, OnlyTheLabelledJobNamingTheStarterCounts) {
  tree_.file("private/etc/logind", kStarter);
  // The jobs a to f each miss in one way: a longer label, an integer label, no arguments, another
  // spelling of the starter's path, the starter as second argument, and a file that is no property
  // list. The starter itself is genuine, so the jobs alone cause the refusal.
  layJob("a.plist", Value("org.logind.helper"), {layout_.starter});
  layJob("b.plist", Value(std::int64_t{1}), {layout_.starter});
  layJob("c.plist", Value("org.logind"), {});
  layJob("d.plist", Value("org.logind"), {tree_.path("private/etc/../etc/logind")});
  layJob("e.plist", Value("org.logind"), {"/bin/sh", layout_.starter});
  tree_.file("jobs/f.plist", "not a property list");
  EXPECT_THAT(check(), IsEmpty());
  EXPECT_THAT(capture_.reports(), IsEmpty());
  // Further arguments after the starter do no harm. The six other jobs are still in place, so the
  // single report also shows that they do not stop the search.
  layJob("g.plist", Value("org.logind"), {layout_.starter, "--more"});
  EXPECT_THAT(check(), IsEmpty());
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(0)));
}

TEST_F(Familyd0cfe74Test, ReportsTheStarterAndEachComponentInOrder) {
  layInstallation();
  // Laid in a different order from the expected reports, which shows that the layout decides the
  // order.
  for (const std::size_t component : {5, 3, 2}) tree_.file("component" + std::to_string(component), "inert");
  // A folder counts as present just as a file does.
  tree_.folder("component1");
  EXPECT_THAT(check(), IsEmpty());
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(0), detection(1), detection(2), detection(3), detection(5)));
  // Component 4 is absent, so the processes are not looked up and no error about a missing one is
  // logged.
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(Familyd0cfe74Test, ACoreOnDiskWithoutAProcessIsRecorded) {
  layInstallation();
  tree_.file("component4", "inert core");
  // A user run with no core process: the core file is reported all the same, and the missing
  // process appears in the error log alone.
  EXPECT_THAT(check({}, false), IsEmpty());
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(0), detection(4)));
  EXPECT_THAT(errors(), ElementsAre(kFamily + ": Core payload found on disk; process not detected"));
}

TEST_F(Familyd0cfe74Test, EveryConnectionOfEachCoreProcessIsReported) {
  layInstallation();
  tree_.file("component4", "inert core");
  tree_.file("component5", "inert data");
  std::vector<SocketInfo> unnamed{connection("10.0.0.9", 443)};
  // An address without a port, the counterpart of the listening socket: it is counted in the log
  // but not reported.
  unnamed.front().foreignPort.reset();
  // Three processes: one with two connections and a listener, one without sockets, and one whose
  // only socket lacks a port. They log 3, 0 and 1 sockets but give two reports in all.
  EXPECT_THAT(check({{connection("192.0.2.7", 443), connection("::1", 8080), listening()}, {}, unnamed}),
              IsEmpty());
  // The socket reports stand between those of components 4 and 5. Address and port are joined by a
  // plain colon, so an IPv6 peer reads "::1:8080", without brackets.
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(0), detection(4), socketReport("192.0.2.7:443"),
                                              socketReport("::1:8080"), detection(5)));
  EXPECT_THAT(errors(), ElementsAre(kFamily + ": Found 3 sockets", kFamily + ": Found 0 sockets",
                                    kFamily + ": Found 1 sockets"));
}

TEST_F(Familyd0cfe74Test, AThousandSockets) {
  layInstallation();
  tree_.file("component4", "inert core");
  std::vector<SocketInfo> sockets;
  std::vector<CapturedReport> expected{detection(0), detection(4)};
  // Even numbers are connections with ports 1000, 1002 and so on up to 1998, odd ones are
  // listeners. That makes 500 socket reports in socket order, while the log counts all 1000.
  for (int i = 0; i < 1000; ++i) {
    sockets.push_back(i % 2 ? listening() : connection("198.51.100.1", 1000 + i));
    if (i % 2 == 0) expected.push_back(socketReport("198.51.100.1:" + std::to_string(1000 + i)));
  }
  EXPECT_THAT(check({sockets}), IsEmpty());
  EXPECT_THAT(capture_.reports(), ElementsAreArray(expected));
  EXPECT_THAT(errors(), ElementsAre(kFamily + ": Found 1000 sockets"));
}

}  // namespace
}  // namespace valdrin::engine
