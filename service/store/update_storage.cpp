#include "service/store/update_storage.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include "platform/codesign/codesign.h"
#include "platform/posix/unique_fd.h"
#include "service/logger/error_text.h"
#include "service/logger/logger.h"
#include "service/plugins/plugin_enumerations.h"
#include "service/store/bundle.h"

namespace valdrin::service {
namespace {

template <typename Plugin>
std::shared_ptr<const Plugin> firstListing(const std::map<std::string, std::shared_ptr<const Plugin>>& plugins,
                                           const std::string& family) {
  for (const auto& [name, plugin] : plugins) {
    const auto families = plugin->families();
    if (std::find(families.begin(), families.end(), family) != families.end()) return plugin;
  }
  return nullptr;
}

std::string statusNumber(vorne::CodeSignStatus status) { return std::to_string(status); }

}  // namespace

std::shared_ptr<ValdrinUpdateStorage> ValdrinUpdateStorage::defaultStore() {
  static const auto instance = std::make_shared<ValdrinUpdateStorage>();
  return instance;
}

ValdrinUpdateStorage::ValdrinUpdateStorage()
    : ValdrinUpdateStorage(vorne::FileURL(kValdrinBundlePath, true), ValdrinPluginTrust::machine()) {}

ValdrinUpdateStorage::ValdrinUpdateStorage(vorne::FileURL storageBase, std::shared_ptr<const ValdrinPluginTrust> trust)
    : storageBase_(std::move(storageBase)), trust_(std::move(trust)) {
  ValdrinLogger().info("ValdrinUpdateStorage singleton up!");
}

std::shared_ptr<const ValdrinRemediatorPlugin> ValdrinUpdateStorage::getRemediator(const std::string& family) {
  ValdrinLogger().info("Searching for remediator for family " + family);
  refresh();
  return firstListing(remediators_, family);
}

std::shared_ptr<const ValdrinScannerPlugin> ValdrinUpdateStorage::getScanner(const std::string& family) {
  refresh();
  return firstListing(scanners_, family);
}

ScannerList ValdrinUpdateStorage::getScanners() {
  refresh();
  ScannerList list;
  for (const auto& [name, scanner] : scanners_) list.push_back(scanner);
  return list;
}

ScannerList ValdrinUpdateStorage::getScanners(VDPluginPriority priority) {
  ScannerList all = getScanners();
  if (priority == VDPluginPriority::All) return all;
  ScannerList matching;
  for (auto& scanner : all) {
    if (scanner->priority() == priority) matching.push_back(std::move(scanner));
  }
  return matching;
}

ScannerList ValdrinUpdateStorage::getScanners(VDPluginPriority priority, VDPluginRunEvent event) {
  ScannerList matching;
  for (auto& scanner : getScanners(priority)) {
    const auto& events = scanner->runEvents();
    if (std::find(events.begin(), events.end(), event) != events.end()) matching.push_back(std::move(scanner));
  }
  return matching;
}

void ValdrinUpdateStorage::refresh() {
  auto& log = ValdrinLogger();
  log.info("Refreshing executables");
  refresh(getRemediatorStorage());
  for (const auto& [name, remediator] : remediators_) {
    log.info("Found remediator: " + remediator->path().text());
    log.notice("Priority: " + description(remediator->priority()));
  }
  for (const auto& [name, scanner] : scanners_) log.info("Found scanner: " + scanner->path().text());
}

void ValdrinUpdateStorage::refresh(const vorne::FileURL& bundleURL) {
  auto& log = ValdrinLogger();
  log.debug("Searching @ " + bundleURL.text());
  const auto bundle = PluginBundle::open(bundleURL);
  if (!bundle) return;
  log.debug("Searching bundle " + bundle->description());
  const auto executable = bundle->executableURL();
  if (!executable) return;
  discoverExecutables(executable->deletingLastPathComponent());
}

void ValdrinUpdateStorage::discoverExecutables(const vorne::FileURL& folder) {
  auto& log = ValdrinLogger();
  log.info("Discovering executables @ " + folder.text());
  std::vector<vorne::FileURL> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder.path(), error), end; !error && it != end; it.increment(error)) {
    entries.emplace_back(it->path().string());
  }
  if (error) return;

  for (const auto& file : entries) {
    auto accepted = examine(file);
    if (!accepted) continue;
    log.info("Found Valdrin plugin: " + file.text());
    const std::string& identifier = accepted->identifier;
    if (accepted->manifest.count("RemediatesFamilies")) {
      log.info("Discovered remediator: " + identifier);
      remediators_[identifier] = std::make_shared<const ValdrinRemediatorPlugin>(identifier, accepted->manifest, file, trust_);
    }
    if (accepted->manifest.count("ScansForFamilies")) {
      log.info("Discovered scanner: " + identifier);
      scanners_[identifier] = std::make_shared<const ValdrinScannerPlugin>(identifier, accepted->manifest, file, trust_);
    }
  }
}

std::optional<ValdrinUpdateStorage::Accepted> ValdrinUpdateStorage::examine(const vorne::FileURL& file) {
  auto& log = ValdrinLogger();
  const std::string url = file.text();
  log.debug("Investigating " + url);

  std::optional<std::int32_t> trustError;
  const auto trusted = trust_->isTrusted(file.path(), trustError);
  if (!trusted || !*trusted) {
    log.warning(url + " is not KDW protected!");
    if (trustError) log.warning("Error retrieving wemblor trust for '" + url + "': " + std::to_string(*trustError));
    return std::nullopt;
  }

  // The checks run on an opened descriptor, so that what is remembered
  // about the file is about the file that was read.
  vorne::UniqueFd opened(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!opened) {
    log.warning(url + " is not signed! " + statusNumber(vorne::kStatusNoSuchPath));
    return std::nullopt;
  }
  const SignatureVerdict verdict = trust_->signatures->verify(opened.get());
  switch (verdict.failed) {
    case SignatureCheck::Passed:
      break;
    case SignatureCheck::NotSigned:
      log.warning(url + " is not signed! " + statusNumber(verdict.status));
      return std::nullopt;
    case SignatureCheck::RequirementUnavailable:
      log.error("Failed to create code signing requirement");
      return std::nullopt;
    case SignatureCheck::Invalid:
      log.error("Code signature validation failed for " + url + ": " + statusNumber(verdict.status) + " - " +
                SecurityFrameworkErrorToString(verdict.status));
      return std::nullopt;
    case SignatureCheck::NoSigningInformation:
      log.warning(url + " has no signing info. " + statusNumber(verdict.status));
      return std::nullopt;
    case SignatureCheck::Revoked:
      log.warning("Code signing error for " + url + ": " + statusNumber(verdict.status) + " - " +
                  SecurityFrameworkErrorToString(verdict.status));
      return std::nullopt;
  }
  const vorne::SigningInformation& information = *verdict.information;

  log.debug("Loading info.plist section for " + url);
  const auto infoList = information.infoPlist();
  if (!infoList) {
    log.debug("No Info.plist embedded in the code signature for " + url);
    return std::nullopt;
  }
  log.debug("Loading identifier");
  if (!information.identifier) {
    log.debug("No identifier for " + url);
    return std::nullopt;
  }
  log.debug("Loading plugin info");
  const vorne::Value* manifest = infoList->find("Valdrin");
  if (!manifest || !manifest->asDictionary()) {
    log.debug("No Valdrin entry... not a plugin?");
    return std::nullopt;
  }
  return Accepted{*information.identifier, *manifest->asDictionary()};
}

}  // namespace valdrin::service
