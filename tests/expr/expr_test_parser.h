// A parser over the dBase word set whose unknown names become integer
// variables (names starting with "unk" stay unknown), plus typed variables
// the tests set directly, and access to the compile steps.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "expr/expr_core.h"
#include "expr/expr_words.h"

namespace tav::test {

// The variables are bound to the public members below. A test changes a member and calls Evaluate
// again, and the compiled steps read the new value.
class TTestParser : public TCustomExpressionParser {
 public:
  // extraWords: also register "-", "-@", "+@", "++", "^" and "^@".
  explicit TTestParser(bool extraWords = false) : extraWords_(extraWords) {
    Init();
    DeclareIntegerVariable("i1", &I1);
    DeclareIntegerVariable("i2", &I2);
    DeclareLargeIntVariable("l1", &L1);
    DeclareLargeIntVariable("l2", &L2);
    DeclareFloatVariable("f1", &F1);
    DeclareFloatVariable("f2", &F2);
    DeclareDateTimeVariable("d1", &D1);
    DeclareBooleanVariable("b1", &B1);
    DeclareBooleanVariable("b2", &B2);
    DeclareStringVariable("s1", &S1);
    DeclareStringVariable("s2", &S2);
    // fx has a fixed length of 5, so its value is taken as five bytes rather than up to a zero
    // byte.
    DeclareStringVariable("fx", &FX, 5);
  }

  int32_t I1 = 0, I2 = 0;
  int64_t L1 = 0, L2 = 0;
  double F1 = 0, F2 = 0, D1 = 0;
  uint8_t B1 = 0, B2 = 0;
  const char* S1 = "";
  const char* S2 = "";
  const char* FX = "     ";
  // Holds the names resolved on the fly. std::map keeps element addresses stable as names are
  // added, which the bound pointers depend on.
  std::map<std::string, int32_t> Ints;

  // Shape of the tree the text builds, before argument checking.
  std::string Tree(const std::string& text) {
    // Stops after tree building, so shapes can be checked for texts whose argument types would
    // later be rejected.
    TExprCollection tokens;
    Tokenize(text, tokens);
    CheckTokens(tokens);
    auto root = BuildTree(tokens);
    return shape(root.get());
  }
  std::vector<std::string> Tokens(const std::string& text) {
    TExprCollection tokens;
    Tokenize(text, tokens);
    std::vector<std::string> names;
    for (int i = 0; i < tokens.Count(); ++i) names.push_back(tokens[i]->Name);
    return names;
  }
  int NodeCount() const {
    int n = 0;
    for (TExprNode* p = FirstNode; p; p = p->Next) ++n;
    return n;
  }
  // Compiles, evaluates and returns the result as text (strings up to their
  // zero byte, booleans T/F, numbers in decimal).
  std::string Eval(const std::string& text) {
    CompileText(text);
    Evaluate();
    return Value();
  }
  std::string Value() const {
    switch (ResultType()) {
      case etString:
        // String results end at the first zero byte, so an embedded zero cuts the text here.
        return reinterpret_cast<const char*>(ResultBuffer);
      case etBoolean:
        return ResultBuffer[0] ? "T" : "F";
      case etInteger: {
        int32_t v;
        // memcpy reads the value from the byte buffer without assuming it is aligned.
        std::memcpy(&v, ResultBuffer, 4);
        return std::to_string(v);
      }
      case etLargeInt: {
        int64_t v;
        std::memcpy(&v, ResultBuffer, 8);
        return std::to_string(v);
      }
      case etFloat:
      case etDateTime: {
        double v;
        std::memcpy(&v, ResultBuffer, 8);
        char buf[64];
        // %.17g gives enough digits to round-trip a double and drops trailing zeros, so 1500.0
        // prints as 1500.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
      }
      default:
        return "?";
    }
  }

 protected:
  void FillWordList() override {
    FillDbfWordList(WordList);
    if (!extraWords_) return;
    // Every two-argument extra word computes a subtraction, so only their tree shape matters. ^
    // and ^@ have priority 20, and - and ++ have 40.
    WordList.AddItem(std::make_unique<TFunction>("-", "II", etInteger, subtract, 40));
    WordList.AddItem(std::make_unique<TFunction>("-@", "I", etInteger, negate, 10));
    WordList.AddItem(std::make_unique<TFunction>("+@", "I", etInteger, identity, 10));
    WordList.AddItem(std::make_unique<TFunction>("++", "II", etInteger, subtract, 40));
    WordList.AddItem(std::make_unique<TFunction>("^", "II", etInteger, subtract, 20));
    WordList.AddItem(std::make_unique<TFunction>("^@", "II", etInteger, subtract, 20));
  }
  void ResolveUnknownName(const std::string& name) override {
    // Names beginning with "unk" stay unresolved, so compiling reports them as unknown variables.
    // Any other name becomes an integer variable in Ints, starting at 0.
    if (name.rfind("unk", 0) == 0) return;
    DeclareIntegerVariable(name, &Ints[name]);
  }
  std::string ReadExpressionText() const override { return std::string(); }

 private:
  static int32_t argInt(TExprNode* n, int i) {
    int32_t v;
    std::memcpy(&v, n->Args[static_cast<size_t>(i)], 4);
    return v;
  }
  static void subtract(TExprNode* n) { n->Dest.Store(int32_t(argInt(n, 0) - argInt(n, 1))); }
  static void negate(TExprNode* n) { n->Dest.Store(int32_t(-argInt(n, 0))); }
  static void identity(TExprNode* n) { n->Dest.Store(argInt(n, 0)); }

  // Binary operators print infix in brackets, and unary operators print as (op x). Functions print
  // as name(args). Any other word, such as a constant or variable, prints its bare name.
  static std::string shape(const TExprNode* node) {
    const TExprWord* w = node->Word;
    int n = node->ArgCount();
    if (w->IsOperator()) {
      if (n == 2)
        return "(" + shape(node->ArgNodes[0].get()) + " " + w->Name + " " +
               shape(node->ArgNodes[1].get()) + ")";
      if (n == 1) return "(" + w->Name + " " + shape(node->ArgNodes[0].get()) + ")";
      return w->Name;
    }
    if (!w->IsFunction()) return w->Name;
    std::string s = w->Name + "(";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + shape(node->ArgNodes[size_t(i)].get());
    return s + ")";
  }

  bool extraWords_;
};

}  // namespace tav::test
