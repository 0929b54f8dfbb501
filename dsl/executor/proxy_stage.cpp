// The proxy stage: the proxy settings of the network services, matched by
// host and port.

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>

#include "dsl/executor/remediator.h"
#include "dsl/executor/stage_support.h"
#include "framework/system/network/network_settings_protocols.h"

namespace valdrin::dsl {
namespace {

// Canonically equivalent texts (composed or decomposed accents) name the
// same host; a text ICU cannot normalise stays as it is.
std::string composed(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return text;
  const icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string result;
  normal.toUTF8String(result);
  return result;
}

bool namesHost(const std::vector<std::string>& hosts, const std::string& hostName) {
  const std::string wanted = composed(hostName);
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const std::string& host) { return sameHostName(composed(host), wanted); });
}

}  // namespace

RemediationList Remediator::remediateProxies(const std::vector<ProxyRemediation>& records) {
  RemediationList followUps;
  std::vector<std::shared_ptr<VDProxyProtocol>> proxies;
  try {
    const auto settings = hub().networkSettings();
    if (!settings) throw std::runtime_error("no network-settings API");
    proxies = settings->getProxies();
  } catch (...) {
    // Unread settings may hide a malicious proxy: the run must not end as clean.
    statusReports().report(stages::failure("Failed to read proxy settings: " + stages::currentErrorText()));
    return followUps;
  }

  for (const auto& proxy : proxies) {
    if (!proxy) continue;
    for (const auto& record : records) {
      std::int64_t port = 0;
      std::string hostName;
      try {
        port = proxy->getPort();
        if (std::find(record.ports.begin(), record.ports.end(), port) == record.ports.end()) continue;
        const auto host = proxy->getHost();
        if (!host) continue;
        hostName = host->getHostname();
      } catch (const std::exception&) {
        continue;  // this pair only; the proxy may still match the next record
      }
      if (!namesHost(record.hosts, hostName)) continue;

      const std::string name = "Proxy host: " + hostName + " port: " + std::to_string(port);
      stages::append(followUps, record.followUpRemediations);
      // A record that says report-only never removes (no declaration makes
      // one; the flag is honoured all the same).
      if (record.reportOnly) {
        statusReports().report(stages::detection(name));
        continue;
      }
      statusReports().remediate(name, [proxy] { proxy->remove(); });
    }
  }
  return followUps;
}

}  // namespace valdrin::dsl
