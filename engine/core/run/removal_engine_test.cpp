// The run's loop over scripted families: what is run, what is reported and
// when the loop gives up; errors that escape a family; the run's sequence
// and its two kinds.
#include "engine/core/run/removal_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/logging/engine_log.h"
#include "engine/core/logging/tracer_domains.h"
#include "engine/core/run/engine_run_parts.h"
#include "engine/core/testing/scripted_family.h"
#include "platform/log/testing.h"
#include "platform/messagetracer/testing.h"
#include "platform/process/testing/rapid_aging.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedFamily;

// Deletes nothing: records one "Delete" pair for its path and clears its
// flag, as a successful removal does. Counts its runs.
class OneShot : public Remediation {
 public:
  // The flag is set from the start because the loop passes over a remediation that does not need
  // work.
  explicit OneShot(std::string path) : Remediation("UVQ.Test.A"), path_(std::move(path)) {
    setNeedsRemediation(true);
  }
  void remediate() override {
    ++runs;
    recordAction(path_, "Delete");
    setNeedsRemediation(false);
  }
  // Lets a test tell a remediation that was never run from one whose pairs were not reported.
  int runs = 0;

 private:
  std::string path_;
};

// Throws from its remediation after recording one pair; the flag stays set.
class Throwing : public Remediation {
 public:
  // With true it throws a std::runtime_error, whose text goes into the error record; with false it
  // throws an int, which has no text to add.
  explicit Throwing(bool standardError) : Remediation("UVQ.Test.A"), standardError_(standardError) {
    setNeedsRemediation(true);
  }
  void remediate() override {
    // Recorded before the throw, because the loop collects a remediation's new pairs even when its
    // run failed.
    recordAction("/tmp/half-done", "Delete failed");
    if (standardError_) throw std::runtime_error("remediation broke");
    throw 42;
  }

 private:
  bool standardError_;
};

// A scripted family whose check throws on the given call (1-based) of each pass.
class ThrowingFamily : public ScriptedFamily {
 public:
  ThrowingFamily(std::string name, int throwOnCall) : ScriptedFamily(std::move(name), true), throwOn_(throwOnCall) {}
  RemediationList primaryCheck() override {
    // The scripted check runs first so that this call is already counted when the number is
    // compared. With 2, the first call returns its scripted answer and the second one throws.
    auto answer = ScriptedFamily::primaryCheck();
    if (primaryCalls() == throwOn_) throw std::bad_alloc();
    return answer;
  }

 private:
  int throwOn_;
};

// A FileLog still needs work after it has run, as the cases that return the same one in each cycle
// show, so it can use up all the cycles by itself.
std::shared_ptr<FileLog> fileLog(const std::string& path) {
  auto log = std::make_shared<FileLog>("UVQ.Test.A");
  log->addPath(path);
  return log;
}

// Holds one value from each record of the three domains, in the order written, so a test can check
// number and order together.
struct Outcome {
  std::vector<std::string> familyRecords;  // family_removed of each family record
  std::vector<std::string> foundCounts;    // files_found of each completion record
  std::vector<std::string> errors;
};

Outcome outcomeOf(const vorne::messagetracer::testing::CapturedRecords& tracer) {
  return {tracer.values(kTracerFamilyDomain, kTracerFamilyRemovedKey),
          tracer.values(kTracerCompletionDomain, kTracerFilesFoundKey),
          tracer.values(kTracerErrorDomain, kTracerErrorKey)};
}

// Each case is one primary pass over one scripted family. The family is asked once at the start
// and once more after each cycle, so one cycle costs two calls and the full three cycles cost
// four.
TEST(CheckAndRemediate, CyclesOfOneFamily) {
  const std::string maxError = "Family UVQ.Test.A max check limit reached";
  struct Case {
    const char* name;
    // The answers of the primary check, made afresh for the case.
    std::function<std::vector<RemediationList>()> script;
    int calls;
    std::vector<std::string> foundCounts;  // one per report, in order
    bool maxCheckError;
  };
  const std::vector<Case> cases = {
      {"an empty first answer costs one call and reports nothing", [] { return std::vector<RemediationList>{}; }, 1,
       {}, false},
      {"work done in one cycle, then nothing",
       [] { return std::vector<RemediationList>{{std::make_shared<OneShot>("/a"), std::make_shared<OneShot>("/b")}}; },
       2, {"2"}, false},
      {"a FileLog every time: three reports, then the error",
       [] {
         // The fourth answer is fetched after the third cycle but not carried out, because the
         // limit is reached by then. That is why four calls give only three reports.
         return std::vector<RemediationList>{{fileLog("/a")}, {fileLog("/a")}, {fileLog("/a")}, {fileLog("/a")}};
       },
       4, {"1", "1", "1"}, true},
      {"the same FileLog object every time reports only each cycle's own pairs",
       [] {
         // The one object gathers pairs over its runs and holds 1, 2 and then 3. Only the pairs
         // added since the start of each run are reported, so the counts are 1, 1, 1 and not 1, 2,
         // 3.
         const auto log = fileLog("/a");
         return std::vector<RemediationList>{{log}, {log}, {log}, {log}};
       },
       4, {"1", "1", "1"}, true},
      {"the error also when the third cycle's answer is empty",
       [] {
         // The script has three answers, so the fourth call gets an empty one. Three cycles were
         // used all the same, and the error depends on that number alone.
         return std::vector<RemediationList>{{std::make_shared<OneShot>("/a")}, {std::make_shared<OneShot>("/b")},
                                             {std::make_shared<OneShot>("/c")}};
       },
       4, {"1", "1", "1"}, true},
      {"nothing needing work still uses up the cycles",
       [] {
         // The answer is not empty, so each round counts as a cycle although nothing in it is run.
         // Without pairs there is nothing to report, which leaves the error as the only record.
         const auto idle = std::make_shared<FileRemoval>("UVQ.Test.A");  // no path: no work
         return std::vector<RemediationList>{{idle}, {idle}, {idle}, {idle}};
       },
       4, {}, true},
      {"a cleared flag is skipped",
       [] {
         auto cleared = std::make_shared<OneShot>("/cleared");
         // Undoes what the constructor set, so this one is left out before the cycle runs anything
         // and only "/a" is counted.
         cleared->setNeedsRemediation(false);
         return std::vector<RemediationList>{{cleared, std::make_shared<OneShot>("/a")}};
       },
       2, {"1"}, false},
      {"one object listed twice is run once",
       [] {
         // Two different rules stop the second runs: the OneShot has cleared its flag, while the
         // FileLog still needs work and is held back only because the same object already ran in
         // this cycle.
         const auto once = std::make_shared<OneShot>("/a");
         const auto log = fileLog("/b");
         return std::vector<RemediationList>{{once, log, once, log}};
       },
       2, {"2"}, false},
      {"the same object 100 times is run once",
       [] {
         const auto once = std::make_shared<OneShot>("/a");
         return std::vector<RemediationList>{RemediationList(100, once)};
       },
       2, {"1"}, false},
      {"10,000 remediations in one answer",
       [] {
         RemediationList many;
         for (int i = 0; i < 10000; ++i) many.push_back(std::make_shared<OneShot>("/many/" + std::to_string(i)));
         return std::vector<RemediationList>{many};
       },
       2, {"10000"}, false},
      {"null entries are passed over",
       [] { return std::vector<RemediationList>{{nullptr, std::make_shared<OneShot>("/a"), nullptr}}; }, 2, {"1"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the records of one case do not count in the next.
    vorne::messagetracer::testing::CapturedRecords tracer;
    auto family = std::make_shared<ScriptedFamily>("UVQ.Test.A", true);
    family->scriptPrimary(c.script());
    checkAndRemediate({family}, true);
    EXPECT_EQ(family->primaryCalls(), c.calls);
    EXPECT_EQ(family->secondaryCalls(), 0);
    const auto outcome = outcomeOf(tracer);
    EXPECT_EQ(outcome.foundCounts, c.foundCounts);
    // Each completion record must come with one family record, so both lists have the same length.
    EXPECT_EQ(outcome.familyRecords, std::vector<std::string>(c.foundCounts.size(), "UVQ.Test.A"));
    EXPECT_EQ(outcome.errors, c.maxCheckError ? std::vector<std::string>{maxError} : std::vector<std::string>{});
  }
}

// Both remediations need work when the cycle begins, so both are kept for it. The second is
// skipped only because its flag is looked at again right before its turn, after the first has
// cleared it.
TEST(CheckAndRemediate, ARemediationThatClearsAnotherOnesFlagSkipsIt) {
  vorne::messagetracer::testing::CapturedRecords tracer;
  // The first does the second's work, as a job removal that takes its file along.
  class TakesAlong : public OneShot {
   public:
    TakesAlong(std::shared_ptr<Remediation> other) : OneShot("/first"), other_(std::move(other)) {}
    void remediate() override {
      OneShot::remediate();
      other_->setNeedsRemediation(false);
    }

   private:
    std::shared_ptr<Remediation> other_;
  };
  const auto second = std::make_shared<OneShot>("/second");
  auto family = std::make_shared<ScriptedFamily>("UVQ.Test.A", true);
  family->scriptPrimary({{std::make_shared<TakesAlong>(second), second}});
  checkAndRemediate({family}, true);
  EXPECT_EQ(second->runs, 0);
  // The record names the path "/first" as "first"; a second name here would mean that the skipped
  // remediation ran.
  EXPECT_THAT(tracer.values(kTracerFileActionDomain, kTracerFileNameKey), ElementsAre("first"));
}

// The inherited check hands out the failing removal twice and then nothing more. The loop
// therefore ends after two cycles, below its limit of three, and each cycle has left a completion
// record with one error.
TEST(CheckAndRemediate, AFailingInheritedPrimaryCheckIsReturnedTwiceWithoutAnError) {
  vorne::messagetracer::testing::CapturedRecords tracer;
  // Only runRemovalEngine sets this by itself; a test that calls checkAndRemediate directly has to
  // do it.
  setRunningAsRoot(true);
  // A file the run cannot delete, whoever runs it: the process's own status.
  auto family = std::make_shared<FileAndAgentFamily>(true);
  family->setFamilyName("UVQ.Test.A");
  family->fileList().emplace_back("/proc/self/status", true);
  checkAndRemediate({family}, true);
  EXPECT_EQ(family->retryCount(), 2);
  EXPECT_THAT(tracer.values(kTracerCompletionDomain, kTracerErrorsFoundKey), ElementsAre("1", "1"));
  // The removal's own failures are recorded; the loop adds no error of its own.
  EXPECT_THAT(tracer.values(kTracerErrorDomain, kTracerErrorKey), Each(Not(HasSubstr("max check limit"))));
}

TEST(CheckAndRemediate, WhatEscapesAFamilyIsOneErrorRecordAndThePassGoesOn) {
  vorne::messagetracer::testing::CapturedRecords tracer;
  // A check that throws at once, one that throws after a cycle of work, and
  // remediations that throw a standard error and something else.
  auto atOnce = std::make_shared<ThrowingFamily>("UVQ.Throws.A", 1);
  auto later = std::make_shared<ThrowingFamily>("UVQ.Throws.B", 2);
  // The one scripted answer is carried out and reported in the first cycle. The second call then
  // throws, so this family leaves both a report and an error.
  later->scriptPrimary({{std::make_shared<OneShot>("/later")}});
  auto remediations = std::make_shared<ScriptedFamily>("UVQ.Throws.C", true);
  const auto afterThrows = std::make_shared<OneShot>("/after");
  // The script holds a single answer, so the two throwing remediations are not tried again,
  // although their flags stay set.
  remediations->scriptPrimary({{std::make_shared<Throwing>(true), std::make_shared<Throwing>(false), afterThrows}});
  auto last = std::make_shared<ScriptedFamily>("UVQ.Fine.A", true);
  last->scriptPrimary({{std::make_shared<OneShot>("/last")}});

  checkAndRemediate({atOnce, later, remediations, last}, true);

  EXPECT_THAT(tracer.values(kTracerErrorDomain, kTracerErrorKey),
              ElementsAre("UVQ.Throws.A: Unexpected error in primary check: std::bad_alloc",
                          "UVQ.Throws.B: Unexpected error in primary check: std::bad_alloc",
                          "UVQ.Throws.C: Unexpected error in remediation: remediation broke",
                          "UVQ.Throws.C: Unexpected error in remediation"));
  // What the throwing remediations recorded before they threw is reported
  // with the rest of their cycle; the remediation after them still runs.
  EXPECT_EQ(afterThrows->runs, 1);
  // "UVQ.Throws.A" is missing because its first check threw before any cycle could report.
  EXPECT_THAT(tracer.values(kTracerFamilyDomain, kTracerFamilyRemovedKey),
              ElementsAre("UVQ.Throws.B", "UVQ.Throws.C", "UVQ.Fine.A"));
  // The 3 is made up of the "/tmp/half-done" pair of each throwing remediation and the pair of
  // "/after".
  EXPECT_THAT(tracer.values(kTracerCompletionDomain, kTracerFilesFoundKey), ElementsAre("1", "3", "1"));
  EXPECT_EQ(last->primaryCalls(), 2);
}

// A run with scripted parts: what each part saw, in order.
struct RecordedRun {
  std::vector<std::string> steps;
  // Keeps the families alive after the run has dropped its own list, so that their call counts can
  // still be read.
  std::vector<std::shared_ptr<ScriptedFamily>> families;
};

// The functions returned here hold `run` by reference, so it must outlive the engine run that
// calls them.
EngineRunParts recordingParts(RecordedRun& run) {
  EngineRunParts parts;
  parts.makeFamilies = [&run](bool isRoot) {
    // The extra words appear only when the run's kind was not set before the families were made.
    // They make the comparison of the steps fail and name the reason.
    run.steps.push_back(std::string("families ") + (isRoot ? "root" : "user") +
                        (runningAsRoot() == isRoot ? "" : " before runningAsRoot was set"));
    // Rapid aging has to be on already when the families are made, not only when the first pass
    // starts.
    EXPECT_EQ(vorne::testing::heldRapidAging(), vorne::KERN_RAGE_PROC);
    std::vector<std::shared_ptr<MalwareFamily>> families;
    for (const char* name : {"UVQ.First.A", "UVQ.Second.A", "UVQ.Third.A"}) {
      auto family = std::make_shared<ScriptedFamily>(name, isRoot);
      // One answer for each pass with a single OneShot, so each check is called twice: once for
      // the work and once for the empty answer that ends the loop.
      family->scriptPrimary({{std::make_shared<OneShot>(std::string("/primary/") + name)}});
      family->scriptSecondary({{std::make_shared<OneShot>(std::string("/secondary/") + name)}});
      run.families.push_back(family);
      families.push_back(family);
    }
    return families;
  };
  parts.heuristicA = [&run] { run.steps.push_back("heuristic A"); };
  parts.heuristicB = [&run] { run.steps.push_back("heuristic B"); };
  return parts;
}

TEST(RunRemovalEngine, EachKindOfRunInOrder) {
  struct Case {
    bool isRoot;
    const char* start;
    const char* finish;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {true, "Daemon start.", "Daemon finished.", {"families root", "heuristic A", "heuristic B"}},
      {false, "Agent start.", "Agent finished.", {"families user"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    vorne::log::testing::CapturedLog log;
    // Starts from the opposite value, so a run that did not set its kind would be noticed.
    setRunningAsRoot(!c.isRoot);
    RecordedRun run;
    runRemovalEngine(c.isRoot, recordingParts(run));
    EXPECT_EQ(run.steps, c.steps);
    EXPECT_EQ(runningAsRoot(), c.isRoot);
    EXPECT_EQ(vorne::testing::heldRapidAging(), vorne::KERN_UNRAGE_PROC);
    for (const auto& family : run.families) {
      EXPECT_EQ(family->isRoot(), c.isRoot);
      EXPECT_EQ(family->primaryCalls(), 2);
      EXPECT_EQ(family->secondaryCalls(), 2);
    }
    // Both passes report in registry order, between the start and finish lines.
    std::vector<std::string> lines;
    for (const auto& message : log.messages()) {
      // A result message can go on after its first line. Only that line is compared, so the check
      // covers which family is reported and when, not the details below it.
      if (message.starts_with("Found ")) {
        lines.push_back(message.substr(0, message.find('\n')));
      } else {
        lines.push_back(message);
      }
    }
    // The primary pass goes through all three families before the secondary one begins, so the
    // names come as First, Second, Third and then again. The list must match exactly, so an
    // additional line anywhere in the log fails too.
    EXPECT_THAT(lines, ElementsAre(c.start, "Found UVQ.First.A infection.", "Found UVQ.Second.A infection.",
                                   "Found UVQ.Third.A infection.", "Found UVQ.First.A infection.",
                                   "Found UVQ.Second.A infection.", "Found UVQ.Third.A infection.", c.finish));
  }
}

// Every part throws. Each is its own step of the run, so the failure to make the families does not
// keep the heuristics from being called, and the finish line and the end of rapid aging are still
// reached.
TEST(RunRemovalEngine, ARunWhosePartsThrowStillFinishes) {
  for (const bool isRoot : {true, false}) {
    SCOPED_TRACE(isRoot ? "root" : "user");
    vorne::log::testing::CapturedLog log;
    vorne::messagetracer::testing::CapturedRecords tracer;
    EngineRunParts parts;
    parts.makeFamilies = [](bool) -> std::vector<std::shared_ptr<MalwareFamily>> { throw std::bad_alloc(); };
    parts.heuristicA = [] { throw std::runtime_error("no applications"); };
    parts.heuristicB = [] { throw std::runtime_error("no processes"); };
    runRemovalEngine(isRoot, parts);
    const auto messages = log.messages();
    // Ends the test here when nothing was logged, because back() on an empty list is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), isRoot ? "Daemon finished." : "Agent finished.");
    EXPECT_EQ(vorne::testing::heldRapidAging(), vorne::KERN_UNRAGE_PROC);
    std::vector<std::string> expected = {"Engine: Unexpected error in the run: std::bad_alloc"};
    // In the user run the heuristics would throw as well, but they are not called, so the error of
    // the families stays the only one.
    if (isRoot) {
      expected.push_back("HEUR.Selvik.A: Unexpected error in heuristic: no applications");
      expected.push_back("HEUR.Selvik.B: Unexpected error in heuristic: no processes");
    }
    EXPECT_THAT(tracer.values(kTracerErrorDomain, kTracerErrorKey), ElementsAreArray(expected));
  }
}

}  // namespace
}  // namespace valdrin::engine
