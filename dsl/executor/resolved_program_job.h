#pragma once
// A job as the service stage assesses it when its Program is a symbolic link
// to a regular file: the same job, whose executable is the link resolved and
// its target held open (LinkedExecutable), so every condition reads the one
// object the executor may later delete. Everything else goes to the job.

#include <memory>
#include <utility>

#include "dsl/conditions/linked_executable.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin::dsl {

class ResolvedProgramJob final : public ValdrinServioDaemonAgentProtocol {
 public:
  ResolvedProgramJob(std::shared_ptr<ValdrinServioDaemonAgentProtocol> job, std::shared_ptr<LinkedExecutable> program)
      : job_(std::move(job)), program_(std::move(program)) {}

  void purge() override { job_->purge(); }
  void removeExecutable() override { job_->removeExecutable(); }
  void checkRemoveExecutable(std::uint64_t inode) override { job_->checkRemoveExecutable(inode); }
  void removePlist() override { job_->removePlist(); }
  std::shared_ptr<VDPluginPathProtocol> executable() override { return program_; }
  std::vector<std::string> arguments() const override { return job_->arguments(); }
  std::optional<std::string> userName() const override { return job_->userName(); }
  std::optional<std::vector<std::shared_ptr<VDPluginPathProtocol>>> watchPaths() const override {
    return job_->watchPaths();
  }
  std::shared_ptr<VDPluginPathProtocol> plistPath() const override { return job_->plistPath(); }
  void unload() override { job_->unload(); }
  std::string label() const override { return job_->label(); }
  std::shared_ptr<VDProcessProtocol> asProcess() override { return job_->asProcess(); }
  void killExecutable() override { job_->killExecutable(); }
  void uploadMetadata() override { job_->uploadMetadata(); }
  vorne::Value operator[](const std::string& key) const override { return (*job_)[key]; }

 private:
  std::shared_ptr<ValdrinServioDaemonAgentProtocol> job_;
  std::shared_ptr<LinkedExecutable> program_;
};

}  // namespace valdrin::dsl
