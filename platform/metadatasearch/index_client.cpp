/*
 * Asks the index daemon for a query's items over one connection per call, and turns the
 * asynchronous reply into a blocking result. The predicate travels as text, the reply is checked
 * before use, and a semaphore wakes the caller on either a reply or a connection error. Each
 * failure ends as an empty optional.
 */
#include "platform/metadatasearch/index_client.h"

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/metadatasearch/index_protocol.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/error.h"

namespace vorne::metadata {
namespace {

// Beyond the query's own limit, how long an answer may take to arrive.
constexpr std::chrono::milliseconds kAnswerGrace{5'000};

// Accepts only a complete or timed-out outcome with an array made up wholly of dictionaries. A
// declined outcome, or one malformed item, voids the whole reply, so a partial list never passes
// for an answer.
std::optional<IndexClient::Answer> answerFrom(const std::vector<qrel::Argument>& reply) {
  if (reply.size() != 2 || !reply[0].value() || !reply[1].value()) return std::nullopt;
  const auto outcome = reply[0].value()->asInt64();
  const auto* items = reply[1].value()->asArray();
  if (!outcome || items == nullptr) return std::nullopt;
  if (*outcome != static_cast<std::int64_t>(IndexOutcome::Complete) &&
      *outcome != static_cast<std::int64_t>(IndexOutcome::TimedOut)) {
    return std::nullopt;
  }
  IndexClient::Answer answer;
  answer.timedOut = *outcome == static_cast<std::int64_t>(IndexOutcome::TimedOut);
  answer.items.reserve(items->size());
  for (const auto& item : *items) {
    const auto* attributes = item.asDictionary();
    if (attributes == nullptr) return std::nullopt;
    answer.items.push_back(*attributes);
  }
  return answer;
}

}  // namespace

std::shared_ptr<const IndexClient> IndexClient::machine() {
  static const auto client = std::make_shared<const IndexClient>(qrel::Configuration::machine(), qrel::Connection::kPrivileged);
  return client;
}

std::optional<IndexClient::Answer> IndexClient::gather(const Predicate& predicate, const Array& scopes,
                                                       std::chrono::milliseconds limit) const {
  const auto text = predicate.exactText();
  if (!text) return std::nullopt;
  auto connection = qrel::Connection::toService(kIndexServiceName, options_, configuration_);
  connection->setRemoteInterface(indexInterface());
  connection->resume();
  // Shared with the handlers, which may outlive this call when the wait ends first.
  struct Outcome {
    std::mutex lock;
    std::optional<Answer> answer;
  };
  auto outcome = std::make_shared<Outcome>();
  DispatchSemaphore done(0);
  // A connection error signals without storing an answer, so the caller stops waiting at once and
  // returns nothing.
  auto proxy = connection->remoteProxy([done](const qrel::ConnectionError&) mutable { done.signal(); });
  std::vector<qrel::Argument> arguments;
  arguments.emplace_back(Value(*text));
  arguments.emplace_back(Value(scopes));
  // The limit travels unsigned, so a negative one is sent as 0 and does not wrap to a huge value.
  arguments.emplace_back(Value(static_cast<std::uint64_t>(std::max<std::int64_t>(limit.count(), 0))));
  proxy->send(kGatherSelector, std::move(arguments), [outcome, done](std::vector<qrel::Argument> reply) mutable {
    {
      std::lock_guard guard(outcome->lock);
      outcome->answer = answerFrom(reply);
    }
    done.signal();
  });
  // The daemon may use the whole limit itself, so the wait is longer: a limit of 10,000 ms waits
  // up to 15,000 ms.
  const bool answered = done.wait(limit + kAnswerGrace);
  connection->invalidate();
  if (!answered) return std::nullopt;
  std::lock_guard guard(outcome->lock);
  return std::move(outcome->answer);
}

}  // namespace vorne::metadata
