// vorne-provenance add IDENTIFIER URL BUNDLE_ID TEAM_ID SIGNING_ID CDHASH
//
// Fills the machine's provenance store for tests and demos: adds (or
// replaces) the entry of IDENTIFIER, the unsigned 64-bit number that a file's
// "com.orvel.provenance" attribute carries. Runs as root only, so that the
// store stays owned by root and the provenance service trusts it.

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/facts/vorne_machine.h"
#include "platform/provenance/provenance.h"
#include "platform/provenance/provenance_store.h"
#include "tools/common/help.h"

namespace {

constexpr const char* kUsage =
    "usage: vorne-provenance add IDENTIFIER URL BUNDLE_ID TEAM_ID SIGNING_ID CDHASH\n"
    "       record the provenance of a file (root)\n";

int usage() {
  std::cerr << kUsage;
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && valdrin::tools::isHelpArgument(argv[1])) return valdrin::tools::printHelp(kUsage);
  if (argc != 8 || std::string_view(argv[1]) != "add") return usage();
  std::string_view text = argv[2];
  std::uint64_t identifier = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), identifier);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    std::cerr << "vorne-provenance: not an unsigned 64-bit identifier: " << text << "\n";
    return 64;
  }
  vorne::requireVorneMachine("vorne-provenance");
  if (::geteuid() != 0) {
    std::cerr << "vorne-provenance: must run as root: the provenance service reads only a store owned by root\n";
    return 77;
  }
  try {
    auto store = vorne::provenance::ProvenanceStore::openForWriting(vorne::provenance::kProvenanceStorePath);
    store->put(identifier, vorne::ProvenanceEntry{argv[3], argv[4], argv[5], argv[6], argv[7]});
  } catch (const vorne::provenance::StoreError& failure) {
    std::cerr << "vorne-provenance: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
