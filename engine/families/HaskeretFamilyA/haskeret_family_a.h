#pragma once
// "UVQ.Haskeret.A": the adware's brand-named job ("com.<brand>.agent.plist")
// directly in the run's job folder, confirmed by its "-guid" and "-source"
// arguments; its job and the brand's folder in "/Applications" (named
// without ".app", as the adware names it) are removed.

#include <array>
#include <string>
#include <string_view>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

// The product brands the adware installs under, in the order they are tried.
inline constexpr std::array<std::string_view, 18> kHaskeretBrands = {
    "SurfBuyer",         "FlashMall",   "WebShoppers", "WebShoppy",    "SmartShoppy",     "ShopTool",
    "ShoppyTool",        "CoolShopper", "EasyShopper", "LiveShoppers", "BestWebShoppers", "HotShoppy",
    "BestSmartShoppers", "MyShopMate",  "MyShopBot",   "SurfMate",     "MySoftUpdate",    "SoftwareUpdater",
};

class HaskeretFamilyA : public FileAndAgentFamily {
 public:
  explicit HaskeretFamilyA(bool isRoot);

  // The folder searched in a user run and in a root run.
  std::string userPath = "~/Library/LaunchAgents/";
  std::string rootPath = "/Library/LaunchDaemons/";

  // The agent removal of every confirmed job, then the file removal of its
  // brand's application folder; nothing when no job is confirmed.
  RemediationList secondaryCheck() override;
};

}  // namespace valdrin::engine
