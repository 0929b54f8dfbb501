#pragma once
// The two generations of YARA scanning entry points, chosen by the running
// Vorne version: before Vorne 14 the older rules-level scan calls with the
// older callback signature (message, message data, user data); from Vorne 14 on
// the scanner objects with the newer signature (context, message, message
// data, user data). Each function of the generation that does not apply
// answers -1 (or false) without scanning.
//
// Only libyara 4 is linked, so the rule and metadata records always have its
// layout: the record tests follow the linked library, not the Vorne version.

#include "framework/files/yara/yara_library.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/facts/os_version.h"

extern "C" {

// The callback signature of the older generation.
typedef int (*VDYara3Callback)(int message, void* message_data, void* user_data);

bool vd_yara4_available(void);
bool vd_yara3_available(void);

int vdv4_yara_scan_mem(YR_RULES* rules, const uint8_t* buffer, size_t length, int flags, YR_CALLBACK_FUNC callback,
                       void* user_data, int timeout);
int vdv3_yara_scan_mem(YR_RULES* rules, const uint8_t* buffer, size_t length, int flags, VDYara3Callback callback,
                       void* user_data, int timeout);

// A file is opened without blocking and scanned only when it is a regular
// file: a FIFO or a device planted where a file is expected would otherwise
// hold the scan in open() or read() for ever. Anything else gives
// ERROR_COULD_NOT_OPEN_FILE, as the library gives for a file it cannot open.
int vdv4_yara_scan_file(YR_RULES* rules, const char* path, int flags, YR_CALLBACK_FUNC callback, void* user_data,
                        int timeout);
int vdv3_yara_scan_file(YR_RULES* rules, const char* path, int flags, VDYara3Callback callback, void* user_data,
                        int timeout);

// True for the last metadata record of a rule (the linked library's flag).
bool vd_yara_meta_rule_is_last(const YR_META* meta);
// The end-of-list record of the older layout, which the linked library does
// not use: always false.
bool vd_yara_meta_rule_is_null(const YR_META* meta);
}

namespace valdrin {

// The Vorne version the generation is chosen by. The machine's version is
// read once per process (it cannot change while the process runs; reading it
// on every record of every scan would cost more than the scan); a machine
// whose version cannot be read counts as older. Tests and benchmarks set a
// version of their own; nullopt returns to the machine's.
void setYaraVorneVersionForTesting(std::optional<vorne::OSVersion> version);

}  // namespace valdrin
