/*
 * Collects conditions and options into values that end up as records in a declaration block. The
 * constructors flatten their components through the condition builders, modifiers adjust a copy,
 * and asRemediations() wraps the result in a single-element list, which is what lets the block
 * builder accept these types without knowing them. Service fills its record from the start, while
 * the other types keep separate fields and assemble the record on conversion. A modifier's result
 * has to be used, since the object it was called on stays as it was.
 */
#pragma once
// The builder values of the declarations other than File: Service, Proxy,
// Process and LorwynAppExtension. Each is a plain value; every modifier
// returns a modified copy, so modifiers chain in any order.
//
//   Service("agent", KeyValue({{"Label", Value::Pattern("^com\\.x\\.")}})).reportOnly()
//   Process(ProcessName(Value::String("x"))).deleteExecutable()

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dsl/builders/condition_blocks.h"
#include "dsl/builders/remediation_array_builder.h"
#include "dsl/records/remediation_records.h"

namespace valdrin::dsl {

class Service {
 public:
  // Delegates with an empty tag. Only the constraint keeps this from choosing itself again:
  // std::nullopt is not a service condition, so the constructor with the tag is the one that fits.
  template <ServiceConditionComponent... Components>
  explicit Service(const Components&... components) : Service(std::nullopt, components...) {}
  template <ServiceConditionComponent... Components>
  explicit Service(std::optional<std::string> tag, const Components&... components)
      : content{.tag = std::move(tag), .conditions = ServiceRemediationBuilder::buildBlock(components...)} {}

  Service reportOnly() const {
    Service copy = *this;
    copy.content.reportOnly = true;
    return copy;
  }
  Service unloadOnly() const {
    Service copy = *this;
    copy.content.unloadOnly = true;
    return copy;
  }
  Service deleteBundleToo() const {
    Service copy = *this;
    copy.content.deleteBundleToo = true;
    return copy;
  }
  // Replaces the follow-ups; the components are a block of their own.
  template <RemediationComponent... Components>
  Service followUps(const Components&... components) const {
    Service copy = *this;
    // The block is built right here, so a File search among the follow-ups is expanded while the
    // declaration is made, not when the service matches.
    copy.content.followUpRemediations = RemediationArrayBuilder::buildBlock(components...);
    return copy;
  }
  // Adds a callback; all run, in the order added.
  Service onMatch(ServiceRemediation::Callback callback) const {
    Service copy = *this;
    // Unlike followUps, this appends, so callbacks added earlier in the chain are kept.
    copy.content.onMatchCallbacks.push_back(std::move(callback));
    return copy;
  }

  RemediationList asRemediations() const { return {AnyRemediation(content)}; }

  ServiceRemediation content;
};

class Proxy {
 public:
  Proxy(std::vector<std::string> proxyHosts, std::vector<std::int64_t> proxyPorts)
      : hosts(std::move(proxyHosts)), ports(std::move(proxyPorts)) {}

  RemediationList asRemediations() const {
    // The fields not named here keep the record's defaults, as this type has no modifiers to
    // change them.
    return {AnyRemediation(ProxyRemediation{.hosts = hosts, .ports = ports})};
  }

  // Hosts and ports are independent lists, not pairs, so their lengths may differ, as with two
  // hosts and one port.
  std::vector<std::string> hosts;
  std::vector<std::int64_t> ports;
};

class Process {
 public:
  template <ProcessConditionComponent... Components>
  explicit Process(const Components&... components)
      : processConditions(ProcessRemediationBuilder::buildBlock(components...)) {}

  Process reportOnly() const {
    Process copy = *this;
    copy.reportOnlyBool = true;
    return copy;
  }
  Process deleteExecutable() const {
    Process copy = *this;
    copy.deleteExecutableBool = true;
    return copy;
  }
  Process includePlatform() const {
    Process copy = *this;
    copy.includePlatformBool = true;
    return copy;
  }

  RemediationList asRemediations() const {
    // Designated initializers must follow the order in which the record declares its fields;
    // reordering them there breaks this line.
    return {AnyRemediation(ProcessRemediation{.reportOnly = reportOnlyBool,
                                              .deleteExecutable = deleteExecutableBool,
                                              .includePlatform = includePlatformBool,
                                              .conditions = processConditions})};
  }

  // Inside the class this name hides the free function processConditions(), which is why the
  // constructor calls the builder directly.
  ProcessConditions processConditions;
  // The suffix is needed because a field cannot share its name with the modifier reportOnly().
  bool reportOnlyBool = false;
  bool deleteExecutableBool = false;
  bool includePlatformBool = false;
};

class LorwynAppExtension {
 public:
  template <LorwynAppExtensionConditionComponent... Components>
  explicit LorwynAppExtension(const Components&... components)
      : conditions(LorwynAppExtensionRemediationBuilder::buildBlock(components...)) {}

  LorwynAppExtension reportOnly() const {
    LorwynAppExtension copy = *this;
    copy.reportOnlyBool = true;
    return copy;
  }

  RemediationList asRemediations() const {
    return {AnyRemediation(LorwynAppExtensionRemediation{.reportOnly = reportOnlyBool, .conditions = conditions})};
  }

  LorwynAppExtensionConditions conditions;
  bool reportOnlyBool = false;
};

}  // namespace valdrin::dsl
