// The arithmetic modules generated from one written project: inputs from the
// host's buffers and from the pin defaults written in the file, every output
// played back through the host's buffers and checked sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;
constexpr size_t kLength = 4000;
constexpr int32_t kHostBlock = 100; // spans that start at every alignment

enum Output
{
    MULTIPLY,
    DIVIDE,
    SUBTRACT,
    LEVEL,
    RING,
    QUANTISE,
    CEIL,
    FLOOR,
    DEFAULTS, // "Multiply" with both inputs at their written 8 V
    OUTPUTS
};

std::vector<BuilderPin> TwoInputs(const wchar_t* a, const wchar_t* b)
{
    return {{IN, AUDIO, a}, {IN, AUDIO, b}, {OUT, AUDIO, L"0"}};
}

// Host input 0 (A) and 1 (B) into the two-input modules, written values
// where a module has only one wire, A into "Ceil" and "Floor".
ProjectBuilder Project()
{
    ProjectBuilder p;
    const int a = p.boundary(0, IN, AUDIO).second;
    const int b = p.boundary(0, IN, AUDIO).second;
    const int mult = p.add(L"Multiply", TwoInputs(L"8", L"8"));
    const int div = p.add(L"Divide", TwoInputs(L"8", L"8"));
    const int sub = p.add(L"Subtract", TwoInputs(L"8", L"2"));    // A - 2 V
    const int level = p.add(L"Level Adj", TwoInputs(L"8", L"5")); // A x 5 V / 10
    const int ring = p.add(L"Ring Modulator", TwoInputs(L"8", L"8"));
    const int quant = p.add(L"Quantiser", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"1"}, {OUT, AUDIO, L""}});
    const int ceil = p.add(L"Ceil", {{IN, AUDIO, L"0"}, {OUT, AUDIO, L""}});
    const int floor = p.add(L"Floor", {{IN, AUDIO, L"0"}, {OUT, AUDIO, L""}});
    const int defaults = p.add(L"Multiply", TwoInputs(L"8", L"8"));
    for (int m : {mult, div, sub, level, ring, quant, ceil, floor})
        p.connect(a, p.plug(m, 0));
    for (int m : {mult, div, ring})
        p.connect(b, p.plug(m, 1));
    const int sources[OUTPUTS] = {p.plug(mult, 2),  p.plug(div, 2),   p.plug(sub, 2),
                                  p.plug(level, 2), p.plug(ring, 2),  p.plug(quant, 2),
                                  p.plug(ceil, 1),  p.plug(floor, 1), p.plug(defaults, 2)};
    for (int s : sources)
        p.connect(s, p.boundary(0, OUT, AUDIO).second);
    return p;
}

struct Played : LoadedProject
{
    Played() : LoadedProject(Project().bytes(kVersion), kVersion, 44100.0f, kHostBlock) { Generate(); }
    std::vector<std::vector<float>> play(std::vector<float> a, std::vector<float> b)
    {
        std::vector<std::vector<float>> out(OUTPUTS, std::vector<float>(kLength, 0.0f));
        std::vector<std::vector<float>> in = {std::move(a), std::move(b)};
        Play(out, in, kLength, kHostBlock);
        return out;
    }
};

float WholeVoltsDown(double volts) { return (float)std::floor(volts) * 0.1f; }

} // namespace

TEST(ArithmeticProject, EveryModulePlaysFromTheWrittenProject)
{
    Played p;
    ASSERT_TRUE(p.shell.in && p.shell.out);
    int built = 0;
    for (CDocOb* c : p.root->getChildren())
        if (auto* m = dynamic_cast<CUG*>(c))
            built += m->getDspObject() != nullptr;
    EXPECT_GE(built, 9);

    // A: a slow sweep over -20..20 V that never sits on a whole volt;
    // B: a sweep over 0.5..4.5 V (no division by zero here).
    std::vector<float> a(kLength), b(kLength);
    for (size_t i = 0; i < kLength; ++i)
    {
        a[i] = -2.0f + 4.0f * (float)i / (float)kLength + 0.00037f;
        b[i] = 0.25f + 0.2f * std::sin((float)i * 0.01f);
    }
    const auto out = p.play(a, b);
    for (size_t i = 0; i < kLength; ++i)
    {
        const double x = a[i], y = b[i];
        const double volts = x * 10.0;
        auto near = [](double want) { return std::fabs(want) * 3e-7 + 1e-9; };
        ASSERT_NEAR(out[MULTIPLY][i], x * y * 10.0, near(x * y * 10.0)) << i;
        ASSERT_NEAR(out[DIVIDE][i], x * 0.1 / y, near(x * 0.1 / y)) << i;
        ASSERT_EQ(out[SUBTRACT][i], a[i] - 0.2f) << i; // the written 2 V
        ASSERT_EQ(out[LEVEL][i], a[i] * 0.5f) << i;    // the written 5 V
        ASSERT_NEAR(out[RING][i], x * y, near(x * y)) << i;
        ASSERT_NEAR(out[QUANTISE][i], std::floor(volts + 0.5) * 0.1, 1e-6) << i;
        ASSERT_EQ(out[FLOOR][i], WholeVoltsDown(volts)) << i;
        ASSERT_EQ(out[CEIL][i], WholeVoltsDown(volts + 1.0)) << i;
        ASSERT_FLOAT_EQ(out[DEFAULTS][i], 6.4f) << i; // 8 V x 8 V = 64 V
    }
}
