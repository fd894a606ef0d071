#pragma once
// Arithmetic formulas over named variables: a recursive-descent parser with
// the constants "pi" and "e", 22 functions, assignments and numbered errors.
// One thread at a time; no allocation, no exception and no locale, so the
// formula wave shaper may fill its table on the audio thread.
#include <cstddef>
#include <cstdint>

namespace qx {

class Evaluator
{
public:
    enum Error
    {
        E_NONE = 0,
        E_SYNTAX = 1,
        E_UNBALANCED = 2,
        E_DIVISION_BY_ZERO = 3,
        E_UNKNOWN_VARIABLE = 4,
        E_TOO_MANY_VARIABLES = 5,
        E_UNKNOWN_FUNCTION = 6,
        E_ARGUMENT_COUNT = 7,
        E_MISSING_ARGUMENT = 8,
        E_EMPTY = 9,
    };
    static constexpr int32_t kVariables = 50;
    static constexpr int32_t kNameChars = 15;
    static constexpr int32_t kTokenChars = 31;
    static constexpr int32_t kExpressionChars = 499;
    // Parentheses and calls nest at most this deep (a syntax error beyond),
    // so no text can exhaust the caller's stack.
    static constexpr int32_t kMaxNesting = 64;

    Evaluator() { ClearAllVariables(); }
    virtual ~Evaluator() = default;

    // 0, or the error code with result 0.0. isAssignment is 1 when the
    // statement assigned or deleted a variable.
    int32_t Evaluate(const char* expression, double& result, int32_t& isAssignment);
    // False when the name is new and every slot is in use.
    bool SetVariable(const char* name, double value);
    // False when no slot holds the name.
    bool ClearVariable(const char* name);
    void ClearAllVariables();
    // A name beginning with '_' reads the environment variable named by the
    // rest (any letter case); then the variables; then "pi" and "e".
    bool GetValue(const char* name, double& value) const;

    // The error's text; empty for 0 and unknown codes.
    static const char* ErrorText(int32_t code);

private:
    enum TokenKind
    {
        TK_END = 0,
        TK_NAME = 1,
        TK_OPERATOR = 2,
        TK_NUMBER = 3,
    };
    struct Variable
    {
        char name[kNameChars + 1];
        double value;
    };

    void Fail(int32_t code)
    {
        if (error == E_NONE)
            error = code;
    }
    bool isOperator(char c) const { return tokenKind == TK_OPERATOR && token[0] == c; }
    char NextCharAfterBlanks() const;
    void ScanToken();
    double ParseAssignment();
    double ParseSum();
    double ParseProduct();
    double ParseSignedPower();
    double ParseSigned();
    double ParsePrimary();
    double CallFunction();

    Variable variables[kVariables];
    // Parse state of the present evaluation.
    char text[kExpressionChars + 1] = {};
    int32_t position = 0;
    char token[kTokenChars + 1] = {};
    int32_t tokenKind = TK_END;
    int32_t error = E_NONE;
    int32_t depth = 0;
};

// A decimal number read without regard to the process locale, as the C
// library's atof reads one in the "C" locale: leading blanks, a sign, digits,
// a point, an exponent; 0 when there is none. `used` (when given) receives the
// characters taken.
double ParseDecimal(const char* text, size_t length, size_t* used = nullptr);

} // namespace qx
