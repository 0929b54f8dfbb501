#pragma once
// Signed copies of the test plugin program, made while a test runs: each
// with its own signing identifier, manifest, behaviour, entitlements and
// signer, so a test lays out exactly the bundle it needs.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/dispatch_protocol.h"
#include "platform/codesign/codesign.h"
#include "platform/values/plist_io.h"
#include "platform/values/value.h"

namespace valdrin::service::test_plugins {

inline const std::filesystem::path kTestPki = VALDRIN_TEST_PKI_DIR;
inline const std::filesystem::path kTestPluginProgram = VALDRIN_TEST_PLUGIN;

enum class Signer { Maker, Foreign, AdHoc, None };

struct PluginRecipe {
  std::string identifier = "com.orvel.ValdrinFramework.plugins.Test";
  // The "Valdrin" manifest; none leaves the entry out of the information list.
  std::optional<vorne::Dictionary> manifest = vorne::Dictionary{
      {"Priority", "Standard"}, {"RunEvents", vorne::Array{"Periodic"}}, {"ScansForFamilies", vorne::Array{}},
      {"RemediatesFamilies", vorne::Array{}}};
  vorne::Dictionary behaviour;
  bool embedInfoList = true;
  bool entitled = true;
  Signer signer = Signer::Maker;
};

inline vorne::Dictionary scannerManifest(const std::string& priority, vorne::Array runEvents,
                                         vorne::Array families = {}) {
  return {{"Priority", priority}, {"RunEvents", std::move(runEvents)}, {"ScansForFamilies", std::move(families)},
          {"RemediatesFamilies", vorne::Array{}}};
}

inline std::vector<std::uint8_t> bytesOf(const vorne::Value& value) {
  const std::string text = vorne::writeXmlPropertyList(value);
  return {text.begin(), text.end()};
}

inline std::shared_ptr<vorne::SigningIdentity> testIdentity(Signer signer) {
  if (signer == Signer::Maker) {
    return vorne::SigningIdentity::fromPemFiles(kTestPki / "orvel-leaf.key", kTestPki / "orvel-leaf.pem",
                                                kTestPki / "orvel-chain.pem");
  }
  if (signer == Signer::Foreign) {
    return vorne::SigningIdentity::fromPemFiles(kTestPki / "foreign-leaf.key", kTestPki / "foreign-leaf.pem", {});
  }
  return nullptr;
}

// Copies the test plugin program to `path` (mode 0755) and signs it as the recipe says.
inline std::filesystem::path makeTestPlugin(const std::filesystem::path& path, const PluginRecipe& recipe) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(kTestPluginProgram, path, std::filesystem::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
  if (recipe.signer == Signer::None) return path;
  vorne::SigningOptions options;
  options.identifier = recipe.identifier;
  options.identity = testIdentity(recipe.signer);
  if (recipe.embedInfoList) {
    vorne::Dictionary info{{"CFBundleIdentifier", recipe.identifier}, {"ValdrinTestBehaviour", recipe.behaviour}};
    if (recipe.manifest) info.emplace("Valdrin", *recipe.manifest);
    options.infoPlist = bytesOf(vorne::Value(info));
  }
  if (recipe.entitled) {
    options.entitlements = bytesOf(vorne::Value(vorne::Dictionary{{kPluginServiceEntitlement, true}}));
  }
  std::string diagnostic;
  EXPECT_EQ(vorne::signCode(path, options, &diagnostic), 0) << diagnostic;
  return path;
}

}  // namespace valdrin::service::test_plugins
