/*
 * Evaluates a formula in one pass, computing values while it parses, without building a tree.
 * Evaluate() copies the text in lower case and reads the first token; each parse method then
 * starts on the current token and leaves the one after its operand for its caller. Precedence
 * follows the call chain from assignment through sum, product and power down to sign and primary,
 * and parentheses and function arguments lead back to the top. The first error is kept in a
 * member, after which scanning stops and the parse methods return 0.0. Variables outlast an
 * evaluation, while the token, position, depth and error are reset at the start of the next.
 */
#include "qx_vst/engine/text/evaluator.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "qx_vst/platform/process/environment.h"

namespace qx {

namespace {

constexpr double kPi = 3.141592653589793;

struct Constant
{
    const char* name;
    double value;
};
const Constant kConstants[] = {
    {"pi", 3.141592653589793},
    {"e", 2.718281828459045},
};

double Hypotenuse(double a, double b) { return std::hypot(a, b); }
double RadiansToDegrees(double x) { return x * 180.0 * (1.0 / kPi); }
double DegreesToRadians(double x) { return x * kPi * (1.0 / 180.0); }
// Zero counts as positive, so this returns 1 or -1 but not 0 for it.
double Sign(double x) { return x >= 0.0 ? 1.0 : -1.0; }
double Minimum(double a, double b) { return b < a ? b : a; }
double Maximum(double a, double b) { return b > a ? b : a; }

// Each row fills exactly one of the two pointers, matching its argument count, and CallFunction()
// picks whichever is set. Names must be lower case and at most 15 characters long, because the
// token they are compared with has been lowered and cut.
struct Function
{
    const char* name;
    int32_t arguments;
    double (*one)(double);
    double (*two)(double, double);
};
// These wrappers give the table plain double functions to point at; the std:: names are
// overloaded.
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Abs(double x) { return std::fabs(x); }

const Function kFunctions[] = {
    {"sin", 1, Sin, nullptr},
    {"cos", 1, Cos, nullptr},
    {"tan", 1, Tan, nullptr},
    {"asin", 1, Asin, nullptr},
    {"acos", 1, Acos, nullptr},
    {"atan", 1, Atan, nullptr},
    {"sinh", 1, Sinh, nullptr},
    {"cosh", 1, Cosh, nullptr},
    {"tanh", 1, Tanh, nullptr},
    {"exp", 1, Exp, nullptr},
    {"log", 1, Log, nullptr},
    {"log10", 1, Log10, nullptr},
    {"sqrt", 1, Sqrt, nullptr},
    {"floor", 1, Floor, nullptr},
    {"ceil", 1, Ceil, nullptr},
    {"abs", 1, Abs, nullptr},
    {"hypot", 2, nullptr, Hypotenuse},
    {"deg", 1, RadiansToDegrees, nullptr},
    {"rad", 1, DegreesToRadians, nullptr},
    {"sgn", 1, Sign, nullptr},
    {"min", 2, nullptr, Minimum},
    {"max", 2, nullptr, Maximum},
};

// Indexed by error code minus one, so the order must follow the Error enumeration.
const char* const kErrorTexts[] = {
    "Syntax error",
    "Unbalanced parenthesis",
    "Division by zero",
    "Unknown variable",
    "Maximum variables exceeded",
    "Unrecognised funtion",
    "Wrong number of arguments to funtion",
    "Missing an argument",
    "Empty expression",
};

// ASCII only: the process locale must not change what a formula means.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Line breaks are not blanks here; inside a formula they are a syntax error.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The name as a slot holds it: lower-cased, cut to 15 characters.
void SlotName(const char* name, char (&out)[Evaluator::kNameChars + 1])
{
    // A null name gives an empty key. "CutoffFrequency" and "CutoffFrequencyHz" both become
    // "cutofffrequency" and therefore share one slot.
    int32_t n = 0;
    for (; name && name[n] && n < Evaluator::kNameChars; ++n)
        out[n] = Lower(name[n]);
    out[n] = '\0';
}

} // namespace

// The length bounds the read, so the text needs no terminator. The sign is remembered and applied
// at the end. For "  -2.5x" the result is -2.5 and `used` is 6, which includes the blanks and the
// sign.
double ParseDecimal(const char* text, size_t length, size_t* used)
{
    size_t i = 0;
    while (i < length &&
           (isBlank(text[i]) || text[i] == '\n' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    double value = 0.0;
    // from_chars takes no sign of its own and never looks at the locale.
    const auto r = std::from_chars(text + i, text + length, value, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
    {
        if (used)
            *used = 0;
        return 0.0;
    }
    if (r.ec == std::errc::result_out_of_range)
    {
        // As strtod: an overflow is infinite, an underflow zero.
        bool big = false;
        // from_chars reports overflow and underflow with the same code and leaves the value alone,
        // so the digits decide. "1e999" has a nonzero digit and no negative exponent and becomes
        // infinite; "1e-999" becomes zero.
        for (const char* p = text + i; p < r.ptr && *p != 'e' && *p != 'E'; ++p)
            if (*p >= '1' && *p <= '9')
                big = true;
        const char* ex = text + i;
        while (ex < r.ptr && *ex != 'e' && *ex != 'E')
            ++ex;
        const bool negativeExponent = ex + 1 < r.ptr && ex[1] == '-';
        value = big && !negativeExponent ? HUGE_VAL : 0.0;
    }
    if (used)
        *used = (size_t)(r.ptr - text);
    return negative ? -value : value;
}

const char* Evaluator::ErrorText(int32_t code)
{
    // The table has no entry for E_NONE, so 0 must be turned away before the subtraction.
    if (code < 1 || code > (int32_t)(sizeof kErrorTexts / sizeof kErrorTexts[0]))
        return "";
    return kErrorTexts[code - 1];
}

void Evaluator::ClearAllVariables()
{
    for (Variable& v : variables)
    {
        std::memset(v.name, 0, sizeof v.name);
        v.value = 0.0;
    }
}

bool Evaluator::SetVariable(const char* name, double value)
{
    char key[kNameChars + 1];
    SlotName(name, key);
    // The search stops at the first free slot: a name cleared from an earlier
    // slot is stored there again, ahead of any later copy.
    for (Variable& v : variables)
    {
        // An empty first character marks a free slot; clearing a variable therefore leaves a gap
        // that the next new name fills.
        if (v.name[0] == '\0')
        {
            std::memcpy(v.name, key, sizeof key);
            v.value = value;
            return true;
        }
        if (std::strcmp(v.name, key) == 0)
        {
            v.value = value;
            return true;
        }
    }
    return false;
}

bool Evaluator::ClearVariable(const char* name)
{
    char key[kNameChars + 1];
    SlotName(name, key);
    for (Variable& v : variables)
        if (v.name[0] != '\0' && std::strcmp(v.name, key) == 0)
        {
            std::memset(v.name, 0, sizeof v.name);
            v.value = 0.0;
            return true;
        }
    return false;
}

bool Evaluator::GetValue(const char* name, double& value) const
{
    if (!name)
        return false;
    // Environment names bypass SlotName(), so this method neither lowers nor cuts them. A variable
    // that exists but holds no number still succeeds, with the value 0.
    if (name[0] == '_')
    {
        const char* text = platform::FindEnvironmentVariable(name + 1, std::strlen(name + 1));
        if (!text)
            return false;
        value = ParseDecimal(text, std::strlen(text));
        return true;
    }
    char key[kNameChars + 1];
    SlotName(name, key);
    // Slots are searched before the constants, so a variable named "pi" hides the constant until
    // it is cleared. When nothing matches, the caller's value is left untouched.
    for (const Variable& v : variables)
        if (v.name[0] != '\0' && std::strcmp(v.name, key) == 0)
        {
            value = v.value;
            return true;
        }
    for (const Constant& c : kConstants)
        if (std::strcmp(c.name, key) == 0)
        {
            value = c.value;
            return true;
        }
    return false;
}

// A null expression counts as empty. Assignments take effect as they are parsed and are not undone
// by a later error: "(a=2)/0" reports a division by zero, yet a holds 2 afterwards.
int32_t Evaluator::Evaluate(const char* expression, double& result, int32_t& isAssignment)
{
    // The outputs are set before the early returns so that the caller gets 0.0 and 0 with each
    // error.
    result = 0.0;
    isAssignment = 0;
    error = E_NONE;
    depth = 0;
    position = 0;
    tokenKind = TK_END;
    token[0] = '\0';
    // A text too long for the working buffer is refused whole, never cut.
    const size_t length = expression ? std::strlen(expression) : 0;
    if (length > (size_t)kExpressionChars)
        return E_SYNTAX;
    for (size_t i = 0; i < length; ++i)
        text[i] = Lower(expression[i]);
    text[length] = '\0';

    ScanToken();
    if (error)
        return error;
    if (tokenKind == TK_END)
        return E_EMPTY;
    // Only the statement itself counts as an assignment, not one nested in it.
    const bool assignment = tokenKind == TK_NAME && NextCharAfterBlanks() == '=';
    // Assignment status had to be settled before this call, because parsing overwrites the token
    // it depends on.
    const double value = ParseAssignment();
    if (error)
        return error;
    result = value;
    isAssignment = assignment ? 1 : 0;
    return E_NONE;
}

// Peeks at the character behind the current token without consuming it; this is how a name is
// recognised as an assignment target or a function call.
char Evaluator::NextCharAfterBlanks() const
{
    int32_t p = position;
    while (isBlank(text[p]))
        ++p;
    return text[p];
}

// Replaces the current token and leaves the position on the next non-blank character. Once an
// error is set it does nothing, so the parse loops cannot run on.
void Evaluator::ScanToken()
{
    if (error)
        return;
    while (isBlank(text[position]))
        ++position;
    const char c = text[position];
    int32_t n = 0;
    // The end must be tested first: strchr() also finds the terminating zero and would take it for
    // an operator.
    if (c == '\0')
        tokenKind = TK_END;
    else if (std::strchr("%()*+,-/=^", c))
    {
        token[n++] = c;
        ++position;
        tokenKind = TK_OPERATOR;
    }
    else if (isDigit(c) || c == '.')
    {
        // Only digits and points belong to a number, so "1.5e3" scans as the number 1.5 followed
        // by the name "e3".
        while (isDigit(text[position]) || text[position] == '.')
        {
            if (n == kTokenChars)
                return Fail(E_SYNTAX);
            token[n++] = text[position++];
        }
        tokenKind = TK_NUMBER;
    }
    else if (isLetter(c) || c == '_')
    {
        while (isLetter(text[position]) || isDigit(text[position]) || text[position] == '_')
        {
            // Keeps the last element of the token free for the terminator. A name of 16 to 31
            // characters is shortened below, while a longer one is refused.
            if (n == kTokenChars)
                return Fail(E_SYNTAX);
            token[n++] = text[position++];
        }
        if (n > kNameChars)
            n = kNameChars; // significant to its first 15 characters
        tokenKind = TK_NAME;
    }
    else
        return Fail(E_SYNTAX);
    token[n] = '\0';
    while (isBlank(text[position]))
        ++position;
}

double Evaluator::ParseAssignment()
{
    if (error)
        return 0.0;
    if (tokenKind == TK_NAME && NextCharAfterBlanks() == '=')
    {
        char name[kNameChars + 1];
        // The target must be saved, as the next scan overwrites the token. Names are cut to 15
        // characters, so the copy includes the terminator.
        std::memcpy(name, token, sizeof name);
        ScanToken(); // '='
        ScanToken();
        if (error)
            return 0.0;
        // Nothing after the equals sign deletes the variable: "x=" clears x and yields 0, even if
        // x was not set.
        if (tokenKind == TK_END)
        {
            ClearVariable(name);
            return 0.0;
        }
        // The right side is a sum, so an assignment inside it needs parentheses, as in "a=(b=3)",
        // which sets both to 3.
        const double v = ParseSum();
        if (error)
            return 0.0;
        if (!SetVariable(name, v))
        {
            Fail(E_TOO_MANY_VARIABLES);
            return 0.0;
        }
        return v;
    }
    return ParseSum();
}

// The loop makes the operators group from the left: 7-2-1 is (7-2)-1 = 4.
double Evaluator::ParseSum()
{
    double v = ParseProduct();
    while (!error && (isOperator('+') || isOperator('-')))
    {
        const char op = token[0];
        ScanToken();
        const double r = ParseProduct();
        v = op == '+' ? v + r : v - r;
    }
    return error ? 0.0 : v;
}

double Evaluator::ParseProduct()
{
    double v = ParseSignedPower();
    while (!error && (isOperator('*') || isOperator('/') || isOperator('%')))
    {
        const char op = token[0];
        ScanToken();
        const double r = ParseSignedPower();
        if (error)
            break;
        if (op == '*')
            v *= r;
        else if (r == 0.0)
            Fail(E_DIVISION_BY_ZERO);
        else
            v = op == '/' ? v / r : std::fmod(v, r);
    }
    return error ? 0.0 : v;
}

// The sign binds to its primary before the power: -2^2 is 4.
double Evaluator::ParseSignedPower()
{
    const double base = ParseSigned();
    if (error || !isOperator('^'))
        return error ? 0.0 : base;
    ScanToken();
    // The exponent may carry its own sign: 2^-1 is 0.5.
    const double exponent = ParseSigned();
    return error ? 0.0 : std::pow(base, exponent);
}

// Takes one sign at most; a second one reaches ParsePrimary() and is a syntax error there.
double Evaluator::ParseSigned()
{
    double sign = 1.0;
    if (isOperator('+') || isOperator('-'))
    {
        sign = token[0] == '-' ? -1.0 : 1.0;
        ScanToken();
    }
    const double v = ParsePrimary();
    return error ? 0.0 : sign * v;
}

double Evaluator::ParsePrimary()
{
    if (error)
        return 0.0;
    if (isOperator('('))
    {
        // Depth is shared with CallFunction(), so 64 open levels of either kind pass and the 65th
        // fails. The error paths need not lower it, since Evaluate() resets it.
        if (++depth > kMaxNesting)
        {
            Fail(E_SYNTAX);
            return 0.0;
        }
        ScanToken();
        if (isOperator(')'))
        {
            Fail(E_MISSING_ARGUMENT);
            return 0.0;
        }
        const double v = ParseAssignment();
        if (error)
            return 0.0;
        if (!isOperator(')'))
        {
            Fail(E_UNBALANCED);
            return 0.0;
        }
        --depth;
        ScanToken();
        return error ? 0.0 : v;
    }
    if (tokenKind == TK_NUMBER)
    {
        // The value must be read before scanning on, because the token buffer is reused.
        const double v = ParseDecimal(token, std::strlen(token));
        ScanToken();
        return error ? 0.0 : v;
    }
    if (tokenKind == TK_NAME)
    {
        // A name followed by a parenthesis is taken as a function, even if a variable has that
        // name.
        if (NextCharAfterBlanks() == '(')
            return CallFunction();
        double v = 0.0;
        if (!GetValue(token, v))
        {
            Fail(E_UNKNOWN_VARIABLE);
            return 0.0;
        }
        ScanToken();
        return error ? 0.0 : v;
    }
    Fail(E_SYNTAX);
    return 0.0;
}

double Evaluator::CallFunction()
{
    const Function* f = nullptr;
    // The lookup comes before any scan, while the token still holds the function's name.
    for (const Function& candidate : kFunctions)
        if (std::strcmp(candidate.name, token) == 0)
        {
            f = &candidate;
            break;
        }
    if (!f)
    {
        Fail(E_UNKNOWN_FUNCTION);
        return 0.0;
    }
    if (++depth > kMaxNesting)
    {
        Fail(E_SYNTAX);
        return 0.0;
    }
    ScanToken(); // '('
    ScanToken();
    // No function takes three arguments; room for a third lets a surplus one be counted and
    // reported as a wrong number.
    double args[3] = {0.0, 0.0, 0.0};
    int32_t count = 0;
    while (!error && count < 3)
    {
        if (isOperator(')') || isOperator(','))
        {
            Fail(E_MISSING_ARGUMENT);
            return 0.0;
        }
        // Arguments are evaluated from left to right and may assign: max(a=2,a+1) sets a to 2,
        // computes 3 for the second argument and returns 3.
        args[count++] = ParseAssignment();
        if (error || !isOperator(',') || count == 3)
            break;
        ScanToken();
    }
    if (error)
        return 0.0;
    --depth;
    ScanToken(); // whatever follows the last argument, normally ')'
    if (error)
        return 0.0;
    // Checked before the call below, which relies on the count to have filled the arguments it
    // passes.
    if (count != f->arguments)
    {
        Fail(E_ARGUMENT_COUNT);
        return 0.0;
    }
    return f->one ? f->one(args[0]) : f->two(args[0], args[1]);
}

} // namespace qx
