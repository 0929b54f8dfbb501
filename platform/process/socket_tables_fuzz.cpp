// Other processes choose the paths in the Unix socket table and can make
// lines of any shape there: any table text must parse without a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/process/socket_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using vorne::sockets::Table;
  for (Table table : {Table::Tcp, Table::Tcp6, Table::Udp, Table::Raw6, Table::Unix, Table::Netlink, Table::Packet}) {
    vorne::sockets::findSocket(table, text, 1);
  }
  return 0;
}
