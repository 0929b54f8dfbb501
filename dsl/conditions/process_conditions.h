#pragma once
// Conditions on a running process: its name, its code signature, and its
// main executable.
//
//   Process {
//     ProcessIsNotarised(false),
//     ProcessMainExecutable(FilePath(Value::StringContains("/tmp/")), FileYara(rule))
//   }
//
// The signature is the running code's, from the hub's code-signature API.

#include <memory>
#include <string>

#include "dsl/conditions/condition_model.h"
#include "dsl/conditions/file_conditions.h"
#include "dsl/value/value.h"

namespace valdrin::dsl {

class ProcessName final : public ProcessConditionOf<ProcessName, Value> {
 public:
  explicit ProcessName(Value value) : ProcessConditionOf(std::move(value)) {}
  bool assess(const std::shared_ptr<VDProcessProtocol>& process) const override;
};

// The signature's primary code-directory hash, hexadecimal, either case.
class ProcessCDHash final : public ProcessConditionOf<ProcessCDHash, std::string> {
 public:
  explicit ProcessCDHash(std::string cdhash) : ProcessConditionOf(std::move(cdhash)) {}
  bool assess(const std::shared_ptr<VDProcessProtocol>& process) const override;
};

class ProcessIsNotarised final : public ProcessConditionOf<ProcessIsNotarised, bool> {
 public:
  explicit ProcessIsNotarised(bool notarised) : ProcessConditionOf(notarised) {}
  bool assess(const std::shared_ptr<VDProcessProtocol>& process) const override;
};

// Signed by the platform's maker.
class ProcessIsOrvelSigned final : public ProcessConditionOf<ProcessIsOrvelSigned, bool> {
 public:
  explicit ProcessIsOrvelSigned(bool orvelSigned) : ProcessConditionOf(orvelSigned) {}
  bool assess(const std::shared_ptr<VDProcessProtocol>& process) const override;
};

// The nested file conditions hold for the process's executable file.
class ProcessMainExecutable final : public ProcessConditionOf<ProcessMainExecutable, FileConditions> {
 public:
  explicit ProcessMainExecutable(FileConditions conditions) : ProcessConditionOf(std::move(conditions)) {}
  template <FileConditionBlock Block>
  explicit ProcessMainExecutable(const Block& block) : ProcessMainExecutable(FileConditions(block())) {}
  template <FileConditionComponent... Components>
    requires(sizeof...(Components) != 1 || (!std::same_as<Components, FileConditions> && ...))
  explicit ProcessMainExecutable(const Components&... components)
      : ProcessMainExecutable(fileConditions(components...)) {}
  bool assess(const std::shared_ptr<VDProcessProtocol>& process) const override;
};

// A process has a backing file when its executable can be determined and
// still exists; failing to determine it counts as having none.
class ProcessHasBackingFile final : public ProcessConditionOf<ProcessHasBackingFile, bool> {
 public:
  explicit ProcessHasBackingFile(bool hasFile) : ProcessConditionOf(hasFile) {}
  bool assess(const std::shared_ptr<VDProcessProtocol>& process) const override;
};

// Some image loaded in the process (its executable or a library) has a file
// path the value matches; an image list that cannot be read makes it false.
class HasLoadedLibrary final : public ProcessConditionOf<HasLoadedLibrary, Value> {
 public:
  explicit HasLoadedLibrary(Value value) : ProcessConditionOf(std::move(value)) {}
  bool assess(const std::shared_ptr<VDProcessProtocol>& process) const override;
};

}  // namespace valdrin::dsl
