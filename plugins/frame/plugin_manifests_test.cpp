/*
 * Pins the property lists of several plugins, their manifests and their entitlements, read from
 * the VALDRIN_MANIFEST_DIR folder at run time. Each test parses a list, reduces the parts it cares
 * about to plain strings through the small helpers, and compares those with expectations written
 * out here. The text helpers turn a wrong type into a marker or an empty list, so that a malformed
 * manifest shows up as a readable mismatch. A deliberate change to a covered value has to be made
 * here as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/values/plist_io.h"

namespace {

using testing::ElementsAreArray;

vorne::Value readList(const std::string& name) {
  std::ifstream in(std::string(VALDRIN_MANIFEST_DIR) + "/" + name, std::ios::binary);
  return vorne::readPropertyList(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// A member of a dictionary, null when absent.
vorne::Value member(const vorne::Value& dictionary, const std::string& key) {
  const auto* found = dictionary.find(key);
  return found ? *found : vorne::Value();
}

// The marker differs from every expected value, so an absent or mistyped member fails the
// comparison instead of dereferencing null.
std::string text(const vorne::Value& value) { return value.asString() ? *value.asString() : "<not a text>"; }

// Anything but a list gives an empty vector, so an absent member and an empty list look alike:
// Hollarn's empty RemediatesFamilies row accepts both.
std::vector<std::string> texts(const vorne::Value& list) {
  std::vector<std::string> out;
  if (const auto* array = list.asArray()) {
    for (const auto& item : *array) out.push_back(item.asString() ? *item.asString() : "<not a text>");
  }
  return out;
}

// Keeps just the keys whose value is the boolean true; a key granted with a number is left out and
// needs its own check.
std::vector<std::string> keys(const vorne::Value& dictionary) {
  std::vector<std::string> out;
  for (const auto& [key, value] : *dictionary.asDictionary()) {
    if (value.asBool() && *value.asBool()) out.push_back(key);
  }
  return out;
}

TEST(PluginManifestsTest, EachPluginCarriesItsRow) {
  // A null version means the manifest must have no Version key, not that its value goes unchecked.
  const struct {
    const char* plugin;
    const char* priority;
    std::vector<std::string> runEvents, scans, remediates;
    const char* version;
  } rows[] = {
      {"Cindrel", "Standard", {"Periodic"}, {"CINDREL"}, {"CINDREL"}, nullptr},
      {"Fennoq", "Low", {"Periodic"}, {"FENNOQ.A"}, {"FENNOQ.A"}, nullptr},
      {"Hollarn", "Low", {"Install", "Periodic"}, {"Hollarn"}, {}, "1"},
      {"Marlobex", "Standard", {"Periodic"}, {}, {}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.plugin);
    const auto info = readList(std::string(row.plugin) + ".plist");
    EXPECT_EQ(text(member(info, "CFBundleIdentifier")), std::string("com.orvel.ValdrinFramework.plugins.") + row.plugin);
    EXPECT_EQ(member(info, "LSUIElement"), vorne::Value(true));
    const auto manifest = member(info, "Valdrin");
    EXPECT_EQ(text(member(manifest, "Priority")), row.priority);
    EXPECT_THAT(texts(member(manifest, "RunEvents")), ElementsAreArray(row.runEvents));
    EXPECT_THAT(texts(member(manifest, "ScansForFamilies")), ElementsAreArray(row.scans));
    EXPECT_THAT(texts(member(manifest, "RemediatesFamilies")), ElementsAreArray(row.remediates));
    if (row.version) {
      EXPECT_EQ(text(member(manifest, "Version")), row.version);
    } else {
      EXPECT_EQ(manifest.find("Version"), nullptr);
    }
  }
}

TEST(PluginManifestsTest, EntitlementsFollowEachPluginsRoles) {
  const std::vector<std::string> everyPlugin = {
      "com.orvel.private.endpoint-security.submit", "com.orvel.private.signal-restrictions.exempt",
      "com.orvel.private.system-policy.provenance", "com.orvel.private.valdrin.pluginservice"};
  // Vectors compare by position, so the shared and the extra names are merged and sorted; an
  // entitlement too many fails just as a missing one does.
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), everyPlugin.begin(), everyPlugin.end());
    std::sort(extra.begin(), extra.end());
    return extra;
  };
  EXPECT_EQ(keys(readList("Cindrel.entitlements")), with({"com.orvel.private.consent.app-bundles"}));
  EXPECT_EQ(keys(readList("Fennoq.entitlements")),
            with({"com.orvel.private.kestrelmoor.configurationprofiles", "com.orvel.private.process-info.all"}));
  EXPECT_EQ(keys(readList("Hollarn.entitlements")),
            with({"com.orvel.private.consent.app-bundles", "com.orvel.private.process-info.all",
                  "com.orvel.private.task-port.read"}));
  EXPECT_EQ(keys(readList("Brovanic.entitlements")),
            with({"com.orvel.private.consent.all-files", "com.orvel.private.consent.app-bundles"}));
  EXPECT_EQ(keys(readList("Quelbin.entitlements")),
            with({"com.orvel.private.consent.app-bundles", "com.orvel.private.lorwyn.protected-storage"}));
  // A role with a value is granted with that value rather than true.
  const auto sarnox = readList("Sarnox.entitlements");
  EXPECT_EQ(keys(sarnox), with({"com.orvel.private.consent.all-files", "com.orvel.private.consent.app-bundles"}));
  // keys() skipped this one because its value is 1, so it is looked up by name.
  EXPECT_EQ(member(sarnox, "com.orvel.private.code-integrity.version-restriction"), vorne::Value(1));
}

}  // namespace
