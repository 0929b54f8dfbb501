#pragma once
// "UVQ.0e85c6d": user agents started with "-trigger" and "-app_name" or
// "-firstAppId" whose program is a launcher carrying two NUL-framed markers.
// The launcher usually sits in an application bundle, sometimes beside the
// installer's configuration file, and an app of the same name in the
// applications folder may carry a Lorwyn browser extension that redirects
// searches. Works in the user run's secondary pass only.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/plist_store/plist_store.h"

namespace valdrin::engine {

class Family0e85c6d : public FileAndAgentFamily {
 public:
  // The user's agents with every argument and key given (the plist store's
  // cache in a run; tests give a folder of their own).
  using AgentQuery =
      std::function<PlistStore::Plists(const std::vector<std::string>& arguments, const std::vector<std::string>& keys)>;

  // Where the family looks; tests move all of it below a folder of their own.
  struct Places {
    std::string userLaunchAgents = "~/Library/LaunchAgents";
    std::string applicationRoot = "/Applications/";
    // The run's home, which a removal never takes whole, nor its Library,
    // Downloads or Desktop.
    std::string home = "~";
    AgentQuery agents;
  };

  // Both launcher markers must occur in a file below this size.
  static constexpr std::array<std::string_view, 2> kLauncherMarkers{
      std::string_view("\0prompt\0icon\0", 13), std::string_view("\0data1\0plist\0", 13)};
  static constexpr std::uint64_t kMaxLauncherSize = 2000000;
  // All five in one file of a browser extension's code, below this size.
  static constexpr std::array<std::string_view, 5> kExtensionMarkers{
      "Path to pref: %@", "searchv", "form=APMCS1", "/Library/Preferences/pref.plist", "fr=vemqw"};
  static constexpr std::uint64_t kMaxExtensionFileSize = 100000;
  // All ten in one small file: the installer's configuration.
  static constexpr std::array<std::string_view, 10> kInstallerConfigKeys{
      "installer_id", "file_extension", "download_browser", "check_update_url", "report_url",
      "dld_url",      "app_url",        "u_agent",          "tp_brwsr",         "tp_url"};
  static constexpr std::uint64_t kMaxInstallerConfigSize = 10000;
  static constexpr std::array<std::string_view, 2> kAppNameQuery{"-trigger", "-app_name"};
  static constexpr std::array<std::string_view, 2> kFirstAppIdQuery{"-trigger", "-firstAppId"};
  static constexpr const char* kLorwynExtensionPoint = "com.orvel.Lorwyn.extension";

  explicit Family0e85c6d(bool isRoot);
  Family0e85c6d(bool isRoot, Places places);

  // The file removal (launchers, apps, folders), then the agent removal.
  RemediationList secondaryCheck() override;

  virtual bool hasLauncherMarkers(const std::string& path);
  virtual bool isLorwynExtensionInfo(const std::string& path);
  virtual bool appCarriesMarkedLorwynExtension(const std::string& appPath);
  virtual std::optional<std::string> watchedPathOfRemovalAgent(const Plist& plist);
  virtual std::string removalTarget(const std::string& path);
  virtual bool holdsInstallerConfig(const std::string& directory);

  const std::string& USER_LAUNCH_AGENTS() const { return places_.userLaunchAgents; }
  const std::string& APPLICATION_ROOT() const { return places_.applicationRoot; }

 private:
  // Whether the folder holding an app may be removed in its place: never the
  // root, an applications folder, a home or its Library, Downloads or
  // Desktop, "/Library", "/System", nor a link.
  bool mayRemoveWholeFolder(const std::string& folder) const;

  Places places_;
};

}  // namespace valdrin::engine
