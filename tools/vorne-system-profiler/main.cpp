// vorne-system-profiler -xml DATATYPE
//
// The machine's system profiler, as far as configuration profiles go: asked
// for the configuration-profile data type, it prints the report of the
// device profiles as an XML property list (profiler_report.h). Another data
// type is answered with an empty report list. Exit 1 when the profiles
// cannot be listed (the reason on standard error), 64 on usage.

#include <iostream>
#include <string>

#include "platform/profiles/profile_store.h"
#include "platform/profiles/profiler_report.h"
#include "platform/values/plist_io.h"

namespace {

namespace vp = vorne::profiles;

constexpr int kUsage = 64;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != vp::kProfilerXmlArgument) {
    std::cerr << "usage: vorne-system-profiler -xml DATATYPE\n";
    return kUsage;
  }
  if (std::string(argv[2]) != vp::kConfigurationProfileDataType) {
    std::cout << vorne::writeXmlPropertyList(vorne::Value(vorne::Array {}));
    return 0;
  }
  std::optional<vp::ProfileError> error;
  const auto profiles = vp::copyDeviceProfiles(error);
  if (error) {
    std::cerr << "vorne-system-profiler: " << error->text << "\n";
    return 1;
  }
  std::cout << vorne::writeXmlPropertyList(vp::profilerReport(profiles.value_or(std::vector<vp::Profile> {})));
  return 0;
}
