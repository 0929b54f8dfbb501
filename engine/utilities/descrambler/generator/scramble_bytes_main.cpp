// vd-scramble-bytes: turns a family's plain byte table into the generated
// header and source that keep its entries scrambled in the engine.
//
//   vd-scramble-bytes --table bytes.json --namespace NS --header OUT.h
//                     --source OUT.cpp --include INCLUDE/PATH.h [--depfile OUT.d]

#include <cstdio>
#include <string>

#include "engine/utilities/descrambler/generator/byte_table.h"
#include "plugins/frame/scrambler/generated_files.h"

namespace {

int usage() {
  std::fputs("usage: vd-scramble-bytes --table FILE --namespace NS --header OUT.h --source OUT.cpp "
             "--include PATH.h [--depfile OUT.d]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = valdrin::scrambler::generatorOptions(argc, argv,
                                                     {"--table", "--namespace", "--header", "--source", "--include"});
  if (!parsed) return usage();
  auto& options = *parsed;
  namespace tables = valdrin::engine::byte_tables;
  using valdrin::scrambler::writeGeneratedFile;
  try {
    const auto entries = tables::readByteTable(options["--table"]);
    if (!writeGeneratedFile(options["--header"], tables::byteTableHeader(entries, options["--namespace"])) ||
        !writeGeneratedFile(options["--source"],
                   tables::byteTableSource(entries, options["--namespace"], options["--include"]))) {
      std::fprintf(stderr, "vd-scramble-bytes: cannot write the generated table\n");
      return 1;
    }
    if (options.contains("--depfile") &&
        !writeGeneratedFile(options["--depfile"],
                            valdrin::scrambler::depfileRule(options["--source"], {options["--table"]}))) {
      std::fprintf(stderr, "vd-scramble-bytes: cannot write %s\n", options["--depfile"].c_str());
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vd-scramble-bytes: %s\n", error.what());
    return 1;
  }
  return 0;
}
