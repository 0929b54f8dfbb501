/*
 * Holds the checks the Yeth variants share, driven by the detection data each variant passes in.
 * secondaryCheck picks the root or the user check. The root check looks at the proxy program, the
 * certificates and the proxy auto-configuration, then calls checkSystemSettings, where a variant
 * can add findings of its own. The user check looks at the two jobs and, only if one exists, at
 * the fake bundles. The checks change nothing themselves; they return remediations that carry the
 * paths or serials to act on.
 */
#include "engine/families/YethFamilyA/yeth_family.h"

#include <cstdio>
#include <string_view>

#include "engine/core/repairs/certificate_remediation.h"
#include "engine/core/repairs/network_settings_edit.h"
#include "engine/core/repairs/yeth_autoconfig.h"
#include "engine/core/repairs/yeth_proxy_settings_remediation.h"
#include "engine/families/YethFamilyA/yeth_error.h"
#include "engine/utilities/keychain/keychain_utilities.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/proxy/network_preferences.h"
#include "framework/runtime/utilities/base64.h"
#include "framework/runtime/utilities/hex.h"
#include "platform/json/json.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/status.h"

namespace valdrin::engine {
namespace {

// The service logs what a plugin prints; an address set by malware is cut here.
constexpr std::size_t kLargestPrintedAddress = 2048;

// The address as text: a text as it is, anything else in its JSON form.
std::string addressText(const vorne::Value& address) {
  if (const std::string* text = address.asString()) return *text;
  try {
    return vorne::json::write(vorne::json::fromValue(address));
  } catch (const vorne::json::EncodingError&) {
    return {};
  }
}

// The length of the UTF-8 sequence a (valid, repaired) text has at `position`.
std::size_t sequenceLength(unsigned char lead) {
  // Expects a lead byte: 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4. A continuation byte would be
  // taken for the start of a pair.
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

void printAddressLine(const vorne::Value& address) {
  const std::string line = "URL is " + printableAutoConfigAddress(address) + "\n";
  // Written by length and flushed at once, so the line does not wait in the buffer.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::optional<vorne::Data> decodeYethSerial(const std::string& text) { return decodeBase64IgnoringOtherBytes(text); }

// Makes an address fit for one log line: a newline becomes the four characters \x0a, and a
// backslash becomes \x5c so that it cannot be mistaken for the start of an escape. The text is
// repaired first because the loop steps by lead bytes. The result can end below the limit: after
// 2046 bytes, a four-byte escape would make 2050, so the loop stops there.
std::string printableAutoConfigAddress(const vorne::Value& address) {
  const std::string text = repairedUtf8(addressText(address));
  std::string printable;
  for (std::size_t position = 0; position < text.size();) {
    const auto byte = static_cast<unsigned char>(text[position]);
    std::string piece;
    std::size_t length = 1;
    const bool c1Control = byte == 0xC2 && position + 1 < text.size() &&
                           static_cast<unsigned char>(text[position + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[position + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || byte == '\\' || c1Control) {
      // A C1 control (U+0080 to U+009F) is written as its two bytes.
      length = c1Control ? 2 : 1;
      for (std::size_t i = 0; i < length; ++i) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[position + i]));
        piece += escaped;
      }
    } else {
      length = std::min(sequenceLength(byte), text.size() - position);
      piece = text.substr(position, length);
    }
    // Never cut inside a character or an escape.
    if (printable.size() + piece.size() > kLargestPrintedAddress) break;
    printable += piece;
    position += length;
  }
  return printable;
}

bool yethAutoConfigFound() {
  namespace keys = vorne::netprefs::keys;
  const auto preferences = network_settings::openPreferences();
  if (preferences == nullptr) return false;
  const auto services = preferences->copyAllNetworkServices();
  if (!services) {
    // Only a corrupt store raises the error; another failure to list the services counts as
    // nothing found.
    if (vorne::netprefs::lastErrorCode() == vorne::netprefs::kStatusCorrupt) {
      throw YethError(YethError::SCNetworkServiceUnwrap);
    }
    return false;
  }
  // The scan does not stop at the first match, so the address of each switched-on service is
  // printed.
  bool found = false;
  for (const auto& service : *services) {
    const auto proxies = network_settings::protocolConfiguration(*service, vorne::netprefs::ProtocolType::Proxies);
    if (!proxies) continue;
    const auto enabled =
        networkPreferencesFlag(network_settings::entry(proxies->configuration, keys::kProxyAutoConfigEnable));
    if (enabled != true) continue;
    const vorne::Value* address = network_settings::entry(proxies->configuration, keys::kProxyAutoConfigURLString);
    if (address == nullptr) continue;
    printAddressLine(*address);
    // An address that is not text has been printed in its JSON form but can never match.
    if (address->asString() != nullptr && isYethAutoConfigURL(*address->asString())) found = true;
  }
  return found;
}

YethFamily::YethFamily(bool isRoot, std::string familyName, YethDetectionData data)
    : FileAndAgentFamily(isRoot), data_(std::move(data)) {
  setFamilyName(std::move(familyName));
}

RemediationList YethFamily::secondaryCheck() { return isRoot() ? rootCheck() : userCheck(); }

// Does nothing by default; an override appends its findings to the list that rootCheck returns.
void YethFamily::checkSystemSettings(RemediationList&) {}

RemediationList YethFamily::rootCheck() {
  RemediationList found;
  if (data_.proxyProgram && FileSystemUtils::fileExists(*data_.proxyProgram)) {
    auto removal = std::make_shared<FileRemoval>(familyName());
    removal->addPath(*data_.proxyProgram);
    found.push_back(removal);
  }
  for (const auto& serialText : data_.certificateSerials) {
    const auto serial = decodeYethSerial(serialText);
    // A serial that does not decode is passed over, and the remaining ones are still checked.
    if (serial && KeychainUtilities::isCertificateInstalled(*serial)) {
      found.push_back(std::make_shared<CertificateRemediation>(*serial, familyName()));
    }
  }
  // Any failure of the scan ends it without a record; the checks after it still run.
  try {
    if (yethAutoConfigFound()) found.push_back(std::make_shared<YethProxySettingsRemediation>(familyName()));
  } catch (...) {
  }
  checkSystemSettings(found);
  return found;
}

RemediationList YethFamily::userCheck() {
  // The fake bundles alone prove nothing: their names are plausible ones.
  if (!FileSystemUtils::fileExists(data_.firstJob) && !FileSystemUtils::fileExists(data_.secondJob)) return {};
  RemediationList found;
  auto jobs = std::make_shared<AgentRemoval>(familyName());
  // Both job paths are added even if only one of the files exists.
  jobs->addPath(data_.firstJob);
  jobs->addPath(data_.secondJob);
  found.push_back(jobs);
  auto bundles = std::make_shared<FileRemoval>(familyName());
  for (const auto& bundle : data_.fakeBundles) {
    if (FileSystemUtils::fileExists(bundle)) bundles->addPath(bundle);
  }
  // Without a bundle on disk the file removal would be empty, so it is left out and the jobs are
  // returned alone.
  if (bundles->hasPaths()) found.push_back(bundles);
  return found;
}

}  // namespace valdrin::engine
