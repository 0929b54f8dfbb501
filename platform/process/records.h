#pragma once
// The records the Vorne kernel hands out about processes and their
// descriptors, byte for byte as callers read them. Sizes are part of the
// contract (callers compare a call's result with the record size), so every
// record is padded to its fixed size and checked at compile time.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vorne {

// ---- Descriptor list (PROC_PIDLISTFDS): one 8-byte record per descriptor.

inline constexpr std::uint32_t PROX_FDTYPE_OTHER = 0;   // pipes, event and other anonymous objects
inline constexpr std::uint32_t PROX_FDTYPE_VNODE = 1;   // a file or folder of the file system
inline constexpr std::uint32_t PROX_FDTYPE_SOCKET = 2;

struct proc_fdinfo {
  std::int32_t proc_fd;
  std::uint32_t proc_fdtype;
};
static_assert(sizeof(proc_fdinfo) == 8);

// ---- Vnodes.

// What the kernel tells about one file-system object.
struct vnode_info {
  std::uint64_t vi_dev;
  std::uint64_t vi_ino;
  std::uint32_t vi_mode;
  std::uint32_t vi_nlink;
  std::uint8_t vi_reserved[128];
};
static_assert(sizeof(vnode_info) == 152);

inline constexpr std::size_t kVnodePathSize = 1024;

struct vnode_info_path {
  vnode_info vip_vi;
  char vip_path[kVnodePathSize];  // NUL-terminated
};
static_assert(sizeof(vnode_info_path) == 1176);

// PROC_PIDVNODEPATHINFO: the current and the root folder of a process.
struct proc_vnodepathinfo {
  vnode_info_path pvi_cdir;
  vnode_info_path pvi_rdir;
};
static_assert(sizeof(proc_vnodepathinfo) == 2352);

// The descriptor-level part every per-descriptor record starts with.
struct proc_fileinfo {
  std::uint32_t fi_openflags;  // the open flags (O_RDONLY ...)
  std::uint32_t fi_status;
  std::int64_t fi_offset;
  std::int32_t fi_type;  // one of PROX_FDTYPE_*
  std::uint32_t fi_reserved;
};
static_assert(sizeof(proc_fileinfo) == 24);

// PROC_PIDFDVNODEPATHINFO.
struct vnode_fdinfowithpath {
  proc_fileinfo pfi;
  vnode_info_path pvip;
};
static_assert(sizeof(vnode_fdinfowithpath) == 1200);

// ---- Sockets (PROC_PIDFDSOCKETINFO).

// Address families as the Vorne kernel numbers them.
inline constexpr std::int32_t VORNE_AF_UNSPEC = 0;
inline constexpr std::int32_t VORNE_AF_UNIX = 1;
inline constexpr std::int32_t VORNE_AF_INET = 2;
inline constexpr std::int32_t VORNE_AF_NDRV = 27;    // raw access to a network device
inline constexpr std::int32_t VORNE_AF_INET6 = 30;
inline constexpr std::int32_t VORNE_AF_SYSTEM = 32;  // kernel event and control sockets

// Record kinds: which member of soi_proto is filled.
inline constexpr std::int32_t SOCKINFO_GENERIC = 0;
inline constexpr std::int32_t SOCKINFO_IN = 1;
inline constexpr std::int32_t SOCKINFO_TCP = 2;
inline constexpr std::int32_t SOCKINFO_UN = 3;
inline constexpr std::int32_t SOCKINFO_NDRV = 4;
inline constexpr std::int32_t SOCKINFO_KERN_EVENT = 5;

// TCP connection states as the Vorne kernel numbers them.
inline constexpr std::int32_t TCPS_CLOSED = 0;
inline constexpr std::int32_t TCPS_LISTEN = 1;
inline constexpr std::int32_t TCPS_SYN_SENT = 2;
inline constexpr std::int32_t TCPS_SYN_RECEIVED = 3;
inline constexpr std::int32_t TCPS_ESTABLISHED = 4;
inline constexpr std::int32_t TCPS_CLOSE_WAIT = 5;
inline constexpr std::int32_t TCPS_FIN_WAIT_1 = 6;
inline constexpr std::int32_t TCPS_CLOSING = 7;
inline constexpr std::int32_t TCPS_LAST_ACK = 8;
inline constexpr std::int32_t TCPS_FIN_WAIT_2 = 9;
inline constexpr std::int32_t TCPS_TIME_WAIT = 10;

// The socket records keep the platform's byte offsets (family at 184, kind at
// 256, the protocol part at 264 of socket_fdinfo), since readers decode them
// at those offsets; bytes this stand-in does not fill are reserved.

// An Internet socket. Ports hold a 16-bit port in network byte order in the
// low-addressed two bytes' value (a 32-bit field narrowed by the reader); an
// IPv4 address sits in the last 4 bytes of its 16-byte field.
struct in_sockinfo {
  std::int32_t insi_fport;  // offset 0
  std::int32_t insi_lport;  // 4
  std::uint8_t insi_reserved1[16];
  std::uint8_t insi_vflag;  // 24: kInsiIPv4 or kInsiIPv6
  std::uint8_t insi_reserved2[7];
  std::uint8_t insi_faddr[16];  // 32
  std::uint8_t insi_laddr[16];  // 48
  std::uint8_t insi_reserved3[16];
};
static_assert(sizeof(in_sockinfo) == 80);

inline constexpr std::uint8_t kInsiIPv4 = 0x1;
inline constexpr std::uint8_t kInsiIPv6 = 0x2;

struct tcp_sockinfo {
  in_sockinfo tcpsi_ini;
  std::int32_t tcpsi_state;  // offset 80: one of TCPS_*
  std::uint32_t tcpsi_reserved;
};
static_assert(sizeof(tcp_sockinfo) == 88);

inline constexpr std::size_t kSunPathSize = 104;

struct vorne_sockaddr_un {
  std::uint8_t sun_len;
  std::uint8_t sun_family;
  char sun_path[kSunPathSize];  // NUL-terminated unless it fills the field
};
static_assert(sizeof(vorne_sockaddr_un) == 106);

// Each address has room for the longest socket address (255 bytes).
struct un_sockinfo {
  std::uint8_t unsi_reserved1[16];
  vorne_sockaddr_un unsi_addr;  // offset 16: the bound address
  std::uint8_t unsi_reserved2[255 - sizeof(vorne_sockaddr_un)];
  vorne_sockaddr_un unsi_peeraddr;  // 271: the peer's address, for connected sockets
  std::uint8_t unsi_reserved3[255 - sizeof(vorne_sockaddr_un)];
};
static_assert(sizeof(un_sockinfo) == 526);

struct socket_info {
  std::uint8_t soi_reserved1[8];
  std::uint64_t soi_ino;  // offset 8: the socket's inode number
  std::uint8_t soi_reserved2[136];
  std::int32_t soi_type;      // 152: SOCK_STREAM, SOCK_DGRAM, SOCK_RAW ... (Linux numbers)
  std::int32_t soi_protocol;  // 156: the IP protocol or the netlink / packet protocol
  std::int32_t soi_family;    // 160
  std::uint8_t soi_reserved3[68];
  std::int32_t soi_kind;  // 232: one of SOCKINFO_*
  std::uint32_t soi_reserved4;
  union {
    in_sockinfo pri_in;
    tcp_sockinfo pri_tcp;
    un_sockinfo pri_un;
    std::uint8_t pri_bytes[528];
  } soi_proto;  // 240
};
static_assert(sizeof(socket_info) == 768);

struct socket_fdinfo {
  proc_fileinfo pfi;
  socket_info psi;
};
static_assert(sizeof(socket_fdinfo) == 792);
static_assert(offsetof(socket_fdinfo, psi.soi_family) == 184);
static_assert(offsetof(socket_fdinfo, psi.soi_kind) == 256);
static_assert(offsetof(socket_fdinfo, psi.soi_proto) == 264);
static_assert(offsetof(socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_state) == 344);
static_assert(offsetof(socket_fdinfo, psi.soi_proto.pri_un.unsi_addr.sun_path) == 282);

// ---- Process (PROC_PIDTBSDINFO).

inline constexpr std::size_t kMaxCommLength = 16;
inline constexpr std::size_t kMaxProcessNameSize = 32;

// Run states of pbi_status.
inline constexpr std::uint32_t SIDL = 1;    // being created
inline constexpr std::uint32_t SRUN = 2;    // running or runnable
inline constexpr std::uint32_t SSLEEP = 3;  // waiting
inline constexpr std::uint32_t SSTOP = 4;   // stopped or traced
inline constexpr std::uint32_t SZOMB = 5;   // exited, not yet reaped

struct proc_bsdinfo {
  std::uint32_t pbi_pid;
  std::uint32_t pbi_ppid;
  std::uint32_t pbi_uid;
  std::uint32_t pbi_gid;
  std::uint32_t pbi_ruid;
  std::uint32_t pbi_rgid;
  std::uint32_t pbi_pgid;
  std::uint32_t pbi_nfiles;  // open descriptors, 0 when not known
  char pbi_comm[kMaxCommLength + 1];
  std::uint8_t pbi_reserved1[7];
  // When the process started, in seconds and microseconds since 1970 (the
  // kernel's start tick, so it identifies one process among those that
  // ever held a pid).
  std::uint64_t pbi_start_tvsec;
  std::uint64_t pbi_start_tvusec;
  std::uint32_t pbi_status;  // one of the S* run states below
  char pbi_name[kMaxProcessNameSize];  // the process name as proc_name gives it, NUL-padded
  std::uint8_t pbi_reserved2[28];
};
static_assert(sizeof(proc_bsdinfo) == 136);

}  // namespace vorne
