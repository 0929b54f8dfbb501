#pragma once
// The manifest words for plugin priorities and run events, and the text forms
// the service writes into its logs (the same words).

#include <string>
#include <string_view>
#include <vector>

#include "common/run_enumerations.h"

namespace valdrin::service {

// "High", "Standard", "Low" or "All", compared exactly; anything else is Standard.
VDPluginPriority convertStringToPriority(std::string_view text);

// Each word converted in order (duplicates kept); an unknown word is left out
// and named in an error line of the "RunEventsConverter" category.
std::vector<VDPluginRunEvent> convertStringsToRunEvents(const std::vector<std::string>& texts);

// Values outside 0 to 3 can arrive in a scan request; they read
// "Priority(7)" and "RunEvent(7)" rather than borrowing a word.
bool isKnownPriority(VDPluginPriority priority);
bool isKnownRunEvent(VDPluginRunEvent event);
std::string description(VDPluginPriority priority);
std::string description(VDPluginRunEvent event);
// "[Periodic, Login]"
std::string description(const std::vector<VDPluginRunEvent>& events);

}  // namespace valdrin::service
