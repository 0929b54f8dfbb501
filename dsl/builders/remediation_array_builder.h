#pragma once
// The declaration block: turns builder values, records and lists into one
// list of records. Within one block every File is expanded together (one
// walk per search directory, one query per predicate) and its records come
// first; the other components follow in their order. Loop iterations and
// conditional parts are blocks of their own and arrive as plain lists.
//
//   remediations(Service(ExecutableYara(rule)), File(path))
//   forEach(paths, [](const std::string& path) { return remediations(File(path)); })
//   when(cachePath.has_value(), [&] { return remediations(File(*cachePath)); })

#include <concepts>
#include <iterator>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "dsl/files/file_declaration.h"
#include "dsl/records/remediation_records.h"

namespace valdrin::dsl {

// A record, a list of records, a File, or any value with asRemediations().
template <typename T>
concept RemediationComponent = std::same_as<T, File> || std::same_as<T, RemediationList> || requires(const T& value) {
  { value.asRemediations() } -> std::convertible_to<RemediationList>;
};

struct RemediationArrayBuilder {
  template <RemediationComponent... Components>
  static RemediationList buildBlock(const Components&... components) {
    std::vector<File> files;
    (collectFile(files, components), ...);
    RemediationList records;
    if (!files.empty()) {
      for (const auto& file : File::expand(std::move(files))) append(records, file.asRemediations());
    }
    (appendOther(records, components), ...);
    return records;
  }

  // A conditional part without an alternative: absent contributes nothing.
  static RemediationList buildOptional(std::optional<RemediationList> part) {
    return part ? std::move(*part) : RemediationList{};
  }

  // A loop: the iterations' lists in order.
  static RemediationList buildArray(std::vector<RemediationList> parts) {
    RemediationList records;
    for (auto& part : parts) append(records, std::move(part));
    return records;
  }

 private:
  static void append(RemediationList& records, RemediationList part) {
    records.insert(records.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  template <typename T>
  static void collectFile(std::vector<File>& files, const T& component) {
    if constexpr (std::same_as<T, File>) files.push_back(component);
  }
  template <typename T>
  static void appendOther(RemediationList& records, const T& component) {
    if constexpr (std::same_as<T, RemediationList>) {
      append(records, component);
    } else if constexpr (!std::same_as<T, File>) {
      append(records, RemediationList(component.asRemediations()));
    }
  }
};

// One declaration block.
template <RemediationComponent... Components>
RemediationList remediations(const Components&... components) {
  return RemediationArrayBuilder::buildBlock(components...);
}

// A loop in a block: `body` is called once per element, in order, and what
// it returns is a block of its own.
template <std::ranges::input_range Range, typename Body>
  requires RemediationComponent<std::remove_cvref_t<std::invoke_result_t<Body&, std::ranges::range_reference_t<Range>>>>
RemediationList forEach(Range&& range, Body body) {
  std::vector<RemediationList> iterations;
  for (auto&& element : range) iterations.push_back(RemediationArrayBuilder::buildBlock(body(element)));
  return RemediationArrayBuilder::buildArray(std::move(iterations));
}

// An `if` without `else` in a block: `body` runs only when `condition` holds,
// and what it returns is a block of its own.
template <typename Body>
  requires RemediationComponent<std::remove_cvref_t<std::invoke_result_t<Body&>>>
RemediationList when(bool condition, Body body) {
  std::optional<RemediationList> part;
  if (condition) part = RemediationArrayBuilder::buildBlock(body());
  return RemediationArrayBuilder::buildOptional(std::move(part));
}

}  // namespace valdrin::dsl
