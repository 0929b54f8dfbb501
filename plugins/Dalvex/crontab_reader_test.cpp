/*
 * Feeds crontab text straight to the parser, so no crontab file is read, and compares the program
 * paths it returns. The table covers how a line is cut into fields, where the program token ends
 * and which tokens are dropped. The tilde has its own test because its result depends on the home
 * folder in use.
 */
#include "plugins/Dalvex/crontab_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/runtime/utilities/tilde.h"

namespace valdrin::dalvex {
namespace {

using Paths = std::vector<std::string>;

TEST(CrontabReaderTest, TakesEachLinesProgramPath) {
  struct Case {
    const char* name;
    std::string text;
    Paths paths;
  };
  // In the continuation case the second line has only two fields, so its command is the last one,
  // --flag, which is not absolute and is dropped. The quoted program keeps its leading quote, so
  // it does not start with '/' either.
  const std::vector<Case> cases = {
      {"five schedule fields", "*/5 * * * * /opt/x/run --quiet\n", {"/opt/x/run"}},
      {"escaped space stays, backslash goes", "0 1 * * * /Users/Shared/My\\ Tool/run -a b\n",
       {"/Users/Shared/My Tool/run"}},
      {"two escaped spaces in a row", "0 1 * * * /a\\ \\ b c\n", {"/a  b"}},
      {"tab between fields", "0\t1\t*\t*\t*\t/opt/tab/run\n", {"/opt/tab/run"}},
      {"padded command column", "0 1 * * *    /opt/padded/run arg\n", {"/opt/padded/run"}},
      {"fewer than six fields: the last field", "@reboot /opt/boot/run\n", {"/opt/boot/run"}},
      {"one field", "/opt/alone\n", {"/opt/alone"}},
      {"five fields and trailing blank: the fifth", "1 2 3 4 /opt/fifth \n", {"/opt/fifth"}},
      {"comments get no special treatment", "# 1 2 3 4 /opt/commented\n#\n", {"/opt/commented"}},
      {"CRLF reads as LF", "1 * * * * /opt/a x\r\n2 * * * * /opt/b\r\n", {"/opt/a", "/opt/b"}},
      {"empty and blank lines", "\n\n   \n1 * * * * /opt/c\n\n", {"/opt/c"}},
      {"no final newline", "1 * * * * /opt/d", {"/opt/d"}},
      {"Unicode line separators", "1 * * * * /opt/e\u20282 * * * * /opt/f\u0085", {"/opt/e", "/opt/f"}},
      // A line ending in a backslash is not joined with the next one.
      {"continuation lines stay apart", "1 * * * * /opt/g \\\n  /opt/h --flag\n", {"/opt/g"}},
      {"quotes are kept as written", "1 * * * * \"/opt/q r\" x\n", {}},
      {"relative programs are left out", "1 * * * * run.sh\n1 * * * * ./run\n", {}},
      {"non-breaking space separates", "1 * * * *\u00a0/opt/nbsp x\n", {"/opt/nbsp"}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(crontabCommandPaths(test.text), test.paths) << test.name;
  }
}

TEST(CrontabReaderTest, ExpandsALeadingTilde) {
  // The expected path comes from the same expansion function, so no particular user's home is
  // written into the test.
  EXPECT_EQ(crontabCommandPaths("* * * * * ~/.local/run\n"), Paths{expandingTildeInPath("~/.local/run")});
}

}  // namespace
}  // namespace valdrin::dalvex
