// The formula evaluator: grammar and precedence, functions, variables,
// every error code, the environment, and bounded handling of texts that
// are too long, too deep or too wide, also under a decimal-comma locale.
#include "qx_vst/engine/text/evaluator.h"
#include "support/environment_shim.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <string>

using namespace qx;

namespace {

struct Case
{
    const char* text;
    int32_t code;
    double value;
};

// Each case in a fresh evaluator with x = 3.
void Check(const Case& c)
{
    Evaluator ev;
    ev.SetVariable("x", 3.0);
    double r = -1.0;
    int32_t assign = -1;
    EXPECT_EQ(ev.Evaluate(c.text, r, assign), c.code) << c.text;
    if (std::isnan(c.value))
        EXPECT_TRUE(std::isnan(r)) << c.text;
    else
        EXPECT_NEAR(r, c.value, 1e-12 * (1.0 + std::fabs(c.value))) << c.text;
}

const Case kCases[] = {
    {"x*x", 0, 9.0},
    {"2+3*4", 0, 14.0},
    {"(2+3)*4", 0, 20.0},
    {"10%4", 0, 2.0},
    {"2^10", 0, 1024.0},
    {"-2^2", 0, 4.0}, // the sign binds to its primary first
    {"2*-3^2", 0, 18.0},
    {"2^3^2", 0, 8.0},  // a second power is not taken up
    {"1 2", 0, 1.0},    // text after a whole statement is ignored
    {"10-4-3", 0, 3.0}, // left to right
    {"12/3/2", 0, 2.0},
    {"+5", 0, 5.0},
    {"1.2.3", 0, 1.2}, // a run of digits and points, read as far as it is a number
    {".5+5.", 0, 5.5},
    {"hypot(3,4", 0, 5.0}, // the token after the last argument is taken, whatever it is
    {"hypot(3,4)", 0, 5.0},
    {"PI", 0, std::numbers::pi},
    {"deg(pi)", 0, 180.0},
    {"rad(180)", 0, std::numbers::pi},
    {"e", 0, std::numbers::e},
    {"sgn(0)", 0, 1.0},
    {"sgn(-2)", 0, -1.0},
    {"min(2,1)", 0, 1.0},
    {"max(2,1)", 0, 2.0},
    {"abs(-2)+floor(1.5)+ceil(1.5)", 0, 5.0},
    {"sqrt(16)+log10(100)+log(e)+exp(0)", 0, 8.0},
    {"sin(0)+cos(0)+tan(0)+asin(0)+acos(1)+atan(0)+sinh(0)+cosh(0)+tanh(0)", 0, 2.0},
    {"sin ( pi / 2 )", 0, 1.0},
    {"\t7\t", 0, 7.0},
    {"log(-1)", 0, NAN}, // domain errors are the library's values
    {"asin(2)", 0, NAN},
    // Errors, each with result 0.
    {"3 $ 4", 1, 0.0},
    {"2+", 1, 0.0},
    {"(1+2", 2, 0.0},
    {"1/0", 3, 0.0},
    {"1%0", 3, 0.0},
    {"y", 4, 0.0},
    {"foo(1)", 6, 0.0},
    {"sin(1,2)", 7, 0.0},
    {"min(1)", 7, 0.0},
    {"min(1,2,3,4)", 7, 0.0},
    {"sin()", 8, 0.0},
    {"min(1,)", 8, 0.0},
    {"()", 8, 0.0},
    {"", 9, 0.0},
    {"  \t ", 9, 0.0},
    {")(", 1, 0.0},
};

TEST(Evaluator, TableOfCases)
{
    for (const Case& c : kCases)
        Check(c);
}

TEST(Evaluator, ErrorTexts)
{
    EXPECT_STREQ(Evaluator::ErrorText(1), "Syntax error");
    EXPECT_STREQ(Evaluator::ErrorText(6), "Unrecognised funtion");
    EXPECT_STREQ(Evaluator::ErrorText(7), "Wrong number of arguments to funtion");
    EXPECT_STREQ(Evaluator::ErrorText(9), "Empty expression");
    EXPECT_STREQ(Evaluator::ErrorText(0), "");
    EXPECT_STREQ(Evaluator::ErrorText(10), "");
}

TEST(Evaluator, AssignmentsSetAndDeleteVariables)
{
    Evaluator ev;
    double r = 0.0;
    int32_t assign = 0;
    EXPECT_EQ(ev.Evaluate("a=5", r, assign), 0);
    EXPECT_EQ(r, 5.0);
    EXPECT_EQ(assign, 1);
    EXPECT_EQ(ev.Evaluate("a*2", r, assign), 0);
    EXPECT_EQ(r, 10.0);
    EXPECT_EQ(assign, 0);
    EXPECT_EQ(ev.Evaluate("A = a + 1", r, assign), 0); // lower-cased: the same variable
    EXPECT_EQ(r, 6.0);
    EXPECT_EQ(ev.Evaluate("a=", r, assign), 0);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(assign, 1);
    EXPECT_EQ(ev.Evaluate("a", r, assign), 4);
    // An assignment inside parentheses sets the variable; the statement is a sum.
    EXPECT_EQ(ev.Evaluate("(b=2)*3", r, assign), 0);
    EXPECT_EQ(r, 6.0);
    EXPECT_EQ(assign, 0);
    EXPECT_EQ(ev.Evaluate("b", r, assign), 0);
    EXPECT_EQ(r, 2.0);
    // Variables assigned before an error keep their values.
    EXPECT_EQ(ev.Evaluate("(c=4)/0", r, assign), 3);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(ev.Evaluate("c", r, assign), 0);
    EXPECT_EQ(r, 4.0);
    // Names are significant to 15 characters.
    EXPECT_EQ(ev.Evaluate("abcdefghijklmnopq=7", r, assign), 0);
    EXPECT_EQ(ev.Evaluate("abcdefghijklmnoZZ", r, assign), 0);
    EXPECT_EQ(r, 7.0);
}

TEST(Evaluator, SlotsAreSearchedUpToTheFirstFreeOne)
{
    Evaluator ev;
    EXPECT_TRUE(ev.SetVariable("a", 1.0));
    EXPECT_TRUE(ev.SetVariable("b", 2.0));
    EXPECT_TRUE(ev.ClearVariable("a"));
    EXPECT_FALSE(ev.ClearVariable("a"));
    // "b" is stored again in the freed first slot; that copy is read.
    EXPECT_TRUE(ev.SetVariable("b", 3.0));
    double v = 0.0;
    EXPECT_TRUE(ev.GetValue("b", v));
    EXPECT_EQ(v, 3.0);
    ev.ClearAllVariables();
    EXPECT_FALSE(ev.GetValue("b", v));
}

TEST(Evaluator, FiftyVariablesAtMost)
{
    Evaluator ev;
    double r = 0.0;
    int32_t assign = 0;
    for (int i = 0; i < 60; ++i)
    {
        const std::string s = "v" + std::to_string(i) + "=" + std::to_string(i);
        EXPECT_EQ(ev.Evaluate(s.c_str(), r, assign), i < 50 ? 0 : 5) << s;
    }
    EXPECT_FALSE(ev.SetVariable("another", 1.0));
    EXPECT_TRUE(ev.SetVariable("v49", 2.0)); // an existing name still takes a value
    EXPECT_EQ(ev.Evaluate("v0+v49", r, assign), 0);
    EXPECT_EQ(r, 2.0);
}

TEST(Evaluator, EnvironmentVariablesInAnyLetterCase)
{
    qx::test::SetEnv("QX_EVAL_TEST", "2.5");
    qx::test::SetEnv("QX_EVAL_WORD", "not a number");
    qx::test::UnsetEnv("QX_EVAL_UNSET");
    Evaluator ev;
    double r = 0.0;
    int32_t assign = 0;
    // The text is lower-cased, the environment's names are not.
    EXPECT_EQ(ev.Evaluate("_qx_eval_test*2", r, assign), 0);
    EXPECT_EQ(r, 5.0);
    EXPECT_EQ(ev.Evaluate("_QX_EVAL_WORD", r, assign), 0);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(ev.Evaluate("_qx_eval_unset", r, assign), 4);
    EXPECT_EQ(ev.Evaluate("_path", r, assign), std::getenv("PATH") ? 0 : 4);
    qx::test::UnsetEnv("QX_EVAL_TEST");
    qx::test::UnsetEnv("QX_EVAL_WORD");
}

TEST(Evaluator, OverlongTextsAndTokensAreSyntaxErrors)
{
    Evaluator ev;
    double r = 1.0;
    int32_t assign = 0;
    // 499 characters are taken, 500 and 10,000 refused whole.
    const std::string taken = "1+" + std::string(496, ' ') + "2";
    const std::string refused = "1+" + std::string(497, ' ') + "2";
    ASSERT_EQ(taken.size(), 499u);
    EXPECT_EQ(ev.Evaluate(taken.c_str(), r, assign), 0);
    EXPECT_EQ(r, 3.0);
    EXPECT_EQ(ev.Evaluate(refused.c_str(), r, assign), 1);
    EXPECT_EQ(r, 0.0);
    std::string huge(10000, '1');
    EXPECT_EQ(ev.Evaluate(huge.c_str(), r, assign), 1);
    // Tokens of 31 characters are read, 32 and 40 are syntax errors.
    EXPECT_EQ(ev.Evaluate(std::string(31, '1').c_str(), r, assign), 0);
    EXPECT_EQ(ev.Evaluate(std::string(32, '1').c_str(), r, assign), 1);
    EXPECT_EQ(ev.Evaluate(("a" + std::string(30, 'b') + "=1").c_str(), r, assign), 0);
    EXPECT_EQ(ev.Evaluate(("a" + std::string(39, 'b') + "=1").c_str(), r, assign), 1);
    EXPECT_EQ(ev.Evaluate(nullptr, r, assign), 9);
}

TEST(Evaluator, DeepNestingIsRefusedNotRecursedInto)
{
    Evaluator ev;
    double r = 0.0;
    int32_t assign = 0;
    const std::string deep = std::string(64, '(') + "1" + std::string(64, ')');
    EXPECT_EQ(ev.Evaluate(deep.c_str(), r, assign), 0);
    EXPECT_EQ(r, 1.0);
    const std::string deeper = std::string(65, '(') + "1" + std::string(65, ')');
    EXPECT_EQ(ev.Evaluate(deeper.c_str(), r, assign), 1);
    EXPECT_EQ(ev.Evaluate(std::string(499, '(').c_str(), r, assign), 1);
    std::string calls;
    for (int i = 0; i < 80; ++i)
        calls += "sin(";
    EXPECT_EQ(ev.Evaluate((calls + "1").c_str(), r, assign), 1);
    // Another evaluation after a refused one starts afresh.
    EXPECT_EQ(ev.Evaluate("((2))", r, assign), 0);
    EXPECT_EQ(r, 2.0);
}

TEST(Evaluator, DecimalCommaLocaleChangesNothing)
{
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.utf8") && !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no decimal-comma locale installed";
    qx::test::SetEnv("QX_EVAL_TEST", "1.5");
    Evaluator ev;
    double r = 0.0;
    int32_t assign = 0;
    EXPECT_EQ(ev.Evaluate("1.5*2", r, assign), 0);
    EXPECT_EQ(r, 3.0);
    EXPECT_EQ(ev.Evaluate("_qx_eval_test", r, assign), 0);
    EXPECT_EQ(r, 1.5);
    EXPECT_EQ(ParseDecimal("-2.25e1", 7), -22.5);
    qx::test::UnsetEnv("QX_EVAL_TEST");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Evaluator, ParseDecimalReadsAsAtofInTheCLocale)
{
    size_t used = 0;
    EXPECT_EQ(ParseDecimal("  +3.5xyz", 9, &used), 3.5);
    EXPECT_EQ(used, 6u);
    EXPECT_EQ(ParseDecimal("abc", 3, &used), 0.0);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(ParseDecimal("1e999", 5), HUGE_VAL);
    EXPECT_EQ(ParseDecimal("1e-999", 6), 0.0);
    EXPECT_EQ(ParseDecimal("", 0), 0.0);
}

} // namespace
