/*
 * Supplies the runtime side of the word definitions: the operand routines that copy a constant's
 * or variable's bytes into a node's destination, the mapping between type letters and result
 * types, ASCII case folding and comparison, buffer growth for TDynamicType, the constructors that
 * pair each word kind with its routine, and name lookup in the word list. IsOperand recognises
 * constants and variables only by whether their routine is in the operand table, so every operand
 * routine must be listed there.
 */
#include "expr/expr_defs.h"

#include <cstring>

namespace tav {

namespace {

// The eight operand routines: they copy a constant's or a variable's value to
// the destination.

void funcFloatVariable(TExprNode* node) {
  // Args[0] points at the value; memcpy reads it without needing alignment for double. Store
  // writes at the write position without advancing it, as fixed-size results do.
  double v;
  std::memcpy(&v, node->Args[0], sizeof v);
  node->Dest.Store(v);
}

void funcIntegerVariable(TExprNode* node) {
  int32_t v;
  std::memcpy(&v, node->Args[0], sizeof v);
  node->Dest.Store(v);
}

void funcLargeIntVariable(TExprNode* node) {
  int64_t v;
  std::memcpy(&v, node->Args[0], sizeof v);
  node->Dest.Store(v);
}

void funcDateTimeVariable(TExprNode* node) {
  double v;
  std::memcpy(&v, node->Args[0], sizeof v);
  node->Dest.Store(v);
}

// A Boolean is one byte, copied unchanged.
void funcBooleanVariable(TExprNode* node) { node->Dest.Store(*node->Args[0]); }

// For a string constant Args[0] points at the characters themselves, which end at the zero byte of
// the constant's std::string.
void funcStringConstant(TExprNode* node) {
  const char* text = reinterpret_cast<const char*>(node->Args[0]);
  node->Dest.Append(text, static_cast<int32_t>(std::strlen(text)));
}

// Args[0] holds the address of the text pointer, so each evaluation reads whatever text the
// variable points at then; a null pointer reads as empty text.
void funcStringVariable(TExprNode* node) {
  const char* text = *reinterpret_cast<const char* const*>(node->Args[0]);
  if (text == nullptr) text = "";
  node->Dest.Append(text, static_cast<int32_t>(std::strlen(text)));
}

// Args[1] holds the fixed length, and exactly that many bytes are copied with no search for a zero
// byte; a null text or a negative length gives empty text.
void funcStringVariableFixedLen(TExprNode* node) {
  const char* text = *reinterpret_cast<const char* const*>(node->Args[0]);
  int32_t length;
  std::memcpy(&length, node->Args[1], sizeof length);
  if (text == nullptr || length < 0) length = 0;
  node->Dest.Append(text, length);
}

// IsOperand scans this table, so adding a routine here makes every word that uses it count as a
// constant or variable.
constexpr TEvalRoutine operandRoutines[] = {
    funcFloatVariable,   funcIntegerVariable, funcLargeIntVariable, funcDateTimeVariable,
    funcBooleanVariable, funcStringConstant,  funcStringVariable,   funcStringVariableFixedLen,
};

}  // namespace

TExprResultType ExprCharToResultType(char letter) {
  switch (letter) {
    case 'B':
      return etBoolean;
    case 'I':
      return etInteger;
    case 'L':
      return etLargeInt;
    case 'F':
      return etFloat;
    case 'D':
      return etDateTime;
    case 'S':
      return etString;
    default:
      return etUnknown;
  }
}

// Brackets, comma and unknown all give 'U', which maps back to etUnknown, so only the six value
// types survive a round trip.
char ExprResultTypeToChar(TExprResultType type) {
  switch (type) {
    case etBoolean:
      return 'B';
    case etInteger:
      return 'I';
    case etLargeInt:
      return 'L';
    case etFloat:
      return 'F';
    case etDateTime:
      return 'D';
    case etString:
      return 'S';
    default:
      return 'U';
  }
}

// Only 'A' to 'Z' change; every other byte, including those of 128 and above, is kept.
std::string lowerCaseAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Letters fold to upper case and bytes compare as unsigned; when one text is a prefix of the other
// the shorter sorts first, so "ab" against "ABC" gives -1.
int compareTextAsciiCI(const uint8_t* a, size_t la, const uint8_t* b, size_t lb) {
  size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) {
    int ca = a[i], cb = b[i];
    if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
    if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

// ---- TDynamicType ----------------------------------------------------------

void TDynamicType::Resize(int64_t newSize, bool exact) const {
  // Rounding always adds a step, even on a multiple: a need of 33 becomes 64, and a need of 32
  // also becomes 64.
  if (!exact) newSize = (newSize / ArgAllocSize) * ArgAllocSize + ArgAllocSize;
  if (newSize > INT32_MAX) throw std::bad_alloc();
  auto fresh = std::make_unique<uint8_t[]>(static_cast<size_t>(newSize));
  // Only the smaller of the old and new size is copied, so shrinking drops the tail.
  int64_t keep = newSize < *size_ ? newSize : *size_;
  // The write offset is taken before the buffer is replaced so the position survives the move.
  ptrdiff_t offset = *memoryPos_ - *memory_;
  if (keep > 0 && *memory_ != nullptr)
    std::memcpy(fresh.get(), *memory_, static_cast<size_t>(keep));
  *memory_ = fresh.get();
  *memoryPos_ = fresh.get() + offset;
  *size_ = static_cast<int32_t>(newSize);
  *storage_ = std::move(fresh);
}

// ---- Words -----------------------------------------------------------------

TExprWord::TExprWord(const std::string& name, TEvalRoutine func)
    : Name(lowerCaseAscii(name)), Func(func) {}

bool TExprWord::IsOperand() const {
  for (TEvalRoutine r : operandRoutines)
    if (Func == r) return true;
  return false;
}

TFloatConstant::TFloatConstant(const std::string& name, double value)
    : TConstant(name, etFloat, funcFloatVariable), value_(value) {}

TStringConstant::TStringConstant(const std::string& name, std::string value)
    : TConstant(name, etString, funcStringConstant), value_(std::move(value)) {}

// The constant is named by its decimal text, so 42 becomes a word named "42".
TIntegerConstant::TIntegerConstant(int32_t value)
    : TConstant(std::to_string(value), etInteger, funcIntegerVariable), value_(value) {}

// Stored as a 0 or 1 byte so the one-byte Boolean routine can copy it.
TBooleanConstant::TBooleanConstant(const std::string& name, bool value)
    : TConstant(name, etBoolean, funcBooleanVariable), value_(value ? 1 : 0) {}

TFloatVariable::TFloatVariable(const std::string& name, double* value)
    : TVariable(name, etFloat, funcFloatVariable), value_(value) {}

// Any non-negative length selects the fixed-length routine; every negative length is stored as -1.
TStringVariable::TStringVariable(const std::string& name, const char** value, int32_t fixedLength)
    : TVariable(name, etString, fixedLength >= 0 ? funcStringVariableFixedLen : funcStringVariable),
      value_(value),
      fixedLength_(fixedLength < 0 ? -1 : fixedLength) {}

// Reads through the current text pointer; with a fixed length exactly that many bytes are
// returned.
std::string TStringVariable::AsString() const {
  const char* text = value_ ? *value_ : nullptr;
  if (text == nullptr) return std::string();
  if (fixedLength_ >= 0) return std::string(text, static_cast<size_t>(fixedLength_));
  return std::string(text);
}

TDateTimeVariable::TDateTimeVariable(const std::string& name, double* value)
    : TVariable(name, etDateTime, funcDateTimeVariable), value_(value) {}

TIntegerVariable::TIntegerVariable(const std::string& name, int32_t* value)
    : TVariable(name, etInteger, funcIntegerVariable), value_(value) {}

TLargeIntVariable::TLargeIntVariable(const std::string& name, int64_t* value)
    : TVariable(name, etLargeInt, funcLargeIntVariable), value_(value) {}

TBooleanVariable::TBooleanVariable(const std::string& name, uint8_t* value)
    : TVariable(name, etBoolean, funcBooleanVariable), value_(value) {}

TFunction::TFunction(const std::string& name, const std::string& description,
                     const std::string& typeSpec, int minArgs, TExprResultType resultType,
                     TEvalRoutine func)
    : TExprWord(name, func),
      isOperator_(false),
      priority_(0),
      minArgs_(minArgs),
      description_(description),
      typeSpec_(typeSpec),
      resultType_(resultType) {
  // The number of type letters is the maximum argument count, so a signature longer than MaxArg
  // (six) is refused.
  if (typeSpec.size() > MaxArg) throw EParserException("Too many arguments");
}

TFunction::TFunction(const std::string& name, const std::string& typeSpec,
                     TExprResultType resultType, TEvalRoutine func, int32_t priority)
    : TExprWord(name, func),
      isOperator_(true),
      priority_(priority),
      minArgs_(static_cast<int>(typeSpec.size())),
      typeSpec_(typeSpec),
      resultType_(resultType) {
  if (typeSpec.size() > MaxArg) throw EParserException("Too many arguments");
}

// ---- TExpressList ----------------------------------------------------------

int TExpressList::Compare(const std::string& key1, const std::string& key2) const {
  // Sorting and searching ignore ASCII case, matching the lower-cased names words are given.
  return compareTextAsciiCI(reinterpret_cast<const uint8_t*>(key1.data()), key1.size(),
                            reinterpret_cast<const uint8_t*>(key2.data()), key2.size());
}

// With Duplicates set several words share one name, so a caller choosing by argument types must
// look past this one.
TExprWord* TExpressList::Find(const std::string& name) const {
  int i;
  return Search(name, i) ? Items(i) : nullptr;
}

}  // namespace tav
