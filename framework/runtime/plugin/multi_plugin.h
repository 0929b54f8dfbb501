#pragma once
// Executables that carry several plugin classes run them one after another
// and end with the merge of their statuses:
//
//   int main() {
//     valdrin::multiPluginsThenExit([] {
//       return valdrin::ValdrinMultiPluginBuilder::buildBlock({
//           std::make_shared<First>()->mainNoExit(),
//           std::make_shared<Second>()->mainNoExit(),
//       });
//     });
//   }
//
// The braces matter: the elements of a braced list run in the order written,
// the arguments of a call do not.

#include <functional>
#include <initializer_list>

#include "common/completion_status.h"

namespace valdrin {

struct ValdrinMultiPluginBuilder {
  // The collator's merge of the plugins' statuses: 20 counts for nothing,
  // 21 as a detection, 0, 22 and 23 as remediations, any other code as a failure.
  static ValdrinPluginCompletionStatus buildBlock(std::initializer_list<ValdrinPluginCompletionStatus> statuses);
};

// Runs the body and ends the process with the merged code. It sends no
// completion event of its own: each mainNoExit() sent one.
[[noreturn]] void multiPluginsThenExit(const std::function<ValdrinPluginCompletionStatus()>& body);

}  // namespace valdrin
