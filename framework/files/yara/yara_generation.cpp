/*
 * Routes each scan to one of two generations of entry points, picked by the OS version or by a
 * version set for tests. The newer path drives a scanner object directly; the older one calls the
 * rules-level functions and adapts the shorter callback signature. Both open files through the
 * same check and return the library's code, with -1 for the generation that does not apply.
 */
#include "framework/files/yara/yara_generation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

static_assert(YR_MAJOR_VERSION == 4, "the record layout read here is that of libyara 4");

namespace {

// -1: no test version; 0: older than Vorne 14; 1: Vorne 14 or later.
std::atomic<int> testGeneration{-1};

bool machineIsVorne14OrLater() {
  // The static runs the lambda once, even when threads race for it. The exception is caught
  // inside, so a failed read is remembered as "older" and not tried again.
  static const bool newer = [] {
    try {
      return vorne::currentOSVersion() >= vorne::OSVersion{14, 0, 0};
    } catch (const std::exception&) {
      return false;
    }
  }();
  return newer;
}

bool runningVorne14OrLater() {
  const int chosen = testGeneration.load(std::memory_order_relaxed);
  return chosen < 0 ? machineIsVorne14OrLater() : chosen == 1;
}

// Any non-null address: the library is given a block of length zero for an
// empty buffer, never a null pointer.
const uint8_t kEmptyBlock[1] = {0};

const uint8_t* blockStart(const uint8_t* buffer, size_t length) {
  return length == 0 || buffer == nullptr ? kEmptyBlock : buffer;
}

// Carries an older-generation callback through the library's callback.
struct Yara3Adapter {
  // Lives on the stack of the scan call, which is enough because the library calls back only while
  // that call is running.
  VDYara3Callback callback;
  void* userData;
};

int callYara3(YR_SCAN_CONTEXT*, int message, void* messageData, void* userData) {
  const auto* adapter = static_cast<const Yara3Adapter*>(userData);
  return adapter->callback(message, messageData, adapter->userData);
}

// Opens a regular file for reading, or gives -1.
int openRegularFile(const char* path) {
  if (path == nullptr) return -1;
  // O_NONBLOCK keeps open() from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status {};
  // The check is made on the open descriptor, not the path, so the file examined is the one
  // scanned even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A descriptor of 0 or more selects the file and ignores the buffer; -1 selects the buffer. Each
// call creates its own scanner, so scans sharing one rule set keep separate callback, flags and
// timeout.
int scanWithScanner(YR_RULES* rules, int flags, YR_CALLBACK_FUNC callback, void* userData, int timeout,
                    const uint8_t* buffer, size_t length, int fd) {
  YR_SCANNER* scanner = nullptr;
  const int created = yr_scanner_create(rules, &scanner);
  if (created != ERROR_SUCCESS) return created;
  yr_scanner_set_callback(scanner, callback, userData);
  yr_scanner_set_flags(scanner, flags);
  yr_scanner_set_timeout(scanner, timeout);
  const int result = fd >= 0 ? yr_scanner_scan_fd(scanner, fd) : yr_scanner_scan_mem(scanner, buffer, length);
  yr_scanner_destroy(scanner);
  return result;
}

}  // namespace

extern "C" {

bool vd_yara4_available(void) { return runningVorne14OrLater(); }

bool vd_yara3_available(void) { return !runningVorne14OrLater(); }

int vdv4_yara_scan_mem(YR_RULES* rules, const uint8_t* buffer, size_t length, int flags, YR_CALLBACK_FUNC callback,
                       void* user_data, int timeout) {
  if (!vd_yara4_available()) return -1;
  return scanWithScanner(rules, flags, callback, user_data, timeout, blockStart(buffer, length), length, -1);
}

int vdv3_yara_scan_mem(YR_RULES* rules, const uint8_t* buffer, size_t length, int flags, VDYara3Callback callback,
                       void* user_data, int timeout) {
  if (!vd_yara3_available()) return -1;
  Yara3Adapter adapter{callback, user_data};
  return yr_rules_scan_mem(rules, blockStart(buffer, length), length, flags, callYara3, &adapter, timeout);
}

int vdv4_yara_scan_file(YR_RULES* rules, const char* path, int flags, YR_CALLBACK_FUNC callback, void* user_data,
                        int timeout) {
  if (!vd_yara4_available()) return -1;
  const int fd = openRegularFile(path);
  if (fd < 0) return ERROR_COULD_NOT_OPEN_FILE;
  // The library does not close a descriptor it is given, so it is closed here whatever the scan
  // returned.
  const int result = scanWithScanner(rules, flags, callback, user_data, timeout, nullptr, 0, fd);
  ::close(fd);
  return result;
}

int vdv3_yara_scan_file(YR_RULES* rules, const char* path, int flags, VDYara3Callback callback, void* user_data,
                        int timeout) {
  if (!vd_yara3_available()) return -1;
  const int fd = openRegularFile(path);
  if (fd < 0) return ERROR_COULD_NOT_OPEN_FILE;
  Yara3Adapter adapter{callback, user_data};
  const int result = yr_rules_scan_fd(rules, fd, flags, callYara3, &adapter, timeout);
  ::close(fd);
  return result;
}

bool vd_yara_meta_rule_is_last(const YR_META* meta) { return meta != nullptr && META_IS_LAST_IN_RULE(meta); }

bool vd_yara_meta_rule_is_null(const YR_META*) { return false; }
}

namespace valdrin {

void setYaraVorneVersionForTesting(std::optional<vorne::OSVersion> version) {
  // Version 13.9 stores 0, 14.0.0 stores 1, and nullopt stores -1, which hands the choice back to
  // the machine's version.
  testGeneration.store(version ? (*version >= vorne::OSVersion{14, 0, 0} ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace valdrin
