/*
 * Sends each job operation to servio as one synchronous message and turns the reply into
 * dictionaries or outcomes. Every operation goes through call, which opens a connection, waits and
 * closes it; outcomeCall adds the checks for operations that answer with a code and a text. The
 * domain travels as text, chosen by domainArgument or built from an explicit uid, and it is the
 * last argument of each message.
 */
#include "platform/servio/servio_client.h"

#include "platform/qrel/connection.h"
#include "platform/qrel/error.h"

namespace vorne::servio {

ServioClient::ServioClient() : ServioClient(qrel::Configuration::machine(), qrel::Connection::kPrivileged) {}

ServioClient::ServioClient(qrel::Configuration configuration, std::uint64_t options)
    : configuration_(std::move(configuration)), options_(options) {}

// The proxy is synchronous, so one of the two handlers is expected to have run by the time send
// returns; both write to this frame's variables by reference. True means that reply was filled,
// even if with no values.
bool ServioClient::call(const std::string& selector, std::vector<qrel::Argument> arguments,
                        std::vector<qrel::Argument>& reply, std::string& error) {
  auto connection = qrel::Connection::toService(kServiceName, options_, configuration_);
  connection->setRemoteInterface(servioInterface());
  connection->resume();
  bool answered = false;
  auto proxy = connection->synchronousRemoteProxy(
      [&error](const qrel::ConnectionError& failure) { error = "Cannot reach servio: " + failure.text(); });
  proxy->send(selector, std::move(arguments), [&](std::vector<qrel::Argument> values) {
    reply = std::move(values);
    answered = true;
  });
  connection->invalidate();
  // Neither handler ran, so the caller still gets a text to show.
  if (!answered && error.empty()) error = "servio gave no answer";
  return answered;
}

std::optional<Array> ServioClient::copyAllJobs(Domain domain) {
  std::vector<qrel::Argument> reply;
  std::string error;
  // The error text is dropped here, so a failed call and an answer without an array look alike to
  // the caller.
  if (!call(selector::kCopyJobs, {domainArgument(domain)}, reply, error)) return std::nullopt;
  if (reply.empty() || !reply[0].value() || !reply[0].value()->asArray()) return std::nullopt;
  return *reply[0].value()->asArray();
}

std::optional<Dictionary> ServioClient::copyJob(Domain domain, const std::string& label) {
  return copyJobIn(domainArgument(domain), label);
}

// The uid given here decides the domain; one set with setUserDomain plays no part.
std::optional<Dictionary> ServioClient::copyUserJob(uid_t uid, const std::string& label) {
  return copyJobIn(userDomainText(uid), label);
}

RemoveOutcome ServioClient::removeUserJob(uid_t uid, const std::string& label) {
  return removeOutcome(outcomeCall(selector::kRemoveJob, {label, userDomainText(uid)}));
}

std::optional<Dictionary> ServioClient::copyJobIn(const std::string& domain, const std::string& label) {
  std::vector<qrel::Argument> reply;
  std::string error;
  if (!call(selector::kCopyJob, {label, domain}, reply, error)) return std::nullopt;
  if (reply.empty() || !reply[0].value() || !reply[0].value()->asDictionary()) return std::nullopt;
  return *reply[0].value()->asDictionary();
}

Outcome ServioClient::outcomeCall(const std::string& selector, std::vector<qrel::Argument> arguments) {
  std::vector<qrel::Argument> reply;
  std::string error;
  if (!call(selector, std::move(arguments), reply, error)) return {OutcomeCode::Failed, error};
  // The reply comes from another process, so its count and types are checked before anything is
  // dereferenced.
  if (reply.size() != 2 || !reply[0].value() || !reply[1].value() || !reply[0].value()->asInt64() ||
      !reply[1].value()->asString()) {
    return {OutcomeCode::Failed, "servio gave a malformed answer"};
  }
  const auto code = *reply[0].value()->asInt64();
  // Only 0 to 3 name an OutcomeCode. A 4 becomes Failed here and is not cast to a value that no
  // switch expects.
  if (code < 0 || code > static_cast<std::int64_t>(OutcomeCode::Failed)) {
    return {OutcomeCode::Failed, "servio gave a malformed answer"};
  }
  return {static_cast<OutcomeCode>(code), *reply[1].value()->asString()};
}

RemoveOutcome ServioClient::removeJob(Domain domain, const std::string& label) {
  // Same request as remove, with the outcome mapped to the kinds that JobManager callers know.
  return removeOutcome(remove(domain, label));
}

Outcome ServioClient::remove(Domain domain, const std::string& label) {
  return outcomeCall(selector::kRemoveJob, {label, domainArgument(domain)});
}

Outcome ServioClient::load(Domain domain, const std::string& path, const Dictionary& description) {
  std::vector<qrel::Argument> arguments;
  arguments.emplace_back(Value(path));
  arguments.emplace_back(Value(description));
  arguments.emplace_back(Value(domainArgument(domain)));
  return outcomeCall(selector::kLoadJob, std::move(arguments));
}

Outcome ServioClient::setEnabled(Domain domain, const std::string& label, bool enabled) {
  // The flag comes before the label, as in the selector; ServioExport::receive reads them by
  // position.
  return outcomeCall(selector::kSetEnabled, {enabled, label, domainArgument(domain)});
}

Outcome ServioClient::kill(Domain domain, const std::string& label, int signal) {
  // Widened because the interface declares the signal as a signed integer, which the receiver
  // reads with asInt64.
  return outcomeCall(selector::kKillJob, {label, static_cast<std::int64_t>(signal), domainArgument(domain)});
}

std::string ServioClient::domainArgument(Domain domain) const {
  // After setUserDomain(501) the user domain is sent as "user/501". Without it plain "user" is
  // sent, which servio resolves to the uid of the connected peer.
  if (domain == Domain::User && userDomain_) return userDomainText(*userDomain_);
  return std::string(domainText(domain));
}

std::shared_ptr<JobManager> machineJobManager() { return std::make_shared<ServioClient>(); }

}  // namespace vorne::servio
