/*
 * Builds plugin objects from their manifests and runs them as child processes. Construction reads
 * priority and run events once and keeps the manifest, from which the scanner and remediator kinds
 * read their families on request. A run checks the executable, launches it, drains its output,
 * waits for its end and turns the exit code or signal into a completion status. That order
 * matters, since each step uses what the one before it produced. A LaunchError on the way is
 * logged and becomes the status Fail.
 */
#include "service/plugins/plugin.h"

#include <sys/wait.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/json/json.h"
#include "platform/values/plist_io.h"
#include "service/logger/logger.h"
#include "service/plugins/plugin_enumerations.h"

namespace valdrin::service {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

// Only feeds the debug line of the constructor. A manifest may hold values that JSON cannot
// express, and such a failure must not stop the plugin from being built.
std::string manifestText(const vorne::Dictionary& manifest) {
  try {
    return vorne::json::write(vorne::json::fromValue(vorne::Value(manifest)));
  } catch (const std::exception&) {
    return "<manifest without a text form>";
  }
}

// A missing entry and one that is not a string both count as "Standard"; an unknown word ends up
// there too, inside convertStringToPriority().
VDPluginPriority priorityOf(const vorne::Dictionary& manifest) {
  auto it = manifest.find("Priority");
  if (it != manifest.end() && it->second.asString()) return convertStringToPriority(*it->second.asString());
  return convertStringToPriority("Standard");
}

// One entry that is not a string discards the whole list: ["Login", 5] gives [Periodic]. An
// unknown word loses only itself, so ["Login", "Other"] gives [Login]. An empty list is accepted
// as written and gives no events at all, not the default.
std::vector<VDPluginRunEvent> runEventsOf(const vorne::Dictionary& manifest) {
  std::vector<std::string> words{"Periodic"};
  auto it = manifest.find("RunEvents");
  if (it != manifest.end() && it->second.asArray()) {
    std::vector<std::string> listed;
    bool allStrings = true;
    for (const auto& entry : *it->second.asArray()) {
      if (!entry.asString()) {
        allStrings = false;
        break;
      }
      listed.push_back(*entry.asString());
    }
    if (allStrings) words = std::move(listed);
  }
  return convertStringsToRunEvents(words);
}

vorne::Dictionary readManifestFile(const std::string& name, const vorne::FileURL& manifestFile) {
  // Always throws; the return type exists so that callers can write "return fail(...)".
  auto fail = [&](const std::string& reason) -> vorne::Dictionary {
    ValdrinLogger().error(name + " has invalid manifest @ " + manifestFile.text());
    throw std::runtime_error(reason);
  };
  std::ifstream in(manifestFile.path(), std::ios::binary);
  if (!in) return fail("Cannot open " + manifestFile.path());
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  vorne::Value value;
  try {
    value = vorne::readPropertyList(bytes);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  if (!value.asDictionary()) return fail("The manifest of " + name + " is not a dictionary");
  return *value.asDictionary();
}

// Measures the converted length without a destination. Valid text that is not empty therefore ends
// in the overflow status, which counts as success here, while malformed bytes give a different
// error. The length must fit in 32 bits; the callers here pass at most 64 KiB.
bool isUtf8(const std::string& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// The output as log text, or none when it is empty or not UTF-8. Output cut
// at the limit may end inside a character; that partial tail is dropped.
std::optional<std::string> outputText(CollectedOutput output) {
  if (output.bytes.empty()) return std::nullopt;
  if (!isUtf8(output.bytes) && output.cut()) {
    // A UTF-8 character has at most four bytes, so a cut leaves at most three bytes of an
    // unfinished one. If "é" (C3 A9) is cut after C3, one drop makes the text valid again. Text
    // still invalid after three drops was malformed elsewhere and is refused below.
    for (int drop = 0; drop < 3 && !output.bytes.empty(); ++drop) {
      output.bytes.pop_back();
      if (isUtf8(output.bytes)) break;
    }
  }
  if (!isUtf8(output.bytes)) return std::nullopt;
  if (!output.cut()) return std::move(output.bytes);
  // The size is read after the drops, so the kept count matches the text shown.
  return output.bytes + "\n[output cut: " + std::to_string(output.bytes.size()) + " of " +
         std::to_string(output.totalBytes) + " bytes kept]";
}

}  // namespace

ValdrinExecutablePlugin::ValdrinExecutablePlugin(std::string name, vorne::Dictionary manifest, vorne::FileURL path,
                                                 std::shared_ptr<const ValdrinPluginTrust> trust)
    : name_(std::move(name)), path_(std::move(path)), trust_(std::move(trust)) {
  // Has to come before the move below, which leaves the parameter without its contents; from then
  // on only manifest_ is read.
  ValdrinLogger().debug("Initialising " + name_ + " from manifest @ " + manifestText(manifest));
  manifest_ = std::move(manifest);
  priority_ = priorityOf(manifest_);
  runEvents_ = runEventsOf(manifest_);
}

ValdrinExecutablePlugin::ValdrinExecutablePlugin(std::string name, const vorne::FileURL& manifestFile,
                                                 vorne::FileURL path, std::shared_ptr<const ValdrinPluginTrust> trust)
    : ValdrinExecutablePlugin(name, readManifestFile(name, manifestFile), std::move(path), std::move(trust)) {}

std::string ValdrinExecutablePlugin::description() const {
  // Qualified because the member description() hides the free functions of the same name.
  return name_ + " @ " + path_.text() + " " + service::description(runEvents_) + " " +
         service::description(priority_);
}

std::vector<std::string> ValdrinExecutablePlugin::families() const {
  ValdrinLogger().panic("Base ValdrinPlugins never has families");
  std::abort();  // a subclass of the logger could return from panic()
}

// A missing key or a value that is not a list gives an empty result. Unlike the run events, one
// odd entry does not spoil the rest: ["A", 5, "B"] gives A and B.
std::vector<std::string> ValdrinExecutablePlugin::stringList(const std::string& key) const {
  std::vector<std::string> strings;
  auto it = manifest_.find(key);
  if (it == manifest_.end() || !it->second.asArray()) return strings;
  for (const auto& entry : *it->second.asArray()) {
    if (entry.asString()) strings.push_back(*entry.asString());
  }
  return strings;
}

std::vector<std::string> ValdrinRemediatorPlugin::families() const { return stringList("RemediatesFamilies"); }

std::vector<std::string> ValdrinScannerPlugin::families() const { return stringList("ScansForFamilies"); }

// Blocks until the child has ended and been reaped. Only LaunchError is turned into a status here;
// other exceptions pass to the caller.
ValdrinPluginCompletionStatus ValdrinExecutablePlugin::run(const vorne::UUID& pipeline,
                                                           const LaunchObserver& observer) const {
  auto& log = ValdrinLogger();
  const std::string id = pipeline.text();
  ValdrinPluginCompletionStatus status = codeOnlyStatus(Code::Fail);
  try {
    CheckedExecutable executable = openCheckedExecutable(path_.path(), name_, *trust_);
    log.info("Starting plugin @ " + path_.path() + " (" + executable.sha256 + ") with argument " + id);
    // The descriptor that passed the checks is the one executed; the path serves only as the
    // program name and in error texts.
    LaunchedChild child = launchChild(executable.file.get(), path_.path(), id, observer);
    // launchChild() returns after the child has executed the file, so the descriptor is no longer
    // needed.
    executable.file.reset();

    // Drained before waiting: a plugin that writes more than the pipe holds would block, and
    // waiting for it first would never end. Bytes beyond the limit are still read, only not kept.
    if (auto text = outputText(collectOutput(child, kLoggedOutputLimit))) {
      log.debug("stdout - [" + name_ + "] - [" + id + "] " + *text);
    }
    // Collection can end while a writer remains. With the read end closed, that writer gets a
    // broken pipe instead of blocking on a full one.
    child.output.reset();
    log.info("Waiting for plugin " + id + " PID " + std::to_string(child.pid));
    const std::optional<int> waited = waitForChild(child.pid);
    if (!waited) {
      throw LaunchError("Cannot learn how plugin " + std::to_string(child.pid) + " ended: " + std::strerror(errno));
    }
    const int ending = *waited;

    // Used in log lines only; for a killed plugin the signal number does not enter the status.
    int terminationStatus = 0;
    if (WIFSIGNALED(ending)) {
      terminationStatus = WTERMSIG(ending);
      log.warning("Plugin for pipeline " + id + " killed by uncaught signal: " + std::to_string(terminationStatus));
      status = codeOnlyStatus(Code::KilledBySignal);
    } else {
      // Only the low eight bits of an exit code survive, so exit(276) and exit(20) both arrive as
      // 20.
      terminationStatus = WEXITSTATUS(ending);
      log.debug("Plugin for pipeline " + id + " exited with return code: " + std::to_string(terminationStatus));
      // The cast is made only for values that have a name, so an unexpected exit code becomes
      // Unknown rather than an enum value nobody handles.
      status = codeOnlyStatus(ValdrinPluginCompletionStatus::isNamedCode(terminationStatus)
                                  ? static_cast<Code>(terminationStatus)
                                  : Code::Unknown);
    }
    log.info("Plugin for pipeline " + id + " completed with return code " + std::to_string(terminationStatus) +
             " - Reporting status: " + localizedDescription(status));
  } catch (const LaunchError& error) {
    log.warning(std::string("Error running plugin: ") + error.what());
    status = codeOnlyStatus(Code::Fail);
  }
  log.debug("Returning status " + genericStatusText(status) + " for pipeline " + id);
  return status;
}

ValdrinPluginCompletionStatus codeOnlyStatus(Code code) { return ValdrinPluginCompletionStatus(code, StatusUserInfo{}); }

std::string localizedDescription(const ValdrinPluginCompletionStatus& status) {
  const auto& info = status.userInfo();
  // The status's own text wins only if the entry holds a string value; any other type is passed
  // over in favour of the name and number.
  if (auto it = info.find(ValdrinPluginCompletionStatus::kDescriptionKey); it != info.end()) {
    if (const auto* value = std::get_if<vorne::Value>(&it->second)) {
      if (const auto* text = value->asString()) return *text;
    }
  }
  // A status the runner makes carries no text of its own: say what it is by
  // its name ("NoThreatDetected (20)"), since a generic error sentence would
  // make every normal result, "no threat" among them, read as a failure.
  return ValdrinPluginCompletionStatus::codeToString(status.statusCode()) + " (" + std::to_string(status.code()) + ")";
}

std::string genericStatusText(const ValdrinPluginCompletionStatus& status) {
  return status.domain() + " error " + std::to_string(status.code());
}

}  // namespace valdrin::service
