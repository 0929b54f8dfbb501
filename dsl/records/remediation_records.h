#pragma once
// The finished form of a declared remediation: what it applies to, the
// conditions a thing must meet, what is done when one does, and what is to
// be remediated next.
//
// Records are plain values, written with designated initialisers:
//
//   ServiceRemediation{.tag = "agent", .conditions = asServiceConditions(ArgumentCount(2))}
//
// AnyRemediation holds any one of them by value (copies share nothing
// mutable) and is the element of every list of records; it answers the
// requirements every record shares (reportOnly, followUpRemediations, tag)
// and tells the kinds apart.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dsl/conditions/condition_model.h"

namespace valdrin::dsl {

class AnyRemediation;
class AnyRemediationConvertible;
using RemediationList = std::vector<AnyRemediation>;

// The proxy settings of the network services: a setting matches when its
// host is one of `hosts` and its port one of `ports`.
struct ProxyRemediation {
  std::optional<std::string> tag;
  bool reportOnly = false;
  RemediationList followUpRemediations;
  std::vector<std::string> hosts;
  std::vector<std::int64_t> ports;

  RemediationList asRemediations() const;
};

// Service-manager jobs. A record without conditions matches no job.
struct ServiceRemediation {
  using Subject = ValdrinServioDaemonAgentProtocol;
  using Callback = std::function<std::vector<AnyRemediationConvertible>(const std::shared_ptr<Subject>&)>;

  std::optional<std::string> tag;
  bool reportOnly = false;
  // The matched job's executable stays; the job is still stopped and unloaded
  // and its property list removed.
  bool unloadOnly = false;
  // The bundle that holds the job's executable goes too.
  bool deleteBundleToo = false;
  ServiceConditions conditions;
  RemediationList followUpRemediations;
  // Called with each matched job; what they return goes to the next pass.
  std::vector<Callback> onMatchCallbacks;

  RemediationList asRemediations() const;
};

// One file-system entry; an empty condition list matches.
struct FileRemediation {
  std::optional<std::string> tag;
  bool reportOnly = false;
  RemediationList followUpRemediations;
  FileConditions conditions;
  // Shared with whoever else holds the entry.
  std::shared_ptr<VDPluginPathProtocol> filepath;

  RemediationList asRemediations() const;
};

// Running processes; an empty condition list matches every process the
// record considers.
struct ProcessRemediation {
  std::optional<std::string> tag;
  bool reportOnly = false;
  // The executable of a matched process goes to the next pass as a file
  // remediation, to be deleted.
  bool deleteExecutable = false;
  // Processes of platform executables are considered too.
  bool includePlatform = false;
  RemediationList followUpRemediations;
  ProcessConditions conditions;

  RemediationList asRemediations() const;
};

// Browser app extensions registered with the application registry; an
// empty condition list matches every extension the executor considers.
struct LorwynAppExtensionRemediation {
  std::optional<std::string> tag;
  bool reportOnly = false;
  RemediationList followUpRemediations;
  LorwynAppExtensionConditions conditions;

  RemediationList asRemediations() const;
};

enum class RemediationKind { Proxy, Service, File, Process, LorwynAppExtension };

// The requirements every record meets.
template <typename Record>
concept Remediation = requires(Record record, const Record& constRecord) {
  { record.reportOnly } -> std::convertible_to<bool>;
  { record.followUpRemediations } -> std::convertible_to<RemediationList>;
  { record.tag } -> std::convertible_to<std::optional<std::string>>;
  { constRecord.asRemediations() } -> std::same_as<RemediationList>;
};

// Records whose matches call back with the matched subject.
template <typename Record>
concept OnMatchable = requires(Record record) {
  typename Record::Subject;
  { record.onMatchCallbacks };
};

class AnyRemediation {
 public:
  using Record = std::variant<ProxyRemediation, ServiceRemediation, FileRemediation, ProcessRemediation,
                              LorwynAppExtensionRemediation>;

  template <Remediation R>
    requires std::constructible_from<Record, R>
  AnyRemediation(R record) : record_(std::move(record)) {}  // NOLINT(google-explicit-constructor): records convert freely.

  RemediationKind kind() const { return static_cast<RemediationKind>(record_.index()); }

  template <typename R>
  const R* as() const {
    return std::get_if<R>(&record_);
  }
  template <typename R>
  R* as() {
    return std::get_if<R>(&record_);
  }

  bool reportOnly() const;
  void setReportOnly(bool reportOnly);
  const RemediationList& followUpRemediations() const;
  void setFollowUpRemediations(RemediationList followUps);
  // Read-only here; writable on the record itself.
  const std::optional<std::string>& tag() const;

  RemediationList asRemediations() const { return {*this}; }

 private:
  Record record_;
};

// Anything a match callback may return: a record, a list of records, or a
// declaration value (any type with asRemediations()), converted when the
// executor asks.
class AnyRemediationConvertible {
 public:
  template <typename T>
    requires requires(const T& value) {
      { value.asRemediations() } -> std::convertible_to<RemediationList>;
    }
  AnyRemediationConvertible(T value)  // NOLINT(google-explicit-constructor)
      : convert_([held = std::move(value)] { return RemediationList(held.asRemediations()); }) {}
  AnyRemediationConvertible(RemediationList list)  // NOLINT(google-explicit-constructor)
      : convert_([held = std::move(list)] { return held; }) {}

  RemediationList asRemediations() const { return convert_(); }

 private:
  std::function<RemediationList()> convert_;
};

// A list of records converts to itself, unchanged.
inline RemediationList asRemediations(const RemediationList& list) { return list; }

}  // namespace valdrin::dsl
