// The parser core: tokens, token checks, tree shapes, argument checking,
// folding, linking into shared buffers, buffer growth and word replacement.
#include <gtest/gtest.h>

#include "tests/expr/expr_test_parser.h"

namespace tav {
namespace {

using test::TTestParser;

// The expected trees show that AND binds tighter than OR and comparison looser than +. They also
// show left association, brackets disappearing, pairs of NOT cancelling, and one-argument calls
// written without brackets.
TEST(ExprTree, PrioritiesAssociativityBracketsAndFolding) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"a + b = c", "((a + b) = c)"},
      {"a = b + c", "(a = (b + c))"},
      {"a OR b AND c", "(a or (b and c))"},
      {"a AND b OR c", "((a and b) or c)"},
      {"NOT a AND b", "((not a) and b)"},
      {"a + b + c", "((a + b) + c)"},
      {"a = b AND c = d", "((a = b) and (c = d))"},
      {"not not a", "a"},
      {"not not not a", "(not a)"},
      {"a AND NOT NOT b", "(a and b)"},
      {"((a))", "a"},
      {"(a + b) + (c)", "((a + b) + c)"},
      {"upper name", "upper(name)"},
      {"a = upper name", "(a = upper(name))"},
      {"STR(a, b + c, d)", "str(a,(b + c),d)"},
      {"upper(a) = b", "(upper(a) = b)"},
      {"Upper(a) + UPPER(b) + uPpEr(c)", "((upper(a) + upper(b)) + upper(c))"},
  };
  // A fresh parser per case, because resolving an unknown name adds it to that parser's word list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTestParser p;
    EXPECT_EQ(p.Tree(c.text), c.tree);
  }
}

TEST(ExprTree, SignsAndPowerFoldIntoRegisteredUnaryWords) {
  // With the extra words, a leading sign folds into -@ or +@ and ^ becomes ^@. In "- + -" the two
  // minus signs cancel, leaving +@.
  TTestParser p(true);
  EXPECT_EQ(p.Tree("-a"), "(-@ a)");
  EXPECT_EQ(p.Tree("a - - b"), "(a - (-@ b))");
  EXPECT_EQ(p.Tree("a = (- + - b)"), "(a = (+@ b))");
  EXPECT_EQ(p.Tree("a ^ 2"), "(a ^@ 2)");
  // i1 is 0, so subtract(0, negate(3)) gives 3.
  EXPECT_EQ(p.Eval("i1 - -3"), "3");
  // Without unary words the signs stay as written.
  TTestParser q;
  EXPECT_EQ(q.Tree("a + + b"), "((+ a) + b)");
}

TEST(ExprTokens, ExtentsQuotesAndRegisteredDoubleSigns) {
  TTestParser with(true), without;
  EXPECT_EQ(with.Tokens("a++b"), (std::vector<std::string>{"a", "++", "b"}));
  EXPECT_EQ(without.Tokens("a++b"), (std::vector<std::string>{"a", "+", "+", "b"}));
  EXPECT_EQ(without.Tokens(" \t a<=b\r\n"), (std::vector<std::string>{"a", "<=", "b"}));
  // The $ prefix marks hex, and the token holds the decimal value 255. The exponent's sign stays
  // inside the number token.
  EXPECT_EQ(without.Tokens("$ff+1.5e+3"), (std::vector<std::string>{"255", "+", "1.5e+3"}));
  // A control character between tokens is dropped; a blank splits names.
  EXPECT_EQ(without.Tokens("a\tb c"), (std::vector<std::string>{"a", "b", "c"}));
  // An unterminated quote is a syntax error, not a text running to the end.
  for (const char* text : {"s1 + 'abc", "'", "\"abc'", "s1 = 'a' + 'b"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(without.CompileText(text), EParserException);
    EXPECT_FALSE(without.HasExpression());
  }
  EXPECT_EQ(without.Eval("s1 + \"it's\""), "it's");
  // Doubled quotes are no escape, so 'it''s' is rejected.
  EXPECT_THROW(without.CompileText("'it''s'"), EParserException) << "no escapes";
}

TEST(ExprTokens, ConstantsConvertOrRaiseTheConversionError) {
  struct Case {
    const char* text;
    const char* value;  // nullptr: conversion error
  } cases[] = {
      {"2147483647 + 0", "2147483647"},
      {"$7FFFFFFF + 0", "2147483647"},
      {"$FFFFFFFF + 0", "-1"},
      {"1.5e3 + 0", "1500"},
      {".5 + 0", "0.5"},
      {"2147483648 + 0", nullptr},
      {"1e5 + 0", nullptr},
      {"$123456789 + 0", nullptr},
      {"$1.5 + 0", nullptr},
      {"1.5e + 0", nullptr},
      {". + 0", nullptr},
      {"1e999 + 0", nullptr},
  };
  // Constants are converted during CompileText, so a bad one throws EConvertError and leaves no
  // expression. $FFFFFFFF is read as a 32-bit pattern and becomes -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTestParser p;
    if (c.value) {
      EXPECT_EQ(p.Eval(c.text), c.value);
    } else {
      EXPECT_THROW(p.CompileText(c.text), EConvertError);
      EXPECT_FALSE(p.HasExpression());
    }
  }
}

TEST(ExprErrors, ExactMessages) {
  // Six hundred nested brackets on the right, or six hundred chained "+a" on the left, both hit
  // the same complexity error.
  std::string deepRight, deepLeft = "a";
  for (int i = 0; i < 600; ++i) deepRight += "a+(";
  deepRight += "a" + std::string(600, ')');
  for (int i = 0; i < 600; ++i) deepLeft += "+a";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"s1 = NOT b1", "Function or operand has too few arguments"},
      {"s1 +", "Function or operand has too few arguments"},
      {"a +", "Argument type mismatch"},  // the first-added "+" (SS) reports
      {"upper", "Function or operand has too few arguments"},
      {"STR()", "Empty brackets ()"},
      {"a + ((", "Unequal brackets"},
      {"(a", "Unequal brackets"},
      {"(a)(b)", "Missing operator between )("},
      {"'x' 'Y'", "Missing operator between ''x'' and ''y''"},
      {"a b", "Missing operator between 'a' and 'b'"},
      {"(a) b", "Missing operator between ) and constant/variable"},
      {"a (b)", "Missing operator between constant/variable and ("},
      {"unkx + 1", "Unknown variable 'unkx' found."},
      {"s1 = 'abc", "Unterminated string: 'abc"},
      {"STR(1.0, 2, 3, 4)", "Function or operand has too many arguments"},
      {"STR(1.0, 2, 3, 4, 5, 6, 7)", "Function or operand has too many arguments"},
      {"STR(1, 2, 3, 4)", "Argument type mismatch"},
      {"UPPER(1)", "Argument type mismatch"},
      {"i1 = s1", "Argument type mismatch"},
      {"b1 = b2", "Argument type mismatch"},
      {"d1 = d1", "Argument type mismatch"},
      {"SUBSTR('abc', 1)", "Function or operand has too few arguments"},
      {"STR(1,,2)", "Operand/function missing"},
      {",", "Operand/function missing"},
      {"a + ) + ( b", "Operand/function missing"},
      {")+(", "Empty brackets ()"},
      // Tokens before a call, or a bracketless call with more after it.
      {"a upper(b)", "Missing operator between 'a' and 'upper'"},
      {"upper(a) upper(b)", "Missing operator between ')' and 'upper'"},
      {"upper s1 = 'x'", "Operand/function missing"},
      {deepRight, "Expression too complex"},
      {deepLeft, "Expression too complex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    TTestParser p;
    try {
      p.CompileText(c.text);
      ADD_FAILURE() << "compiled";
    } catch (const EParserException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // After any failed compile there is no expression and the result type is unknown.
    EXPECT_FALSE(p.HasExpression());
    EXPECT_EQ(p.ResultType(), etUnknown);
  }
}

TEST(ExprEvaluate, VariablesAreReadAtEachEvaluation) {
  TTestParser p;
  // Compiled once, yet each Evaluate rereads I1 and I2. With I2 at 42, only I1 = 41 gives true.
  p.CompileText("i1 + 1 = i2");
  EXPECT_EQ(p.ResultType(), etBoolean);
  for (int32_t v : {0, 41, -5}) {
    p.I1 = v;
    p.I2 = 42;
    p.Evaluate();
    EXPECT_EQ(p.ResultBuffer[0], v == 41 ? 1 : 0);
  }
  p.S1 = "abc";
  EXPECT_EQ(p.Eval("upper(s1) + s1"), "ABCabc");
  // Pointing S1 at another string after compiling is enough, because Evaluate reads the new text.
  p.S1 = "xy";
  p.Evaluate();
  EXPECT_STREQ(reinterpret_cast<const char*>(p.ResultBuffer), "XYxy");
}

TEST(ExprEvaluate, FixedLengthTextContributesEveryByte) {
  TTestParser p;
  static const char field[] = "ab\0 c   ";
  p.FX = field;
  p.CompileText("'<' + fx + '>'");
  p.Evaluate();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.ResultBuffer), 7),
            std::string("<ab\0 c>", 7));
  // The write position ends after seven bytes, the embedded zero included.
  EXPECT_EQ(p.ResultWritePos - p.ResultBuffer, 7);
}

TEST(ExprEvaluate, BuffersGrowInStepsKeepingContentAndPosition) {
  struct Case {
    size_t each;  // length of s1 and of s2
    // The result lengths 28, 40, 60, 80 and 200 give buffers of 32, 64, 64, 96 and 224: multiples
    // of 32, each above the length so the zero byte fits.
    int32_t size;
  } cases[] = {{14, 32}, {20, 64}, {30, 64}, {40, 96}, {100, 224}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.each);
    TTestParser p;
    std::string a(c.each, 'a'), b(c.each, 'b');
    p.S1 = a.c_str();
    p.S2 = b.c_str();
    EXPECT_EQ(p.Eval("s1 + s2"), a + b);
    EXPECT_EQ(p.ResultBufferSize, c.size);
    // The argument buffer of UPPER grows the same way.
    EXPECT_EQ(p.Eval("upper(s1 + s2) = s1"), "F");
    EXPECT_EQ(p.Eval("lower(upper(s1 + s2))"), a + b);
  }
}

TEST(ExprFolding, ConstantSubtreesOfBooleanFloatAndTextBecomeConstants) {
  struct Case {
    const char* text;
    int nodes;
    const char* value;
  } cases[] = {
      {"'ab' + 'cd'", 1, "abcd"},   {"upper('ab') = 'AB'", 1, "T"},
      {"1.5 + 2", 1, "3.5"},        {"1 + 2", 3, "3"},  // integers stay unfolded
      {"i1 + (1.5 + 2.5)", 3, "4"}, {"s1 + upper('x')", 2, "X"},
      {"STR(1 + 2)", 1, "3"},
  };
  // The node count is what stays after folding. Float, boolean and text subtrees collapse to one
  // constant, integer sums keep three nodes, and in i1 + (1.5 + 2.5) only the bracket folds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTestParser p;
    EXPECT_EQ(p.Eval(c.text), c.value);
    EXPECT_EQ(p.NodeCount(), c.nodes);
  }
  TTestParser p;
  // With Optimize off, the constant concatenation is not folded.
  p.Optimize = false;
  EXPECT_EQ(p.Eval("'ab' + 'cd'"), "abcd");
  EXPECT_EQ(p.NodeCount(), 2);  // the pass-through "+" is not a step
}

TEST(ExprWords, OverloadsAreTriedMostRecentFirstAndReportTheFirstAddedError) {
  TExpressList list;
  // With Duplicates on, "f" and "F" share a name. The later overload is found first and sits just
  // before the earlier one.
  list.Duplicates = true;
  auto* first = new TFunction("f", "S", etString, nullptr, 1);
  auto* second = new TFunction("F", "I", etInteger, nullptr, 1);
  list.AddItem(std::unique_ptr<TExprWord>(first));
  list.AddItem(std::make_unique<TFunction>("a", "", etString, nullptr, 1));
  list.AddItem(std::unique_ptr<TExprWord>(second));
  EXPECT_EQ(list.Find("f"), second);
  EXPECT_EQ(list.IndexOf(first), list.IndexOf(second) + 1);
  int at;
  // A missing name reports its insertion point. "b" would go at 1, after "a" and before the f
  // entries.
  EXPECT_FALSE(list.Search("b", at));
  EXPECT_EQ(at, 1);
  list.Duplicates = false;
  // With Duplicates off, adding "A" when "a" exists returns -1 and leaves the count at three.
  EXPECT_EQ(list.AddItem(std::make_unique<TFunction>("A", "", etString, nullptr, 1)), -1);
  EXPECT_EQ(list.Count(), 3);
  // A type string of seven arguments is rejected when the word is constructed.
  EXPECT_THROW(TFunction("g", "IIIIIII", etInteger, nullptr, 1), EParserException);
}

TEST(ExprWords, SwappingAndUndefiningWords) {
  TTestParser p;
  int32_t other = 7;
  p.I1 = 1;
  p.CompileText("i1 + 1");
  // Redeclaring a variable while compiled rebinds the compiled steps.
  p.DeclareIntegerVariable("I1", &other);
  p.Evaluate();
  EXPECT_EQ(p.Value(), "8");
  // A word used by the compiled expression cannot be undefined.
  try {
    p.SwapNamedWord("i1", nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot undefine function/variable while expression present");
  }
  try {
    // Replacing a function with a variable is refused because their maximum argument counts
    // differ.
    p.SwapNamedWord("upper", std::make_unique<TIntegerVariable>("upper", &other));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot replace variable/function MaxFunctionArg doesn't match");
  }
  double d = 0;
  EXPECT_THROW(p.DeclareFloatVariable("i1", &d), Exception);  // would change a compiled type
  p.DropExpression();
  // Once the expression is dropped, i1 can be removed. The next compile resolves i1 through
  // ResolveUnknownName as a new variable in Ints, starting at 0.
  p.SwapNamedWord("i1", nullptr);
  EXPECT_EQ(p.WordList.Find("i1"), nullptr);
  EXPECT_EQ(p.Eval("i1 + 1"), "1") << "resolved again as a fresh variable";
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(ExprScanner, LengthAndKindOfTheFirstToken) {
  struct Case {
    const char* text;
    bool plusPlusIsWord;
    size_t length;
    TTokenKind kind;
  };
  const Case cases[] = {
      {"12.5e+3+x", false, 7, TTokenKind::Number}, {".5)", false, 2, TTokenKind::Number},
      {"$1F+1", false, 3, TTokenKind::HexNumber},  {"$name", false, 5, TTokenKind::Name},
      {"NAME_1 ", false, 6, TTokenKind::Name},     {"'ab'c", false, 4, TTokenKind::String},
      {"\"a'b\"", false, 5, TTokenKind::String},   {"'open", false, 5, TTokenKind::String},
      {"<>1", false, 2, TTokenKind::Operator},     {"<1", false, 1, TTokenKind::Operator},
      {"&&x", false, 2, TTokenKind::Operator},     {"!=", false, 2, TTokenKind::Operator},
      {"++", true, 2, TTokenKind::Operator},       {"++", false, 1, TTokenKind::Operator},
      {"(", false, 1, TTokenKind::Operator},
  };
  for (const Case& c : cases) {
    // Answers whether a two-character operator is a registered word. Here it returns
    // plusPlusIsWord for any text, so ++ is one token only when that flag is set.
    auto isWord = [](const void* plusPlus, const std::string&) {
      return *static_cast<const bool*>(plusPlus);
    };
    // '$' is the hex prefix and '.' the decimal separator. $1F scans as hex and $name as a name,
    // and an unterminated quote runs to the end as a String.
    const TScannedToken t = ScanToken(c.text, '$', '.', isWord, &c.plusPlusIsWord);
    EXPECT_EQ(t.Length, c.length) << c.text;
    EXPECT_EQ(t.Kind, c.kind) << c.text;
  }
}

}  // namespace
}  // namespace tav
