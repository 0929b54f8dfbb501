/*
 * Takes a picture of the running processes and answers lookups from it. The collector lists the
 * pids, queues one task for each on a concurrent queue and waits for the whole group before it
 * returns. A task fills its own entry without locking and takes processInfoSemaphore_ only to
 * append it; the lookups hold the same semaphore while they walk the list, then hand out shared
 * pointers to the entries.
 */
#include "engine/utilities/snapshot/process_snapshot.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>

#include "engine/utilities/procinfo/process_kernel_info.h"
#include "platform/codesign/integrity.h"
#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"

namespace valdrin::engine {
namespace {

// Splits the time into whole days and the rest of the day, in UTC, hence the fixed offset. For
// example, 90061 seconds is one day plus 3661 seconds and gives "1970-01-02 01:01:01 +0000".
// Rounding down, not towards zero, keeps the clock part positive for times before 1970.
std::string dateText(std::chrono::sys_seconds time) {
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{time - days};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld +0000", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  return text;
}

// Items go in as they are, in quotes: a and b give ["a", "b"], and an empty list gives [].
std::string listText(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + items[i] + "\"";
  }
  return text + "]";
}

std::string socketsText(const std::vector<SocketInfo>& sockets) {
  std::string text = "[";
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (i > 0) text += ", ";
    text += describe(sockets[i]);
  }
  return text + "]";
}

// The root locale makes the result the same on every machine; under Turkish rules, for instance,
// "I" would not become "i".
icu::UnicodeString lowered(const std::string& text) {
  return icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot());
}

}  // namespace

// Midnight at the start of year 1, which dateText prints as "0001-01-01 00:00:00 +0000".
std::chrono::sys_seconds ZNKProcessInfo::distantPast() {
  return std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1};
}

std::string ZNKProcessInfo::description() const {
  return "ZNKProcessInfo:\npid: " + std::to_string(pid) + "\nppid: " + std::to_string(ppid) +
         "\nuid: " + std::to_string(uid) + "\ngid: " + std::to_string(gid) + "\nstartTime: " + dateText(startTime) +
         "\nname: " + name + "\nexecutablePath: " + executablePath + "\nsockets: " + socketsText(sockets) +
         "\nhandles: " + listText(fileHandles) + "\ncwd: " + workingDirectory + "\nargs: " + listText(args) +
         "\n\n";
}

ZNKProcessInfoCollector& ZNKProcessInfoCollector::shared() {
  // A function-local static is made once, and other threads wait until its
  // constructor (and with it the first picture) has finished.
  static ZNKProcessInfoCollector collector;
  return collector;
}

// The first picture is taken here, so whoever first calls shared() waits for a full collection.
ZNKProcessInfoCollector::ZNKProcessInfoCollector() { collectProcesses(); }

void ZNKProcessInfoCollector::collectProcesses() {
  // Trust is worth testing only while the protection is in force.
  const bool checkKDWTrust = vorne::integrityCheckAllowance(kUnrestrictedFileSystemAllowance) != 0;
  processes.clear();
  const auto queue = vorne::DispatchQueue::concurrent("com.orvel.ZNK.ProcessInfoCollectorQueue");
  vorne::DispatchGroup group;
  for (const pid_t pid : listAllPids()) {
    // Entering before the task is queued matters: if the task did it, wait() could find the group
    // still empty and return too early.
    group.enter();
    // The task may use the collector through a plain pointer because wait() below does not return
    // until every task has left the group.
    queue->async([this, pid, checkKDWTrust, group]() mutable {
      makeProcessInfo(pid, checkKDWTrust);
      group.leave();
    });
  }
  group.wait();
}

// Each fact is read separately and may be unavailable, for instance when the process ends
// meanwhile. The fields of a failed read keep their initial values and the entry is still
// appended. Entries arrive in the order the tasks finish, not by pid.
void ZNKProcessInfoCollector::makeProcessInfo(pid_t pid, bool checkKDWTrust) {
  auto info = std::make_shared<ZNKProcessInfo>();
  info->pid = pid;
  if (const auto record = bsdInfo(pid)) {
    info->startTime = std::chrono::sys_seconds{std::chrono::seconds{record->pbi_start_tvsec}};
    info->name = processName(*record);
    info->ppid = static_cast<pid_t>(record->pbi_ppid);
    info->uid = record->pbi_uid;
    info->gid = record->pbi_gid;
  }
  if (auto path = executablePath(pid)) info->executablePath = std::move(*path);
  info->args = arguments(pid);  // the argument buffer is freed here, before the entry is appended
  if (auto cwd = workingDirectory(pid)) info->workingDirectory = std::move(*cwd);
  auto open = openFilesAndSockets(pid);
  info->sockets = std::move(open.sockets);
  info->fileHandles = std::move(open.vnodes);
  // Has to follow the reading of the path, which is what the query is about. When the check is off
  // the field keeps its initial value.
  if (checkKDWTrust) {
    info->isKDWTrusted = vorne::integrityTrustQuery(info->executablePath.c_str(), kSystemProgramTrustClass) == 0;
  }
  // Held only for the append, so the slow reads above run in parallel while the vector is changed
  // by one thread at a time.
  processInfoSemaphore_.wait();
  processes.push_back(std::move(info));
  processInfoSemaphore_.signal();
}

// Gives null when the picture has no such pid. The result shares ownership, so it stays valid even
// after a new collection clears the list.
std::shared_ptr<ZNKProcessInfo> ZNKProcessInfoCollector::process(pid_t pid) {
  processInfoSemaphore_.wait();
  std::shared_ptr<ZNKProcessInfo> found;
  for (const auto& entry : processes) {
    if (entry->pid == pid) {
      found = entry;
      break;
    }
  }
  processInfoSemaphore_.signal();
  return found;
}

// One search for any string field, chosen by a pointer to member. The whole value must match,
// ignoring case: "/bin/SH" finds "/bin/sh" but not "/bin/sh2". The wanted value is lowered once,
// before the semaphore is taken.
std::vector<std::shared_ptr<ZNKProcessInfo>> ZNKProcessInfoCollector::processesWhere(
    std::string ZNKProcessInfo::*field, const std::string& value) {
  const auto wanted = lowered(value);
  std::vector<std::shared_ptr<ZNKProcessInfo>> found;
  processInfoSemaphore_.wait();
  for (const auto& entry : processes) {
    if (lowered((*entry).*field) == wanted) found.push_back(entry);
  }
  processInfoSemaphore_.signal();
  return found;
}

std::vector<std::shared_ptr<ZNKProcessInfo>> ZNKProcessInfoCollector::processesWithExecutablePath(
    const std::string& path) {
  return processesWhere(&ZNKProcessInfo::executablePath, path);
}

std::vector<std::shared_ptr<ZNKProcessInfo>> ZNKProcessInfoCollector::processesWithName(const std::string& name) {
  return processesWhere(&ZNKProcessInfo::name, name);
}

}  // namespace valdrin::engine
