/*
 * Compiles expression text into a chain of evaluation nodes and runs it. CompileText drives the
 * stages in a fixed order: Tokenize turns the trimmed text into words, CheckTokens checks brackets
 * and rewrites signs, "not" runs and integer powers, and BuildTree splits the token list at
 * operators into a TExprNode tree. ValidateArguments then checks argument types and may move a
 * node to a same-named word, and FoldConstants can evaluate variable-free subtrees. Constants are
 * created fresh per compile and held by ConstantWords; other words come from WordList. LinkNodes
 * chains every node that has a Func in post-order from FirstNode to LastNode, giving each argument
 * its own buffer, and Evaluate walks that chain; a failing compile drops everything before
 * rethrowing.
 */
#include "expr/expr_core.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tav {

namespace {

// Deepest tree the parser builds; deeper texts are refused rather than risk
// the stack in the recursive steps.
constexpr int kMaxTreeDepth = 512;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }
// Any byte up to 32 counts as blank, control characters included; the unsigned cast keeps bytes
// above 127 from reading as negative and blank.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Strips blanks from both ends; an all-blank string gives an empty result.
std::string trimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A leading '$' reads the rest as hex; otherwise from_chars must consume the whole text and fit
// int32, so a leading '-' is accepted and a leading '+' is refused.
int32_t toInteger(const std::string& text) {
  auto fail = [&]() { return EConvertError("'" + text + "' is not a valid integer value"); };
  if (!text.empty() && text[0] == '$') {
    if (text.size() < 2) throw fail();
    uint64_t v = 0;
    for (size_t i = 1; i < text.size(); ++i) {
      char c = text[i];
      int d;
      if (isDigit(c))
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        throw fail();
      v = v * 16 + static_cast<uint64_t>(d);
      // The check runs after each digit, so the value never exceeds 32 bits; leading zeros stay
      // allowed, since they keep v small.
      if (v > 0xFFFFFFFFu) throw fail();
    }
    // Values from $80000000 up come back negative, e.g. "$FFFFFFFF" gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
  }
  int32_t v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto r = std::from_chars(first, last, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != last) throw fail();
  return v;
}

// The general format takes both fixed and exponent forms; signed text is refused, and a number
// token from ScanToken never starts with a sign.
double toFloat(const std::string& text) {
  double v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (text.empty() || r.ec != std::errc() || r.ptr != last || text[0] == '-' || text[0] == '+')
    throw EConvertError("'" + text + "' is not a valid floating point value");
  return v;
}

bool isLeftBracket(const TExprWord* w) { return w->ResultType() == etLeftBracket; }
bool isRightBracket(const TExprWord* w) { return w->ResultType() == etRightBracket; }
bool isComma(const TExprWord* w) { return w->ResultType() == etComma; }

// Position of the bracket closing the one at pos, or -1.
int matchingBracket(const TExprCollection& tokens, int pos) {
  int depth = 0;
  for (int i = pos; i < tokens.Count(); ++i) {
    if (isLeftBracket(tokens[i]))
      ++depth;
    else if (isRightBracket(tokens[i]) && --depth == 0)
      return i;
  }
  return -1;
}

// First operator or function at bracket depth 0 from pos whose priority is at
// least minPriority; tokens.Count() when there is none.
int nextWord(const TExprCollection& tokens, int pos, int32_t minPriority) {
  int depth = 0;
  for (int i = pos; i < tokens.Count(); ++i) {
    TExprWord* w = tokens[i];
    if (isLeftBracket(w))
      ++depth;
    else if (isRightBracket(w))
      --depth;
    else if (depth == 0 && w->IsFunction() && w->Priority() >= minPriority)
      return i;
  }
  return tokens.Count();
}

// An operand node points Args[0] at the word's value storage and, for fixed-length words, Args[1]
// at its length, so evaluation reads the word's current value through them.
void setOperandArgs(TExprNode& node, TExprWord* w) {
  node.Word = w;
  node.Func = w->Func;
  if (w->IsOperand()) {
    node.Args[0] = w->ValueByRef();
    if (w->FixedLength() >= 0) node.Args[1] = w->LengthByRef();
  }
}

// A subtree counts as variable when any word in it reports VaryingArity; FoldConstants leaves such
// subtrees unevaluated.
bool containsVariable(const TExprNode* node) {
  if (node->Word->VaryingArity()) return true;
  for (const auto& a : node->ArgNodes)
    if (a && containsVariable(a.get())) return true;
  return false;
}

template <class F>
void forEachNode(TExprNode* node, F&& f) {
  if (!node) return;
  f(node);
  for (auto& a : node->ArgNodes) forEachNode(a.get(), f);
}

// A zeroed argument buffer. Kept out of line: gcc's i686 inliner warns
// falsely about the zeroing when it sees the node layout.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
std::unique_ptr<uint8_t[]>
newArgBuffer() {
  return std::make_unique<uint8_t[]>(ArgAllocSize);
}

// Frees the tokens in [from, to); working from the back keeps the lower indices in place while
// removing.
void deleteRange(TExprCollection& tokens, int from, int to) {
  for (int k = to - 1; k >= from; --k) tokens.AtFree(k);
}

}  // namespace

// The top-level result buffer starts with ArgAllocSize bytes, and the write position at its start
// makes the root's writer a first writer.
TCustomExpressionParser::TCustomExpressionParser() {
  resultStorage_ = std::make_unique<uint8_t[]>(ArgAllocSize);
  ResultBuffer = resultStorage_.get();
  ResultWritePos = ResultBuffer;
  ResultBufferSize = ArgAllocSize;
}

TCustomExpressionParser::~TCustomExpressionParser() { dropCompiled(); }

TExprWord* TCustomExpressionParser::lookupWord(const std::string& name) const {
  return WordList.Find(name);
}

// ConstantWords holds the constant until the next dropCompiled; the returned raw pointer is what
// tokens and nodes keep.
TExprWord* TCustomExpressionParser::addConstant(std::unique_ptr<TExprWord> word) {
  TExprWord* w = word.get();
  ConstantWords.Insert(std::move(word));
  return w;
}

// ---- Tokenizing ------------------------------------------------------------

TScannedToken ScanToken(std::string_view s, char hex, char dec,
                        bool (*isWord)(const void* context, const std::string& name),
                        const void* context) {
  // Returns the length and kind of the token at the start of s; an empty s gives the default
  // token.
  const size_t n = s.size();
  size_t i = 0;
  auto digits = [&] {
    while (i < n && isDigit(s[i])) ++i;
  };
  auto fractionAndExponent = [&] {
    if (i < n && s[i] == dec) {
      ++i;
      digits();
    }
    if (i < n && s[i] == 'e') {
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      digits();
    }
  };
  // The length is at least 1, so the caller's scan position always advances.
  auto done = [&](TTokenKind kind) { return TScannedToken{std::max<size_t>(i, 1), kind}; };
  if (n == 0) return {};
  const char c = s[0];
  i = 1;
  // The hex marker followed by hex digits is a hex number, e.g. "$1F" has length 3; with no digits
  // after it, the marker begins a name, so "$x" scans as a name of length 2.
  if (c == hex) {
    while (i < n && isHexDigit(s[i])) ++i;
    if (i > 1) {
      fractionAndExponent();
      return done(TTokenKind::HexNumber);
    }
    while (i < n && isIdentChar(s[i])) ++i;
    return done(TTokenKind::Name);
  }
  // Rescans from 0 so a leading separator such as ".5" is kept. "1.5e-3" has length 6; only a
  // lowercase 'e' starts an exponent, so "1.5E3" scans as "1.5" and then the name "E3".
  if (c == dec || isDigit(c)) {
    i = 0;
    digits();
    fractionAndExponent();
    return done(TTokenKind::Number);
  }
  // Runs up to and including the next matching quote; with none, the token runs to the end, and
  // makeConstant then rejects it.
  if (c == '\'' || c == '"') {
    while (i < n && s[i] != c) ++i;
    if (i < n) ++i;
    return done(TTokenKind::String);
  }
  if (isIdentStart(c)) {
    while (i < n && isIdentChar(s[i])) ++i;
    return done(TTokenKind::Name);
  }
  // Pairs are formed from <, > or = followed by <, = or >, and from &&, ||, := and !=. "++" and
  // "--" pair only when the word list knows that name, so without a "--" word "--x" scans as "-",
  // "-", "x", and CheckTokens folds the signs.
  const char next = n > 1 ? s[1] : '\0';
  bool pair = false;
  if (c == '<' || c == '>' || c == '=')
    pair = next == '<' || next == '=' || next == '>';
  else if (c == '&' || c == '|')
    pair = next == c;
  else if (c == ':' || c == '!')
    pair = next == '=';
  else if (c == '+' || c == '-')
    pair = next == c && isWord(context, std::string(2, c));
  i = pair ? 2 : 1;
  return done(TTokenKind::Operator);
}

void TCustomExpressionParser::Tokenize(const std::string& text, TExprCollection& tokens) {
  const std::string s = trimBlanks(text);
  // Only the first character of HexMarker and DecimalSeparator is used, defaulting to '$' and '.'.
  const char hex = HexMarker.empty() ? '$' : HexMarker[0];
  const char dec = DecimalSeparator.empty() ? '.' : DecimalSeparator[0];
  // The lambda captures nothing, so it converts to ScanToken's function pointer; this is passed as
  // the context.
  auto isWord = [](const void* self, const std::string& name) {
    return static_cast<const TCustomExpressionParser*>(self)->lookupWord(name) != nullptr;
  };
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    const TScannedToken t = ScanToken(std::string_view(s).substr(i), hex, dec, isWord, this);
    std::string token = trimBlanks(s.substr(i, t.Length));
    i += t.Length;
    if (token.empty()) continue;
    const bool constant = t.Kind == TTokenKind::Number || t.Kind == TTokenKind::HexNumber ||
                          t.Kind == TTokenKind::String;
    // Numbers and strings become new constants; every other token must name a known word, or
    // bindWord throws.
    tokens.Insert(constant ? makeConstant(t.Kind, std::move(token)) : bindWord(token));
  }
}

TExprWord* TCustomExpressionParser::makeConstant(TTokenKind kind, std::string token) {
  if (kind == TTokenKind::String) {
    // A quote left open would swallow the rest of the text as its value.
    if (token.size() < 2 || token.front() != token.back())
      throw EParserException("Unterminated string: " + token);
    // The quotes are stripped, so "'ab'" gives the value "ab" while the token text stays the
    // constant's name.
    std::string value = token.substr(1, token.size() - 2);
    return addConstant(std::make_unique<TStringConstant>(token, std::move(value)));
  }
  const char dec = DecimalSeparator.empty() ? '.' : DecimalSeparator[0];
  if (kind == TTokenKind::HexNumber) {
    // With marker '#', "#FF" becomes "$FF" for toInteger and is then rewritten as "255". A hex
    // token carrying a fraction fails in toInteger, since the separator is not a hex digit.
    token[0] = '$';
    token = std::to_string(toInteger(token));
  }
  if (token.find(dec) == std::string::npos)
    return addConstant(std::make_unique<TIntegerConstant>(toInteger(token)));
  std::string number = token;
  // The constant keeps the token as written; only the parsed copy uses '.', e.g. "1,5" is parsed
  // as "1.5" when ',' is the separator.
  std::replace(number.begin(), number.end(), dec, '.');
  return addConstant(std::make_unique<TFloatConstant>(token, toFloat(number)));
}

TExprWord* TCustomExpressionParser::bindWord(const std::string& token) {
  TExprWord* w = lookupWord(token);
  if (w == nullptr) {
    // ResolveUnknownName may declare the name; the lookup is repeated once before failing.
    ResolveUnknownName(token);
    w = lookupWord(token);
    if (w == nullptr) throw EParserException("Unknown variable '" + token + "' found.");
  }
  return w;
}

// ---- Token checks ----------------------------------------------------------

void TCustomExpressionParser::CheckTokens(TExprCollection& tokens) {
  // Only the totals are compared here; brackets in the wrong order, such as ")(", are caught by
  // the checks further down.
  int balance = 0;
  for (int i = 0; i < tokens.Count(); ++i) {
    if (isLeftBracket(tokens[i]))
      ++balance;
    else if (isRightBracket(tokens[i]))
      --balance;
  }
  if (balance != 0) throw EParserException("Unequal brackets");

  auto isSign = [](const TExprWord* w) { return w->Name == "+" || w->Name == "-"; };
  for (int i = 0; i < tokens.Count(); ++i) {
    TExprWord* t = tokens[i];
    TExprWord* prev = i > 0 ? tokens[i - 1] : nullptr;

    // A run of signs where an operand starts folds into one unary word, when
    // the word set has one; otherwise the tokens stay as written.
    if (isSign(t) && (prev == nullptr || isComma(prev) || isLeftBracket(prev) ||
                      (prev->IsOperator() && prev->MaxFunctionArg() == 2))) {
      bool negative = t->Name == "-";
      int j = i + 1;
      while (j < tokens.Count() && isSign(tokens[j])) {
        // Each '-' flips the sign, so "2 * - - 3" becomes "2 * +@ 3" when "+@" exists.
        if (tokens[j]->Name == "-") negative = !negative;
        ++j;
      }
      if (TExprWord* unary = lookupWord(negative ? "-@" : "+@")) {
        // The extra signs are removed first, then the first sign is replaced, so index i stays
        // valid throughout.
        deleteRange(tokens, i + 1, j);
        tokens.AtFree(i);
        tokens.AtInsert(i, unary);
        t = unary;
      }
    }

    // An even run of "not" cancels out and is removed entirely; an odd run keeps one, so "not not
    // not x" becomes "not x".
    if (t->Name == "not" && (prev == nullptr || isLeftBracket(prev) || prev->IsOperator())) {
      int j = i + 1;
      while (j < tokens.Count() && tokens[j]->Name == "not") ++j;
      if ((j - i) % 2 == 0) {
        deleteRange(tokens, i, j);
        --i;  // look at whatever now stands here
        continue;
      }
      deleteRange(tokens, i + 1, j);
    }

    // The next token is read after the rewrites above, so these checks see the folded list.
    TExprWord* next = i + 1 < tokens.Count() ? tokens[i + 1] : nullptr;
    if (next && t->IsOperand() && next->IsOperand())
      throw EParserException("Missing operator between '" + t->Name + "' and '" + next->Name + "'");
    if (isLeftBracket(t) && (next == nullptr || isRightBracket(next)))
      throw EParserException("Empty brackets ()");
    if (isRightBracket(t) && next && isLeftBracket(next))
      throw EParserException("Missing operator between )(");
    if (isRightBracket(t) && next && next->IsOperand())
      throw EParserException("Missing operator between ) and constant/variable");
    if (isLeftBracket(t) && prev && prev->IsOperand())
      throw EParserException("Missing operator between constant/variable and (");
    // A power whose exponent is an integer constant switches to "^@" when the word set has it;
    // otherwise "^" stays.
    if (t->Name == "^" && next && dynamic_cast<TIntegerConstant*>(next) != nullptr) {
      if (TExprWord* power = lookupWord("^@")) {
        tokens.AtFree(i);
        tokens.AtInsert(i, power);
      }
    }
  }
}

// ---- Tree building ---------------------------------------------------------

std::unique_ptr<TExprNode> TCustomExpressionParser::BuildTree(TExprCollection& tokens, int depth) {
  // Public entry: the height of the subtree is computed but not returned to the caller.
  int height = 0;
  return buildTree(tokens, depth, height);
}

std::unique_ptr<TExprNode> TCustomExpressionParser::buildTree(TExprCollection& tokens, int depth,
                                                              int& height) {
  // depth counts the recursion and height the levels below; both are kept within kMaxTreeDepth.
  if (depth > kMaxTreeDepth) throw EParserException("Expression too complex");
  // Repeatedly strips brackets around the whole list, e.g. "((a+b))" becomes "a+b". "(a)+(b)"
  // stays as it is, because its first bracket closes before the end.
  while (tokens.Count() >= 2 && isLeftBracket(tokens[0]) &&
         matchingBracket(tokens, 0) == tokens.Count() - 1) {
    tokens.AtFree(tokens.Count() - 1);
    tokens.AtFree(0);
  }
  const int count = tokens.Count();
  if (count == 1) {
    TExprWord* w = tokens[0];
    if (isLeftBracket(w) || isRightBracket(w) || isComma(w))
      throw EParserException("Operand/function missing");
    auto leaf = std::make_unique<TExprNode>();
    setOperandArgs(*leaf, w);
    height = 1;
    return leaf;
  }

  // A sub-list holds the same word pointers for one operand, handed to the recursive call.
  auto subList = [&](int from, int to) {
    TExprCollection sub(to > from ? to - from : 0);
    for (int k = from; k < to; ++k) sub.Insert(tokens[k]);
    return sub;
  };

  std::unique_ptr<TExprNode> result;
  height = 0;
  int start = 0;
  // Each round takes the next depth-0 word as a node, makes the tree so far its first argument,
  // and lets its right operand run to the next word whose priority is at least its own, so a lower
  // Priority binds tighter. "a-b-c" gives ((a-b)-c); if '*' has a lower priority than '+', "a+b*c"
  // gives a+(b*c).
  for (;;) {
    auto node = std::make_unique<TExprNode>();
    int argIndex = 0;
    int nodeHeight = 1;
    const bool hadResult = result != nullptr;
    if (result) {
      node->ArgNodes[0] = std::move(result);
      argIndex = 1;
      nodeHeight = height + 1;
    }
    auto addArg = [&](int from, int to) {
      TExprCollection sub = subList(from, to);
      int childHeight = 0;
      auto child = buildTree(sub, depth + 1, childHeight);
      if (childHeight + 1 > nodeHeight) nodeHeight = childHeight + 1;
      // Arguments past MaxArg are built but not stored; ExtraArgCount records them so
      // ValidateArguments can report too many.
      if (argIndex < MaxArg) {
        node->ArgNodes[static_cast<size_t>(argIndex++)] = std::move(child);
      } else {
        ++node->ExtraArgCount;
      }
    };

    const int end = nextWord(tokens, start, INT32_MIN);
    // More than one token but no depth-0 word leaves nothing to split at.
    if (end >= count) throw EParserException("Operand/function missing");
    TExprWord* w = tokens[end];
    node->Word = w;
    node->Func = w->Func;

    int after;
    if (!w->IsOperator()) {
      // A call stands first in its group: anything before it lacks an operator.
      if (hadResult || end > start)
        throw EParserException("Missing operator between '" + tokens[end - 1]->Name + "' and '" +
                               w->Name + "'");
      // Commas at bracket depth 1 split the arguments, so "max(a,(b,c))" gets "a" and "(b,c)".
      if (end + 1 < count && isLeftBracket(tokens[end + 1])) {
        int bracketDepth = 0;
        int groupStart = end + 2;
        int k = end + 1;
        for (; k < count; ++k) {
          TExprWord* t = tokens[k];
          if (isLeftBracket(t)) {
            ++bracketDepth;
          } else if (isRightBracket(t)) {
            if (--bracketDepth == 0) break;
          } else if (isComma(t) && bracketDepth == 1) {
            addArg(groupStart, k);
            groupStart = k + 1;
          }
        }
        addArg(groupStart, k < count ? k : count);
        after = k < count ? k + 1 : count;
      } else if (end + 2 == count) {
        // "upper name": one token that ends the group is the only argument.
        addArg(end + 1, count);
        after = count;
      } else if (end + 1 == count) {
        after = count;
      } else {
        throw EParserException("Operand/function missing");
      }
    } else {
      // Only the first round can have tokens before the operator; later rounds start at the word
      // itself. A prefix operator at the start gets its right operand as Args[0].
      if (end > start) addArg(start, end);
      after = end + 1;
    }

    const int found = nextWord(tokens, after, w->Priority());
    if (found > after) addArg(after, found);

    result = std::move(node);
    height = nodeHeight;
    start = found;
    // Checked each round because the left spine grows by one per round without recursion.
    if (depth + height > kMaxTreeDepth) throw EParserException("Expression too complex");
    if (start >= count) break;
  }
  return result;
}

// ---- Argument checking -----------------------------------------------------

void TCustomExpressionParser::ValidateArguments(TExprNode* node) {
  std::array<bool, MaxArg> checked{};
  const int argCount = node->ArgCount() + node->ExtraArgCount;
  TExprWord* w = node->Word;
  for (;;) {
    const char* error = nullptr;
    const std::string letters = w->ArgLetters();
    const int maxArg = w->MaxFunctionArg();
    for (int i = 0; i < maxArg && i < MaxArg && node->ArgNodes[static_cast<size_t>(i)]; ++i) {
      TExprNode* arg = node->ArgNodes[static_cast<size_t>(i)].get();
      // Retries with another word must not validate the children again.
      if (!checked[static_cast<size_t>(i)]) {
        ValidateArguments(arg);
        checked[static_cast<size_t>(i)] = true;
      }
      char letter = static_cast<size_t>(i) < letters.size() ? letters[static_cast<size_t>(i)] : '?';
      if (arg->Word->ResultType() != ExprCharToResultType(letter)) {
        error = "Argument type mismatch";
        break;
      }
    }
    if (!error) {
      if (argCount < w->MinArgCount())
        error = "Function or operand has too few arguments";
      else if (argCount > maxArg)
        error = "Function or operand has too many arguments";
    }
    if (!error) return;
    // IndexOf finds this exact word among its equal names, so each retry moves one entry on.
    int index = WordList.IndexOf(w);
    TExprWord* next = (index >= 0 && index + 1 < WordList.Count()) ? WordList[index + 1] : nullptr;
    if (next == nullptr || WordList.Compare(next->Name, w->Name) != 0)
      throw EParserException(error);
    w = next;
    node->Word = w;
    node->Func = w->Func;
  }
}

// ---- Constant folding ------------------------------------------------------

void TCustomExpressionParser::FoldConstants(std::unique_ptr<TExprNode>& node) {
  bool variable = false;
  for (const auto& a : node->ArgNodes)
    if (a && containsVariable(a.get())) variable = true;
  if (variable) {
    for (auto& a : node->ArgNodes)
      if (a) FoldConstants(a);
    return;
  }
  if (node->Word->IsOperand()) return;
  const TExprResultType type = node->Word->ResultType();
  // Only boolean, float and string results are folded; other result types keep their subtree.
  if (type != etBoolean && type != etFloat && type != etString) return;

  // Borrows the main chain and result buffer for this subtree; the chain is cleared afterwards so
  // linkRoot can build it again.
  FirstNode = LastNode = nullptr;
  ResultWritePos = ResultBuffer;
  LinkNodes(node.get(), &resultStorage_, &ResultBuffer, &ResultWritePos, &ResultBufferSize);
  Evaluate();
  FirstNode = LastNode = nullptr;

  std::unique_ptr<TExprWord> constant;
  if (type == etBoolean) {
    bool v = ResultBuffer[0] != 0;
    constant = std::make_unique<TBooleanConstant>(v ? "true" : "false", v);
  } else if (type == etFloat) {
    double v;
    // memcpy reads the double whatever the buffer's alignment.
    std::memcpy(&v, ResultBuffer, sizeof v);
    // The name comes from to_string with six decimals; the value keeps the full double.
    constant = std::make_unique<TFloatConstant>(std::to_string(v), v);
  } else {
    std::string v(reinterpret_cast<const char*>(ResultBuffer));
    constant = std::make_unique<TStringConstant>(v, v);
  }
  auto leaf = std::make_unique<TExprNode>();
  setOperandArgs(*leaf, addConstant(std::move(constant)));
  // The old subtree goes with the old node, while the new constant stays owned by ConstantWords.
  node = std::move(leaf);
}

// ---- Linking and evaluation ------------------------------------------------

void TCustomExpressionParser::LinkNodes(TExprNode* node, std::unique_ptr<uint8_t[]>* storage,
                                        uint8_t** memory, uint8_t** memoryPos, int32_t* size) {
  // A node without a Func is not chained; its arguments link into the same destination.
  if (node->Func == nullptr) {
    for (auto& a : node->ArgNodes)
      if (a) LinkNodes(a.get(), storage, memory, memoryPos, size);
    return;
  }
  // A destination's first writer rewinds it at evaluation; marking the
  // position tells later writers of the same destination that they append.
  node->FirstWriter = *memoryPos == *memory;
  // Moving one past the start marks the destination as started, so later writers see that they
  // append.
  if (node->FirstWriter) *memoryPos = *memory + 1;
  for (size_t i = 0; i < MaxArg; ++i) {
    TExprNode* arg = node->ArgNodes[i].get();
    if (!arg) continue;
    node->ArgType[i] = arg->Word->ResultType();
    // Each argument gets a fresh buffer and becomes the destination of its child, so the child
    // writes into its parent's argument slot. A leaf has no argument nodes, so the Args set by
    // setOperandArgs stay.
    node->ArgBuffers[i] = newArgBuffer();
    node->Args[i] = node->ArgPos[i] = node->ArgBuffers[i].get();
    node->ArgSize[i] = ArgAllocSize;
    LinkNodes(arg, &node->ArgBuffers[i], &node->Args[i], &node->ArgPos[i], &node->ArgSize[i]);
  }
  // Appended after all its children, so in the chain every child runs before its parent.
  node->Dest = TDynamicType(storage, memory, memoryPos, size);
  node->Next = nullptr;
  if (LastNode)
    LastNode->Next = node;
  else
    FirstNode = node;
  LastNode = node;
}

void TCustomExpressionParser::linkRoot() {
  FirstNode = LastNode = nullptr;
  ResultWritePos = ResultBuffer;
  LinkNodes(root_.get(), &resultStorage_, &ResultBuffer, &ResultWritePos, &ResultBufferSize);
}

void TCustomExpressionParser::Evaluate() {
  for (TExprNode* node = FirstNode; node; node = node->Next) {
    // Rewinding before the first write restarts the destination from its start on every run.
    if (node->FirstWriter) node->Dest.Rewind();
    node->Func(node);
  }
}

TExprResultType TCustomExpressionParser::ResultType() const {
  // The last linked node is the root whenever the root has a Func; with nothing linked the type is
  // etUnknown.
  return LastNode ? LastNode->Word->ResultType() : etUnknown;
}

// ---- Compiling and dropping ------------------------------------------------

void TCustomExpressionParser::CompileText(const std::string& text) {
  // Any earlier compile is dropped first; empty text, or text with no tokens, leaves nothing
  // compiled.
  dropCompiled();
  if (text.empty()) return;
  try {
    TExprCollection tokens;
    Tokenize(text, tokens);
    if (tokens.Count() == 0) return;
    CheckTokens(tokens);
    root_ = BuildTree(tokens);
    // Validation may move nodes to other words, so folding and linking come after it and use the
    // final Func.
    ValidateArguments(root_.get());
    if (Optimize) FoldConstants(root_);
    linkRoot();
  } catch (...) {
    // Clears the partial tree, the chain and this compile's constants before rethrowing.
    dropCompiled();
    throw;
  }
}

void TCustomExpressionParser::dropCompiled() {
  FirstNode = LastNode = nullptr;
  root_.reset();
  // Frees the constants made by compiling, after the tree that used them is gone.
  ConstantWords.FreeAll();
  ResultWritePos = ResultBuffer;
  // A zero first byte makes the empty result read as false or as an empty string.
  if (ResultBuffer) ResultBuffer[0] = 0;
}

void TCustomExpressionParser::DropExpression() { dropCompiled(); }

// ---- Words -----------------------------------------------------------------

void TCustomExpressionParser::SwapWord(TExprWord* oldWord, TExprWord* newWord) {
  // The argument count must match even when no compiled tree uses the word.
  if (oldWord->MaxFunctionArg() != newWord->MaxFunctionArg())
    throw Exception("Cannot replace variable/function MaxFunctionArg doesn't match");
  if (!root_) return;
  bool used = false;
  // A swap of an unused word needs no further checks.
  forEachNode(root_.get(), [&](TExprNode* n) { used = used || n->Word == oldWord; });
  if (!used) return;
  // The compiled list was checked and linked for the old word's kind.
  if (oldWord->ResultType() != newWord->ResultType() ||
      oldWord->IsOperand() != newWord->IsOperand() ||
      (oldWord->Func == nullptr) != (newWord->Func == nullptr))
    throw Exception("Cannot replace variable/function ResultType doesn't match");
  uint8_t* oldValue = oldWord->ValueByRef();
  uint8_t* newValue = newWord->ValueByRef();
  forEachNode(root_.get(), [&](TExprNode* n) {
    if (n->Word == oldWord) {
      n->Word = newWord;
      n->Func = newWord->Func;
      if (newWord->IsOperand()) {
        n->Args[0] = newValue;
        n->Args[1] = newWord->FixedLength() >= 0 ? newWord->LengthByRef() : nullptr;
        return;
      }
    }
    // Patches any remaining Args that still point at the old word's value storage.
    if (oldValue)
      for (auto& a : n->Args)
        if (a == oldValue) a = newValue;
  });
}

void TCustomExpressionParser::AddOrSwapWord(std::unique_ptr<TExprWord> word) {
  int i;
  // Search finds the first entry of that name; the compiled tree is moved to the new word before
  // the old one is freed.
  if (WordList.Search(word->Name, i)) {
    SwapWord(WordList[i], word.get());
    WordList.AtFree(i);
  }
  WordList.AddItem(std::move(word));
}

void TCustomExpressionParser::SwapNamedWord(const std::string& oldName,
                                            std::unique_ptr<TExprWord> newWord) {
  // A null newWord removes the name, which is refused while a compiled tree exists.
  if (!newWord && root_)
    throw Exception("Cannot undefine function/variable while expression present");
  int i;
  if (WordList.Search(oldName, i)) {
    if (newWord) SwapWord(WordList[i], newWord.get());
    WordList.AtFree(i);
  }
  if (newWord) WordList.AddItem(std::move(newWord));
}

void TCustomExpressionParser::DeclareIntegerVariable(const std::string& name, int32_t* value) {
  // Each Declare call gives the caller's pointer to a new variable word and registers it through
  // AddOrSwapWord, replacing a word of the same name.
  AddOrSwapWord(std::make_unique<TIntegerVariable>(name, value));
}
void TCustomExpressionParser::DeclareLargeIntVariable(const std::string& name, int64_t* value) {
  AddOrSwapWord(std::make_unique<TLargeIntVariable>(name, value));
}
void TCustomExpressionParser::DeclareFloatVariable(const std::string& name, double* value) {
  AddOrSwapWord(std::make_unique<TFloatVariable>(name, value));
}
void TCustomExpressionParser::DeclareDateTimeVariable(const std::string& name, double* value) {
  AddOrSwapWord(std::make_unique<TDateTimeVariable>(name, value));
}
void TCustomExpressionParser::DeclareBooleanVariable(const std::string& name, uint8_t* value) {
  AddOrSwapWord(std::make_unique<TBooleanVariable>(name, value));
}
void TCustomExpressionParser::DeclareStringVariable(const std::string& name, const char** value,
                                                    int32_t fixedLength) {
  AddOrSwapWord(std::make_unique<TStringVariable>(name, value, fixedLength));
}

}  // namespace tav
