/*
 * Judges each launch agent of one user by its program arguments and either removes it, reports it
 * or passes over it. run() supplies the process's hub, the shared detection texts and the current
 * user name, and scan() does the rest, so a caller with its own hub can use scan() directly.
 * Within scan() the three position patterns act as a gate, and the decoded chunks of the third
 * argument then choose between removal and a metadata event. Results gather in the plugin's
 * statusReports_, from which every return path takes the final status.
 */
#include "plugins/Tolvrim/tolvrim_plugin.h"

#include <exception>
#include <memory>

#include "framework/runtime/utilities/base64.h"
#include "framework/runtime/utilities/error_text.h"
#include "framework/runtime/utilities/printed_text.h"
#include "framework/runtime/utilities/regex.h"
#include "framework/system/servio/servio_protocols.h"
#include "platform/facts/accounts.h"
#include "plugins/Tolvrim/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

// The "ProgramArguments" of a job when it is a list of texts only.
std::optional<std::vector<std::string>> programArguments(const ValdrinServioDaemonAgentProtocol& job) {
  const auto value = job["ProgramArguments"];
  const auto* list = value.asArray();
  if (!list) return std::nullopt;
  std::vector<std::string> arguments;
  for (const auto& element : *list) {
    const auto* text = element.asString();
    // One element that is not text rejects the whole list, even past the third: {"/bin/sh", "-c",
    // "...", 7} gives nullopt, so the job is skipped without an event.
    if (!text) return std::nullopt;
    arguments.push_back(*text);
  }
  return arguments;
}

}  // namespace

const std::string& tolvrimPluginName() {
  static const std::string name = makeStringConstant(table::stringTableEntry0);
  return name;
}

const TolvrimDetection& tolvrimDetection() {
  static const TolvrimDetection detection{
      makeStringConstant(table::stringTableEntry1), makeStringConstant(table::stringTableEntry2),
      makeStringConstant(table::stringTableEntry3), makeStringConstant(table::stringTableEntry4),
      alternationOf({makeStringConstant(table::stringTableEntry5), makeStringConstant(table::stringTableEntry6),
                     makeStringConstant(table::stringTableEntry7), makeStringConstant(table::stringTableEntry8),
                     makeStringConstant(table::stringTableEntry9), makeStringConstant(table::stringTableEntry10)})};
  return detection;
}

// Each pattern gets its own group, which keeps a "|" inside one pattern from splitting its
// neighbours: {"a", "b|c"} becomes "(a)|(b|c)".
std::string alternationOf(const std::vector<std::string>& patterns) {
  std::string joined = "(";
  for (std::size_t i = 0; i < patterns.size(); ++i) joined += (i == 0 ? "" : ")|(") + patterns[i];
  return joined + ")";
}

std::vector<std::string> keptDecodedTexts(const std::string& thirdArgument, const TolvrimDetection& detection) {
  std::vector<std::string> kept;
  for (const auto& chunk : regexMatches(thirdArgument, detection.encodedChunkPattern, 0)) {
    const auto decoded = fromBase64(chunk);
    // Decoding comes first because the pattern is meant for the plain text. A chunk that occurs
    // twice is kept twice.
    if (decoded && regexMatch(*decoded, detection.decodedPattern, 0)) kept.push_back(*decoded);
  }
  return kept;
}

std::string reasonList(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    list += (i == 0 ? "Optional(" : ", Optional(") + debugTextLiteral(texts[i]) + ")";
  }
  return list + "]";
}

ValdrinPluginCompletionStatus TolvrimPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  auto& hub = VDAPI();
  // Root leaves before the user name is looked up, so a failing lookup cannot turn a root run into
  // a failure.
  if (hub.isRoot()) return statusReports_.finalStatus();
  std::string user;
  try {
    user = vorne::currentUserName();
  } catch (const std::exception& error) {
    statusReports_.report(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail,
                                                        "Error: " + ErrorToString(error)));
    return statusReports_.finalStatus();
  }
  return scan(hub, tolvrimDetection(), user);
}

ValdrinPluginCompletionStatus TolvrimPlugin::scan(VDAPIHelpersProtocol& hub, const TolvrimDetection& detection,
                                                  const std::string& user) {
  // Repeated here because scan() can be called without run().
  if (hub.isRoot()) return statusReports_.finalStatus();
  ValdrinPluginServioAPIProtocol::Jobs jobs;
  try {
    jobs = hub.servio()->getLaunchAgents(user);
  } catch (const std::exception& error) {
    statusReports_.report(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail,
                                                        "Error: " + ErrorToString(error)));
    return statusReports_.finalStatus();
  }

  for (const auto& job : jobs) {
    const auto arguments = programArguments(*job);
    // The size test must precede the indexing below. Two arguments are skipped, while a fourth is
    // allowed and its content ignored.
    if (!arguments || arguments->size() < 3) continue;
    if (!regexMatch((*arguments)[0], detection.firstArgumentPattern, 0) ||
        !regexMatch((*arguments)[1], detection.secondArgumentPattern, 0) ||
        !regexMatch((*arguments)[2], detection.thirdArgumentPattern, 0)) {
      continue;
    }
    const auto kept = keptDecodedTexts((*arguments)[2], detection);
    if (kept.empty()) {
      // The shape fits but no decoded text does: the job stays loaded, its plist stays, and no
      // status is added.
      job->uploadMetadata();
      continue;
    }
    // The actions are listed with the unload first and the plist's removal second. Each captures
    // its own copy of the job pointer instead of a reference to the loop variable.
    statusReports_.remediate("Service label: " + job->label() + " reason: " + reasonList(kept),
                             {[job] { job->unload(); }, [job] { job->removePlist(); }});
  }
  return statusReports_.finalStatus();
}

}  // namespace valdrin
