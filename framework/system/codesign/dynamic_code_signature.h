#pragma once
// The signature of the code a process runs. Its validity is checked on the
// running image, so replacing the file under the process makes it invalid;
// every other answer comes from the static code of the process's executable.

#include <memory>

#include "framework/system/codesign/static_code_signature.h"

namespace valdrin {

class VDDynamicCodeSignature : public VDStaticCodeSignature {
 public:
  // Throws the case of the service's status when the process's code, its
  // static code or its path cannot be found.
  explicit VDDynamicCodeSignature(std::shared_ptr<VDProcessProtocol> process);

  // "VDDynamicCodeSignature[<process>]".
  std::string description() override;
  bool isValid(std::uint32_t flags, const vorne::Requirement* requirement) override;
  bool isValid() override;

  const std::shared_ptr<vorne::RunningCode>& dynamicCode() const { return dynamicCode_; }
  void setDynamicCode(std::shared_ptr<vorne::RunningCode> code) { dynamicCode_ = std::move(code); }
  const std::shared_ptr<VDProcessProtocol>& process() const { return process_; }

 private:
  std::shared_ptr<vorne::RunningCode> dynamicCode_;
  std::shared_ptr<VDProcessProtocol> process_;
};

}  // namespace valdrin
