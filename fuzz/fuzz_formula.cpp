// Arbitrary text as the shapes the wave shapers read: "WaveShaper2"'s
// formula in x filled into its table (every entry a finite number),
// the same text as statements one after another to one evaluator (lines
// split at '\n', so assignments carry into later lines), and
// "WaveShaper"'s point list. The text comes as UTF-8, as a project's text
// values are read.
//
// Built a second time with QX_FORMULA_SEEDS, the same file writes seeds:
// the modules' own default shapes and formulas of every function, operator
// and error the evaluator knows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifndef QX_FORMULA_SEEDS

#include "qx_vst/engine/text/evaluator.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/synth/ug_wave_shaper.h"

using namespace qx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring text = Utf8ToWString(bytes);
    float table[513];
    ug_wave_shaper2::FillFromFormula(table, text);
    for (float v : table)
        if (!std::isfinite(v) || std::fabs(v) > 1e30f)
            __builtin_trap();

    Evaluator ev;
    size_t from = 0;
    while (from <= bytes.size())
    {
        size_t to = bytes.find('\n', from);
        if (to == std::string::npos)
            to = bytes.size();
        const std::string line = bytes.substr(from, to - from);
        double result = 0.0;
        int32_t assignment = 0;
        const int32_t error = ev.Evaluate(line.c_str(), result, assignment);
        if (error != 0 && result != 0.0)
            __builtin_trap();
        (void)Evaluator::ErrorText(error);
        from = to + 1;
    }

    std::vector<CurvePoint> points;
    parseCurvePoints(points, text);
    CurvePoint fixed[11];
    const int32_t n = parseCurvePoints(fixed, 11, text);
    if (n < 0 || n > 11)
        __builtin_trap();
    return 0;
}

#else // the seeds

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_formula_seeds FOLDER\n");
        return 2;
    }
    const std::vector<std::string> seeds = {
        "5 * sin(x/PI)",
        "(-5,-5)(-4,-4)(-3,-3)(-2,-2)(-1,-1)(0,0)(1,1)(2,2)(3,3)(4,4)(5,5)",
        "x*x*x/25",
        "a = 2\nb = a * x\nb + sin(b)\nb=\nb",
        "abs(-2)+floor(1.5)+ceil(1.5)+sqrt(x*x)+exp(-x)+log(2)+log10(100)",
        "sin(x)+cos(x)+tan(x)+asin(0.5)+acos(0.5)+atan(x)+sinh(1)+cosh(1)+tanh(x)",
        "min(x,1)+max(x,-1)+hypot(3,4)+rad(90)+deg(pi)+sgn(x)",
        "2^3^2 - -2^2 + 10%4 - 12/3/2 + 1e-3 + .5 + 5. + e",
        "((((((((x))))))))",
        "1/0\n1%0\n(1+2\n)(\n1 2\nfoo(1)\nmin(1,)\nhypot(3,4\n=1\n",
        "_PATH * 2",
        "abcdefghijklmnopq=7\nabcdefghijklmno = 3\nabcdefghijklmno",
        "(0,0)x(1 , 2)(,)(3,4)",
        "(nan,inf)(inf,nan)(-inf,1e38)(1e38,-1e38)",
        "1e999 * x",
        "x > 0 ? 1 : -1",
    };
    int n = 0;
    for (const std::string& s : seeds)
    {
        std::ofstream f(std::string(argv[1]) + "/formula_" + std::to_string(n++), std::ios::binary);
        f << s;
    }
    // Every variable slot taken, then one more.
    std::string many;
    for (int i = 0; i < 52; ++i)
        many += "v" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    std::ofstream(std::string(argv[1]) + "/formula_many", std::ios::binary) << many << "v0+v49";
    // Nesting past the limit, and a formula past the evaluator's length.
    std::ofstream(std::string(argv[1]) + "/formula_deep", std::ios::binary)
        << std::string(70, '(') + "x" + std::string(70, ')');
    std::string longest;
    while (longest.size() < 520)
        longest += "x+";
    std::ofstream(std::string(argv[1]) + "/formula_long", std::ios::binary) << longest << "1";
    return 0;
}

#endif
