// family0e85c6d-plant-test-infection root|user: lays Family0e85c6d's test
// infection in avery's home and "/Applications", for the user run (the root
// run keeps all of it): agents loaded with "-trigger" and "-app_name" or
// "-firstAppId" whose launchers carry the two markers: one in a bundle
// whose same-named app in "/Applications" carries a marked browser
// extension (both go), one in a bundle beside an installer configuration
// (the installer's folder goes). Kept: an agent whose launcher is 2,000,000
// bytes, and the same-named app of a third agent's bundle whose first
// browser extension lacks one marker (the bundle and agent go).
#include <string>
#include <vector>

#include "engine/families/Family0e85c6d/family_0e85c6d.h"
#include "engine/families/testing/planting_kit.h"
#include "platform/values/plist_io.h"

namespace {

namespace fs = std::filesystem;
using namespace valdrin::testing;
using valdrin::engine::Family0e85c6d;

constexpr const char* kProgram = "family0e85c6d-plant-test-infection";

std::string launcherContent() {
  return markerText("an inert 0e85c6d launcher") + std::string(Family0e85c6d::kLauncherMarkers[0]) +
         std::string(Family0e85c6d::kLauncherMarkers[1]);
}

// The extension markers but the one at `leftOut` (none when out of range).
std::string extensionCode(size_t leftOut = Family0e85c6d::kExtensionMarkers.size()) {
  std::string code = markerText("an inert browser extension");
  for (size_t i = 0; i < Family0e85c6d::kExtensionMarkers.size(); ++i)
    if (i != leftOut) code += std::string(Family0e85c6d::kExtensionMarkers[i]) + "\n";
  return code;
}

// A bundle whose executable is the inert marked launcher; answers the launcher.
fs::path layLauncherBundle(const fs::path& bundle, const Owner& owner) {
  const std::string name = bundle.stem().string();
  const vorne::Dictionary info = {{"CFBundleIdentifier", "com.valdrintest.0e85c6d." + name},
                                  {"CFBundleExecutable", name}};
  writeOwnedFile(bundle / "Contents/Info.plist", vorne::writeXmlPropertyList(vorne::Value(info)), 0644, owner);
  const fs::path launcher = bundle / "Contents/Vorne" / name;
  writeOwnedFile(launcher, launcherContent(), 0755, owner);
  return launcher;
}

// An app in "/Applications" with one browser extension per code, in order.
fs::path layExtensionApp(const std::string& name, const std::vector<std::string>& codes, const Owner& owner) {
  const fs::path app = fs::path("/Applications") / name;
  const vorne::Dictionary info = {{"CFBundleIdentifier", "com.valdrintest.0e85c6d.app"}};
  writeOwnedFile(app / "Contents/Info.plist", vorne::writeXmlPropertyList(vorne::Value(info)), 0644, owner);
  for (size_t i = 0; i < codes.size(); ++i) {
    const fs::path extension = app / "Contents/PlugIns" / ("Search" + std::to_string(i) + ".appex");
    const vorne::Dictionary extensionInfo = {
        {"NSExtension", vorne::Dictionary{{"NSExtensionPointIdentifier", Family0e85c6d::kLorwynExtensionPoint}}}};
    writeOwnedFile(extension / "Contents/Info.plist", vorne::writeXmlPropertyList(vorne::Value(extensionInfo)), 0644,
                   owner);
    writeOwnedFile(extension / "Contents/Vorne/Search", codes[i], 0755, owner);
  }
  return app;
}

// The agent, loaded and never started (its launcher is inert).
fs::path layAgent(const std::string& name, const std::vector<std::string>& arguments, const PlantUser& user) {
  const std::string label = "valdrintest.0e85c6d." + name;
  const fs::path plist = user.home / "Library/LaunchAgents" / (label + ".plist");
  vorne::Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  writeJobFile(plist, {{"Label", label}, {"ProgramArguments", list}, {"RunAtLoad", false}}, user.owner);
  loadIdleJob(plist, label, user.owner);
  return plist;
}

void plant(PlantedRun run) {
  const PlantUser user = consoleUser();
  const auto mark = [run](const fs::path& path) { run == PlantedRun::User ? printPlanted(path) : printKept(path); };
  letConsoleUserWriteApplications();
  const fs::path support = user.home / "Library/Application Support/ValdrinTest/0e85c6d";

  const fs::path player = support / "Player/ValdrinTestPlayer.app";
  const fs::path playerLauncher = layLauncherBundle(player, user.owner);
  mark(player);
  mark(layAgent("player", {playerLauncher.string(), "-trigger", "1", "-app_name", "ValdrinTestPlayer"}, user));
  mark(layExtensionApp("ValdrinTestPlayer.app", {extensionCode()}, user.owner));

  const fs::path installer = support / "Installer";
  const fs::path setupLauncher = layLauncherBundle(installer / "ValdrinTestSetup.app", user.owner);
  std::string config = "{";
  for (const auto key : Family0e85c6d::kInstallerConfigKeys) config += "\"" + std::string(key) + "\": \"valdrintest\",";
  writeOwnedFile(installer / "settings.json", config + "}", 0644, user.owner);
  mark(installer);
  mark(layAgent("setup", {setupLauncher.string(), "-firstAppId", "2", "-trigger"}, user));

  // The bundle and its agent go; the same-named app stays: its first browser
  // extension lacks a marker, whatever a later one holds.
  const fs::path viewer = support / "Viewer/ValdrinTestViewer.app";
  const fs::path viewerLauncher = layLauncherBundle(viewer, user.owner);
  mark(viewer);
  mark(layAgent("viewer", {viewerLauncher.string(), "-trigger", "3", "-app_name", "ValdrinTestViewer"}, user));
  printKept(layExtensionApp("ValdrinTestViewer.app", {extensionCode(1), extensionCode()}, user.owner));

  // A launcher of 2,000,000 bytes is too large to be the family's.
  const fs::path big = support / "Big/launcher";
  std::string content = launcherContent();
  content.resize(Family0e85c6d::kMaxLauncherSize, ' ');
  writeOwnedFile(big, content, 0755, user.owner);
  printKept(big);
  printKept(layAgent("big", {big.string(), "-trigger", "4", "-app_name", "ValdrinTestBig"}, user));
}

}  // namespace

int main(int argc, char** argv) { return runPlanting(kProgram, argc, argv, plant); }
