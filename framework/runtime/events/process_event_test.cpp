// The process and service-job events: the payload read at creation, the
// entries the setters change, the children sent before their parent in a
// fixed order, the notifications, and processes that end early.
#include "framework/runtime/events/process_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "framework/files/path/plugin_file.h"
#include "framework/files/path/plugin_path.h"
#include "framework/files/path/process_entries.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/events/launch_daemon_agent_event.h"
#include "framework/runtime/events/testing/event_test_support.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Code = ValdrinPluginCompletionStatus::Code;

// Stands in for the error a query meets once its process no longer exists.
[[noreturn]] void gone() { throw VDProcessError(VDProcessError::NoSuchProcess); }

// A process whose facts the test sets; `exited` makes every query fail.
class ScriptedProcess : public VDProcessProtocol {
 public:
  std::int32_t pid = 4242;
  std::string name = "sample";
  std::shared_ptr<VDPluginFileProtocol> executable;
  // Tests set this between building and sending an event to imitate a process that ends in that
  // gap.
  bool exited = false;

  std::string description() override { return "ScriptedProcess"; }
  // Still answers after `exited` is set: the error line for a failed JSON form names the pid when
  // the name can no longer be read.
  std::int32_t getPid() const override { return pid; }
  std::string getName() override {
    if (exited) gone();
    return name;
  }
  std::shared_ptr<VDPluginFileProtocol> getExecutable() override {
    // A process without a scripted executable throws just as an exited one does, which is the case
    // `executableOf` turns into null.
    if (exited || !executable) gone();
    return executable;
  }
  // The event code under test does not ask for anything from here to the environment, so a call
  // would surface as an error instead of passing with made-up data.
  std::shared_ptr<VDPluginDirectoryProtocol> getWorkingDirectory() override { gone(); }
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getOpenPaths() override { gone(); }
  std::vector<std::shared_ptr<VDFileDescriptorProtocol>> getFileDescriptors() override { gone(); }
  std::vector<std::shared_ptr<VDSocketProtocol>> getSockets() override { gone(); }
  std::vector<std::shared_ptr<VDProcessProtocol>> getChildren() override { gone(); }
  std::vector<std::string> getArguments() override { gone(); }
  std::map<std::string, std::string> getEnvironment() override { gone(); }
  void kill() override { exited = true; }
  std::shared_ptr<VDProcessProtocol> getParent() override { gone(); }
  bool isPlatformBinary() override { return false; }
};

// The job protocol as the events read it: label, plist, executable,
// arguments and running process.
class ScriptedJob : public ValdrinServioDaemonAgentProtocol {
 public:
  std::string jobLabel = "com.example.agent";
  std::shared_ptr<VDPluginPathProtocol> plist;
  std::shared_ptr<VDPluginPathProtocol> program;  // null: executable() throws
  std::vector<std::string> jobArguments;
  // Null means the job is not running, and its event then has no process event as a child.
  std::shared_ptr<VDProcessProtocol> running;

  void purge() override {}
  void removeExecutable() override {}
  void checkRemoveExecutable(std::uint64_t) override {}
  void removePlist() override {}
  std::shared_ptr<VDPluginPathProtocol> executable() override {
    if (!program) throw std::runtime_error("no program");
    return program;
  }
  std::vector<std::string> arguments() const override { return jobArguments; }
  std::optional<std::string> userName() const override { return std::nullopt; }
  std::optional<std::vector<std::shared_ptr<VDPluginPathProtocol>>> watchPaths() const override {
    return std::nullopt;
  }
  std::shared_ptr<VDPluginPathProtocol> plistPath() const override { return plist; }
  void unload() override {}
  std::string label() const override { return jobLabel; }
  std::shared_ptr<VDProcessProtocol> asProcess() override { return running; }
  void killExecutable() override {}
  void uploadMetadata() override {}
  vorne::Value operator[](const std::string&) const override { return {}; }
};

class ProcessEventTest : public testing::EventTest {
 protected:
  // The process's JSON form names its executable through the file API.
  ProcessEventTest() { installFileAPIIntoProcessAPI(); }
  // The executable is a real file in the temporary tree, so its path event has something to read.
  // Pass another name when a test needs the process's file to differ from a file already made
  // there.
  std::shared_ptr<ScriptedProcess> runningProcess(const std::string& executable = "sample") {
    auto process = std::make_shared<ScriptedProcess>();
    process->executable = std::make_shared<VDPluginFile>(tree_.file(executable, "hello"));
    return process;
  }
  testing::TemporaryTree tree_;
};

// The raw strings are matched whole and by case: "Terminate" and "unload " with a trailing space
// both give no action.
TEST(EventActions, RawValuesMatchExactly) {
  EXPECT_EQ(korvathProcessEventAction("terminate"), KorvathProcessEventAction::Terminate);
  EXPECT_EQ(korvathProcessEventAction("Terminate"), std::nullopt);
  const std::pair<KorvathLaunchDaemonAgentEventAction, const char*> jobs[] = {
      {KorvathLaunchDaemonAgentEventAction::Unload, "unload"},
      {KorvathLaunchDaemonAgentEventAction::RemovePlist, "remove_plist"},
      {KorvathLaunchDaemonAgentEventAction::RemoveExecutable, "remove_executable"},
      {KorvathLaunchDaemonAgentEventAction::Report, "report"}};
  // Checked in both directions, so a new action that is added to only one of the two conversions
  // can be caught by one row here.
  for (const auto& [action, raw] : jobs) {
    EXPECT_EQ(rawValue(action), raw);
    EXPECT_EQ(korvathLaunchDaemonAgentEventAction(raw), action);
  }
  EXPECT_EQ(korvathLaunchDaemonAgentEventAction("unload "), std::nullopt);
}

// Follows one signed process through payload, sending order and JSON. No action is set, so the
// payload lacks "process_action" while the JSON line still shows the default "report".
TEST_F(ProcessEventTest, ASignedProcessIsDescribedAndItsExecutablesPathEventGoesFirst) {
  auto process = runningProcess();
  auto signature = std::make_shared<testing::ScriptedSignature>();
  // The leading zero byte is deliberate: it has to come out as two digits, giving "007f" and not
  // "7f" or "07f".
  signature->cdhash = vorne::Data{0x00, 0x7f};
  signature->valid = true;
  // Signatures are looked up by pid, so this has to be in place before the event is built; the
  // constructor reads it once.
  hub_.signatures->byPid[process->pid] = signature;

  auto event = hub_.event()->getProcessEvent(process);
  // The factory hands out the protocol type, which has the setters but not the payload.
  auto& concrete = dynamic_cast<KorvathProcessEvent&>(*event);
  EXPECT_EQ(concrete.eventPayload.count("process_action"), 0u);
  // The setters change the payload at once.
  event->setStatus(ValdrinPluginCompletionStatus(Code::ThreatPartiallyRemediated));
  EXPECT_EQ(concrete.eventPayload["action_status"], vorne::Value("threat_partially_remediated"));
  event->send();

  EXPECT_THAT(sentNames(), ElementsAre("com.orvel.korvath.path", "com.orvel.korvath.process"));
  const auto events = sent();
  // The list is exact, so an entry added to or dropped from the payload fails here.
  // "action_status" is present because of `setStatus`.
  EXPECT_THAT(keyTypes(events[1]),
              ElementsAre("action_status:text", "event_timestamp:text", "korvath_version:text",
                          "process_executable_path:text", "process_name:text", "signature_cdhash:text",
                          "signature_valid:Boolean"));
  EXPECT_EQ(events[1]["payload"]["signature_cdhash"], "007f");
  EXPECT_EQ(events[1]["payload"]["process_executable_path"], process->executable->getPath());
  // Never the path event's status entries.
  EXPECT_THAT(keyTypes(events[1]), Not(Contains("status_code:text")));

  // The path event's line, then the process event's.
  const auto lines = jsonLines();
  ASSERT_EQ(lines.size(), 2u);
  // Parsed before comparing, so key order and spacing do not matter. The status appears here as
  // its code 29 and case name, unlike the telemetry name in the payload.
  EXPECT_EQ(vorne::json::Json::parse(lines[1]),
            vorne::json::Json::parse(R"({"process":{"pid":4242,"name":"sample","executable_path":")" +
                                     process->executable->getPath() +
                                     R"("},"status":{"code":29,"description":"ThreatPartiallyRemediated","causedBy":[]},"action":"report"})"));
}

// One outcome of a termination: the status given to the event, where none means `setStatus` is not
// called, and the success flag and result text the notification should then carry.
struct TerminateCase {
  std::optional<Code> status;
  bool success;
  const char* result;
};

// Only code 0 is a successful termination: it is what the kill reports when
// it worked (a failed kill reports 1, and nothing sets 23 on a termination),
// so a 23 is no termination that was seen to work.
TEST_F(ProcessEventTest, ATerminationNotifiesItsResultAndCountsOnlySuccessAsSuccess) {
  // The result is the case name of the status, so "ThreatRemediated" is expected and not its
  // telemetry form. The last row covers a missing status: no success, and "Unknown" as the text.
  const TerminateCase cases[] = {
      {Code::ThreatRemediated, false, "ThreatRemediated"},
      {Code::Success, true, "Success"},
      {Code::FailedToRemediate, false, "FailedToRemediate"},
      {Code::Fail, false, "Fail"},
      {std::nullopt, false, "Unknown"},
  };
  for (const auto& test : cases) {
    // The recorder is shared by all rows. Without clearing it, index 1 would keep pointing at the
    // first row's notification and the size check would fail from the second row on.
    notifications_->list.clear();
    auto process = runningProcess();
    auto event = hub_.event()->getProcessEvent(process);
    event->setAction(KorvathProcessEventAction::Terminate);
    if (test.status) event->setStatus(ValdrinPluginCompletionStatus(*test.status));
    event->send();
    // The path event of the executable raised its own detection first.
    ASSERT_EQ(notifications_->list.size(), 2u) << test.result;
    const auto& note = notifications_->list[1];
    EXPECT_EQ(note.kind, "remediated");
    EXPECT_EQ(note.action, "terminate");
    EXPECT_EQ(note.success, test.success) << test.result;
    EXPECT_EQ(note.result, test.result);
    // Nothing in this test supplies "plugin_identifier", so the fallback text is used.
    EXPECT_EQ(note.malwareIdentifier, "Unknown id");
    EXPECT_EQ(note.path, process->executable->getPath());
  }
}

// Report is the default action, so an event that is only built and sent counts as a detection.
TEST_F(ProcessEventTest, AReportWithoutSetActionHasNoActionEntryAndIsADetection) {
  hub_.event()->getProcessEvent(runningProcess())->send();
  // The first is raised by the executable's path event, the second by the process event.
  ASSERT_EQ(notifications_->list.size(), 2u);
  EXPECT_EQ(notifications_->list[1].kind, "detected");
  EXPECT_FALSE(sent()[1]["payload"].contains("process_action"));
  // Unsigned: no signature entries at all.
  EXPECT_FALSE(sent()[1]["payload"].contains("signature_valid"));
}

// Separates what was stored at construction from what is asked again at sending: the payload keeps
// the path, while the notification and the JSON line look at the process as it is now.
TEST_F(ProcessEventTest, AProcessThatEndsBeforeSendingKeepsItsPathButNotifiesUnknown) {
  auto process = runningProcess();
  auto event = hub_.event()->getProcessEvent(process);
  event->setAction(KorvathProcessEventAction::Terminate);
  // Set after the event is built, so the constructor still saw a live process. `setStatus` works
  // afterwards because it does not query the process.
  process->exited = true;
  event->setStatus(ValdrinPluginCompletionStatus(Code::Success));
  event->send();
  // Read from the field, since `getExecutable()` throws by now.
  EXPECT_EQ(sent()[1]["payload"]["process_executable_path"], process->executable->getPath());
  EXPECT_EQ(notifications_->list.back().path, "Unknown");
  // Its JSON form needs its name: a log line says why there is none.
  EXPECT_EQ(jsonLines().size(), 1u);
  std::vector<std::string> errors;
  // Filtered to errors so that other entries in the log do not disturb the exact match below.
  for (const auto& entry : eventLogEntries()) {
    if (entry.type == vorne::log::Type::Error) errors.push_back(entry.message);
  }
  EXPECT_THAT(errors, ElementsAre(HasSubstr("No JSON line for VDEventTessimar[com.orvel.korvath.process] of process 4242")));
}

// Uses a real process that is gone before the constructor runs, so name, executable and signature
// all fail at once. The event is still built and sent, with the common entries and the action set
// afterwards.
TEST_F(ProcessEventTest, AProcessThatExitedBeforeItsEventIsBuiltGivesOnlyTheCommonEntries) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // `_exit` ends the child without running the test program's exit handlers or flushing buffers
  // copied from the parent.
  if (child == 0) ::_exit(0);
  // Reaping matters: until it is waited for, an ended child stays in the process table as a zombie
  // and its pid still refers to something.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  auto event = hub_.event()->getProcessEvent(std::make_shared<VDProcess>(child));
  EXPECT_EQ(dynamic_cast<KorvathProcessEvent&>(*event).pathMetric, nullptr);
  event->setAction(KorvathProcessEventAction::Terminate);
  event->send();
  const auto events = sent();
  // With no executable there is no path event, so the process event is alone.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(keyTypes(events[0]),
              ElementsAre("event_timestamp:text", "korvath_version:text", "process_action:text"));
  EXPECT_EQ(notifications_->list.back().path, "Unknown");
  // No path event writes a line, and the process event cannot form its own without a name.
  EXPECT_THAT(jsonLines(), IsEmpty());
}

// Adds nothing to the fixture; it gives the job tests their own suite name while sharing the
// process helper and the tree.
class JobEventTest : public ProcessEventTest {};

// The job's event owns up to three children: path events for its executable and its plist, and a
// process event, which in turn sends a path event first. With all of them present that makes five
// events.
TEST_F(JobEventTest, ARunningJobSendsItsChildrenInOrderThenItself) {
  auto job = std::make_shared<ScriptedJob>();
  job->program = VDPluginPath::makeEntry(fileURLForPath(tree_.file("agent", "hello")));
  job->plist = VDPluginPath::makeEntry(fileURLForPath(tree_.file("com.example.agent.plist", "<plist/>")));
  job->jobArguments = {"agent", "--quiet"};
  // A file name of its own, so the third event can be told apart from the one for the job's
  // executable "agent".
  job->running = runningProcess("agent-running");

  auto event = hub_.event()->getLaunchDaemonAgentEvent(job);
  event->setAction(KorvathLaunchDaemonAgentEventAction::Unload);
  event->setStatus(ValdrinPluginCompletionStatus(Code::ThreatRemediated));
  // Unlike the process event, the job event does not put its action into the payload when it is
  // set; the entry is there only after sending.
  EXPECT_EQ(dynamic_cast<KorvathLaunchDaemonAgentEvent&>(*event).eventPayload.count("event_action"), 0u);
  event->send();

  const auto events = sent();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]["payload"]["filesystem_path"], job->program->getPath());
  EXPECT_EQ(events[1]["payload"]["filesystem_path"], job->plist->getPath());
  // Sent by the process event from inside its own `send()`, which is why it comes between the
  // plist and the process.
  EXPECT_EQ(events[2]["payload"]["filesystem_path"], tree_.path("agent-running"));
  EXPECT_EQ(events[3]["name"], "com.orvel.korvath.process");
  EXPECT_EQ(events[4]["name"], "com.orvel.korvath.launchdaemonagent");
  EXPECT_THAT(keyTypes(events[4]),
              ElementsAre("event_action:text", "event_timestamp:text", "korvath_version:text",
                          "service_arguments:list", "service_executable_path:text", "service_label:text",
                          "service_plist_path:text", "status_code:text", "status_message:text"));
  EXPECT_EQ(events[4]["payload"]["event_action"], "unload");
  // The payload has the case name, while the JSON line below gives the same status as code 23.
  EXPECT_EQ(events[4]["payload"]["status_code"], "ThreatRemediated");
  EXPECT_EQ(events[4]["payload"]["service_arguments"], vorne::json::Json::array({"agent", "--quiet"}));
  // The job raises no notification of its own: three path/process ones.
  EXPECT_EQ(notifications_->list.size(), 4u);

  const auto lines = jsonLines();
  ASSERT_EQ(lines.size(), 5u);
  // The job's line is last, matching the order of the events.
  const auto json = vorne::json::Json::parse(lines[4]);
  EXPECT_EQ(json["service"], vorne::json::Json::parse(R"({"label":"com.example.agent","executable_path":")" +
                                                      job->program->getPath() +
                                                      R"(","arguments":["agent","--quiet"]})"));
  EXPECT_EQ(json["action"], "unload");
  EXPECT_EQ(json["status"]["code"], 23);
}

// The default job has null for program, plist and process. Its `executable()` throws, and the
// event has to survive that and leave the path entries out.
TEST_F(JobEventTest, AJobWithoutPlistProcessOrReadableExecutableSendsOnlyItself) {
  auto job = std::make_shared<ScriptedJob>();
  hub_.event()->getLaunchDaemonAgentEvent(job)->send();
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(keyTypes(events[0]), ElementsAre("event_action:text", "event_timestamp:text", "korvath_version:text",
                                               "service_arguments:list", "service_label:text"));
  // Empty arguments are still written, as an empty list and not as a missing key.
  EXPECT_EQ(events[0]["payload"]["service_arguments"], vorne::json::Json::array());
  // The default action is in the payload here without `setAction`, where a process event would
  // leave it out.
  EXPECT_EQ(events[0]["payload"]["event_action"], "report");
  // Compared as text, so this also fixes the key order, the null status and the absence of
  // "executable_path".
  EXPECT_THAT(jsonLines(), ElementsAre(R"({"service":{"label":"com.example.agent","arguments":[]},"status":null,"action":"report"})"));
}

// An event that is destroyed without being sent logs a fault, and dropping the job event drops its
// children with it. None of them may be sent as a side effect.
TEST_F(JobEventTest, AJobEventReleasedUnsentLeavesEachChildUnsent) {
  auto job = std::make_shared<ScriptedJob>();
  job->program = VDPluginPath::makeEntry(fileURLForPath(tree_.file("agent", "x")));
  job->running = runningProcess("agent-running");
  { auto event = hub_.event()->getLaunchDaemonAgentEvent(job); }
  // The block above has closed, so the job event and its children are already destroyed when the
  // log is read.
  std::vector<std::string> faults;
  for (const auto& entry : eventLogEntries()) {
    if (entry.type == vorne::log::Type::Fault) faults.push_back(entry.message);
  }
  // The job, its executable's path event, the process and its executable's path event.
  EXPECT_EQ(faults.size(), 4u);
  // The sink's file does not exist, which shows that nothing was written to it.
  EXPECT_FALSE(std::filesystem::exists(sink_.path()));
}

}  // namespace
}  // namespace valdrin
