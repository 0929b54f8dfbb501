#pragma once
// What every plugin class stores: its name, its version and the collator its
// run reports to, with their accessors. A plugin class adds its run and what
// it needs of its own.

#include <cstdint>
#include <string>
#include <utility>

#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

class FramePlugin : public ValdrinPluginProtocol {
 public:
  FramePlugin(std::string name, std::uint64_t version) : name_(std::move(name)), version_(version) {}

  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }
  VDPluginStatusCollator& statusReports() { return statusReports_; }
  void setStatusReports(VDPluginStatusCollator statusReports) { statusReports_ = std::move(statusReports); }

 protected:
  VDPluginStatusCollator statusReports_;

 private:
  std::string name_;
  std::uint64_t version_;
};

}  // namespace valdrin
