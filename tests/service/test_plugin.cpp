// A remediator plugin for the service's tests. What it does comes from the
// "ValdrinTestBehaviour" dictionary of the information list embedded in its
// own signature, so one program signed with different lists gives every
// plugin a test needs. Keys (all optional):
//   Print (string), PrintRepeated (count of 'x'), PrintBytes (data),
//   PrintArgument, PrintOpenDescriptors, PrintEnvironment (Booleans),
//   WriteArgumentTo, AppendArgumentTo (paths),
//   CloseOutputThenSleepMs, SpawnOutputHolder, Register, WaitForCancelMs,
//   ReportTo (path for registration results), KillSelf (signal), ExitCode,
//   RemovePath (a file to unlink; when that fails the plugin exits with 24,
//   FailedToRemediate, instead of ExitCode).

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "common/dispatch_protocol.h"
#include "common/dispatch_protocol_client.h"
#include "platform/codesign/codesign.h"
#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/json/json.h"
#include "platform/qrel/connection.h"

extern char** environ;

namespace {

vorne::Dictionary ownBehaviour() {
  std::shared_ptr<vorne::StaticCode> code;
  vorne::SigningInformation information;
  if (vorne::StaticCode::create("/proc/self/exe", "", code) != 0 || code->copySigningInformation(information) != 0) {
    return {};
  }
  const auto list = information.infoPlist();
  const vorne::Value* behaviour = list ? list->find("ValdrinTestBehaviour") : nullptr;
  return behaviour && behaviour->asDictionary() ? *behaviour->asDictionary() : vorne::Dictionary{};
}

const vorne::Value* find(const vorne::Dictionary& behaviour, const char* key) {
  auto it = behaviour.find(key);
  return it == behaviour.end() ? nullptr : &it->second;
}

bool flag(const vorne::Dictionary& behaviour, const char* key) {
  const vorne::Value* value = find(behaviour, key);
  return value && value->asBool() && *value->asBool();
}

std::optional<std::int64_t> number(const vorne::Dictionary& behaviour, const char* key) {
  const vorne::Value* value = find(behaviour, key);
  return value ? value->asInt64() : std::nullopt;
}

std::optional<std::string> text(const vorne::Dictionary& behaviour, const char* key) {
  const vorne::Value* value = find(behaviour, key);
  return value && value->asString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void appendLine(const std::optional<std::string>& path, const std::string& line) {
  if (!path) return;
  std::ofstream(*path, std::ios::app) << line << std::endl;
}

std::string openDescriptors() {
  std::string list;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return "?";
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
    list += (list.empty() ? "" : ",") + std::string(entry->d_name);
  }
  ::closedir(folder);
  return list;
}

// Without the service there is nobody to report to: a plugin started by
// hand says so and ends at once with "not contactable" instead of waiting.
[[noreturn]] void serviceUnreachable(const std::optional<std::string>& report, const std::string& why) {
  std::fprintf(stderr, "ValdrinPluginService cannot be reached (%s); is the service running?\n", why.c_str());
  std::fflush(stderr);
  appendLine(report, "unreachable: " + why);
  ::_exit(27);
}

// Registers the pipeline with the service as a plugin does, and reports what
// came back.
void registerWithService(const std::string& pipelineText, const vorne::Dictionary& behaviour) {
  const auto report = text(behaviour, "ReportTo");
  // Started by hand, without an identifier: a new one, as real plugins do.
  const auto pipeline = vorne::UUID::parse(pipelineText).value_or(vorne::UUID::random());
  valdrin::keepOtherProcessesOutBeforeConnecting();
  auto connection = vorne::qrel::Connection::toService(
      valdrin::kPluginServiceName, ::geteuid() == 0 ? vorne::qrel::Connection::kPrivileged : 0);
  connection->setRemoteInterface(valdrin::valdrinPluginDispatchInterface());
  connection->setInterruptionHandler([report] { serviceUnreachable(report, "connection interrupted"); });
  connection->resume();
  auto proxy = connection->remoteProxy([report](const vorne::qrel::ConnectionError& error) {
    serviceUnreachable(report, error.what());
  });
  valdrin::ValdrinPluginDispatchRemote service(proxy);

  vorne::DispatchSemaphore answered(0);
  service.checkIn([report, answered](std::string answer) mutable {
    appendLine(report, "ping: " + answer);
    answered.signal();
  });
  answered.wait(std::chrono::seconds(30));
  service.registerCancellationHandler(pipeline, [report](std::string reason) {
    appendLine(report, "canceled: " + reason);
    ::_exit(30);
  });
  service.registerRunningPlugin(pipeline, [report, answered](std::optional<vorne::Dictionary> bag) mutable {
    appendLine(report, bag ? "bag: " + vorne::json::write(vorne::json::fromValue(vorne::Value(*bag))) : "bag: nil");
    answered.signal();
  });
  if (!answered.wait(std::chrono::seconds(30))) serviceUnreachable(report, "no answer to the registration");
  appendLine(report, "registered");
  if (auto wait = number(behaviour, "WaitForCancelMs")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*wait));
    appendLine(report, "not canceled");
  }
  // Keep the connection for the handler until the plugin ends.
  static auto kept = connection;
}

}  // namespace

int main(int argc, char** argv) {
  const vorne::Dictionary behaviour = ownBehaviour();
  const std::string argument = argc > 1 ? argv[1] : "";

  if (auto path = text(behaviour, "WriteArgumentTo")) std::ofstream(*path) << argument;
  if (auto line = text(behaviour, "Print")) writeAll(STDOUT_FILENO, *line);
  if (auto count = number(behaviour, "PrintRepeated")) writeAll(STDOUT_FILENO, std::string(*count, 'x'));
  if (const vorne::Value* bytes = find(behaviour, "PrintBytes"); bytes && bytes->asData()) {
    writeAll(STDOUT_FILENO, std::string(bytes->asData()->begin(), bytes->asData()->end()));
  }
  if (flag(behaviour, "PrintArgument")) {
    writeAll(STDOUT_FILENO, "argc=" + std::to_string(argc) + " argument=" + argument + "\n");
  }
  if (auto path = text(behaviour, "AppendArgumentTo")) appendLine(*path, argument);
  if (flag(behaviour, "PrintEnvironment")) {
    for (char** entry = environ; *entry; ++entry) writeAll(STDOUT_FILENO, std::string(*entry) + "\n");
  }
  if (flag(behaviour, "PrintOpenDescriptors")) writeAll(STDOUT_FILENO, "descriptors=[" + openDescriptors() + "]\n");
  if (flag(behaviour, "SpawnOutputHolder") && ::fork() == 0) {
    // A descendant that keeps the inherited output open long after the plugin.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ::_exit(0);
  }
  if (flag(behaviour, "Register")) registerWithService(argument, behaviour);
  if (auto sleep = number(behaviour, "CloseOutputThenSleepMs")) {
    ::close(STDOUT_FILENO);
    std::this_thread::sleep_for(std::chrono::milliseconds(*sleep));
  }
  if (auto signo = number(behaviour, "KillSelf")) ::kill(::getpid(), static_cast<int>(*signo));
  // unlink removes a symbolic link itself, never what it points to.
  if (auto path = text(behaviour, "RemovePath"); path && ::unlink(path->c_str()) != 0) return 24;
  return static_cast<int>(number(behaviour, "ExitCode").value_or(20));
}
