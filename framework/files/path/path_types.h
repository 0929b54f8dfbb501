#pragma once
// The shared vocabulary of the file API: entry kinds, immutable flags,
// descriptor names, quarantine flags.

#include <cstdint>
#include <optional>
#include <string>

namespace valdrin {

enum class VDPluginPathType { file = 0, directory = 1, nonExistent = 2, unknown = 3 };

// Which object an item is: an inode number alone names different objects
// on different file systems (a folder swapped for a link to another volume
// can hold an item with the same number).
struct VDFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend constexpr bool operator==(const VDFileIdentity&, const VDFileIdentity&) = default;
};

// An option set over a signed raw value.
struct VDImmutableFlags {
  std::int64_t rawValue = 0;

  static constexpr std::int64_t user = 1;    // the user-immutable file flag
  static constexpr std::int64_t system = 2;  // the system-immutable file flag

  constexpr VDImmutableFlags() = default;
  constexpr explicit VDImmutableFlags(std::int64_t raw) : rawValue(raw) {}

  constexpr bool contains(std::int64_t member) const { return (rawValue & member) == member; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr void insert(std::int64_t member) { rawValue |= member; }
  constexpr void remove(std::int64_t member) { rawValue &= ~member; }
  constexpr VDImmutableFlags unionWith(VDImmutableFlags other) const { return VDImmutableFlags(rawValue | other.rawValue); }
  constexpr VDImmutableFlags intersection(VDImmutableFlags other) const { return VDImmutableFlags(rawValue & other.rawValue); }
  constexpr VDImmutableFlags symmetricDifference(VDImmutableFlags other) const {
    return VDImmutableFlags(rawValue ^ other.rawValue);
  }
  constexpr bool isSubset(VDImmutableFlags other) const { return (rawValue & ~other.rawValue) == 0; }
  constexpr bool isSuperset(VDImmutableFlags other) const { return other.isSubset(*this); }
  constexpr bool isDisjoint(VDImmutableFlags other) const { return (rawValue & other.rawValue) == 0; }

  friend constexpr bool operator==(VDImmutableFlags, VDImmutableFlags) = default;
};

class VDFileDescriptorProtocol {
 public:
  virtual ~VDFileDescriptorProtocol() = default;
  virtual std::int32_t getFileDescriptor() const = 0;
};

// Names a descriptor of some process; neither owns nor closes it.
class VDFileDescriptor : public VDFileDescriptorProtocol {
 public:
  explicit VDFileDescriptor(std::int32_t fd) : fd(fd) {}
  std::int32_t getFileDescriptor() const override { return fd; }
  // "VDFileDescriptor[7]"
  std::string description() const { return "VDFileDescriptor[" + std::to_string(fd) + "]"; }

  std::int32_t fd;
};

enum class QuarantineFlag : std::uint32_t {
  download = 0x1,
  sandbox = 0x2,
  hard = 0x4,
  sandboxExec = 0x8,
  sandboxDownload = 0x10,
  assessmentOK = 0x20,
  userApproved = 0x40,
  translocate = 0x80,
  doNotTranslocate = 0x100,
  track = 0x200,
};

// Exactly one of the flags above; nothing for any other value, combinations included.
std::optional<QuarantineFlag> quarantineFlagFromRawValue(std::uint32_t rawValue);

}  // namespace valdrin
