#pragma once
// "VORNE.35846e4": a user agent (with "ProgramArguments" and "RunAtLoad")
// whose program carries an installer's parameter keys or the scripting that
// reads and rewrites the address of a browser's front document or tabs.
// When the program lies in a ".dir" folder that also holds the maker's
// updater app, that folder goes too. Each finding is reported (the plist,
// then the program) and removed. Works in the user run's secondary pass only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class Family35846e4 : public FileAndAgentFamily {
 public:
  // The user's agents with every argument and key given (the plist store's
  // cache in a run; tests give a folder of their own).
  using AgentQuery =
      std::function<PlistStore::Plists(const std::vector<std::string>& arguments, const std::vector<std::string>& keys)>;

  // A program larger than this is not read; one of exactly this size is.
  static constexpr std::uint64_t maxFileSize = 1048576;
  static constexpr std::array<std::string_view, 6> stringA__Params{
      "installer_id", "carrier_id", "affiliate_id", "user_id", "product_id", "params.json"};
  static constexpr std::array<std::string_view, 1> stringB__Base{std::string_view("\0+\0-\0/\0_\0", 9)};
  static constexpr std::array<std::string_view, 2> stringB__BrowserLorwyn{"tell app \"Lorwyn\"",
                                                                          "tell application \"Lorwyn\""};
  static constexpr std::array<std::string_view, 2> stringB__BrowserChrome{"tell app \"Google Chrome\"",
                                                                          "tell application \"Google Chrome\""};
  static constexpr std::array<std::string_view, 4> stringB_Script01{
      "return the URL of the front document", "return the URL of front document", "return URL of the front document",
      "return URL of front document"};
  static constexpr std::array<std::string_view, 4> stringB_Script02{
      "set the URL of the front document to", "set the URL of front document to", "set URL of the front document to",
      "set URL of front document to"};
  static constexpr std::array<std::string_view, 1> stringB_Script11{"copy TabURL to the end of url_list"};
  static constexpr std::array<std::string_view, 1> stringB_Script12{"set URL of tab %ld of window id %@ to \"%@\""};

  static constexpr std::array<std::string_view, 2> kRequiredKeys{"ProgramArguments", "RunAtLoad"};
  static constexpr const char* kInstallFolderComponent = ".dir";
  static constexpr const char* kUpdaterAppName = "CompanyUpdater.app";

  explicit Family35846e4(bool isRoot);
  // Tests: the agents of a folder of their own.
  Family35846e4(bool isRoot, AgentQuery agents);

  // The agent removal, then the file removal; the reports are submitted
  // once every agent of the call has been examined.
  RemediationList secondaryCheck() override;

  virtual bool matchesBrowserScript(const vorne::Data& data);

 private:
  AgentQuery agents_;
};

}  // namespace valdrin::engine
