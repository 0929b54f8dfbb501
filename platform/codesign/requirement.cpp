// The requirement language: a small recursive-descent compiler to a tree.

#include <cctype>
#include <variant>

#include "platform/codesign/codesign.h"

namespace vorne {

// `identifier` is set only for Identifier nodes. Not uses `left` alone, And and Or use both sides,
// and leaves have neither. For example, "anchor orvel and !notarized" becomes And(AnchorOrvel,
// Not(Notarized)).
struct Requirement::Node {
  enum class Kind { AnchorOrvel, Notarized, Identifier, Not, And, Or };
  Kind kind;
  std::string identifier;
  std::shared_ptr<const Node> left, right;
};

namespace {

using Node = Requirement::Node;
using NodePtr = std::shared_ptr<const Node>;

// Deep enough for any real requirement, shallow enough that hostile nesting
// cannot exhaust the stack.
constexpr int kMaxDepth = 64;
// Chains of "and"/"or" grow the tree without nesting; this bounds them too.
constexpr std::size_t kMaxTokens = 1024;

// For a String, `text` holds the content without quotes and escapes. `offset` is where the token
// starts in the source, counted from 0, and serves the diagnostics.
struct Token {
  enum class Kind { Word, String, Not, Open, Close, End };
  Kind kind;
  std::string text;
  std::size_t offset;
};

// Has one method per precedence level: expression handles "or", term handles "and", and factor
// handles "!", parentheses and the single tests. A null node means failure with `error` already
// set. The text is only viewed, so it must outlive the parser, and an instance parses once because
// tokens and position are not reset.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  NodePtr parse(std::string& error) {
    if (!tokenize(error)) return nullptr;
    NodePtr root = expression(0, error);
    // A complete expression may be followed only by the end. In "notarized notarized" the second
    // word is left over and reported at offset 10.
    if (root && peek().kind != Token::Kind::End) {
      error = describe(peek(), "unexpected");
      return nullptr;
    }
    return root;
  }

 private:
  bool tokenize(std::string& error) {
    std::size_t i = 0;
    while (i < text_.size()) {
      // Allows 1024 tokens, with End added on top. The depth limit alone would not stop a long
      // flat chain from making a tree that evaluate and mentions descend deeply.
      if (tokens_.size() >= kMaxTokens) {
        error = "requirement too long";
        return false;
      }
      const char c = text_[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '!' || c == '(' || c == ')') {
        tokens_.push_back({c == '!' ? Token::Kind::Not : c == '(' ? Token::Kind::Open : Token::Kind::Close,
                           std::string(1, c), i});
        ++i;
      } else if (c == '"') {
        const std::size_t start = i++;
        std::string value;
        bool closed = false;
        while (i < text_.size()) {
          // A backslash takes the next character literally, so a quote can stand inside the
          // string. As the very last character it is kept as it is, and the string is then
          // reported as unterminated.
          if (text_[i] == '\\' && i + 1 < text_.size()) {
            value.push_back(text_[i + 1]);
            i += 2;
          } else if (text_[i] == '"') {
            closed = true;
            ++i;
            break;
          } else {
            value.push_back(text_[i++]);
          }
        }
        if (!closed) {
          error = "unterminated string at offset " + std::to_string(start);
          return false;
        }
        tokens_.push_back({Token::Kind::String, std::move(value), start});
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') {
        // Dots and hyphens belong to words, so "not-notarized" is one unknown word and not a
        // keyword with something before it.
        const std::size_t start = i;
        while (i < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[i])) || text_[i] == '_' ||
                                    text_[i] == '.' || text_[i] == '-')) {
          ++i;
        }
        tokens_.push_back({Token::Kind::Word, std::string(text_.substr(start, i - start)), start});
      } else {
        error = "unexpected character at offset " + std::to_string(i);
        return false;
      }
    }
    // This sentinel lets peek work without a bounds check, since next never moves past it.
    tokens_.push_back({Token::Kind::End, "", text_.size()});
    return true;
  }

  const Token& peek() const { return tokens_[position_]; }
  const Token& next() { return tokens_[position_ < tokens_.size() - 1 ? position_++ : position_]; }
  // Matches unquoted words only: a quoted "and" is a String and is not taken for the operator.
  bool acceptWord(const char* word) {
    if (peek().kind == Token::Kind::Word && peek().text == word) {
      next();
      return true;
    }
    return false;
  }

  static std::string describe(const Token& token, const char* what) {
    if (token.kind == Token::Kind::End) return std::string(what) + " end of requirement";
    return std::string(what) + " '" + token.text + "' at offset " + std::to_string(token.offset);
  }

  // Repeated operators group to the left: with operands A, B and C, "A or B or C" becomes Or(Or(A,
  // B), C). The depth is passed on unchanged because a chain adds no recursion in the parser.
  NodePtr expression(int depth, std::string& error) {
    NodePtr left = term(depth, error);
    while (left && acceptWord("or")) {
      NodePtr right = term(depth, error);
      if (!right) return nullptr;
      left = std::make_shared<Node>(Node{Node::Kind::Or, {}, left, right});
    }
    return left;
  }

  // Sits below expression, so "and" binds tighter: "notarized or anchor orvel and identifier "x""
  // becomes Or(Notarized, And(AnchorOrvel, Identifier)).
  NodePtr term(int depth, std::string& error) {
    NodePtr left = factor(depth, error);
    while (left && acceptWord("and")) {
      NodePtr right = factor(depth, error);
      if (!right) return nullptr;
      left = std::make_shared<Node>(Node{Node::Kind::And, {}, left, right});
    }
    return left;
  }

  NodePtr factor(int depth, std::string& error) {
    // Each "!" and each "(" adds one level. An operand inside 64 of them is accepted at depth 64;
    // one more is refused.
    if (depth > kMaxDepth) {
      error = "requirement nested too deeply";
      return nullptr;
    }
    const Token& token = peek();
    switch (token.kind) {
      case Token::Kind::Not: {
        next();
        // Takes a single factor, so "!notarized and anchor orvel" negates only the first test.
        NodePtr inner = factor(depth + 1, error);
        if (!inner) return nullptr;
        return std::make_shared<Node>(Node{Node::Kind::Not, {}, inner, nullptr});
      }
      case Token::Kind::Open: {
        next();
        NodePtr inner = expression(depth + 1, error);
        if (!inner) return nullptr;
        if (peek().kind != Token::Kind::Close) {
          error = describe(peek(), "expected ')' but found");
          return nullptr;
        }
        next();
        return inner;
      }
      case Token::Kind::Word:
        if (acceptWord("anchor")) {
          if (!acceptWord("orvel")) {
            // "anchor" is already consumed here, so the message names what follows it.
            error = describe(peek(), "unknown anchor");
            return nullptr;
          }
          return std::make_shared<Node>(Node{Node::Kind::AnchorOrvel, {}, nullptr, nullptr});
        }
        if (acceptWord("notarized")) return std::make_shared<Node>(Node{Node::Kind::Notarized, {}, nullptr, nullptr});
        if (acceptWord("identifier")) {
          if (peek().kind != Token::Kind::String) {
            error = describe(peek(), "expected a quoted identifier but found");
            return nullptr;
          }
          return std::make_shared<Node>(Node{Node::Kind::Identifier, next().text, nullptr, nullptr});
        }
        // A word that starts no test, including "and" or "or" where an operand belongs, ends in
        // the same error as a misplaced token.
        [[fallthrough]];
      default:
        error = describe(token, "unexpected");
        return nullptr;
    }
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  std::size_t position_ = 0;
};

bool evaluate(const Node& node, const Requirement::Facts& facts) {
  switch (node.kind) {
    case Node::Kind::AnchorOrvel: return facts.anchoredAtOrvel;
    case Node::Kind::Notarized: return facts.notarized;
    // Code without an identifier matches none, so a negated identifier test holds for it.
    case Node::Kind::Identifier: return facts.identifier && *facts.identifier == node.identifier;
    case Node::Kind::Not: return !evaluate(*node.left, facts);
    case Node::Kind::And: return evaluate(*node.left, facts) && evaluate(*node.right, facts);
    case Node::Kind::Or: return evaluate(*node.left, facts) || evaluate(*node.right, facts);
  }
  return false;
}

// Searches the whole tree, also below Not and on both sides of Or, so the answer does not depend
// on which branches an evaluation would visit.
bool mentions(const Node& node, Node::Kind kind) {
  if (node.kind == kind) return true;
  return (node.left && mentions(*node.left, kind)) || (node.right && mentions(*node.right, kind));
}

}  // namespace

// `root` must not be null, because both queries below dereference it unchecked; compile passes
// only a tree that parsed.
Requirement::Requirement(std::string text, std::shared_ptr<const Node> root)
    : text_(std::move(text)), root_(std::move(root)) {}

CodeSignStatus Requirement::compile(std::string_view text, std::shared_ptr<const Requirement>& out,
                                    std::string* diagnostic) {
  std::string error;
  NodePtr root = Parser(text).parse(error);
  // On a syntax error `out` keeps its former value, and the message is handed over only if the
  // caller gave a place for it.
  if (!root) {
    if (diagnostic) *diagnostic = error;
    return kStatusRequirementSyntax;
  }
  out = std::make_shared<Requirement>(std::string(text), std::move(root));
  return kStatusSuccess;
}

bool Requirement::isSatisfiedBy(const Facts& facts) const { return evaluate(*root_, facts); }

bool Requirement::mentionsNotarization() const { return mentions(*root_, Node::Kind::Notarized); }

}  // namespace vorne
