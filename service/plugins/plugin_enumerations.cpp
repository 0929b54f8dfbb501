/*
 * Translates priorities and run events between manifest words and enum values, using one word
 * table for each. Both directions share the table, so a known value prints as exactly the word
 * that parses to it.
 */
#include "service/plugins/plugin_enumerations.h"

#include <array>
#include <cstdint>

#include "service/logger/logger.h"

namespace valdrin::service {
namespace {

// The position of a word is its enum value ("High" is 0, "All" is 3). Reordering or inserting
// words changes what manifests mean.
constexpr std::array<const char*, 4> kPriorityWords{"High", "Standard", "Low", "All"};
constexpr std::array<const char*, 4> kRunEventWords{"Periodic", "Startup", "Login", "Install"};

}  // namespace

VDPluginPriority convertStringToPriority(std::string_view text) {
  for (std::size_t i = 0; i < kPriorityWords.size(); ++i) {
    if (text == kPriorityWords[i]) return static_cast<VDPluginPriority>(i);
  }
  // Silent, unlike an unknown run event, which is logged.
  return VDPluginPriority::Standard;
}

std::vector<VDPluginRunEvent> convertStringsToRunEvents(const std::vector<std::string>& texts) {
  std::vector<VDPluginRunEvent> events;
  for (const auto& text : texts) {
    bool known = false;
    for (std::size_t i = 0; i < kRunEventWords.size() && !known; ++i) {
      if (text == kRunEventWords[i]) {
        events.push_back(static_cast<VDPluginRunEvent>(i));
        known = true;
      }
    }
    // The logger is made only when a word is unknown, to give the line its own category.
    if (!known) VDLogger("RunEventsConverter").error("Unknown run event: " + text);
  }
  return events;
}

bool isKnownPriority(VDPluginPriority priority) {
  // The unsigned cast lets one comparison reject values beyond either end.
  return static_cast<std::uint64_t>(priority) < kPriorityWords.size();
}

bool isKnownRunEvent(VDPluginRunEvent event) { return static_cast<std::uint64_t>(event) < kRunEventWords.size(); }

std::string description(VDPluginPriority priority) {
  const auto value = static_cast<std::uint64_t>(priority);
  // This check keeps the index inside the table.
  if (isKnownPriority(priority)) return kPriorityWords[value];
  return "Priority(" + std::to_string(value) + ")";
}

std::string description(VDPluginRunEvent event) {
  const auto value = static_cast<std::uint64_t>(event);
  if (isKnownRunEvent(event)) return kRunEventWords[value];
  return "RunEvent(" + std::to_string(value) + ")";
}

std::string description(const std::vector<VDPluginRunEvent>& events) {
  // An empty list reads "[]".
  std::string text = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i != 0) text += ", ";
    text += description(events[i]);
  }
  return text + "]";
}

}  // namespace valdrin::service
