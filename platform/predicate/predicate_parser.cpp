// Turns predicate text into the node tree: a hand-written lexer and a
// recursive-descent parser whose nesting is bounded by kMaximumPredicateDepth.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/predicate/predicate.h"
#include "platform/predicate/predicate_node.h"

namespace vorne::predicate_detail {
namespace {

// `kind` decides which other field counts: `number` for Number, `text` for Word, String and
// Symbol, neither for End and the two format kinds. `position` is the byte offset of the token's
// first character, which syntax errors report. A default token is already End, so next() can
// return it untouched at the end of the input.
struct Token {
  enum class Kind {
    End,
    Word,         // a key path or keyword, `text` as written
    String,       // `text` is the decoded literal
    Number,       // `number`
    Symbol,       // `text` is one of == = != <> < > <= =< >= => && || ! ( ) { } [ ] ,
    FormatValue,  // %@
    FormatKey,    // %K
  };
  Kind kind = Kind::End;
  std::string text;
  Value number;
  std::size_t position = 0;
};

// Works byte by byte. The lambda takes unsigned char because std::toupper is undefined for
// negative values, which bytes above 0x7F become where char is signed.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// A digit or a dot cannot start a word, but both may follow inside one. So "owner.name" arrives as
// a single Word token and splitKeyPath takes it apart later.
bool isWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }
bool isWordPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '.'; }

// Picks the shortest UTF-8 form for the code point. U+00E9 takes the two-byte branch: 0xC0 | (0xE9
// >> 6) gives 0xC3, and 0x80 | (0xE9 & 0x3F) gives 0xA9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Spaces are skipped before `position` is taken, so an error at the end of "   " reports 3. At
  // the end of the text it returns End and moves nothing, so further calls keep returning End.
  Token next() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    Token token;
    token.position = pos_;
    if (pos_ >= text_.size()) return token;
    char c = text_[pos_];
    if (c == '"' || c == '\'') return string(token, c);
    // A minus or a dot begins a number only when digits follow: "-1", ".5" and "-.5" do, while a
    // lone "-" runs on to the unexpected character error. The grammar has no subtraction, so the
    // sign can belong to the literal.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        ((c == '-' || c == '.') && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]))) ||
        (c == '-' && pos_ + 2 < text_.size() && text_[pos_ + 1] == '.' && std::isdigit(static_cast<unsigned char>(text_[pos_ + 2]))))
      return number(token);
    if (isWordStart(c)) return word(token);
    if (c == '%') return formatArgument(token);
    // Two-character symbols must be tried before single ones, or "<=" would split into "<" and
    // "=". In "name === 1" this takes "==" at 5 and leaves "=" at 7, where the parser wants a
    // value and fails.
    for (std::string_view symbol : {"==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||"}) {
      if (text_.substr(pos_, 2) == symbol) {
        pos_ += 2;
        token.kind = Token::Kind::Symbol;
        token.text = symbol;
        return token;
      }
    }
    if (std::string_view("=<>!(){}[],").find(c) != std::string_view::npos) {
      ++pos_;
      token.kind = Token::Kind::Symbol;
      token.text = std::string(1, c);
      return token;
    }
    throw PredicateSyntaxError(std::string("unexpected character '") + c + "'", pos_);
  }

 private:
  // Starts on the opening quote and ends just past the matching one; the other quote character is
  // ordinary text inside. An unterminated literal is reported at its opening quote, since the
  // place where the input ran out would say little.
  Token string(Token& token, char quote) {
    ++pos_;
    token.kind = Token::Kind::String;
    while (true) {
      if (pos_ >= text_.size()) throw PredicateSyntaxError("unterminated string", token.position);
      char c = text_[pos_++];
      if (c == quote) return token;
      if (c != '\\') {
        token.text += c;
        continue;
      }
      if (pos_ >= text_.size()) throw PredicateSyntaxError("unterminated string", token.position);
      char escaped = text_[pos_++];
      switch (escaped) {
        case 'n': token.text += '\n'; break;
        case 't': token.text += '\t'; break;
        case 'r': token.text += '\r'; break;
        case '"': token.text += '"'; break;
        case '\'': token.text += '\''; break;
        case '\\': token.text += '\\'; break;
        case 'u': {
          // `pos_` is now past the backslash and the u, so `pos_ - 2` points the error at the
          // backslash.
          if (pos_ + 4 > text_.size()) throw PredicateSyntaxError("incomplete \\u escape", pos_ - 2);
          unsigned code = 0;
          auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
          // from_chars stops quietly at the first character that is not a hex digit, so `end` must
          // be compared to be sure all four were used. Surrogates are refused because UTF-8 has no
          // encoding for them, which also rules out writing a character as a surrogate pair.
          if (ec != std::errc() || end != text_.data() + pos_ + 4 || (code >= 0xD800 && code <= 0xDFFF))
            throw PredicateSyntaxError("invalid \\u escape", pos_ - 2);
          pos_ += 4;
          appendUtf8(token.text, static_cast<char32_t>(code));
          break;
        }
        default:
          // Other escapes stay as written, so regular expressions such as
          // "\w+" and LIKE patterns such as "a\*" reach their operator intact.
          token.text += '\\';
          token.text += escaped;
      }
    }
  }

  // Keeps whole numbers exact as long as possible: a decimal without dot or exponent is tried as
  // signed 64-bit, then as unsigned 64-bit, and only then as double. So 2048 is stored signed,
  // 18446744073709551615 unsigned, and one more than that as a double. Hexadecimal has no double
  // fallback and fails when it exceeds 64 bits.
  Token number(Token& token) {
    std::size_t start = pos_;
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    token.kind = Token::Kind::Number;
    if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") {
      pos_ += 2;
      std::size_t digits = pos_;
      while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      std::uint64_t value = 0;
      // from_chars does not accept a "0x" prefix in base 16, so the range starts at `digits`. "0x"
      // with nothing after it leaves that range empty and is an error.
      auto [end, ec] = std::from_chars(text_.data() + digits, text_.data() + pos_, value, 16);
      if (ec != std::errc() || end != text_.data() + pos_ || digits == pos_)
        throw PredicateSyntaxError("invalid hexadecimal number", start);
      token.number = negative ? numberFromNegative(value, start) : Value(value);
      return endOfNumber(token);
    }
    bool real = false;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      real = true;
      ++pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      real = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      std::size_t exponent = pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail,
      // reported at the start of the number.
      if (exponent == pos_) throw PredicateSyntaxError("invalid number", start);
    }
    std::string_view spelled = text_.substr(start, pos_ - start);
    if (!real) {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(spelled.data(), spelled.data() + spelled.size(), value);
      if (ec == std::errc() && end == spelled.data() + spelled.size()) {
        token.number = Value(static_cast<long long>(value));
        return endOfNumber(token);
      }
      std::uint64_t large = 0;
      auto [endLarge, ecLarge] = std::from_chars(spelled.data(), spelled.data() + spelled.size(), large);
      if (ecLarge == std::errc() && endLarge == spelled.data() + spelled.size()) {
        token.number = Value(static_cast<unsigned long long>(large));
        return endOfNumber(token);
      }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(spelled.data(), spelled.data() + spelled.size(), value);
    if ((ec != std::errc() && ec != std::errc::result_out_of_range) || end != spelled.data() + spelled.size() ||
        !std::isfinite(value))
      throw PredicateSyntaxError("invalid number", start);
    token.number = Value(value);
    return endOfNumber(token);
  }

  // The negative range reaches one further than the positive one, hence the limit of INT64_MAX +
  // 1. Subtracting 1 before negating and again afterwards avoids overflow at that limit: 2^63
  // becomes INT64_MAX, then -INT64_MAX, then INT64_MIN. A magnitude of 0 wraps to all ones, is
  // read as -1, and comes out as 0.
  Value numberFromNegative(std::uint64_t magnitude, std::size_t start) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) throw PredicateSyntaxError("number out of range", start);
    return Value(static_cast<long long>(-static_cast<std::int64_t>(magnitude - 1) - 1));
  }

  // "12abc" is neither a number nor a key path.
  Token endOfNumber(Token& token) {
    // A dot counts as a word part, so this also refuses "1.2.3", where scanning stops at the
    // second dot.
    if (pos_ < text_.size() && isWordPart(text_[pos_])) throw PredicateSyntaxError("invalid number", token.position);
    return token;
  }

  Token word(Token& token) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && isWordPart(text_[pos_])) ++pos_;
    token.kind = Token::Kind::Word;
    token.text = std::string(text_.substr(start, pos_ - start));
    return token;
  }

  // Only marks the placeholder. The parser fetches the argument itself, so argument text never
  // passes through the lexer and cannot add tokens.
  Token formatArgument(Token& token) {
    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '@') {
      token.kind = Token::Kind::FormatValue;
    } else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == 'K') {
      token.kind = Token::Kind::FormatKey;
    } else {
      throw PredicateSyntaxError("unsupported format specifier", pos_);
    }
    pos_ += 2;
    return token;
  }

  // A view, not a copy: the text has to outlive the lexer. Tokens hold their own strings and do
  // not depend on it.
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct OperatorName {
  std::string_view spelled;
  Operator op;
};

// Compared with the whole token, so the order of entries does not matter even though "<" is a
// prefix of "<=". Words must be in capitals here because parseOperator raises the token to upper
// case first.
constexpr OperatorName kOperators[] = {
    {"==", Operator::Equal},           {"=", Operator::Equal},
    {"!=", Operator::NotEqual},        {"<>", Operator::NotEqual},
    {"<", Operator::Less},             {"<=", Operator::LessOrEqual},
    {"=<", Operator::LessOrEqual},     {">", Operator::Greater},
    {">=", Operator::GreaterOrEqual},  {"=>", Operator::GreaterOrEqual},
    {"BEGINSWITH", Operator::BeginsWith}, {"ENDSWITH", Operator::EndsWith},
    {"CONTAINS", Operator::Contains},  {"LIKE", Operator::Like},
    {"MATCHES", Operator::Matches},    {"IN", Operator::In},
};

// Ignores case. SELF is in the list although a leading SELF is legal: splitKeyPath handles that
// one before asking here, so only a later one, as in "a.self", is refused.
bool isKeyword(std::string_view word) {
  static constexpr std::string_view keywords[] = {
      "AND", "OR", "NOT", "BEGINSWITH", "ENDSWITH", "CONTAINS", "LIKE", "MATCHES", "IN",
      "SELF", "TRUE", "YES", "FALSE", "NO", "NIL", "NULL", "TRUEPREDICATE", "FALSEPREDICATE"};
  std::string spelled = upper(word);
  return std::find(std::begin(keywords), std::end(keywords), spelled) != std::end(keywords);
}

// Looks one token ahead. Every parse method starts with `current_` on the first token of its
// construct and leaves it on the first token after it. Precedence comes from the call chain:
// parseOr calls parseAnd, which calls parseNot, which ends in a comparison.
class Parser {
 public:
  // Loads the first token, so `current_` is valid before parseWhole runs. A lexical error at the
  // very start is therefore thrown from the constructor.
  Parser(std::string_view text, std::span<const Value> arguments) : lexer_(text), arguments_(arguments) {
    advance();
  }

  NodePtr parseWhole() {
    if (current_.kind == Token::Kind::End) throw PredicateSyntaxError("empty predicate", current_.position);
    NodePtr node = parseOr();
    // parseOr stops at the first token it cannot use, so without this check "name == 1 extra"
    // would pass as "name == 1".
    if (current_.kind != Token::Kind::End) throw PredicateSyntaxError("unexpected text after the predicate", current_.position);
    return node;
  }

 private:
  void advance() { current_ = lexer_.next(); }

  bool atSymbol(std::string_view symbol) const { return current_.kind == Token::Kind::Symbol && current_.text == symbol; }
  // Keywords match in any case, but only as bare words: a quoted "AND" is a String token and never
  // matches.
  bool atKeyword(std::string_view keyword) const {
    return current_.kind == Token::Kind::Word && upper(current_.text) == keyword;
  }

  void expectSymbol(std::string_view symbol) {
    if (!atSymbol(symbol)) throw PredicateSyntaxError("expected '" + std::string(symbol) + "'", current_.position);
    advance();
  }

  // Raises before the stack can grow without limit on hostile input.
  struct DepthGuard {
    // If this throws, the destructor does not run and the count stays raised. That has no effect,
    // because the exception ends the whole parse.
    DepthGuard(std::size_t& depth, std::size_t position) : depth_(depth) {
      if (++depth_ > kMaximumPredicateDepth) throw PredicateSyntaxError("predicate nested too deeply", position);
    }
    ~DepthGuard() { --depth_; }
    std::size_t& depth_;
  };

  // Gathers operands in a loop instead of recursing, so a long chain uses no depth and "a OR b OR
  // c", given as comparisons, becomes one node with three children in written order.
  NodePtr parseOr() {
    std::vector<NodePtr> parts{parseAnd()};
    while (atKeyword("OR") || atSymbol("||")) {
      advance();
      parts.push_back(parseAnd());
    }
    return compound(Node::Kind::Or, std::move(parts));
  }

  NodePtr parseAnd() {
    std::vector<NodePtr> parts{parseNot()};
    while (atKeyword("AND") || atSymbol("&&")) {
      advance();
      parts.push_back(parseNot());
    }
    return compound(Node::Kind::And, std::move(parts));
  }

  // A single operand is handed back without a wrapper, so brackets around one comparison leave no
  // trace in the tree. Brackets around a real compound keep it as a nested child.
  static NodePtr compound(Node::Kind kind, std::vector<NodePtr> parts) {
    if (parts.size() == 1) return parts.front();
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->children = std::move(parts);
    return node;
  }

  // Both "(" and NOT recurse through here, so one guard bounds them both. Each takes a level and
  // the innermost comparison takes one more, which makes kMaximumPredicateDepth - 1 brackets the
  // most that fit.
  NodePtr parseNot() {
    DepthGuard guard(depth_, current_.position);
    if (atKeyword("NOT") || atSymbol("!")) {
      advance();
      auto node = std::make_shared<Node>();
      node->kind = Node::Kind::Not;
      // Recursing into parseNot rather than parseAnd makes NOT bind tighter than AND: "NOT a == 1
      // AND b == 2" negates only the first comparison. It also allows repeated NOT.
      node->children.push_back(parseNot());
      return node;
    }
    // At this point a bracket always opens a predicate, never a value, so "(a) == 1" fails at the
    // ")" where an operator is expected.
    if (atSymbol("(")) {
      advance();
      NodePtr inner = parseOr();
      expectSymbol(")");
      return inner;
    }
    if (atKeyword("TRUEPREDICATE") || atKeyword("FALSEPREDICATE")) {
      auto node = std::make_shared<Node>();
      // The keyword has to be read before advance() replaces `current_`.
      node->kind = atKeyword("TRUEPREDICATE") ? Node::Kind::True : Node::Kind::False;
      advance();
      return node;
    }
    return parseComparison();
  }

  // Parts are read strictly left to right, which also fixes the order in which placeholders use up
  // the arguments.
  NodePtr parseComparison() {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Comparison;
    node->left = parseExpression();
    // Saved now because `current_` has moved beyond the pattern by the time a bad regular
    // expression is noticed; `name MATCHES "("` reports 5, the operator.
    std::size_t operatorPosition = current_.position;
    node->op = parseOperator();
    node->options = parseModifiers();
    node->right = parseExpression();
    // A constant pattern is compiled once here, with the modifiers already known, so a malformed
    // one is a syntax error at compile time. A pattern read from a key path is not known yet and
    // is left to evaluation.
    if (node->op == Operator::Matches && node->right.kind == Expression::Kind::Constant) {
      if (const std::string* pattern = node->right.constant.asString()) {
        try {
          node->regex = CompiledRegex::compile(*pattern, node->options);
        } catch (const PredicateEvaluationError& error) {
          throw PredicateSyntaxError(error.what(), operatorPosition);
        }
      }
    }
    return node;
  }

  Operator parseOperator() {
    if (current_.kind == Token::Kind::Symbol || current_.kind == Token::Kind::Word) {
      std::string spelled = current_.kind == Token::Kind::Word ? upper(current_.text) : current_.text;
      for (const auto& candidate : kOperators) {
        if (candidate.spelled == spelled) {
          advance();
          return candidate.op;
        }
      }
    }
    throw PredicateSyntaxError("expected a comparison operator", current_.position);
  }

  // Without "[" the default options are returned and nothing is consumed. Otherwise the letters
  // form one Word token, accepted in either order and either case, each at most once.
  TextOptions parseModifiers() {
    TextOptions options;
    if (!atSymbol("[")) return options;
    advance();
    if (current_.kind != Token::Kind::Word) throw PredicateSyntaxError("expected c, d or cd", current_.position);
    for (char letter : current_.text) {
      char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
      // `flag` refers to the diacritic option for every letter other than c, so the next line must
      // reject foreign letters before anything is set. The same test catches repeats: in "cc" the
      // second c finds its flag already true.
      bool& flag = lower == 'c' ? options.caseInsensitive : options.diacriticInsensitive;
      if ((lower != 'c' && lower != 'd') || flag) throw PredicateSyntaxError("expected c, d or cd", current_.position);
      flag = true;
    }
    advance();
    expectSymbol("]");
    return options;
  }

  // Constants leave `kind` at its default, and the MATCHES check in parseComparison relies on that
  // being Constant. "}" or "," in place of a value ends in the error at the bottom.
  Expression parseExpression() {
    Expression expression;
    switch (current_.kind) {
      case Token::Kind::String:
        expression.constant = Value(current_.text);
        advance();
        return expression;
      case Token::Kind::Number:
        expression.constant = current_.number;
        advance();
        return expression;
      case Token::Kind::FormatValue:
        // Fetched before advance(), so a missing argument is reported at its placeholder. The
        // value is used whole: an array argument can stand on the right of IN.
        expression.constant = takeArgument();
        advance();
        return expression;
      case Token::Kind::FormatKey: {
        Value key = takeArgument();
        const std::string* text = key.asString();
        if (!text || text->empty()) throw PredicateSyntaxError("the argument for %K is not a key", current_.position);
        expression.kind = Expression::Kind::KeyPath;
        expression.keyPath = splitKeyPath(*text, current_.position, false);
        advance();
        return expression;
      }
      case Token::Kind::Word:
        return wordExpression();
      case Token::Kind::Symbol:
        if (atSymbol("{")) return arrayExpression();
        break;
      case Token::Kind::End:
        break;
    }
    throw PredicateSyntaxError("expected a value or a key path", current_.position);
  }

  // Literals are recognised only when they are the entire word. "true.x" goes on to splitKeyPath
  // and is refused there as a keyword, while "#true" is a key named true.
  Expression wordExpression() {
    Expression expression;
    std::string spelled = upper(current_.text);
    if (spelled == "TRUE" || spelled == "YES") {
      expression.constant = Value(true);
    } else if (spelled == "FALSE" || spelled == "NO") {
      expression.constant = Value(false);
    } else if (spelled == "NIL" || spelled == "NULL") {
      expression.constant = Value();
    } else {
      std::vector<std::string> keys = splitKeyPath(current_.text, current_.position, true);
      // The marker cannot clash with a typed key, because the lexer never puts \x01 into a word.
      // "SELF" leaves no keys and becomes Self; "SELF.owner.uid" becomes the key path owner, uid.
      if (!keys.empty() && keys.front() == "\x01SELF") {
        keys.erase(keys.begin());
        expression.kind = keys.empty() ? Expression::Kind::Self : Expression::Kind::KeyPath;
      } else {
        expression.kind = Expression::Kind::KeyPath;
      }
      expression.keyPath = std::move(keys);
    }
    advance();
    return expression;
  }

  // A key path as written: components separated by dots; a leading SELF is
  // marked with "\x01SELF"; # in front of a component keeps a keyword as a key.
  // Keys given through %K are taken as they are, dots still separating.
  static std::vector<std::string> splitKeyPath(std::string_view text, std::size_t position, bool written) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (true) {
      std::size_t dot = text.find('.', start);
      std::string_view key = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      // Catches "a..b" and a trailing dot as in "a.", for written paths and %K arguments alike.
      if (key.empty()) throw PredicateSyntaxError("empty key in key path", position);
      if (written) {
        // The mark is dropped from the stored key, so "#AND.#in" gives the keys AND and in. One
        // mark per component is allowed, and only in front.
        if (key.front() == '#') {
          key.remove_prefix(1);
          if (key.empty() || key.find('#') != std::string_view::npos)
            throw PredicateSyntaxError("invalid key in key path", position);
        } else if (key.find('#') != std::string_view::npos ||
                   std::isdigit(static_cast<unsigned char>(key.front()))) {
          throw PredicateSyntaxError("invalid key in key path", position);
        } else if (keys.empty() && upper(key) == "SELF") {
          keys.emplace_back("\x01SELF");
          if (dot == std::string_view::npos) break;
          start = dot + 1;
          continue;
        } else if (isKeyword(key)) {
          throw PredicateSyntaxError("unexpected keyword " + std::string(key), position);
        }
      }
      keys.emplace_back(key);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return keys;
  }

  // Arrays nest through parseExpression without touching parseNot, so they need a guard of their
  // own. It counts on the same `depth_`, which limits brackets, negations and arrays together.
  Expression arrayExpression() {
    DepthGuard guard(depth_, current_.position);
    Expression expression;
    expression.kind = Expression::Kind::Array;
    advance();
    if (atSymbol("}")) {
      advance();
      return expression;
    }
    while (true) {
      expression.elements.push_back(parseExpression());
      if (atSymbol("}")) {
        advance();
        return expression;
      }
      // Either consumes the comma or throws, so the loop always moves forward. A comma must be
      // followed by another element: "{1,}" fails when parseExpression meets the "}".
      expectSymbol(",");
    }
  }

  // %K and %@ draw from one sequence in the order they appear in the text.
  Value takeArgument() {
    if (nextArgument_ >= arguments_.size()) throw PredicateSyntaxError("too few arguments for the format", current_.position);
    return arguments_[nextArgument_++];
  }

  Lexer lexer_;
  std::span<const Value> arguments_;
  std::size_t nextArgument_ = 0;
  std::size_t depth_ = 0;
  Token current_;
};

}  // namespace

// The parser and its views live only for this call. Errors in the text, including a bad constant
// regular expression, leave as PredicateSyntaxError.
NodePtr parse(std::string_view format, std::span<const Value> arguments) {
  return Parser(format, arguments).parseWhole();
}

}  // namespace vorne::predicate_detail
