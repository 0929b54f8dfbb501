#pragma once
// The system-integrity stand-in: which files the system guards for a trust
// class, and the allowances of the machine's integrity configuration.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorne {

// A file is marked for a trust class with this attribute + class name, e.g.
// "security.vorne.integrity.valdrin" (any value). Only root sets attributes
// of the "security." namespace (the kernel asks for CAP_SYS_ADMIN), and every
// user reads them: a service that runs as a user asks the guard about the
// same files as root's does.
inline constexpr const char* kIntegrityAttributePrefix = "security.vorne.integrity.";

// The mark's attribute name for a trust class.
inline std::string integrityAttributeName(const char* trustClass) {
  return std::string(kIntegrityAttributePrefix) + trustClass;
}

// Root-owned setting: the granted allowance flags as one number (decimal or 0x hex).
inline constexpr const char* kMachineIntegrityConfiguration = "/var/db/SystemIntegrity/allowances";
// The allowance granted on internal builds.
inline constexpr std::uint32_t kIntegrityAllowInternalPolicies = 0x10;

// Trust query: 0 = trusted, 1 = not trusted, -1 = the query failed (errno set).
// Trusted means: the path is absolute, a regular file and not a symlink, owned
// by root and not writable by group or others, every folder above it likewise
// (no symlinked folder either), and the file carries the attribute of the class.
int integrityTrustQuery(const char* path, const char* trustClass);

// The same with the folder checks starting below `top` (the path must lie
// inside it); for tests over a private folder tree.
int integrityTrustQueryBelow(const std::filesystem::path& top, const char* path, const char* trustClass);

// Allowance check: 0 when every bit of `flags` is granted, EPERM otherwise.
// A missing, unreadable, non-root-owned or writable-by-others setting grants nothing.
int integrityCheckAllowance(std::uint32_t flags);
int integrityCheckAllowance(std::uint32_t flags, const std::filesystem::path& configuration);

}  // namespace vorne
