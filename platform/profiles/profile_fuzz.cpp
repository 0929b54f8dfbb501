// A user's profiles are files in their own home folder, read by root's tools:
// any bytes must give a profile or a reason they are none, never crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/profiles/profile_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  auto plist = vorne::profiles::parseProfile(vorne::Data(data, data + size), why);
  if (!plist) return 0;
  const vorne::profiles::Profile profile(std::move(*plist), false);
  profile.identifier();
  profile.displayName();
  profile.payloadItems();
  profile.description();
  return 0;
}
