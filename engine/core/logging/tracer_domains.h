#pragma once
// The message-tracer domains, keys and level of the removal engine's records.
// Each is one constant text for the life of the process.

namespace valdrin::engine {

// Per-family counts of one check cycle.
inline constexpr const char* kTracerCompletionDomain = "com.orvel.znkv3.completion";
// Error records.
inline constexpr const char* kTracerErrorDomain = "com.orvel.znkv3.error";
// One record per file action.
inline constexpr const char* kTracerFileActionDomain = "com.orvel.znkv3.file_action";
// The family record of a check cycle.
inline constexpr const char* kTracerFamilyDomain = "com.orvel.znkv3.family";
// Defined for the collectors; the engine writes nothing under it.
inline constexpr const char* kTracerFileStatsDomain = "com.orvel.znkv3.file_stats";
// The event-report records of the report writer.
inline constexpr const char* kTracerLogEventDomain = "com.orvel.znkv3.log_event";

inline constexpr const char* kTracerErrorKey = "com.orvel.message.error";
inline constexpr const char* kTracerFileNameKey = "com.orvel.message.file_name";
inline constexpr const char* kTracerFileStatusKey = "com.orvel.message.file_status";
inline constexpr const char* kTracerErrorsFoundKey = "com.orvel.message.errors_found";
inline constexpr const char* kTracerFilesFoundKey = "com.orvel.message.files_found";
inline constexpr const char* kTracerFilesRemovedKey = "com.orvel.message.files_removed";
inline constexpr const char* kTracerFamilyRemovedKey = "com.orvel.message.family_removed";

// Every engine record is written at this level.
inline constexpr int kTracerLevel = 5;

}  // namespace valdrin::engine
