#pragma once
// The message-tracer domains, keys and level of the removal engine's records.

namespace valdrin::engine {

inline constexpr const char* kTracerErrorDomain = "com.orvel.znkv3.error";
inline constexpr const char* kTracerErrorKey = "com.orvel.message.error";

// Every engine record is written at this level.
inline constexpr int kTracerLevel = 5;

}  // namespace valdrin::engine
