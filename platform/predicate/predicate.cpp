/*
 * Joins the public Predicate type to the functions that work on nodes: compile wraps the tree the
 * parser returns, and evaluate and format hand the root on. The compound builders put a new parent
 * node over existing roots and so share the subtrees instead of copying them, which works because
 * nodes are const once wrapped. The syntax error is built here too, with its offset both in the
 * message and in the user information.
 */
#include "platform/predicate/predicate.h"

#include <functional>

#include "platform/predicate/predicate_node.h"

namespace vorne {

using predicate_detail::Node;
using predicate_detail::NodePtr;

PredicateSyntaxError::PredicateSyntaxError(const std::string& reason, std::size_t position)
    : PredicateException(kInvalidArgumentException,
                         "Unable to parse the predicate: " + reason + " at offset " + std::to_string(position),
                         Dictionary{{"position", Value(static_cast<unsigned long long>(position))}}),
      position_(position) {}

Predicate Predicate::compile(std::string_view format, std::span<const Value> arguments) {
  return Predicate(predicate_detail::parse(format, arguments));
}

namespace {

// The callback is there to read the private root_: a lambda written inside a member function has
// the access that this free function lacks.
NodePtr compoundNode(Node::Kind kind, std::vector<Predicate>& parts, const std::function<NodePtr(const Predicate&)>& rootOf) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  // Children keep the order of the parts, which evaluation follows and the canonical text shows,
  // so a AND b and b AND a are not equal.
  for (const Predicate& part : parts) node->children.push_back(rootOf(part));
  return node;
}

}  // namespace

Predicate Predicate::andPredicate(std::vector<Predicate> subpredicates) {
  // An empty conjunction holds, an empty disjunction does not, as in logic.
  if (subpredicates.empty()) return truePredicate();
  return Predicate(compoundNode(Node::Kind::And, subpredicates, [](const Predicate& p) { return p.root_; }));
}

Predicate Predicate::orPredicate(std::vector<Predicate> subpredicates) {
  if (subpredicates.empty()) return falsePredicate();
  return Predicate(compoundNode(Node::Kind::Or, subpredicates, [](const Predicate& p) { return p.root_; }));
}

Predicate Predicate::notPredicate(Predicate subpredicate) {
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::Not;
  node->children.push_back(subpredicate.root_);
  return Predicate(node);
}

Predicate Predicate::truePredicate() {
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::True;
  return Predicate(node);
}

Predicate Predicate::falsePredicate() {
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::False;
  return Predicate(node);
}

bool Predicate::evaluate(const Value& object) const { return predicate_detail::evaluate(*root_, object); }

bool Predicate::evaluate(std::string_view object) const { return evaluate(Value(object)); }

std::string Predicate::format() const { return predicate_detail::format(*root_); }

}  // namespace vorne
