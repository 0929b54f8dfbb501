/*
 * Checks a job's property list and turns it into the description servio runs, or into a text that
 * says why it was refused. The keys are checked one after another, and the first one that fails
 * decides the text. Label and a program are required; the other keys are optional and leave their
 * defaults when absent. Besides reading the dictionary, the check looks at the filesystem, so the
 * same list can pass or fail depending on what is installed.
 */
#include "platform/servio/job_description.h"

#include <sys/stat.h>

#include "platform/qrel/service_names.h"

namespace vorne::servio {
namespace {

// The pointer leads into the dictionary that was passed in, so it is valid only while that
// dictionary lives unchanged.
const Value* member(const Dictionary& dictionary, const std::string& key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

// A missing key and a value that is not a boolean both count as false. Unlike the other keys, a
// wrong type here does not refuse the job.
bool flag(const Dictionary& dictionary, const std::string& key) {
  const auto* value = member(dictionary, key);
  return value != nullptr && value->asBool() != nullptr && *value->asBool();
}

}  // namespace

std::variant<JobDescription, std::string> describeJob(const Value& plist) {
  const auto* dictionary = plist.asDictionary();
  if (dictionary == nullptr) return std::string("not a dictionary");
  JobDescription job;
  job.dictionary = *dictionary;
  const auto* label = member(*dictionary, "Label");
  if (label == nullptr || label->asString() == nullptr || label->asString()->empty()) {
    return std::string("no Label");
  }
  job.label = *label->asString();

  // Program names the file to run and ProgramArguments the argument vector, and either can supply
  // the other. "/bin/sh" with ["sh", "-c", "x"] runs /bin/sh with argv[0] "sh"; Program alone
  // becomes argv[0]; arguments alone give their first entry as the program. An accepted job
  // therefore has at least one argument.
  const auto* program = member(*dictionary, "Program");
  const auto* programArguments = member(*dictionary, "ProgramArguments");
  if (programArguments != nullptr) {
    const auto* array = programArguments->asArray();
    if (array == nullptr) return std::string("ProgramArguments is not an array");
    for (const auto& argument : *array) {
      if (argument.asString() == nullptr) return std::string("ProgramArguments holds a value that is no string");
      job.arguments.push_back(*argument.asString());
    }
  }
  if (program != nullptr) {
    if (program->asString() == nullptr) return std::string("Program is not a string");
    job.program = *program->asString();
    if (job.arguments.empty()) job.arguments.push_back(job.program);
  } else if (!job.arguments.empty()) {
    job.program = job.arguments.front();
  } else {
    return std::string(programArguments != nullptr ? "empty ProgramArguments" : "no Program or ProgramArguments");
  }
  // A relative program would depend on servio's own folder and search path.
  if (job.program.empty() || job.program.front() != '/') return "program " + job.program + " is not an absolute path";
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a folder or a
  // dangling link is refused.
  if (::stat(job.program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return "program " + job.program + " cannot be read";
  }

  if (const auto* user = member(*dictionary, "UserName")) {
    if (user->asString() == nullptr) return std::string("UserName is not a string");
    job.userName = *user->asString();
  }
  job.runAtLoad = flag(*dictionary, "RunAtLoad");
  job.keepAlive = flag(*dictionary, "KeepAlive");
  if (const auto* services = member(*dictionary, "QrelServices")) {
    const auto* names = services->asDictionary();
    if (names == nullptr) return std::string("QrelServices is not a dictionary");
    // Only the keys matter here; the values are not checked but stay in the kept dictionary.
    for (const auto& [name, value] : *names) {
      // servio binds each name for the job: it must be one a socket can take.
      if (!qrel::isValidServiceName(name)) return "QrelServices: bad service name " + name;
      job.serviceNames.push_back(name);
    }
    // An empty QrelServices dictionary is accepted and leaves the job offering nothing.
    job.offersServices = !names->empty();
  }
  if (const auto* interval = member(*dictionary, "StartInterval")) {
    const auto seconds = interval->asInt64();
    if (!seconds || *seconds <= 0) return std::string("StartInterval is not a positive integer");
    job.startInterval = *seconds;
  }
  if (const auto* environment = member(*dictionary, "EnvironmentVariables")) {
    const auto* variables = environment->asDictionary();
    if (variables == nullptr) return std::string("EnvironmentVariables is not a dictionary");
    for (const auto& [name, value] : *variables) {
      if (value.asString() == nullptr) return "EnvironmentVariables: " + name + " is not a string";
      // An environment entry is passed as "NAME=value", so a "=" within the name would move the
      // split; in the value it does no harm.
      if (name.empty() || name.find('=') != std::string::npos) return "EnvironmentVariables: bad name " + name;
      job.environment[name] = *value.asString();
    }
  }
  // Only the type is checked. The paths have no field of their own and are found in
  // job.dictionary.
  if (const auto* watchPaths = member(*dictionary, "WatchPaths"); watchPaths && !watchPaths->asArray()) {
    return std::string("WatchPaths is not an array");
  }
  return job;
}

}  // namespace vorne::servio
