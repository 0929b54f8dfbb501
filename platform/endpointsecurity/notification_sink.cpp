/*
 * Turns a notification into one line of JSON and appends it to a file. The jsonLine() overloads
 * only build text and leave the line feed to appendLine(), which opens and closes the file on each
 * call, so callers share no descriptor or lock.
 */
#include "platform/endpointsecurity/notification_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/json/json.h"

namespace vorne::endpointsecurity {

std::string jsonLine(const DetectedNotification& n, long pid) {
  json::Json line = json::Json::object();
  line["event"] = "malware_detected";
  line["signature_version"] = n.signatureVersion;
  line["malware_identifier"] = n.malwareIdentifier;
  line["incident_identifier"] = n.incidentIdentifier;
  line["path"] = n.path;
  line["pid"] = pid;
  return json::write(line);
}

std::string jsonLine(const RemediatedNotification& n, long pid) {
  json::Json line = json::Json::object();
  line["event"] = "malware_remediated";
  line["signature_version"] = n.signatureVersion;
  line["malware_identifier"] = n.malwareIdentifier;
  line["incident_identifier"] = n.incidentIdentifier;
  line["action"] = n.action;
  line["success"] = n.success;
  line["result"] = n.result;
  // An absent path keeps its key with the value null, so readers can tell it from an empty one.
  line["path"] = n.path ? json::Json(*n.path) : json::Json(nullptr);
  if (n.auditToken) {
    json::Json words = json::Json::array();
    for (auto word : *n.auditToken) words.push_back(word);
    line["audit_token"] = words;
  } else {
    line["audit_token"] = nullptr;
  }
  line["pid"] = pid;
  return json::write(line);
}

bool appendLine(const std::string& path, const std::string& line) {
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a reader. The type is
  // then checked on the open descriptor, so renaming the path in between changes nothing.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (ok) {
    std::string record = line + "\n";
    ssize_t written;
    do {
      written = ::write(fd, record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    // A short write counts as failure and the rest is not sent, since a second write could land
    // behind another writer's line.
    ok = written == static_cast<ssize_t>(record.size());
  }
  ::close(fd);
  return ok;
}

}  // namespace vorne::endpointsecurity
