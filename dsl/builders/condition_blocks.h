#pragma once
// The condition blocks of the declarations: each turns its components (a
// condition, a wrapper, or for services and files a whole list) into one
// list of wrappers, the components' conversions concatenated in order.
//
//   serviceConditions(KeyValue({{"RunAtLoad", Value::Bool(true)}}), otherServiceConditions)
//   processConditions(ProcessName(Value::String("agent")))

#include <iterator>
#include <utility>
#include <vector>

#include "dsl/conditions/condition_model.h"

namespace valdrin::dsl {

template <typename T>
concept ServiceConditionComponent = requires(const T& component) {
  { asServiceConditions(component) } -> std::same_as<ServiceConditions>;
};
template <typename T>
concept ProcessConditionComponent = requires(const T& component) {
  { asProcessConditions(component) } -> std::same_as<ProcessConditions>;
};
template <typename T>
concept LorwynAppExtensionConditionComponent = requires(const T& component) {
  { asLorwynAppExtensionConditions(component) } -> std::same_as<LorwynAppExtensionConditions>;
};

namespace detail {

template <typename List>
void appendAll(List& all, List part) {
  all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
}

template <typename List>
List concatenated(std::vector<List> parts) {
  List all;
  for (auto& part : parts) appendAll(all, std::move(part));
  return all;
}

}  // namespace detail

struct ServiceRemediationBuilder {
  template <ServiceConditionComponent... Components>
  static ServiceConditions buildBlock(const Components&... components) {
    ServiceConditions all;
    (detail::appendAll(all, asServiceConditions(components)), ...);
    return all;
  }
  // Loops and alternative branches inside a condition block: their parts
  // are already lists, concatenated as buildBlock would.
  static ServiceConditions buildArray(std::vector<ServiceConditions> parts) {
    return detail::concatenated(std::move(parts));
  }
  static ServiceConditions buildEither(ServiceConditions part) { return part; }
};

struct FileRemediationBuilder {
  template <FileConditionComponent... Components>
  static FileConditions buildBlock(const Components&... components) {
    return fileConditions(components...);
  }
  static FileConditions buildArray(std::vector<FileConditions> parts) { return detail::concatenated(std::move(parts)); }
  static FileConditions buildEither(FileConditions part) { return part; }
};

struct ProcessRemediationBuilder {
  template <ProcessConditionComponent... Components>
  static ProcessConditions buildBlock(const Components&... components) {
    ProcessConditions all;
    (detail::appendAll(all, asProcessConditions(components)), ...);
    return all;
  }
};

struct LorwynAppExtensionRemediationBuilder {
  template <LorwynAppExtensionConditionComponent... Components>
  static LorwynAppExtensionConditions buildBlock(const Components&... components) {
    LorwynAppExtensionConditions all;
    (detail::appendAll(all, asLorwynAppExtensionConditions(components)), ...);
    return all;
  }
};

// The standalone blocks (fileConditions is beside the condition model).
template <ServiceConditionComponent... Components>
ServiceConditions serviceConditions(const Components&... components) {
  return ServiceRemediationBuilder::buildBlock(components...);
}
template <ProcessConditionComponent... Components>
ProcessConditions processConditions(const Components&... components) {
  return ProcessRemediationBuilder::buildBlock(components...);
}
template <LorwynAppExtensionConditionComponent... Components>
LorwynAppExtensionConditions lorwynAppExtensionConditions(const Components&... components) {
  return LorwynAppExtensionRemediationBuilder::buildBlock(components...);
}

}  // namespace valdrin::dsl
