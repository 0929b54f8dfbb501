#pragma once
// Conditions on a service-manager job: its program arguments, any key of its
// property list, and its executable (path, YARA content, code signature, and
// any file condition).
//
//   Service("agent") {
//     KeyValue({{"RunAtLoad", Value::Bool(true)}}),
//     ServiceExecutable(FileMacho(true), FileNotarised(false))
//   }

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "dsl/conditions/condition_model.h"
#include "dsl/conditions/file_conditions.h"
#include "dsl/value/value.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {
class YaraMatcherProtocol;
class YaraScanResultProtocol;
}  // namespace valdrin

namespace valdrin::dsl {

class ArgumentCount final : public ServiceConditionOf<ArgumentCount, std::int64_t> {
 public:
  explicit ArgumentCount(std::int64_t count) : ServiceConditionOf(count) {}
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override;
};

// Argument index -> value; an index past the last argument fails, whatever
// the value. Entries are tested in index order.
class Arguments final : public ServiceConditionOf<Arguments, std::map<std::int64_t, Value>> {
 public:
  explicit Arguments(std::map<std::int64_t, Value> values) : ServiceConditionOf(std::move(values)) {}
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override;
};

// Property-list key -> value, matched against the value as the property
// list holds it; a missing key fails, whatever the value.
class KeyValue final : public ServiceConditionOf<KeyValue, std::map<std::string, Value>> {
 public:
  explicit KeyValue(std::map<std::string, Value> values) : ServiceConditionOf(std::move(values)) {}
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override;
};

class ExecutableYara final : public ServiceConditionOf<ExecutableYara, std::shared_ptr<YaraMatcherProtocol>> {
 public:
  explicit ExecutableYara(std::shared_ptr<YaraMatcherProtocol> matcher) : ServiceConditionOf(std::move(matcher)) {}
  // The process's one matcher for this rule text; throws when it does not compile.
  explicit ExecutableYara(const std::string& rule);
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override;
  // The scan of the job's executable; throws what the job, the entry or the
  // matcher throw.
  std::shared_ptr<YaraScanResultProtocol> scanExecutable(ValdrinServioDaemonAgentProtocol& job) const;
};

class ExecutablePath final : public ServiceConditionOf<ExecutablePath, Value> {
 public:
  explicit ExecutablePath(Value value) : ServiceConditionOf(std::move(value)) {}
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override;
};

// Untrusted: not signed, ad hoc signed, or signed with a signature that does
// not validate (tampered, revoked, or not rooted in a trusted anchor).
class ExecutableIsUntrusted final : public ServiceConditionOf<ExecutableIsUntrusted, bool> {
 public:
  explicit ExecutableIsUntrusted(bool untrusted)
      : ServiceConditionOf(untrusted), logger("RemediationBuilder:ExecutableHasUntrustedSignature") {}
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override;
  VDLogger logger;
};

// Revoked: any of the executable's signatures (one computed per
// architecture slice, then the file's own) answers revoked.
class ExecutableRevoked final : public ServiceConditionOf<ExecutableRevoked, bool> {
 public:
  explicit ExecutableRevoked(bool revoked) : ServiceConditionOf(revoked), logger("RemediationBuilder:ExecutableRevoked") {}
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override;
  VDLogger logger;
};

// The nested file conditions hold for the job's executable, which must be a
// regular file.
class ServiceExecutable final : public ServiceConditionOf<ServiceExecutable, FileConditions> {
 public:
  explicit ServiceExecutable(FileConditions conditions) : ServiceConditionOf(std::move(conditions)) {}
  template <FileConditionBlock Block>
  explicit ServiceExecutable(const Block& block) : ServiceExecutable(FileConditions(block())) {}
  template <FileConditionComponent... Components>
    requires(sizeof...(Components) != 1 || (!std::same_as<Components, FileConditions> && ...))
  explicit ServiceExecutable(const Components&... components) : ServiceExecutable(fileConditions(components...)) {}
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override;
};

}  // namespace valdrin::dsl
