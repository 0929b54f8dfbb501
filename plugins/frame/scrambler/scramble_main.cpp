// vd-scramble: turns a plugin's plain constant table into the generated
// header and source that keep it scrambled in the plugin's executable.
//
//   vd-scramble --plugin NAME --table strings.json --header OUT.h
//               --source OUT.cpp --include INCLUDE/PATH.h [--depfile OUT.d]

#include <cstdio>
#include <string>

#include "plugins/frame/scrambler/generated_files.h"
#include "plugins/frame/scrambler/table_code.h"
#include "plugins/frame/scrambler/table_key.h"
#include "plugins/frame/scrambler/table_source.h"

namespace {

// Answers 2, so that a wrong command line can be told from a failed run, which ends with 1.
int usage() {
  std::fputs("usage: vd-scramble --plugin NAME --table FILE --header OUT.h --source OUT.cpp "
             "--include PATH.h [--depfile OUT.d]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = valdrin::scrambler::generatorOptions(argc, argv,
                                                     {"--plugin", "--table", "--header", "--source", "--include"});
  if (!parsed) return usage();
  // operator[] would add an empty value for a missing name, but generatorOptions has already made
  // sure that the five required ones are there.
  auto& options = *parsed;
  try {
    // The table is read and checked in full before either output is touched, so a bad table leaves
    // the earlier generated files as they were.
    const auto table = valdrin::scrambler::readPlainTable(options["--table"]);
    const auto key = valdrin::scrambler::tableKey(options["--plugin"]);
    if (!valdrin::scrambler::writeGeneratedFile(options["--header"], valdrin::scrambler::tableHeader(table)) ||
        !valdrin::scrambler::writeGeneratedFile(options["--source"],
                                                valdrin::scrambler::tableSource(table, key, options["--include"]))) {
      std::fprintf(stderr, "vd-scramble: cannot write the generated table\n");
      return 1;
    }
    // The depfile comes last and names the source alone as output. Its inputs are the table and
    // the files its entries were read from, so editing one of them runs the generator again.
    if (options.contains("--depfile")) {
      if (!valdrin::scrambler::writeGeneratedFile(options["--depfile"],
                                                  valdrin::scrambler::depfileRule(options["--source"], table.inputs))) {
        std::fprintf(stderr, "vd-scramble: cannot write %s\n", options["--depfile"].c_str());
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vd-scramble: %s\n", error.what());
    return 1;
  }
  return 0;
}
