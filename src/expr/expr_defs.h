// TExprWord and its kinds, TExprNode, TExpressList, EParserException.
// Definitions of the expression parser: value types, the compiled node, the
// growable destination accessor, the word classes (constants, variables,
// brackets, comma, operators and functions), the word list and the parse
// error.
//
// Promises: a word's Name is lower case (ASCII); operand words (constants and
// variables) evaluate by copying their value to the node's destination; the
// routines read their arguments through the node's Args and write fixed-size
// results at the destination's write position or append text behind it,
// growing the destination in 32-byte steps and always ending text with a
// zero byte that is not counted.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "expr/expr_collections.h"
#include "platform/os/errors.h"

namespace tav {

// Syntax, argument and type errors of an expression.
class EParserException : public Exception {
 public:
  using Exception::Exception;
};

enum TExprResultType : uint8_t {
  etBoolean,
  etInteger,
  etLargeInt,
  etFloat,
  etDateTime,
  etString,
  etLeftBracket,
  etRightBracket,
  etComma,
  etUnknown,
};

// Type letter of a signature (B I L F D S) to its type; anything else etUnknown.
TExprResultType ExprCharToResultType(char letter);
char ExprResultTypeToChar(TExprResultType type);

inline constexpr int MaxArg = 6;
inline constexpr int32_t ArgAllocSize = 32;

class TExprWord;
struct TExprNode;

using TEvalRoutine = void (*)(TExprNode* node);

// Accessor of a growable destination buffer. It refers to the variables that
// hold the buffer (its owner and its address), the write position and the
// size; growing the buffer updates all of them.
class TDynamicType {
 public:
  TDynamicType() = default;
  TDynamicType(std::unique_ptr<uint8_t[]>* storage, uint8_t** memory, uint8_t** memoryPos,
               int32_t* size)
      : storage_(storage), memory_(memory), memoryPos_(memoryPos), size_(size) {}

  uint8_t*& Memory() const { return *memory_; }
  uint8_t*& MemoryPos() const { return *memoryPos_; }
  int32_t& Size() const { return *size_; }

  void Rewind() const { *memoryPos_ = *memory_; }
  // Grows the buffer when fewer than n bytes remain behind the write position.
  void EnsureRoom(int32_t n) const {
    int64_t need = (*memoryPos_ - *memory_) + int64_t{n};
    if (need > *size_) Resize(need, false);
  }
  // Reallocates to newSize (rounded up to the next 32-byte step unless exact),
  // keeping the content and the offset of the write position.
  void Resize(int64_t newSize, bool exact) const;
  // Appends n bytes and a zero byte that is not counted.
  void Append(const void* source, int32_t n) const {
    EnsureRoom(n + 4);
    uint8_t* p = *memoryPos_;
    if (n > 0) std::memcpy(p, source, static_cast<size_t>(n));
    p[n] = 0;
    *memoryPos_ = p + n;
  }
  // Room for n bytes of text at the write position; Commit(n) then counts them.
  uint8_t* Reserve(int32_t n) const {
    EnsureRoom(n + 4);
    return *memoryPos_;
  }
  void Commit(int32_t n) const {
    (*memoryPos_)[n] = 0;
    *memoryPos_ += n;
  }
  template <class V>
  void Store(const V& value) const {
    std::memcpy(*memoryPos_, &value, sizeof(V));
  }

 private:
  std::unique_ptr<uint8_t[]>* storage_ = nullptr;
  uint8_t** memory_ = nullptr;
  uint8_t** memoryPos_ = nullptr;
  int32_t* size_ = nullptr;
};

// One step of a compiled expression, and the tree node it is built from.
struct TExprNode {
  TEvalRoutine Func = nullptr;
  TExprNode* Next = nullptr;
  TDynamicType Dest;
  TExprWord* Word = nullptr;
  bool FirstWriter = false;
  std::array<uint8_t*, MaxArg> Args{};
  std::array<uint8_t*, MaxArg> ArgPos{};
  std::array<int32_t, MaxArg> ArgSize{};
  std::array<TExprResultType, MaxArg> ArgType{etUnknown, etUnknown, etUnknown,
                                              etUnknown, etUnknown, etUnknown};
  std::array<std::unique_ptr<TExprNode>, MaxArg> ArgNodes;
  // Owners of the argument buffers that Args point to (non-operand nodes).
  std::array<std::unique_ptr<uint8_t[]>, MaxArg> ArgBuffers;
  // Argument groups beyond the sixth, counted only (always too many).
  int ExtraArgCount = 0;

  int ArgCount() const {
    int n = 0;
    while (n < MaxArg && ArgNodes[static_cast<size_t>(n)]) ++n;
    return n;
  }
};

// ---- Words -----------------------------------------------------------------

class TExprWord {
 public:
  TExprWord(const std::string& name, TEvalRoutine func);
  virtual ~TExprWord() = default;
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;

  virtual bool IsOperator() const { return false; }
  virtual std::string AsString() const { return std::string(); }
  virtual int32_t FixedLength() const { return -1; }
  virtual bool VaryingArity() const { return false; }
  virtual TExprResultType ResultType() const { return etUnknown; }
  virtual int MinArgCount() const { return 0; }
  virtual int MaxFunctionArg() const { return 0; }
  virtual std::string Description() const { return std::string(); }
  virtual std::string ArgLetters() const { return std::string(); }
  virtual uint8_t* LengthByRef() { return nullptr; }
  virtual uint8_t* ValueByRef() { return nullptr; }
  virtual bool IsFunction() const { return false; }

  // True for constants and variables (their routine is an operand routine).
  bool IsOperand() const;
  // Priority of an operator (smaller binds tighter); 0 for everything else.
  virtual int32_t Priority() const { return 0; }

  const std::string Name;
  TEvalRoutine Func;
};

class TConstant : public TExprWord {
 public:
  TConstant(const std::string& name, TExprResultType type, TEvalRoutine func)
      : TExprWord(name, func), resultType_(type) {}
  TExprResultType ResultType() const override { return resultType_; }

 private:
  TExprResultType resultType_;
};

class TFloatConstant : public TConstant {
 public:
  TFloatConstant(const std::string& name, double value);
  uint8_t* ValueByRef() override { return reinterpret_cast<uint8_t*>(&value_); }
  double Value() const { return value_; }

 private:
  double value_;
};

class TStringConstant : public TConstant {
 public:
  // name is the text as written (quotes included), value the text itself.
  TStringConstant(const std::string& name, std::string value);
  std::string AsString() const override { return value_; }
  uint8_t* ValueByRef() override { return reinterpret_cast<uint8_t*>(value_.data()); }

 private:
  std::string value_;
};

class TIntegerConstant : public TConstant {
 public:
  explicit TIntegerConstant(int32_t value);
  uint8_t* ValueByRef() override { return reinterpret_cast<uint8_t*>(&value_); }
  int32_t Value() const { return value_; }

 private:
  int32_t value_;
};

class TBooleanConstant : public TConstant {
 public:
  TBooleanConstant(const std::string& name, bool value);
  uint8_t* ValueByRef() override { return &value_; }

 private:
  uint8_t value_;
};

class TVariable : public TExprWord {
 public:
  TVariable(const std::string& name, TExprResultType type, TEvalRoutine func)
      : TExprWord(name, func), resultType_(type) {}
  bool VaryingArity() const override { return true; }
  TExprResultType ResultType() const override { return resultType_; }

 private:
  TExprResultType resultType_;
};

class TFloatVariable : public TVariable {
 public:
  TFloatVariable(const std::string& name, double* value);
  uint8_t* ValueByRef() override { return reinterpret_cast<uint8_t*>(value_); }

 private:
  double* value_;
};

// A text variable: the address of a text pointer, and a fixed length (-1 for
// none: the text then ends at its zero byte).
class TStringVariable : public TVariable {
 public:
  TStringVariable(const std::string& name, const char** value, int32_t fixedLength);
  std::string AsString() const override;
  int32_t FixedLength() const override { return fixedLength_; }
  uint8_t* LengthByRef() override { return reinterpret_cast<uint8_t*>(&fixedLength_); }
  uint8_t* ValueByRef() override { return reinterpret_cast<uint8_t*>(value_); }

 private:
  const char** value_;
  int32_t fixedLength_;
};

class TDateTimeVariable : public TVariable {
 public:
  TDateTimeVariable(const std::string& name, double* value);
  uint8_t* ValueByRef() override { return reinterpret_cast<uint8_t*>(value_); }

 private:
  double* value_;
};

class TIntegerVariable : public TVariable {
 public:
  TIntegerVariable(const std::string& name, int32_t* value);
  uint8_t* ValueByRef() override { return reinterpret_cast<uint8_t*>(value_); }

 private:
  int32_t* value_;
};

class TLargeIntVariable : public TVariable {
 public:
  TLargeIntVariable(const std::string& name, int64_t* value);
  uint8_t* ValueByRef() override { return reinterpret_cast<uint8_t*>(value_); }

 private:
  int64_t* value_;
};

class TBooleanVariable : public TVariable {
 public:
  TBooleanVariable(const std::string& name, uint8_t* value);
  uint8_t* ValueByRef() override { return value_; }

 private:
  uint8_t* value_;
};

class TLeftBracket : public TExprWord {
 public:
  TLeftBracket() : TExprWord("(", nullptr) {}
  TExprResultType ResultType() const override { return etLeftBracket; }
};

class TRightBracket : public TExprWord {
 public:
  TRightBracket() : TExprWord(")", nullptr) {}
  TExprResultType ResultType() const override { return etRightBracket; }
};

class TComma : public TExprWord {
 public:
  explicit TComma(const std::string& separator = ",") : TExprWord(separator, nullptr) {}
  TExprResultType ResultType() const override { return etComma; }
};

// An operator or a function. A null routine makes a pass-through word: its
// arguments write straight into its own destination (string concatenation).
class TFunction : public TExprWord {
 public:
  // Function form: not an operator, priority 0.
  TFunction(const std::string& name, const std::string& description, const std::string& typeSpec,
            int minArgs, TExprResultType resultType, TEvalRoutine func);
  // Operator form: minimum = maximum = number of type letters.
  TFunction(const std::string& name, const std::string& typeSpec, TExprResultType resultType,
            TEvalRoutine func, int32_t priority);

  bool IsOperator() const override { return isOperator_; }
  TExprResultType ResultType() const override { return resultType_; }
  int MinArgCount() const override { return minArgs_; }
  int MaxFunctionArg() const override { return static_cast<int>(typeSpec_.size()); }
  std::string Description() const override { return description_; }
  std::string ArgLetters() const override { return typeSpec_; }
  bool IsFunction() const override { return true; }
  int32_t Priority() const override { return priority_; }

 private:
  bool isOperator_;
  int32_t priority_;
  int minArgs_;
  std::string description_;
  std::string typeSpec_;
  TExprResultType resultType_;
};

// ---- Lists -----------------------------------------------------------------

// The words of a parser, sorted by name (ASCII case-insensitive); owns them.
class TExpressList : public TSortedCollection<TExprWord, std::string> {
 public:
  TExpressList() : TSortedCollection(30) {}
  int Compare(const std::string& key1, const std::string& key2) const override;
  std::string KeyOf(const TExprWord* item) const override { return item->Name; }
  // The first word of this name, or nullptr.
  TExprWord* Find(const std::string& name) const;
};

// The tokens of one text, in text order (borrowed from the word lists).
using TExprCollection = TNoOwnerCollection<TExprWord>;

// ASCII case folding and comparison used throughout the parser.
std::string lowerCaseAscii(std::string s);
int compareTextAsciiCI(const uint8_t* a, size_t la, const uint8_t* b, size_t lb);

}  // namespace tav
