// An effect: the host's audio through an oversampled container that passes
// it straight on, written as a project, packed and rendered through the VST 2
// entry. Its output is the input through the upsampler's and the
// decimator's filters, computed here sample by sample with the plain
// filters: the forms the modules run must give the same samples. Below the
// host rate the filters swap and every inner sample is taken and given back
// at the same outer time, so a tone is delayed by the filters alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/graph/oversampler_filters.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "support/signal_measures.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;


std::string PackedEffect(int32_t rate, int32_t setting, int32_t minimumRate = 0)
{
    ProjectBuilder p;
    const int k = p.container(0);
    auto [inOuter, inInner] = p.boundary(k, IN, AUDIO);
    auto [outOuter, outInner] = p.boundary(k, OUT, AUDIO);
    p.connect(inInner, outInner);
    p.connect(p.boundary(0, IN, AUDIO).second, inOuter);
    p.connect(outOuter, p.boundary(0, OUT, AUDIO).second);
    p.hostControlParameter(k, 23, L"Oversampling/Rate", rate, minimumRate, 32);
    p.hostControlParameter(k, 24, L"Oversampling/Filter", setting, 1, kOversamplerMaxFirSetting);
    ProjectFileHeader header;
    header.pluginId = L"QxOe";
    const std::string path =
        (fs::temp_directory_path() / ("qx_oversampled_effect_" + std::to_string(::getpid()) + "_" +
                                      std::to_string(rate + 100) + "_" + std::to_string(setting) + ".so"))
            .string();
    qx::pack::PackProject(qx::test::RuntimeLibrary(), WriteProjectFile(header, p), path);
    return path;
}

// The input zero-stuffed with gain factor and low-passed, then low-passed
// and one sample in factor kept, one sample at a time.
std::vector<float> ThroughPlainFilters(const std::vector<float>& x, int32_t factor, int32_t setting)
{
    std::vector<float> y;
    if (setting <= kOversamplerMaxIirOrder)
    {
        EllipticDesign d;
        EXPECT_TRUE(DesignOversamplerIir(setting, factor, d));
        OversamplerIirState up, down;
        up.Load(d);
        down.Load(d);
        for (float v : x)
            for (int32_t j = 0; j < factor; ++j)
            {
                const float z = down.Step(up.Step(j == 0 ? factor * v : 0.0f));
                if (j == 0)
                    y.push_back(z);
            }
        return y;
    }
    const int32_t taps = OversamplerFirTaps(setting, factor);
    std::vector<float> c((size_t)taps), a((size_t)taps * 2), b((size_t)taps * 2);
    DesignWindowedSinc(0.5 / factor, taps, c.data());
    NormaliseSincBranches(c.data(), taps, factor);
    OversamplerFirState up{a.data(), taps, 0}, down{b.data(), taps, 0};
    for (float v : x)
    {
        up.Push(factor * v);
        for (int32_t j = 0; j < factor; ++j)
        {
            const float z = up.PolyphaseOutput(factor - 1 - j, factor, c.data());
            if (j == 0)
                y.push_back(down.PushAndConvolve(z, c.data()));
            else
                down.Push(z);
        }
    }
    return y;
}

// Below the host rate: low-passed with one sample in factor kept (the
// first at sample 0), then each kept sample put back at its own time with
// gain factor and zeros between, low-passed again.
std::vector<float> ThroughPlainDividingFilters(const std::vector<float>& x, int32_t factor, int32_t setting)
{
    std::vector<float> y;
    if (setting <= kOversamplerMaxIirOrder)
    {
        EllipticDesign d;
        EXPECT_TRUE(DesignOversamplerIir(setting, factor, d));
        OversamplerIirState down, up;
        down.Load(d);
        up.Load(d);
        float kept = 0.0f;
        for (size_t k = 0; k < x.size(); ++k)
        {
            const float z = down.Step(x[k]);
            if (k % (size_t)factor == 0)
                kept = z;
            y.push_back(up.Step(k % (size_t)factor == 0 ? factor * kept : 0.0f));
        }
        return y;
    }
    const int32_t taps = OversamplerFirTaps(setting, factor);
    std::vector<float> c((size_t)taps), a((size_t)taps * 2), b((size_t)taps * 2);
    DesignWindowedSinc(0.5 / factor, taps, c.data());
    NormaliseSincBranches(c.data(), taps, factor);
    OversamplerFirState down{a.data(), taps, 0}, up{b.data(), taps, 0};
    for (size_t k = 0; k < x.size(); ++k)
    {
        const int32_t j = (int32_t)(k % (size_t)factor);
        if (j == 0)
            up.Push(factor * down.PushAndConvolve(x[k], c.data()));
        else
            down.Push(x[k]);
        y.push_back(up.PolyphaseOutput(factor - 1 - j, factor, c.data()));
    }
    return y;
}

std::vector<float> RenderEffect(const std::string& path, const std::vector<float>& input, int32_t block)
{
    HostedPlugin plugin;
    EXPECT_TRUE(plugin.load(path)) << plugin.error();
    if (!plugin.effect())
        return {};
    const std::vector<std::vector<float>> in(1, input);
    RenderSettings settings{kRate, block, (double)input.size() / kRate};
    settings.input = &in;
    return Render(plugin, {}, settings)[0];
}

// The phase delay in samples of the cascade down and up again at f Hz.
double PhaseDelay(int32_t factor, int32_t setting, double f)
{
    EllipticDesign d;
    EXPECT_TRUE(DesignOversamplerIir(setting, factor, d));
    const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * f / kRate);
    std::complex<double> h = 1.0;
    for (int32_t s = 0; s < d.numStages; ++s)
    {
        const EllipticDesign::Stage& st = d.stages[s];
        h *= (st.b[0] + st.b[1] / z + st.b[2] / (z * z)) / (st.a[0] + st.a[1] / z + st.a[2] / (z * z));
    }
    h *= h;
    double phase = std::arg(h);
    if (phase > 0)
        phase -= 2.0 * std::numbers::pi;
    return -phase / (2.0 * std::numbers::pi * f / kRate);
}

// Phase of a sine of f Hz in n samples from `from` (radians, 0 for sin(wt)).
double SinePhase(const std::vector<float>& s, size_t from, size_t n, double f)
{
    std::complex<double> sum = 0.0;
    for (size_t i = from; i < from + n; ++i)
        sum += (double)s[i] * std::polar(1.0, -2.0 * std::numbers::pi * f * (double)i / kRate);
    return std::arg(sum * std::complex<double>(0.0, 1.0));
}

} // namespace

TEST(ShellOversampledEffect, TheHostsAudioComesOutAsThroughThePlainFilters)
{
    // 1 kHz and 15 kHz (near the pass-band edge at x2), one second.
    std::vector<std::vector<float>> input(1, std::vector<float>(44100));
    for (size_t i = 0; i < input[0].size(); ++i)
        input[0][i] = (float)(0.4 * std::sin(2.0 * std::numbers::pi * 1000.0 * (double)i / kRate) +
                              0.3 * std::sin(2.0 * std::numbers::pi * 15000.0 * (double)i / kRate));
    struct Case
    {
        int32_t rate, setting;
    };
    const Case cases[] = {{4, 4}, {4, 9}, {2, 3}, {8, 10}, {3, 5}, {4, 32}, {8, 16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("x" + std::to_string(c.rate) + ", setting " + std::to_string(c.setting));
        const std::string path = PackedEffect(c.rate, c.setting);
        std::vector<float> got;
        {
            HostedPlugin plugin;
            ASSERT_TRUE(plugin.load(path)) << plugin.error();
            RenderSettings settings{kRate, 512, 1.0};
            settings.input = &input;
            got = Render(plugin, {}, settings)[0];
        }
        fs::remove(path);
        const std::vector<float> expected = ThroughPlainFilters(input[0], c.rate, c.setting);
        ASSERT_EQ(got.size(), expected.size());
        double worst = 0.0, level = 0.0;
        for (size_t i = 0; i < got.size(); ++i)
        {
            worst = std::max(worst, (double)std::fabs(got[i] - expected[i]));
            level = std::max(level, (double)std::fabs(got[i]));
        }
        EXPECT_GT(level, 0.3) << "the input passes";
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(ShellOversampledEffect, BelowTheHostRateTheHostsAudioComesOutAsThroughThePlainFilters)
{
    // 1 kHz and 4 kHz (within every pass band down to /4), one second.
    std::vector<float> input(44100);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float)(0.4 * std::sin(2.0 * std::numbers::pi * 1000.0 * (double)i / kRate) +
                           0.3 * std::sin(2.0 * std::numbers::pi * 4000.0 * (double)i / kRate));
    struct Case
    {
        int32_t rate, setting;
    };
    const Case cases[] = {{-2, 4}, {-4, 9}, {-2, 3}, {-3, 5}, {-8, 10}, {-2, 16}, {-4, 32}};
    for (const Case& c : cases)
    {
        const std::string path = PackedEffect(c.rate, c.setting, -32);
        const std::vector<float> expected = ThroughPlainDividingFilters(input, -c.rate, c.setting);
        // A host block that is a multiple of every factor, and a prime one:
        // the phase then runs on over blocks and the inner blocks wrap
        // inside an outer slice.
        for (int32_t block : {512, 509})
        {
            SCOPED_TRACE("/" + std::to_string(-c.rate) + ", setting " + std::to_string(c.setting) +
                         ", block " + std::to_string(block));
            const std::vector<float> got = RenderEffect(path, input, block);
            ASSERT_EQ(got.size(), expected.size());
            double worst = 0.0, level = 0.0;
            for (size_t i = 0; i < got.size(); ++i)
            {
                worst = std::max(worst, (double)std::fabs(got[i] - expected[i]));
                level = std::max(level, (double)std::fabs(got[i]));
            }
            EXPECT_GT(level, 0.3) << "the input passes";
            EXPECT_LT(worst, 1e-5);
        }
        fs::remove(path);
    }
}

TEST(ShellOversampledEffect, A1kHzToneThroughAHalfRateContainerKeepsItsPitchAndTiming)
{
    // Silence, then a 1 kHz tone from an odd sample on.
    const size_t start = 4410 + 37;
    std::vector<float> input(start + 44100 + 4410, 0.0f);
    for (size_t i = start; i < input.size(); ++i)
        input[i] = (float)(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * (double)(i - start) / kRate));
    for (int32_t rate : {-2, -4})
    {
        SCOPED_TRACE(rate);
        const std::string path = PackedEffect(rate, 4, -32);
        const std::vector<float> got = RenderEffect(path, input, 512);
        fs::remove(path);
        ASSERT_EQ(got.size(), input.size());
        // Pitch: a second of it has 1000 rising zero crossings, at the level it came in.
        const std::vector<float> second(got.begin() + (long)start + 2205,
                                        got.begin() + (long)start + 2205 + 44100);
        const std::vector<float> plain(input.begin() + (long)start + 2205,
                                       input.begin() + (long)start + 2205 + 44100);
        EXPECT_NEAR(RisingCrossings(second), 1000, 1);
        EXPECT_NEAR(20.0 * std::log10(Rms(second) / Rms(plain)), 0.0, 1.0);
        // Timing: delayed by the filters' phase delay at 1 kHz and nothing
        // else (a sample given back one inner sample late would add factor).
        const double expected = PhaseDelay(-rate, 4, 1000.0);
        const double phase =
            SinePhase(input, start + 2205, 44100, 1000.0) - SinePhase(got, start + 2205, 44100, 1000.0);
        double delay = phase / (2.0 * std::numbers::pi * 1000.0 / kRate);
        while (delay < expected - kRate / 2000.0)
            delay += kRate / 1000.0;
        std::printf("/%d: delay %.3f samples, the filters' %.3f\n", -rate, delay, expected);
        EXPECT_NEAR(delay, expected, 0.05);
        EXPECT_LT(delay, 4.0 * -rate);
        // Nothing before the tone; its onset within the filters' delay.
        for (size_t i = 0; i < start; ++i)
            ASSERT_EQ(got[i], 0.0f) << i;
        size_t onset = start;
        while (onset < got.size() && std::fabs(got[onset]) < 0.25f)
            ++onset;
        size_t plainOnset = start;
        while (std::fabs(input[plainOnset]) < 0.25f)
            ++plainOnset;
        EXPECT_GE(onset, plainOnset);
        EXPECT_LE(onset, plainOnset + (size_t)std::ceil(expected) + 2);
    }
}
