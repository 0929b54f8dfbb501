#pragma once
// A job with another entry as its executable; everything else goes to the
// job. The service stage assesses a job whose Program is a symbolic link to a
// regular file as the job with the link resolved and its target held open
// (LinkedExecutable), so every condition reads the one object the executor
// may later delete; and it asks whether a bundle's main executable meets a
// job's conditions by assessing them on the job with that executable.

#include <memory>
#include <stdexcept>
#include <utility>

#include "framework/files/path/path_protocols.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin::dsl {

class JobWithExecutable final : public ValdrinServioDaemonAgentProtocol {
 public:
  JobWithExecutable(std::shared_ptr<ValdrinServioDaemonAgentProtocol> job, std::shared_ptr<VDPluginPathProtocol> executable)
      : job_(std::move(job)), executable_(std::move(executable)) {}

  void purge() override { job_->purge(); }
  void removeExecutable() override { job_->removeExecutable(); }
  void checkRemoveExecutable(std::uint64_t inode) override { job_->checkRemoveExecutable(inode); }
  void removeExecutableIfStill(const VDFileIdentity& identity) override { job_->removeExecutableIfStill(identity); }
  void removePlist() override { job_->removePlist(); }
  // Throws, as a job's own does, when it has none.
  std::shared_ptr<VDPluginPathProtocol> executable() override {
    if (!executable_) throw std::runtime_error("No executable found!");
    return executable_;
  }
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
  std::shared_ptr<VDPluginPathProtocol> executable_;
};

}  // namespace valdrin::dsl
