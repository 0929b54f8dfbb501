#pragma once
// Nesquar's in-place repairs: neutralising the injected code of a project
// file, and setting a browser bundle's property list back from the table of
// known browsers. Both rewrite their file atomically, keeping its owner,
// mode, dates and user extended attributes, and never through a link.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/logger/logger.h"
#include "platform/values/value.h"

namespace valdrin::nesquar {

// The errors of the repairs. The text names the case and shows its payload,
// e.g. BrowserInfo("com.example.app", "run.sh"); it is what a failed
// remediation status carries.
class RemediationError : public Error {
 public:
  enum class Case : std::int64_t { ProjectPhase, BrowserRead, BrowserInfo, ProjectData, BrowserData };
  static constexpr const char* kDomain = "Nesquar.RemediationError";

  // No injected occurrence left to neutralise; the diagnostic matches.
  static RemediationError projectPhase(std::vector<std::string> matches);
  // The bundle, its executable or its property list cannot be read.
  static RemediationError browserRead(const std::string& bundleName);
  // No usable table entry, or the executable is not the expected script.
  static RemediationError browserInfo(const std::string& identifier, const std::string& executableName);
  static RemediationError projectData();
  static RemediationError browserData();

  Case errorCase() const { return case_; }
  const std::vector<std::string>& payload() const { return payload_; }

 private:
  RemediationError(Case errorCase, std::vector<std::string> payload, const std::string& text);
  Case case_;
  std::vector<std::string> payload_;
};

// One infected project file and its content as the run read it (UTF-8).
struct ProjectRemediation {
  VDLogger logger;
  std::shared_ptr<VDPluginFileProtocol> file;
  std::string text;

  // The 39 injected-code alternatives joined with "|", in their order.
  static std::string injectionAlternatives();
  // The 6 diagnostic alternatives, the same way.
  static std::string phaseAlternatives();

  // Puts the neutralising prefix in front of every injected occurrence that
  // does not have it yet (letter case ignored) and rewrites the file.
  // Throws ProjectPhase, leaving the file alone, when there is none.
  void remediate() const;
};

// Whether the text holds a neutralised occurrence and no bare one: a file
// this plugin already repaired. Letter case is ignored, as the repair
// ignores it.
bool isAlreadyRepaired(const std::string& text);

// The browser table; empty when its top level is not a dictionary. Throws
// BrowserData or the property-list reader's error.
vorne::Dictionary loadBrowserInfo();

// Sets the bundle's property-list value back from its entry in the table and
// fills the values the infection left empty; the executable must be the
// entry's script. Throws BrowserRead or BrowserInfo (after uploading the
// metadata of the bundle and of its executable), or the rewrite's error.
void restoreBrowserBundle(VDAPIHelpersProtocol& hub, VDPluginBundleProtocol& bundle,
                          const vorne::Dictionary& browserInfo);

}  // namespace valdrin::nesquar
