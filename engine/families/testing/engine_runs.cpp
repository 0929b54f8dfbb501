/*
 * Runs the removal engine in a child process and counts the family records a writer has left in
 * the log. The log outlives a run, so a test takes the count before and after and compares the
 * difference.
 */
#include "engine/families/testing/engine_runs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/logging/tracer_domains.h"
#include "engine/core/run/engine_run_parts.h"
#include "platform/messagetracer/reader.h"
#include "platform/messagetracer/tracer.h"
#include "tests/support/console_user_child.h"

namespace valdrin::engine::testing {

void runEngineInChild(bool isRoot, bool withHeuristics) {
  EngineRunParts parts = productionRunParts();
  if (!withHeuristics) {
    parts.heuristicA = [] {};
    parts.heuristicB = [] {};
  }
  if (!isRoot) {
    EXPECT_EQ(valdrin::testing::answerAsConsoleUser([&parts] {
                runRemovalEngine(false, parts);
                return std::string("ran");
              }),
              "ran");
    return;
  }
  // The child ends with _exit, so it neither returns into the rest of the test nor runs exit
  // handlers inherited from the parent. A crash ends it by signal, which fails the WIFEXITED check
  // below.
  const pid_t child = ::fork();
  if (child == 0) {
    runRemovalEngine(true, parts);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int familyRecordCount(const std::string& family, uid_t writer) {
  std::error_code error;
  // With the error_code overload a failed lookup does not throw; it counts as no log.
  if (!std::filesystem::exists(vorne::messagetracer::kTracerPath, error)) return 0;
  int count = 0;
  for (const auto& record :
       vorne::messagetracer::readRecords(vorne::messagetracer::kTracerPath, kTracerFamilyDomain).records) {
    if (record.uid == writer && record.value(kTracerFamilyRemovedKey) == family) ++count;
  }
  return count;
}

}  // namespace valdrin::engine::testing
