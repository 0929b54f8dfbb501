#include "framework/runtime/events/event_file_hash.h"

#include <exception>

#include "framework/runtime/utilities/hex.h"

namespace valdrin {

void logSkippedHash(const std::string& file, const std::string& key) {
  VDLogger(kFrameworkLogSubsystem, "VDEvent")
      .info(file + " is larger than " + std::to_string(kEventHashSizeLimit) + " bytes: its " + key +
                " is left out of the event",
            false);
}

void setFileHashEntry(VDPluginFileProtocol& file, const std::string& key, VDEventPayload& payload) {
  try {
    // The size first: a digest streams, but reading gigabytes still takes
    // as long as the disk needs.
    if (file.getSize() > kEventHashSizeLimit) {
      payload.erase(key);
      logSkippedHash(static_cast<VDPluginPathProtocol&>(file).description(), key);
      return;
    }
  } catch (const std::exception&) {
    // No size: the digest says whether the file can be read at all.
  }
  std::optional<vorne::Value> hex;
  try {
    hex = vorne::Value(toHexString(file.getSHA256(), false));
  } catch (const std::exception&) {
  }
  setPayloadValue(hex, key, payload);
}

}  // namespace valdrin
