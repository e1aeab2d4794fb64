// TCustomExpressionParser: compiles an infix expression text into a
// type-checked list of evaluation steps and runs that list on demand.
//
// Promises: CompileText either leaves a compiled list (FirstNode..LastNode)
// or raises (EParserException for syntax and types, EConvertError for number
// texts) and leaves nothing compiled; Evaluate runs the list without any
// allocation once the buffers have grown and leaves the value of the whole
// expression in ResultBuffer; variables are read at each evaluation through
// the addresses they were declared with. A subclass fills the word list and
// resolves unknown names.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "expr/expr_defs.h"

namespace tav {

// The first step of compiling: what kind of token starts a text.
enum class TTokenKind {
  Number,     // digits, or the decimal separator, with fraction and exponent
  HexNumber,  // the hex marker and hex digits (then fraction and exponent)
  String,     // quoted by ' or "; runs to the end when unterminated (an error)
  Name,       // a word: identifier characters (or the hex marker and them)
  Operator,   // one or two punctuation characters
};

struct TScannedToken {
  size_t Length = 0;
  TTokenKind Kind = TTokenKind::Operator;
};

// Scans the token at the start of text, which starts with no blank: its
// length (at least 1 for a text that is not empty) and kind. `hex` and `dec`
// are the hex marker and decimal separator; "++" and "--" are one token only
// where isWord says the doubled sign is a word.
TScannedToken ScanToken(std::string_view text, char hex, char dec,
                        bool (*isWord)(const void* context, const std::string& name),
                        const void* context);

class TCustomExpressionParser {
 public:
  TCustomExpressionParser();
  virtual ~TCustomExpressionParser();
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  // Compiles text (an empty or blank text compiles nothing), replacing any
  // expression compiled before.
  void CompileText(const std::string& text);
  void Evaluate();
  virtual TExprResultType ResultType() const;
  // Releases the compiled list (nodes, destinations, argument buffers) and the
  // constants made for it; words stay.
  virtual void DropExpression();

  void DeclareIntegerVariable(const std::string& name, int32_t* value);
  void DeclareLargeIntVariable(const std::string& name, int64_t* value);
  void DeclareFloatVariable(const std::string& name, double* value);
  void DeclareDateTimeVariable(const std::string& name, double* value);
  void DeclareBooleanVariable(const std::string& name, uint8_t* value);
  void DeclareStringVariable(const std::string& name, const char** value, int32_t fixedLength = -1);

  void AddOrSwapWord(std::unique_ptr<TExprWord> word);
  void SwapNamedWord(const std::string& oldName, std::unique_ptr<TExprWord> newWord);
  virtual void SwapWord(TExprWord* oldWord, TExprWord* newWord);

  bool HasExpression() const { return root_ != nullptr; }

  std::string HexMarker = "$";
  std::string ArgumentSeparator = ",";
  std::string DecimalSeparator = ".";
  bool Optimize = true;

  TOCollection<TExprWord> ConstantWords{10};
  TExprNode* FirstNode = nullptr;
  TExprNode* LastNode = nullptr;
  uint8_t* ResultBuffer = nullptr;
  uint8_t* ResultWritePos = nullptr;
  int32_t ResultBufferSize = 0;
  TExpressList WordList;

 protected:
  // Called by the constructor of the most derived class (see Init).
  virtual void FillWordList() = 0;
  virtual void ResolveUnknownName(const std::string& name) = 0;
  virtual std::string ReadExpressionText() const = 0;
  // Subclasses call this at the end of their constructor: fills the word list.
  void Init() { FillWordList(); }

  // Steps of CompileText, exposed for subclasses and tests.
  void Tokenize(const std::string& text, TExprCollection& tokens);
  void CheckTokens(TExprCollection& tokens);
  std::unique_ptr<TExprNode> BuildTree(TExprCollection& tokens, int depth = 0);
  void ValidateArguments(TExprNode* node);
  void FoldConstants(std::unique_ptr<TExprNode>& node);
  void LinkNodes(TExprNode* node, std::unique_ptr<uint8_t[]>* storage, uint8_t** memory,
                 uint8_t** memoryPos, int32_t* size);

 private:
  void dropCompiled();
  std::unique_ptr<TExprNode> buildTree(TExprCollection& tokens, int depth, int& height);
  void linkRoot();
  TExprWord* addConstant(std::unique_ptr<TExprWord> word);
  TExprWord* lookupWord(const std::string& name) const;
  // The steps after the scanner: a constant for a number or string token, the
  // word a name or operator token is bound to.
  TExprWord* makeConstant(TTokenKind kind, std::string token);
  TExprWord* bindWord(const std::string& token);

  std::unique_ptr<uint8_t[]> resultStorage_;
  std::unique_ptr<TExprNode> root_;
};

}  // namespace tav
