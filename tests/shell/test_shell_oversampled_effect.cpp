// An effect: the host's audio through an oversampled container that passes
// it straight on, written as a project, packed and rendered through the VST 2
// entry. Its output is the input through the upsampler's and the
// decimator's filters, computed here sample by sample with the plain
// filters: the forms the modules run must give the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/engine/graph/oversampler_filters.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx;
using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

std::string PackedEffect(int32_t rate, int32_t setting)
{
    ProjectBuilder p;
    const int k = p.container(0);
    auto [inOuter, inInner] = p.boundary(k, IN, AUDIO);
    auto [outOuter, outInner] = p.boundary(k, OUT, AUDIO);
    p.connect(inInner, outInner);
    p.connect(p.boundary(0, IN, AUDIO).second, inOuter);
    p.connect(outOuter, p.boundary(0, OUT, AUDIO).second);
    p.hostControlParameter(k, 23, L"Oversampling/Rate", rate, 0, 32);
    p.hostControlParameter(k, 24, L"Oversampling/Filter", setting, 1, kOversamplerMaxFirSetting);
    ProjectFileHeader header;
    header.pluginId = L"QxOe";
    const std::string path = (fs::temp_directory_path() / ("qx_oversampled_effect_" + std::to_string(::getpid()) +
                                                           "_" + std::to_string(rate) + "_" +
                                                           std::to_string(setting) + ".so"))
                                 .string();
    qx::pack::PackProject(BuildDir() + "/qx_vst/shell/qx_vst.so", WriteProjectFile(header, p), path);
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

} // namespace

TEST(ShellOversampledEffect, TheHostsAudioComesOutAsThroughThePlainFilters)
{
    // 1 kHz and 15 kHz (near the pass-band edge at x2), one second.
    std::vector<std::vector<float>> input(1, std::vector<float>(44100));
    for (size_t i = 0; i < input[0].size(); ++i)
        input[0][i] = (float)(0.4 * std::sin(2.0 * M_PI * 1000.0 * (double)i / kRate) +
                              0.3 * std::sin(2.0 * M_PI * 15000.0 * (double)i / kRate));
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
