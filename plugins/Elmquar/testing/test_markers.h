#pragma once
// The harmless markers Elmquar's own rules look for (rule1.yar, rule2.yar).
// Only test programs carry them; the plugin holds its rules scrambled.

namespace valdrin::testing {

// Found by the first rule: process executables and search-folder children.
inline constexpr char kElmquarAgentMarker[] = "VALDRIN-TEST-MARKER-ELMQUAR-AGENT-7C1F";
// Found by the second rule once a payload file is decoded.
inline constexpr char kElmquarPayloadMarker[] = "VALDRIN-TEST-MARKER-ELMQUAR-PAYLOAD-3E9A";

}  // namespace valdrin::testing
