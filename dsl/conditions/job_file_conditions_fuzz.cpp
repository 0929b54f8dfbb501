// A job property list is a file that whoever installed the job wrote, often
// the malware being looked for: any bytes must either be refused with the
// job's own errors or give a job whose keys the service conditions can test,
// never crash. Nothing is written on the way; the executable's path is only
// looked up.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "dsl/conditions/service_conditions.h"
#include "framework/files/path/path_api.h"
#include "framework/system/servio/servio_job.h"
#include "platform/values/plist_io.h"
#include "tests/support/fuzz_folder.h"

namespace {

using namespace valdrin;
using dsl::Value;

// A condition may refuse a job with the system's own error (a job without an
// executable, say); anything else escaping is a fault.
template <typename Condition>
void assess(const Condition& condition, const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) {
  try {
    (void)condition.assess(job);
  } catch (const valdrin::Error&) {
  }
}

void assessEveryKeyCondition(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job) {
  assess(dsl::KeyValue({{"RunAtLoad", Value::Bool(true)}, {"Label", Value::StringPrefix("com.")}}), job);
  assess(dsl::KeyValue({{"ProgramArguments", Value::Wildcard()}}), job);
  assess(dsl::Arguments({{0, Value::Pattern("^/.*$")}, {1, Value::StringContains("x")}}), job);
  assess(dsl::ArgumentCount(2), job);
  assess(dsl::ExecutablePath(Value::StringSuffix(".app")), job);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto files = std::make_shared<ValdrinPluginAPIPath>();
  const std::string path = valdrin::testing::fuzzFolder() + "/job.plist";
  valdrin::testing::writeFuzzFile(path, data, size);
  std::shared_ptr<ValdrinServioDaemonAgentProtocol> job;
  try {
    job = std::make_shared<ValdrinServioDaemonAgent>(VDServioLinks{files, nullptr, nullptr},
                                                     files->getEntry(path)->asFile());
  } catch (const valdrin::Error&) {
    return 0;
  } catch (const vorne::PropertyListError&) {
    return 0;
  }
  (void)job->label();
  (void)job->arguments();
  (void)job->userName();
  (void)job->watchPaths();
  assessEveryKeyCondition(job);
  return 0;
}
