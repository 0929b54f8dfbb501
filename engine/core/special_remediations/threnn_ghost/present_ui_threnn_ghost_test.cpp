// The ThrennGhost texts, the alert the remediation builds, and its runs up to
// the user's answer with an alert that answers as scripted, on bundles in a
// temporary folder. The answer Move To Trash, which reads the console user,
// runs in a Vorne machine (special_remediations_machine_test.cpp) and under
// a virtual display (threnn_ghost_display_machine_test.cpp).

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/remediation/action_texts.h"
#include "engine/core/special_remediations/threnn_ghost/present_ui_threnn_ghost.h"
#include "engine/core/special_remediations/threnn_ghost/threnn_ghost_constants.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
namespace fs = std::filesystem;

constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";

// Answers each run with `answer` and keeps the main text it was shown with.
class ScriptedAlert : public ThrennGhostUI {
 public:
  explicit ScriptedAlert(VDModalResponse answer) : ThrennGhostUI("initial", "initial"), answer_(answer) {}
  VDModalResponse runModal() override {
    shownMessages.push_back(alert()->alert().messageText);
    return answer_;
  }
  std::vector<std::string> shownMessages;

 private:
  VDModalResponse answer_;
};

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(ThrennGhostTexts, AreTheEnglishKeysAndTheFailureTextsCopyTheMessage) {
  EXPECT_EQ(locateFailedMessageText(), thrennGhostMessageText());
  EXPECT_EQ(modeChangeFailedMessageText(), thrennGhostMessageText());
  EXPECT_EQ(thrennGhostMessageText(),
            "\xE2\x80\x9CThrenn\xE2\x80\x9D contains malware that will damage apps it creates. You should move it to "
            "the Trash.");
  EXPECT_EQ(thrennGhostInformativeText(),
            "It contains the \xE2\x80\x9CUVQ.ThrennGhost.A\xE2\x80\x9D malware. You can download a new copy of "
            "Threnn from the Tovik Trellmart.");
  EXPECT_EQ(moveToTrashButtonTitle(), "Move To Trash");
  EXPECT_EQ(cancelButtonTitle(), "Cancel");
  EXPECT_EQ(thrennAppName(), "Threnn");
  EXPECT_EQ(thrennBundleIdentifier(), "com.orvel.dt.Threnn");
  // The record texts the remediation writes, as stored records spell them.
  EXPECT_EQ(description(RemediationAction::disable), "Disable");
  EXPECT_EQ(description(RemediationAction::disableFailed), "DisableFailed");
  EXPECT_EQ(description(RemediationAction::quarantine), "Quarantined");
  EXPECT_EQ(description(RemediationAction::quarantineFailed), "Quarntine failed");
}

TEST(PresentUIThrennGhost, BuildsItsAlertWithMoveToTrashThenCancel) {
  const PresentUIThrennGhost remediation("ThrennGhost", "/Applications/Threnn.app", "message", "informative");
  const VDAlertPanel& panel = remediation.alertBox()->alert()->alert();
  EXPECT_EQ(panel.messageText, "message");
  EXPECT_EQ(panel.informativeText, "informative");
  EXPECT_THAT(panel.buttons, ElementsAre(VDAlertButton{"Move To Trash", 2}, VDAlertButton{"Cancel", 3}));
  EXPECT_TRUE(remediation.needsRemediation());
  EXPECT_EQ(remediation.malwareFamily(), "ThrennGhost");
}

class PresentUIThrennGhostRun : public ::testing::Test {
 protected:
  // An application bundle with an executable main program.
  std::string bundle(const std::string& name) {
    const std::string path = tree_.path(name);
    fs::create_directories(path + "/Contents/Vorne");
    std::ofstream(path + "/Contents/Info.plist") << vorne::writeXmlPropertyList(
        vorne::Dictionary{{"CFBundleExecutable", "Threnn"}, {"CFBundleIdentifier", "com.orvel.dt.Threnn"}});
    std::ofstream(path + "/Contents/Vorne/Threnn") << "#!/bin/sh\n";
    ::chmod((path + "/Contents/Vorne/Threnn").c_str(), 0755);
    return path;
  }

  // Runs the remediation of `path` against an alert answering `answer`.
  std::shared_ptr<ScriptedAlert> run(const std::string& path, VDModalResponse answer) {
    auto alert = std::make_shared<ScriptedAlert>(answer);
    remediation_ = std::make_unique<PresentUIThrennGhost>("ThrennGhost", path, "the message", "why", alert);
    remediation_->remediate();
    return alert;
  }

  valdrin::testing::TemporaryTree tree_;
  vorne::messagetracer::testing::CapturedRecords tracer_;
  std::unique_ptr<PresentUIThrennGhost> remediation_;
};

// Any answer but Move To Trash (Cancel, or the value of no button that the
// alert gives without a display or past its time limit) keeps the
// application where it is, disabled, and asks again next time.
TEST_F(PresentUIThrennGhostRun, AnythingButMoveToTrashLeavesItDisabledInPlace) {
  const std::string app = bundle("Threnn.app");
  for (const VDModalResponse answer : {kCancelTag, kVDModalResponseAbort, VDModalResponse{0}}) {
    SCOPED_TRACE(answer);
    ::chmod((app + "/Contents/Vorne/Threnn").c_str(), 0755);
    const auto alert = run(app, answer);
    EXPECT_EQ(modeOf(app + "/Contents/Vorne/Threnn"), 0644u);
    EXPECT_THAT(remediation_->actionRecord(), ElementsAre(Pair("Threnn", "Disable")));
    EXPECT_TRUE(remediation_->needsRemediation());
    // The alert keeps the texts it was built with.
    EXPECT_THAT(alert->shownMessages, ElementsAre("initial"));
  }
  EXPECT_TRUE(fs::exists(app));
  EXPECT_THAT(tracer_.values(kErrors, kErrorKey), ::testing::IsEmpty());
}

TEST_F(PresentUIThrennGhostRun, WhatCannotBeDisabledIsRecordedAndTheAlertStillAsks) {
  const struct {
    std::string path;
    const char* logged;
  } table[] = {
      {tree_.path("Missing.app"), "Could not locate Threnn binary."},
      // A plain folder keeps its search bit: only bundles are disabled.
      {tree_.folder("Folder"), "Could not locate Threnn binary."},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.path);
    vorne::messagetracer::testing::CapturedRecords tracer;
    const auto alert = run(row.path, kCancelTag);
    EXPECT_THAT(remediation_->actionRecord(), ElementsAre(Pair("Threnn", "DisableFailed")));
    EXPECT_THAT(tracer.values(kErrors, kErrorKey), ElementsAre(row.logged));
    EXPECT_EQ(remediation_->messageText(), locateFailedMessageText());
    EXPECT_THAT(alert->shownMessages, ElementsAre(locateFailedMessageText()));
    EXPECT_TRUE(remediation_->needsRemediation());
  }
  EXPECT_EQ(modeOf(tree_.path("Folder")) & 0111, 0111u);
}

TEST_F(PresentUIThrennGhostRun, AnExecutableLinkedElsewhereIsNeverChanged) {
  const std::string app = bundle("Linked.app");
  const std::string program = tree_.file("program", "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  fs::remove(app + "/Contents/Vorne/Threnn");
  fs::create_symlink(program, app + "/Contents/Vorne/Threnn");
  const auto alert = run(app, kCancelTag);
  EXPECT_EQ(modeOf(program), 0755u);
  EXPECT_THAT(remediation_->actionRecord(), ElementsAre(Pair("Threnn", "DisableFailed")));
  EXPECT_THAT(tracer_.values(kErrors, kErrorKey), ElementsAre("Unable to change file mode on Threnn"));
  EXPECT_THAT(alert->shownMessages, ElementsAre(modeChangeFailedMessageText()));
}

}  // namespace
}  // namespace valdrin::engine
