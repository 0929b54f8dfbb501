#pragma once
// What a condition is: a small value that carries a constraint and assesses
// one subject (a job, a process or a file-system entry), and the type-erased
// wrappers in which declarations hold them.
//
// Every assessment answers true or false and never fails: a framework call
// that throws, or a result that is missing where one is needed, makes the
// condition false, and nothing is reported. A condition keeps no state
// between assessments.
//
// A concrete condition derives from ServiceConditionOf / ProcessConditionOf /
// FileConditionOf (below), holds a `constraint` and implements assess().
// Erasing it (asFileConditions() and the others) wraps a copy taken at that
// moment, so later changes to the condition do not reach the wrapper.

#include <cxxabi.h>

#include <any>
#include <concepts>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <type_traits>
#include <utility>
#include <vector>

namespace valdrin {
class ValdrinServioDaemonAgentProtocol;
class VDProcessProtocol;
class VDPluginPathProtocol;
struct VDRegisteredPlugin;
}  // namespace valdrin

namespace valdrin::dsl {

// Subjects are held as the framework hands them out; a null subject holds
// for no condition.
template <typename SubjectType>
class Condition {
 public:
  using Subject = SubjectType;
  virtual ~Condition() = default;
  virtual bool assess(const std::shared_ptr<Subject>& subject) const = 0;
};

class AnyServiceCondition;
class AnyProcessCondition;
class AnyFileCondition;
class AnyLorwynAppExtensionCondition;

class ServiceConditionConvertible {
 public:
  virtual ~ServiceConditionConvertible() = default;
  virtual std::vector<AnyServiceCondition> asServiceConditions() const = 0;
};
class ProcessConditionConvertible {
 public:
  virtual ~ProcessConditionConvertible() = default;
  virtual std::vector<AnyProcessCondition> asProcessConditions() const = 0;
};
class FileConditionConvertible {
 public:
  virtual ~FileConditionConvertible() = default;
  virtual std::vector<AnyFileCondition> asFileConditions() const = 0;
};

class LorwynAppExtensionConditionConvertible {
 public:
  virtual ~LorwynAppExtensionConditionConvertible() = default;
  virtual std::vector<AnyLorwynAppExtensionCondition> asLorwynAppExtensionConditions() const = 0;
};

class ServiceCondition : public Condition<ValdrinServioDaemonAgentProtocol>, public ServiceConditionConvertible {};
class ProcessCondition : public Condition<VDProcessProtocol>, public ProcessConditionConvertible {};
class FileCondition : public Condition<VDPluginPathProtocol>, public FileConditionConvertible {};
// App extensions found through the application registry.
class LorwynAppExtensionCondition : public Condition<VDRegisteredPlugin>, public LorwynAppExtensionConditionConvertible {};

// The name of a condition's class ("MaxFileSize"), for printing
// declarations.
template <typename Condition>
std::string conditionKind() {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(Condition).name(), nullptr, nullptr, &status),
                                                   std::free);
  const std::string name = status == 0 && demangled ? demangled.get() : typeid(Condition).name();
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The wrapper's two fields: what the condition was made with (the wrapper's
// own assessment never reads it) and the bound assessment; and, for printing
// declarations, the name of the condition it was made from (empty for a
// wrapper made by hand).
template <typename SubjectType>
struct ErasedCondition {
  using Subject = SubjectType;
  using Constraint = std::any;
  using Assessment = std::function<bool(const std::shared_ptr<Subject>&)>;

  ErasedCondition(std::any constraintValue, Assessment assessment, std::string kindName = {})
      : constraint(std::move(constraintValue)), _assess(std::move(assessment)), kind(std::move(kindName)) {}

  bool assessErased(const std::shared_ptr<Subject>& subject) const { return subject && _assess && _assess(subject); }

  std::any constraint;
  Assessment _assess;
  std::string kind;
};

class AnyServiceCondition final : public ServiceCondition, public ErasedCondition<ValdrinServioDaemonAgentProtocol> {
 public:
  using ErasedCondition::ErasedCondition;
  using Constraint = std::any;
  bool assess(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) const override { return assessErased(job); }
  std::vector<AnyServiceCondition> asServiceConditions() const override;
};

class AnyProcessCondition final : public ProcessCondition, public ErasedCondition<VDProcessProtocol> {
 public:
  using ErasedCondition::ErasedCondition;
  using Constraint = std::any;
  bool assess(const std::shared_ptr<VDProcessProtocol>& process) const override { return assessErased(process); }
  std::vector<AnyProcessCondition> asProcessConditions() const override;
};

class AnyFileCondition final : public FileCondition, public ErasedCondition<VDPluginPathProtocol> {
 public:
  using ErasedCondition::ErasedCondition;
  using Constraint = std::any;
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override { return assessErased(entry); }
  std::vector<AnyFileCondition> asFileConditions() const override;
};

class AnyLorwynAppExtensionCondition final : public LorwynAppExtensionCondition,
                                             public ErasedCondition<VDRegisteredPlugin> {
 public:
  using ErasedCondition::ErasedCondition;
  using Constraint = std::any;
  bool assess(const std::shared_ptr<VDRegisteredPlugin>& extension) const override { return assessErased(extension); }
  std::vector<AnyLorwynAppExtensionCondition> asLorwynAppExtensionConditions() const override;
};

// Lists of service and of file conditions convert to themselves; lists of
// process and of app-extension conditions do not.
using ServiceConditions = std::vector<AnyServiceCondition>;
using ProcessConditions = std::vector<AnyProcessCondition>;
using FileConditions = std::vector<AnyFileCondition>;
using LorwynAppExtensionConditions = std::vector<AnyLorwynAppExtensionCondition>;

inline std::vector<AnyServiceCondition> AnyServiceCondition::asServiceConditions() const {
  const AnyServiceCondition inner = *this;
  return {AnyServiceCondition(constraint, [inner](const auto& job) { return inner._assess(job); }, kind)};
}
inline std::vector<AnyProcessCondition> AnyProcessCondition::asProcessConditions() const {
  const AnyProcessCondition inner = *this;
  return {AnyProcessCondition(constraint, [inner](const auto& process) { return inner._assess(process); }, kind)};
}
inline std::vector<AnyFileCondition> AnyFileCondition::asFileConditions() const {
  const AnyFileCondition inner = *this;
  return {AnyFileCondition(constraint, [inner](const auto& entry) { return inner._assess(entry); }, kind)};
}
inline std::vector<AnyLorwynAppExtensionCondition> AnyLorwynAppExtensionCondition::asLorwynAppExtensionConditions()
    const {
  const AnyLorwynAppExtensionCondition inner = *this;
  return {AnyLorwynAppExtensionCondition(
      constraint, [inner](const auto& extension) { return inner._assess(extension); }, kind)};
}

// The concrete conditions' common shape: a writable constraint, and erasure
// to a one-element list of wrappers bound to a copy of the condition.
template <typename Self, typename ConstraintType>
class ServiceConditionOf : public ServiceCondition {
 public:
  using Constraint = ConstraintType;
  explicit ServiceConditionOf(Constraint value) : constraint(std::move(value)) {}
  std::vector<AnyServiceCondition> asServiceConditions() const override {
    const Self copy = static_cast<const Self&>(*this);
    return {AnyServiceCondition(std::any(constraint), [copy](const auto& job) { return copy.assess(job); },
                                conditionKind<Self>())};
  }
  Constraint constraint;
};

template <typename Self, typename ConstraintType>
class ProcessConditionOf : public ProcessCondition {
 public:
  using Constraint = ConstraintType;
  explicit ProcessConditionOf(Constraint value) : constraint(std::move(value)) {}
  std::vector<AnyProcessCondition> asProcessConditions() const override {
    const Self copy = static_cast<const Self&>(*this);
    return {AnyProcessCondition(std::any(constraint), [copy](const auto& process) { return copy.assess(process); },
                                conditionKind<Self>())};
  }
  Constraint constraint;
};

template <typename Self, typename ConstraintType>
class FileConditionOf : public FileCondition {
 public:
  using Constraint = ConstraintType;
  explicit FileConditionOf(Constraint value) : constraint(std::move(value)) {}
  std::vector<AnyFileCondition> asFileConditions() const override {
    const Self copy = static_cast<const Self&>(*this);
    return {AnyFileCondition(std::any(constraint), [copy](const auto& entry) { return copy.assess(entry); },
                             conditionKind<Self>())};
  }
  Constraint constraint;
};

template <typename Self, typename ConstraintType>
class LorwynAppExtensionConditionOf : public LorwynAppExtensionCondition {
 public:
  using Constraint = ConstraintType;
  explicit LorwynAppExtensionConditionOf(Constraint value) : constraint(std::move(value)) {}
  std::vector<AnyLorwynAppExtensionCondition> asLorwynAppExtensionConditions() const override {
    const Self copy = static_cast<const Self&>(*this);
    return {AnyLorwynAppExtensionCondition(
        std::any(constraint), [copy](const auto& extension) { return copy.assess(extension); }, conditionKind<Self>())};
  }
  Constraint constraint;
};

// The erasing operation of any component of a condition block: a condition,
// a wrapper, or (for services and files) a whole list.
inline ServiceConditions asServiceConditions(const ServiceConditionConvertible& component) {
  return component.asServiceConditions();
}
inline ServiceConditions asServiceConditions(const ServiceConditions& list) { return list; }
inline ProcessConditions asProcessConditions(const ProcessConditionConvertible& component) {
  return component.asProcessConditions();
}
inline FileConditions asFileConditions(const FileConditionConvertible& component) { return component.asFileConditions(); }
inline FileConditions asFileConditions(const FileConditions& list) { return list; }
inline LorwynAppExtensionConditions asLorwynAppExtensionConditions(const LorwynAppExtensionConditionConvertible& component) {
  return component.asLorwynAppExtensionConditions();
}

template <typename T>
concept FileConditionComponent = requires(const T& component) {
  { asFileConditions(component) } -> std::same_as<FileConditions>;
};

// A file-condition block: the components' conversions, concatenated in order.
template <FileConditionComponent... Components>
FileConditions fileConditions(const Components&... components) {
  FileConditions all;
  (
      [&] {
        auto part = asFileConditions(components);
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
      }(),
      ...);
  return all;
}

// A nested list holds when each wrapper holds, in order, stopping at the
// first that does not; an empty list holds.
template <typename Wrapper, typename Subject>
bool allHold(const std::vector<Wrapper>& conditions, const std::shared_ptr<Subject>& subject) {
  for (const auto& condition : conditions) {
    if (!condition.assess(subject)) return false;
  }
  return true;
}

// The conditions made from a file-condition block take either the block's
// components or a function that returns the list, called once.
template <typename Block>
concept FileConditionBlock = std::invocable<const Block&> && requires(const Block& block) {
  { block() } -> std::convertible_to<FileConditions>;
};

}  // namespace valdrin::dsl
