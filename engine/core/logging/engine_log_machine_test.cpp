// On a Vorne machine the engine's error records reach the tracer log, root's
// and a user's alike, and `vorne-log tracer` reads them back.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "engine/core/logging/engine_log.h"
#include "platform/messagetracer/tracer.h"
#include "tools/vorne-log/show.h"

namespace valdrin::engine {
namespace {

using ::testing::HasSubstr;

// Has to start as root: the parent's record is expected under uid 0, and only root can hand the
// child the ids of another user.
TEST(EngineLogMachine, ErrorRecordsOfRootAndAUserAreReadBackByVorneLog) {
  logError("Error removing file root.plist");
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups and gid go before the uid, because once the process is uid 501 it may no longer
    // change them. Setting real, effective and saved ids together leaves no way back to root.
    const bool becameAvery =
        ::setgroups(0, nullptr) == 0 && ::setresgid(20, 20, 20) == 0 && ::setresuid(501, 501, 501) == 0;
    if (becameAvery) logError("Error removing file user.plist");
    ::_exit(becameAvery ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that could not change its ids exits 1 and stops the test here, before the log is read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ostringstream out, err;
  ASSERT_EQ(vorne::log::tool::run({"tracer", "--domain", "com.orvel.znkv3.error"}, vorne::messagetracer::kTracerPath, out,
                                  err),
            vorne::log::tool::kExitSuccess)
      << err.str();
  const std::string lines = out.str();
  // The match starts at the uid, so earlier fields of the line do not matter, and its closing
  // braces require the error pair to be the last value.
  EXPECT_THAT(lines, HasSubstr(R"("uid":0,"values":{"com.orvel.message.error":"Error removing file root.plist"}})"));
  EXPECT_THAT(lines, HasSubstr(R"("uid":501,"values":{"com.orvel.message.error":"Error removing file user.plist"}})"));
}

}  // namespace
}  // namespace valdrin::engine
