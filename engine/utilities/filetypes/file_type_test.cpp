// Type conformance of files in a temporary folder.

#include "engine/utilities/filetypes/file_type.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"
#include "platform/metadatasearch/content_type.h"
#include "platform/metadatasearch/metadata_query.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FileTypes, ConformanceFollowsTheParents) {
  valdrin::testing::TemporaryTree tree;
  // Sets the mode explicitly after writing, so the process's umask has no say in which files are
  // executable.
  const auto file = [&](const std::string& name, const std::string& content, mode_t mode = 0644) {
    const std::string path = tree.file(name, content);
    ::chmod(path.c_str(), mode);
    return path;
  };
  const std::string elf = file("program", std::string("\177ELF\2\1\1", 7), 0755);
  const std::string elfNotExecutable = file("library", std::string("\177ELF\2\1\1", 7));
  // The length is passed because the bytes contain zeros; without it the string would end after
  // five of the eight.
  const std::string machO = file("vorne-program", std::string("\xCF\xFA\xED\xFE\7\0\0\1", 8));
  const std::string machO32 = file("vorne-program-32", std::string("\xCE\xFA\xED\xFE\7\0\0\0", 8));
  // These four leading bytes also open a Java class file, and the table below expects them not to
  // count as a program.
  const std::string universal = file("universal", std::string("\xCA\xFE\xBA\xBE\0\0\0\2", 8));
  const std::string script = file("run", "#!/bin/sh\necho\n", 0755);
  // Has the same content as "run" but no execute bit, so the two differ only in name and mode.
  const std::string scriptNotExecutable = file("notes", "#!/bin/sh\necho\n");
  const std::string shell = file("install.sh", "echo\n");
  const std::string plist = file("job.plist", "<plist/>");
  // Executable by mode, yet with neither a program header nor a "#!" line: the execute bit alone
  // must not make it a program.
  const std::string data = file("blob", "data", 0755);
  ::mkdir(tree.path("Tool.app").c_str(), 0755);
  ::symlink(elf.c_str(), tree.path("link").c_str());
  // Created before the first question, so that every error line logged from here on is collected.
  vorne::messagetracer::testing::CapturedRecords tracer;

  // Each row holds a path, the type asked about and the expected answer. Several rows ask about
  // one file at rising levels: the ELF program is a unix-executable, an executable, data and an
  // item.
  const struct {
    std::string path;
    const char* type;
    bool conforms;
  } cases[] = {
      {elf, "public.unix-executable", true},
      {elf, "public.executable", true},
      {elf, "public.data", true},
      {elf, "public.item", true},
      {elfNotExecutable, "public.executable", true},  // an ELF file is a program whatever its mode
      {machO, "public.unix-executable", true},  // so is a Vorne program, 64 or 32 bits
      {machO32, "public.executable", true},
      {universal, "public.executable", false},
      {script, "public.executable", true},
      {scriptNotExecutable, "public.executable", false},
      {scriptNotExecutable, "public.data", true},
      {shell, "public.shell-script", true},
      {shell, "public.script", true},
      {shell, "public.text", true},
      {shell, "public.executable", false},
      {plist, "com.orvel.property-list", true},
      {plist, "public.text", false},
      {data, "public.executable", false},
      {tree.path("Tool.app"), "com.orvel.application", true},
      {tree.path("Tool.app"), "public.directory", true},
      {tree.path("Tool.app"), "public.data", false},
      {tree.path("link"), "public.symlink", true},  // the link itself
      {tree.path("link"), "public.executable", false},
      {elf, "", false},
      {elf, "com.orvel.unknown", false},
  };
  for (const auto& c : cases) {
    // The path and type are printed because a failure would otherwise not tell which row it came
    // from.
    EXPECT_EQ(FileSystemUtils::fileConformsToUTI(c.path, c.type), c.conforms) << c.path << " " << c.type;
  }
  // Many rows answer false, so an empty log shows that a plain "no" is not reported as an error.
  EXPECT_THAT(tracer.values("com.orvel.znkv3.error", "com.orvel.message.error"), IsEmpty());

  // The ELF program above conforms to "public.item", so a type this broad leaves the missing file
  // as the reason for false.
  EXPECT_FALSE(FileSystemUtils::fileConformsToUTI(tree.path("missing"), "public.item"));
  // Exactly one line is expected; the check above found the log empty, so it stems from this call.
  EXPECT_THAT(tracer.values("com.orvel.znkv3.error", "com.orvel.message.error"),
              ElementsAre("Unable to check UTI as file does not exist."));
}

// Asks the metadata search directly, without the engine's wrapper, to pin the answers it gives on
// its own.
TEST(FileTypes, TheSearchsOwnTypesDoNotChange) {
  // Only a name and a mode are passed, no content, so an executable file without an extension is
  // plain data here, while the ELF file of the same name above counts as a program.
  EXPECT_EQ(vorne::metadata::contentTypeFor("program", S_IFREG | 0755), "public.data");
  // Lists direct parents only: "public.text" is missing although install.sh conforms to it,
  // because that is reached by climbing further.
  EXPECT_THAT(vorne::metadata::contentTypeParents("public.shell-script"), ElementsAre("public.script"));
  EXPECT_THAT(vorne::metadata::contentTypeParents("com.orvel.unknown"), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
