#pragma once
// For the host tests of the plugins that inspect Servio jobs themselves: a
// job made from a property-list dictionary that writes what is done to it
// into the executor doubles' journal, and a hub of those doubles with the
// real file API and YARA, so rules are compiled and files scanned and
// deleted for real in a temporary folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dsl/executor/testing/executor_doubles.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin::testing {

using dsl::testing::Failing;
using dsl::testing::Journal;

// A job read from `plist`, as the job API reads one: the executable is the
// "Program", else the first "ProgramArguments" element (an absolute path
// only); the arguments are "ProgramArguments" without that first element
// when there is no "Program".
class PlistJob : public ValdrinServioDaemonAgentProtocol {
 public:
  PlistJob(Journal journal, vorne::Dictionary plist) : journal_(std::move(journal)), plist_(std::move(plist)) {}

  Failing failing;  // operations that throw instead
  std::shared_ptr<VDPluginPathProtocol> plistEntry;  // null: made by hand

  void purge() override { note("purge"); }
  void removeExecutable() override {
    note("removeExecutable");
    executable()->deleteItem();
  }
  void checkRemoveExecutable(std::uint64_t inode) override {
    note("checkRemoveExecutable");
    executable()->deleteItem(inode);
  }
  void removeExecutableIfStill(const VDFileIdentity& identity) override {
    note("removeExecutableIfStill");
    executable()->deleteItem(identity);
  }
  void removePlist() override { note("removePlist"); }
  std::shared_ptr<VDPluginPathProtocol> executable() override {
    const auto program = programPath();
    if (!program || program->empty() || program->front() != '/') throw std::runtime_error("No executable found!");
    return ValdrinPluginAPIPath().getEntry(*program);
  }
  std::vector<std::string> arguments() const override {
    const auto all = programArguments();
    if (all.empty() || plist_.contains("Program")) return all;
    return {all.begin() + 1, all.end()};
  }
  std::optional<std::string> userName() const override { return std::nullopt; }
  std::optional<std::vector<std::shared_ptr<VDPluginPathProtocol>>> watchPaths() const override { return std::nullopt; }
  std::shared_ptr<VDPluginPathProtocol> plistPath() const override { return plistEntry; }
  void unload() override { note("unload"); }
  std::string label() const override {
    const auto* text = value("Label");
    return text && text->asString() ? *text->asString() : "";
  }
  std::shared_ptr<VDProcessProtocol> asProcess() override { return nullptr; }
  void killExecutable() override { note("killExecutable"); }
  void uploadMetadata() override { note("uploadMetadata"); }
  vorne::Value operator[](const std::string& key) const override {
    const auto* found = value(key);
    return found ? *found : vorne::Value();
  }

 private:
  const vorne::Value* value(const std::string& key) const {
    const auto found = plist_.find(key);
    return found == plist_.end() ? nullptr : &found->second;
  }
  std::vector<std::string> programArguments() const {
    std::vector<std::string> strings;
    const auto* list = value("ProgramArguments");
    if (!list || !list->asArray()) return strings;
    for (const auto& element : *list->asArray()) {
      if (element.asString()) strings.push_back(*element.asString());
    }
    return strings;
  }
  std::optional<std::string> programPath() const {
    if (const auto* program = value("Program"); program && program->asString()) return *program->asString();
    const auto all = programArguments();
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  void note(const std::string& operation) {
    if (failing.contains(operation)) throw std::runtime_error(operation + " refused");
    journal_->push_back(operation + " " + label());
  }

  Journal journal_;
  vorne::Dictionary plist_;
};

// A matcher that runs `afterScan` once a scan has been made, before its
// result is returned: a test's chance to change the machine in between.
class HookedMatcher : public YaraMatcherProtocol {
 public:
  HookedMatcher(std::shared_ptr<YaraMatcherProtocol> matcher, std::function<void()> afterScan)
      : matcher_(std::move(matcher)), afterScan_(std::move(afterScan)) {}
  std::string description() const override { return matcher_->description(); }
  std::shared_ptr<YaraScanResultProtocol> scan(const VDPluginFileProtocol& file) override {
    auto result = matcher_->scan(file);
    if (afterScan_) afterScan_();
    return result;
  }
  std::shared_ptr<YaraScanResultProtocol> scan(std::span<const std::uint8_t> data) override {
    return matcher_->scan(data);
  }

 private:
  std::shared_ptr<YaraMatcherProtocol> matcher_;
  std::function<void()> afterScan_;
};

// The real YARA API, counting compilations and handing out hooked matchers.
class CountingYara : public ValdrinPluginAPIYara {
 public:
  std::shared_ptr<YaraMatcherProtocol> fromRuleString(const std::string& rule) override {
    ++compilations;
    return std::make_shared<HookedMatcher>(ValdrinPluginAPIYara::fromRuleString(rule), afterScan);
  }

  int compilations = 0;
  std::function<void()> afterScan;
};

// The executor doubles' hub with the real file API and the counting YARA.
class JobPluginHub : public dsl::testing::DoublesHub {
 public:
  explicit JobPluginHub(Journal journal) : DoublesHub(std::move(journal)) {}

  std::shared_ptr<ValdrinPluginAPIPath> files = std::make_shared<ValdrinPluginAPIPath>();
  std::shared_ptr<CountingYara> yaraAPI = std::make_shared<CountingYara>();

  std::shared_ptr<ValdrinPluginAPIPath> file() const override { return files; }
  std::shared_ptr<ValdrinPluginAPIYaraProtocol> yara() const override { return yaraAPI; }
};

// While it lives, each path event sent is written into the journal as
// "path report <path>" or "path delete <path>".
class JournalPathEvents {
 public:
  explicit JournalPathEvents(Journal journal) : previous_(fileAPILinks()) {
    auto links = previous_;
    links.pathEvents = [journal](VDPluginPathProtocol& entry) -> std::shared_ptr<VDPathEventReport> {
      return std::make_shared<Event>(journal, entry.getPath());
    };
    installFileAPILinks(links);
  }
  ~JournalPathEvents() { installFileAPILinks(previous_); }
  JournalPathEvents(const JournalPathEvents&) = delete;
  JournalPathEvents& operator=(const JournalPathEvents&) = delete;

 private:
  class Event : public VDPathEventReport {
   public:
    Event(Journal journal, std::string path) : journal_(std::move(journal)), path_(std::move(path)) {}
    void setAction(VDPathEventAction action) override { action_ = action; }
    void setStatus(const ValdrinPluginCompletionStatus&) override {}
    void send() override {
      journal_->push_back(std::string(action_ == VDPathEventAction::PathDelete ? "path delete " : "path report ") + path_);
    }

   private:
    Journal journal_;
    std::string path_;
    VDPathEventAction action_ = VDPathEventAction::Report;
  };

  VDFileAPILinks previous_;
};

}  // namespace valdrin::testing
