/*
 * Reads process ids, names, paths, arguments, working folders and open descriptors from the kernel
 * and turns them into plain values. Lists come through listQuery, which asks for the size and then
 * for the data; fixed records count only when the answer has exactly the record's length. Text in
 * fixed-size fields goes through fieldText. arguments() fetches the raw area and leaves the
 * parsing to argumentsFromArea, which needs no process and can be fed bytes directly.
 */
#include "engine/utilities/procinfo/process_kernel_info.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/sockets/fixed_field_text.h"
#include "framework/runtime/utilities/base64.h"
#include "platform/process/process_info.h"

namespace valdrin::engine {
namespace {

constexpr int kPathBufferSize = 1024;

// A list query answers its size first; the second answer is the bytes filled.
template <typename Entry, typename Query>
std::vector<Entry> listQuery(Query query) {
  const int size = query(nullptr, 0);
  if (size <= 0) return {};
  std::vector<Entry> entries(static_cast<std::size_t>(size) / sizeof(Entry));
  const int filled = query(entries.data(), static_cast<int>(entries.size() * sizeof(Entry)));
  // For 4-byte ids a size of 40 makes room for 10; if the second call fills 32 bytes, 8 remain. A
  // result of zero or below leaves none, and min keeps a larger answer from adding entries that
  // were not filled.
  entries.resize(filled > 0 ? std::min(entries.size(), static_cast<std::size_t>(filled) / sizeof(Entry)) : 0);
  return entries;
}

template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  // N comes from the array type, so the read is bounded by the field even when it holds no NUL.
  return fixedFieldText(std::span<const char>(field, N));
}

}  // namespace

std::vector<pid_t> listAllPids() {
  const auto pids = listQuery<std::int32_t>(
      [](void* buffer, int size) { return vorne::proc_listpids(vorne::PROC_ALL_PIDS, 0, buffer, size); });
  return {pids.begin(), pids.end()};
}

std::optional<vorne::proc_bsdinfo> bsdInfo(pid_t pid) {
  vorne::proc_bsdinfo record{};
  // A negative result becomes a huge unsigned number in this comparison with sizeof, so it counts
  // as a mismatch too.
  if (vorne::proc_pidinfo(pid, vorne::PROC_PIDTBSDINFO, 0, &record, sizeof record) != sizeof record) {
    return std::nullopt;
  }
  return record;
}

std::string processName(const vorne::proc_bsdinfo& record) { return fieldText(record.pbi_name); }

std::optional<std::string> executablePath(pid_t pid) {
  char path[kPathBufferSize] = {};
  if (vorne::proc_pidpath(pid, path, sizeof path) <= 0) return std::nullopt;
  return fieldText(path);
}

std::vector<std::string> argumentsFromArea(std::span<const std::uint8_t> area) {
  std::vector<std::string> result;
  if (area.size() < sizeof(std::uint32_t)) return result;
  std::uint32_t count = 0;
  // Copied rather than cast, because area need not be aligned for a 32-bit read; count is in host
  // byte order.
  std::memcpy(&count, area.data(), sizeof count);
  std::size_t cursor = sizeof count;
  while (cursor < area.size() && area[cursor] != 0) ++cursor;  // the saved executable path
  while (cursor < area.size() && area[cursor] == 0) ++cursor;  // its NUL padding
  std::uint32_t ended = 0;
  // start marks the current argument and moves past its NUL. With count 3 and "a\0bb" left, "a" is
  // added, then the bytes run out before another NUL and "bb" is dropped. The limit on ended stops
  // the walk before the environment that follows the arguments.
  for (std::size_t start = cursor; ended < count && cursor < area.size(); ++cursor) {
    if (area[cursor] != 0) continue;
    const std::string_view argument(reinterpret_cast<const char*>(area.data() + start), cursor - start);
    // Counted before the text check, so an undecodable argument does not make the walk take an
    // environment entry in its place.
    ++ended;
    start = cursor + 1;
    if (isValidUtf8(argument)) {
      result.emplace_back(argument);
    } else {
      debugLog("Unable to make string from Data");
    }
  }
  return result;
}

std::vector<std::string> arguments(pid_t pid) {
  int argMax = 0;
  std::size_t argMaxSize = sizeof argMax;
  const int argMaxName[] = {vorne::CTL_KERN, vorne::KERN_ARGMAX};
  // KERN_ARGMAX bounds the size of an argument area, so one buffer of that size does without a
  // size query for the process.
  if (vorne::sysctl(argMaxName, 2, &argMax, &argMaxSize, nullptr, 0) != 0 || argMax <= 0) return {};
  std::vector<std::uint8_t> area(static_cast<std::size_t>(argMax), 0);
  std::size_t areaSize = area.size();
  const int areaName[] = {vorne::CTL_KERN, vorne::KERN_PROCARGS2, pid};
  if (vorne::sysctl(areaName, 3, area.data(), &areaSize, nullptr, 0) != 0) return {};
  // The whole buffer is walked: what the kernel did not fill stays zero.
  return argumentsFromArea(area);
}

std::optional<std::string> workingDirectory(pid_t pid) {
  vorne::proc_vnodepathinfo record{};
  if (vorne::proc_pidinfo(pid, vorne::PROC_PIDVNODEPATHINFO, 0, &record, sizeof record) != sizeof record) {
    return std::nullopt;
  }
  return fieldText(record.pvi_cdir.vip_path);
}

OpenFilesAndSockets openFilesAndSockets(pid_t pid) {
  OpenFilesAndSockets open;
  const auto descriptors = listQuery<vorne::proc_fdinfo>(
      [pid](void* buffer, int size) { return vorne::proc_pidinfo(pid, vorne::PROC_PIDLISTFDS, 0, buffer, size); });
  for (const auto& descriptor : descriptors) {
    if (descriptor.proc_fdtype == vorne::PROX_FDTYPE_VNODE) {
      vorne::vnode_fdinfowithpath record{};
      const int result =
          vorne::proc_pidfdinfo(pid, descriptor.proc_fd, vorne::PROC_PIDFDVNODEPATHINFO, &record, sizeof record);
      // A descriptor can be closed between the listing and this call; the failure costs this one
      // entry and the loop goes on.
      if (result != sizeof record) {
        debugLog("Call to proc_pidfdinfo failed with result " + std::to_string(result) + " for PID " +
                 std::to_string(pid));
        continue;
      }
      open.vnodes.push_back(fieldText(record.pvip.vip_path));
    } else if (descriptor.proc_fdtype == vorne::PROX_FDTYPE_SOCKET) {
      std::array<std::uint8_t, kSocketRecordSize> record{};
      if (vorne::proc_pidfdinfo(pid, descriptor.proc_fd, vorne::PROC_PIDFDSOCKETINFO, record.data(),
                                static_cast<int>(record.size())) != static_cast<int>(record.size())) {
        continue;
      }
      // A record for which the decoder gives nothing is left out.
      if (auto socket = decodeSocketRecord(record)) open.sockets.push_back(std::move(*socket));
    }
  }
  return open;
}

}  // namespace valdrin::engine
