// A filtered, delayed synth written as a patch file, packed into a copy of the
// runtime and played through its VST 2 entry with the command-line host's
// core: Midi to CV -> Oscillator -> "SV Filter" -> VCA <- ADSR -> "Delay" ->
// VST Output. Its sound must come the delay's length after the note, and the
// saw's harmonics against an unfiltered render must follow the low-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"
#include "tools/qx_patch_core.h"

using namespace qx::host;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;

// The patch files (tests/patches): "filter_delay", "filter" and "plain_synth".
std::vector<uint8_t> Project(const std::string& name)
{
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/patches/" + name + ".qxpatch", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return qx::patch::PatchToProject(text);
}


class Packed
{
public:
    explicit Packed(const std::string& patch)
    {
        static int counter = 0;
        path = (fs::temp_directory_path() /
                ("qx_filter_delay_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".so"))
                   .string();
        qx::pack::PackProject(qx::test::RuntimeLibrary(), Project(patch), path);
    }
    ~Packed() { fs::remove(path); }
    // The left channel of a note held from `on` for `hold` seconds, `seconds` long.
    std::vector<float> play(int key, double on, double hold, double seconds) const
    {
        HostedPlugin plugin;
        EXPECT_TRUE(plugin.load(path)) << plugin.error();
        if (!plugin.effect())
            return {};
        MidiAt a, b;
        a.seconds = on;
        a.bytes[0] = 0x90;
        a.bytes[1] = (uint8_t)key;
        a.bytes[2] = 100;
        b = a;
        b.seconds = on + hold;
        b.bytes[0] = 0x80;
        return Render(plugin, {a, b}, RenderSettings{kRate, 512, seconds})[0];
    }
    std::string path;
};

size_t FirstSound(const std::vector<float>& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0.0f)
            return i;
    return s.size();
}

// Magnitude at f Hz of n samples from `from`, Hann windowed.
double Magnitude(const std::vector<float>& s, size_t from, size_t n, double f)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)(n - 1));
        sum += w * (double)s[from + i] * std::polar(1.0, -2.0 * M_PI * f * (double)i / kRate);
    }
    return std::abs(sum);
}

// The low-pass of L += F B; B += F (x - Q B - L), at f Hz.
double LowPassResponse(double F, double Q, double f)
{
    const std::complex<double> zi = std::polar(1.0, -2.0 * M_PI * f / kRate); // z^-1
    const std::complex<double> one = 1.0;
    const std::complex<double> h = F * F * zi / ((one - zi + F * Q * zi) * (one - zi) + F * F * zi);
    return std::abs(h);
}

} // namespace

TEST(ShellFilterDelay, TheSoundComesTheDelaysLengthAfterItsNote)
{
    const Packed delayed("filter_delay"), direct("filter");
    const double on = 0.1;
    const std::vector<float> a = delayed.play(57, on, 0.3, 1.0);
    const std::vector<float> b = direct.play(57, on, 0.3, 1.0);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // "Delay" at its defaults holds 11025 samples at 44100 Hz.
    constexpr size_t kDelay = 11025;
    const size_t start = FirstSound(b);
    ASSERT_LT(start, b.size());
    EXPECT_NEAR((double)start, on * kRate, 8.0) << "the undelayed note starts on time";
    EXPECT_EQ(FirstSound(a), start + kDelay);
    for (size_t i = start; i + kDelay < a.size(); ++i)
        ASSERT_EQ(a[i + kDelay], b[i]) << "sample " << i;
}

TEST(ShellFilterDelay, TheSawsHarmonicsFollowTheLowPass)
{
    const Packed filtered("filter"), plain("plain_synth");
    // Key 45: 110 Hz; a second of held note, measured after it settles.
    const std::vector<float> a = filtered.play(45, 0.0, 1.5, 1.5);
    const std::vector<float> b = plain.play(45, 0.0, 1.5, 1.5);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const size_t from = 11025, n = 32768;
    // Pitch 5 V at 44100 Hz: F = 0.0626894; resonance 0: Q = 2.
    const double F = 0.0626894, Q = 2.0;
    int compared = 0;
    for (int k = 1; k <= 24; ++k)
    {
        const double f = 110.0 * k;
        const double plainLevel = Magnitude(b, from, n, f);
        if (plainLevel < 1e-3 * Magnitude(b, from, n, 110.0))
            continue; // a harmonic too weak to measure against
        const double measured = 20.0 * std::log10(Magnitude(a, from, n, f) / plainLevel);
        const double expected = 20.0 * std::log10(LowPassResponse(F, Q, f));
        if (expected < -50.0)
            continue;
        ++compared;
        EXPECT_NEAR(measured, expected, 0.5) << "harmonic " << k << " at " << f << " Hz";
    }
    EXPECT_GT(compared, 10);
}
