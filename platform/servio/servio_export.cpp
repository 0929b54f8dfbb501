/*
 * Answers job requests from connected peers by checking who asks and passing the work to the
 * Supervisor. Each accepted connection exports the same object, and receive handles every message
 * in a fixed order: resolve the domain, serve the read calls, check the right to change, then
 * dispatch the changing calls. Replies are either one value or none for reads, or a code with a
 * text.
 */
#include "platform/servio/servio_export.h"

namespace vorne::servio {
namespace {

// A missing argument, one without a value and one that is not a string all give null, so callers
// need a single test. The pointer refers into arguments and lasts no longer than they do.
const std::string* stringAt(const std::vector<qrel::Argument>& arguments, std::size_t index) {
  if (index >= arguments.size() || !arguments[index].value()) return nullptr;
  return arguments[index].value()->asString();
}

void answer(const qrel::CallablePtr& reply, const Outcome& outcome) {
  if (reply) reply->call({static_cast<std::int64_t>(outcome.code), outcome.text});
}

}  // namespace

std::shared_ptr<ServioExport> makeServioExport(Supervisor& supervisor) {
  auto object = std::make_shared<ServioExport>(supervisor);
  // The object needs a shared_ptr to itself to export on connections. It is held weakly because a
  // strong one would keep the object alive forever.
  object->self_ = object;
  return object;
}

bool ServioExport::shouldAcceptNewConnection(qrel::Listener&, const std::shared_ptr<qrel::Connection>& connection) {
  connection->setExportedInterface(servioInterface());
  connection->setExportedObject(self_.lock());
  connection->resume();
  return true;
}

void ServioExport::receive(qrel::Invocation invocation) {
  if (!invocation.connection) return;
  const uid_t peer = invocation.connection->effectiveUserIdentifier();
  const auto& arguments = invocation.arguments;
  const auto& selector = invocation.selector;
  // The domain is the last argument of every call.
  const auto* domainArgument = stringAt(arguments, arguments.empty() ? 0 : arguments.size() - 1);
  std::optional<DomainKey> key;
  if (domainArgument && *domainArgument == "system") {
    key = kSystemDomain;
  } else if (domainArgument && *domainArgument == "user") {
    key = static_cast<DomainKey>(peer);
  } else if (domainArgument && domainArgument->rfind("user/", 0) == 0) {
    // Another user's domain is root's alone to address.
    const auto text = domainArgument->substr(5);
    // At most ten digits are let through, so stoll can neither throw nor overflow. Peer 501 may
    // name "user/501" but gets no key for "user/502"; root gets a key for both.
    if (!text.empty() && text.size() < 11 && text.find_first_not_of("0123456789") == std::string::npos) {
      const auto uid = std::stoll(text);
      if (peer == 0 || uid == static_cast<DomainKey>(peer)) key = uid;
    }
  }
  if (!key) {
    // Read replies have no place for a code, so a refused domain looks the same as nothing found.
    if (selector == selector::kCopyJobs || selector == selector::kCopyJob) {
      if (invocation.reply) invocation.reply->call({Value()});
    } else {
      answer(invocation.reply, {OutcomeCode::Denied, "Unknown domain, or not the caller's own"});
    }
    return;
  }
  if (selector == selector::kCopyJobs) {
    const auto jobs = supervisor_.copyJobs(*key);
    if (invocation.reply) invocation.reply->call({jobs ? Value(*jobs) : Value()});
    return;
  }
  if (selector == selector::kCopyJob) {
    const auto* label = stringAt(arguments, 0);
    const auto job = label ? supervisor_.copyJob(*key, *label) : std::nullopt;
    if (invocation.reply) invocation.reply->call({job ? Value(*job) : Value()});
    return;
  }
  // Every other call changes the domain.
  if (*key == kSystemDomain && peer != 0) {
    answer(invocation.reply, {OutcomeCode::Denied, "Only root may change the system domain"});
    return;
  }
  const auto* first = stringAt(arguments, 0);
  if (selector == selector::kRemoveJob && first) {
    answer(invocation.reply, supervisor_.remove(*key, *first));
  } else if (selector == selector::kLoadJob && first && arguments[1].value()) {
    answer(invocation.reply, supervisor_.load(*key, *first, *arguments[1].value()));
  } else if (selector == selector::kSetEnabled && stringAt(arguments, 1) && arguments[0].value()->asBool()) {
    answer(invocation.reply, supervisor_.setEnabled(*key, *stringAt(arguments, 1), *arguments[0].value()->asBool()));
  } else if (selector == selector::kKillJob && first && arguments[1].value()->asInt64()) {
    const auto signal = *arguments[1].value()->asInt64();
    // The range is tested before the narrowing cast; otherwise 4294967305 could wrap to 9 and pass
    // as a real signal.
    answer(invocation.reply, signal > 0 && signal < 65 ? supervisor_.kill(*key, *first, static_cast<int>(signal))
                                                       : Outcome{OutcomeCode::Failed, "No such signal"});
  } else {
    answer(invocation.reply, {OutcomeCode::Failed, "Malformed request"});
  }
}

}  // namespace vorne::servio
