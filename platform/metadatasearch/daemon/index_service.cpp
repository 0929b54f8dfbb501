/*
 * Answers metadata queries that arrive over Qrel. A connection gets the service as its exported
 * object; a gather call is then decoded and compiled, and the index is searched on behalf of the
 * user and groups the connection's credentials name. Arguments of the wrong type and text that
 * does not compile are declined. A reply carries the outcome first and the items second.
 */
#include "platform/metadatasearch/daemon/index_service.h"

#include <grp.h>

#include <algorithm>

#include "platform/facts/accounts.h"

namespace vorne::metadata {
namespace {

void reply(const qrel::CallablePtr& reply, IndexOutcome outcome, Array items = {}) {
  if (reply) reply->call({static_cast<std::int64_t>(outcome), Value(std::move(items))});
}

}  // namespace

Viewer viewerFor(uid_t uid, gid_t gid) {
  Viewer viewer{uid, {gid}};
  if (uid == 0) return viewer;
  std::optional<UserAccount> account;
  try {
    account = userWithID(uid);
  } catch (const std::exception&) {
    account.reset();
  }
  if (!account) return viewer;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // A list that is too short makes the call fail and set count to the number needed: with 70
  // groups the first call fails, and the second has room for all. If that fails too, only the
  // peer's own group is left.
  if (::getgrouplist(account->name.c_str(), account->gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account->name.c_str(), account->gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (const auto group : groups) {
    if (std::find(viewer.groups.begin(), viewer.groups.end(), group) == viewer.groups.end()) viewer.groups.push_back(group);
  }
  return viewer;
}

bool IndexService::shouldAcceptNewConnection(qrel::Listener&, const std::shared_ptr<qrel::Connection>& connection) {
  connection->setExportedInterface(indexInterface());
  connection->setExportedObject(shared_from_this());
  connection->resume();
  return true;
}

void IndexService::receive(qrel::Invocation invocation) {
  // Calls of another shape are dropped without a reply; past this point every path replies.
  if (invocation.selector != kGatherSelector || !invocation.connection || invocation.arguments.size() != 3) return;
  const auto* text = invocation.arguments[0].value() ? invocation.arguments[0].value()->asString() : nullptr;
  const auto* scopes = invocation.arguments[1].value() ? invocation.arguments[1].value()->asArray() : nullptr;
  const auto limit = invocation.arguments[2].value() ? invocation.arguments[2].value()->asUInt64() : std::nullopt;
  if (text == nullptr || scopes == nullptr || !limit) return reply(invocation.reply, IndexOutcome::Declined);
  std::optional<Predicate> predicate;
  try {
    predicate = Predicate::compile(*text);
  } catch (const PredicateException&) {
    return reply(invocation.reply, IndexOutcome::Declined);
  }
  const auto viewer = viewerFor(invocation.connection->effectiveUserIdentifier(),
                                invocation.connection->effectiveGroupIdentifier());
  // The cap of 86,400,000 ms keeps the deadline sum in range: the largest unsigned limit would
  // otherwise turn into -1 ms.
  const auto longest = std::chrono::milliseconds(std::min<std::uint64_t>(*limit, 24ull * 3600 * 1000));
  auto answer = index_->gather(*predicate, *scopes, viewer, longest);
  Array items;
  items.reserve(answer.items.size());
  for (auto& item : answer.items) items.emplace_back(std::move(item));
  reply(invocation.reply, answer.outcome, std::move(items));
}

}  // namespace vorne::metadata
