// "VST Input" -> "Parametric EQ" -> "VST Output" written as a project,
// packed into a copy of the runtime and rendered by the qx_host command with
// --input: sine tones made by sox go in, and the gain at each tone must be
// the cookbook peaking response computed here in double. Also WAV files of
// every sample format sox writes read back alike, and the command's errors
// for bad input files.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"
#include "support/temp_folder.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

// Most tests here work from the outside: a project is built and packed into a plugin file, sox
// writes the input, qx_host renders it, and the resulting WAV and log are read back. The last test
// loads the plugin in this process instead and passes its input as vectors. Gains come from a
// least-squares sine fit of both input and output, so the pass criterion is a ratio and not a
// sample comparison. Each test keeps its files in its own temporary folder and has to pack a
// plugin before hosting it.
constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, ENUM = qx::DT_ENUM;

// This has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, so a helper
// function would return only from itself and the test would go on without sox. With CI set in the
// environment a missing sox fails the test, so a build machine cannot pass by skipping.
#define REQUIRE_SOX()                                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        if (std::system("command -v sox > /dev/null 2>&1") != 0)                                             \
        {                                                                                                    \
            if (std::getenv("CI"))                                                                           \
                FAIL() << "sox is missing: install it (scripts/setup.sh)";                                   \
            GTEST_SKIP() << "sox is not installed";                                                          \
        }                                                                                                    \
    } while (0)

std::string BuildDir() { return qx::test::TestBuildDir(); }

// Returns the raw wait status of std::system, not the exit code. Zero still means success, but a
// command that exits with 1 gives 256 here.
int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed text
// search and not as an exception.
std::string Text(const std::string& path)
{
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The wide strings go to the EQ's pins as text, while f0, bw and dB feed the reference formula.
// Nothing ties the two halves together, so a change to one needs the matching change in the other:
// pitch "5" on scale "0" stands beside 440 Hz, and boost "-1" beside -10 dB.
struct EqSetting
{
    double rate;
    const wchar_t* scale; // "0" 1 Volt/Octave, "1" 1 Volt/kHz
    const wchar_t* pitch;
    const wchar_t* resonance;
    const wchar_t* boost;
    double f0, bw, dB;     // what those must give
    const char* soxFormat; // the tones' sample format
};

// The root's audio input through the EQ to its audio output; an effect.
std::vector<uint8_t> EqProject(const EqSetting& s)
{
    ProjectBuilder p;
    // The order of this list is the pin numbering: the connections below use pin 0 as the signal
    // input and pin 3 as the output. The other pins stay unconnected and work from the text given
    // here.
    const int eq = p.add(L"Parametric EQ", {{IN, AUDIO, L"0"},
                                            {IN, AUDIO, s.pitch},
                                            {IN, AUDIO, s.resonance},
                                            {OUT, AUDIO, L""},
                                            {IN, ENUM, L"0"},
                                            {IN, AUDIO, s.boost},
                                            {IN, ENUM, s.scale}});
    p.connect(p.boundary(0, IN, AUDIO).second, p.plug(eq, 0));
    p.connect(p.plug(eq, 3), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxEq";
    header.vstFlags = 0; // an effect
    return WriteProjectFile(header, p);
}

double PeakingGain(double f0, double bwOctaves, double dB, double fs, double f)
{
    // A is the square root of the peak's linear gain, because it enters once in the numerator and
    // once inverted in the denominator. For 10 dB A is about 1.778, and the gain at f0 is A * A,
    // about 3.162. For 0 dB A is 1, both polynomials are equal and the gain is 1 everywhere.
    const double A = std::pow(10.0, dB / 40.0);
    const double w0 = 2.0 * M_PI * f0 / fs;
    // The factor w0 / sin(w0) makes up for the bilinear transform's squeezing of the bandwidth
    // towards the Nyquist frequency. f0 must lie strictly between 0 and fs / 2, or sin(w0) is zero
    // or negative.
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * bwOctaves * w0 / std::sin(w0));
    const double b0 = 1 + alpha * A, b1 = -2 * std::cos(w0), b2 = 1 - alpha * A;
    const double a0 = 1 + alpha / A, a1 = -2 * std::cos(w0), a2 = 1 - alpha / A;
    // z1 is one sample of delay at frequency f, so the quotient below is the filter's response on
    // the unit circle. The coefficients need no division by a0, as it would cancel.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// Amplitude of the best-fitting sine of frequency f over y[from, from + n).
double FitAmplitude(const std::vector<float>& y, size_t from, size_t n, double f, double fs)
{
    // These are the sums of the normal equations for y = p * sin + q * cos. Fitting both parts
    // makes the result independent of the tone's phase, and the cross sum sc keeps it right when
    // the window does not hold whole cycles. The window must lie inside y.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < from + n; ++i)
    {
        const double w = 2.0 * M_PI * f * (double)i / fs;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, cc += c * c, sc += s * c;
        ys += y[i] * s, yc += y[i] * c;
    }
    // The determinant is zero when the sine column vanishes, as at f = 0, or when n is 0; callers
    // must avoid both.
    const double det = ss * cc - sc * sc;
    return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}

// Settling and fit take 0.75 s of each 0.8 s tone, so the window skips the filter's transient at
// the start and ends 0.05 s before the next tone. Changing one of these must keep kSettle + kFit
// below kToneSeconds.
constexpr double kToneSeconds = 0.8, kSettle = 0.25, kFit = 0.5;

} // namespace

TEST(ShellParametricEq, SoxTonesThroughThePackedEqMatchTheAnalyticResponse)
{
    REQUIRE_SOX();
    // The rows cover a boost, a cut, a flat setting and the other pitch scale at a second sample
    // rate, each with a different WAV format on the way in.
    const EqSetting settings[] = {
        {44100, L"0", L"5", L"2", L"1", 440, 2, 10, "-b 24 -e signed-integer"},
        {44100, L"0", L"5", L"2", L"-1", 440, 2, -10, "-b 16 -e signed-integer"},
        {44100, L"0", L"5", L"2", L"0", 440, 2, 0, "-b 32 -e signed-integer"},
        {96000, L"1", L"1", L"1", L"1", 1000, 1, 10, "-b 32 -e floating-point"},
    };
    for (const EqSetting& s : settings)
    {
        SCOPED_TRACE(testing::Message()
                     << s.rate << " Hz, centre " << s.f0 << ", " << s.dB << " dB, " << s.soxFormat);
        TempFolder dir;
        const std::string plugin = dir.file("eq.so");
        qx::pack::PackProject(qx::test::RuntimeLibrary(), EqProject(s), plugin);
        // The centre, half an octave and a full octave to either side, then two fixed tones far
        // out on the skirts. For 440 Hz the first five are 440, 622, 311, 880 and 220 Hz.
        const std::vector<double> tones = {s.f0,     s.f0 * M_SQRT2, s.f0 / M_SQRT2, s.f0 * 2,
                                           s.f0 / 2, 50.0,           15000.0};
        // One tone after the other, each its own sox file, joined by sox.
        std::string files;
        for (size_t k = 0; k < tones.size(); ++k)
        {
            const std::string tone = dir.file("tone" + std::to_string(k) + ".wav");
            const std::string cmd = "sox -D -n -r " + std::to_string((int)s.rate) + " " + s.soxFormat + " " +
                                    tone + " synth " + std::to_string(kToneSeconds) + " sine " +
                                    std::to_string(tones[k]) + " vol 0.5";
            ASSERT_EQ(Shell(cmd), 0) << cmd;
            files += " " + tone;
        }
        const std::string in = dir.file("tones.wav");
        ASSERT_EQ(Shell("sox" + files + " " + s.soxFormat + " " + in), 0);

        const std::string out = dir.file("out.wav");
        const std::string cmd = BuildDir() + "/tools/qx_host " + plugin + " " + out + " --input " + in +
                                " --block 300 > " + dir.file("log") + " 2>&1";
        ASSERT_EQ(Shell(cmd), 0) << cmd << "\n" << Text(dir.file("log"));
        double inRate = 0, outRate = 0;
        const auto x = ReadWav(in, &inRate);
        const auto y = ReadWav(out, &outRate);
        EXPECT_EQ(outRate, s.rate); // the file's rate, no --rate given
        ASSERT_EQ(y.size(), 1u);
        ASSERT_EQ(y[0].size(), x[0].size()); // as long as the file
        for (size_t k = 0; k < tones.size(); ++k)
        {
            // Tone k starts at k * 0.8 s in the joined file. At 44100 Hz tone 0 is fitted from
            // sample 11025 over 22050 samples, and tone 1 from about 46305, after its start at
            // 35280.
            const size_t from = (size_t)((k * kToneSeconds + kSettle) * s.rate);
            const size_t n = (size_t)(kFit * s.rate);
            // The input is fitted over the same window as the output, so small level errors from
            // sox cancel in the ratio. The check against 0.5 also catches a tone that is not where
            // the window expects it.
            const double a = FitAmplitude(x[0], from, n, tones[k], s.rate);
            ASSERT_NEAR(a, 0.5, 0.01) << "the tone made by sox";
            const double measured = 20 * std::log10(FitAmplitude(y[0], from, n, tones[k], s.rate) / a);
            const double want = 20 * std::log10(PeakingGain(s.f0, s.bw, s.dB, s.rate, tones[k]));
            // 0.05 dB is about 0.6 % in amplitude.
            EXPECT_NEAR(measured, want, 0.05) << tones[k] << " Hz";
        }
    }
}

TEST(ShellParametricEq, EverySampleFormatReadsBackAsTheSameTone)
{
    REQUIRE_SOX();
    TempFolder dir;
    struct Format
    {
        const char* sox;
        float step; // the format's quantisation
    };
    // The float format must stay first: the first pass becomes the reference, and the tolerances
    // of the others assume that it is not quantised itself.
    const Format formats[] = {
        {"-b 32 -e floating-point", 0.0f},
        {"-b 16 -e signed-integer", 1.0f / 32768},
        {"-b 24 -e signed-integer", 1.0f / 8388608},
        {"-b 32 -e signed-integer", 1.0f / 8388608},
    };
    std::vector<std::vector<float>> reference;
    for (const Format& f : formats)
    {
        SCOPED_TRACE(f.sox);
        const std::string path = dir.file("t.wav");
        // Stereo: a sine left, the same at half the level right.
        ASSERT_EQ(Shell(std::string("sox -D -n -r 48000 -c 2 ") + f.sox + " " + path +
                        " synth 0.25 sine 1000 vol 0.5 remix 1 1v0.5"),
                  0);
        double rate = 0;
        const auto c = ReadWav(path, &rate);
        EXPECT_EQ(rate, 48000);
        ASSERT_EQ(c.size(), 2u);
        ASSERT_EQ(c[0].size(), 12000u);
        if (reference.empty())
        {
            reference = c;
            // The later formats are only compared with the reference, so its absolute level is
            // checked here. The different levels left and right would expose swapped channels.
            EXPECT_NEAR(FitAmplitude(c[0], 0, 12000, 1000, 48000), 0.5, 1e-3);
            EXPECT_NEAR(FitAmplitude(c[1], 0, 12000, 1000, 48000), 0.25, 1e-3);
            continue;
        }
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < 12000; ++i)
                ASSERT_NEAR(c[ch][i], reference[ch][i], f.step * 1.01f + 1e-7f) << ch << " " << i;
    }
}

TEST(ShellParametricEq, BadInputFilesAreClearErrorsAndWriteNoWav)
{
    REQUIRE_SOX();
    TempFolder dir;
    const EqSetting s{44100, L"0", L"5", L"2", L"1", 440, 2, 10, ""};
    const std::string plugin = dir.file("eq.so");
    qx::pack::PackProject(qx::test::RuntimeLibrary(), EqProject(s), plugin);
    const std::string synth = dir.file("synth.so"); // no audio inputs
    ProjectBuilder demo = DemoSynth(false, 0, true);
    qx::pack::PackProject(qx::test::RuntimeLibrary(), WriteProjectFile({}, demo), synth);

    ASSERT_EQ(Shell("sox -n -r 44100 -b 8 -e unsigned-integer " + dir.file("u8.wav") + " synth 0.1 sine 440"),
              0);
    ASSERT_EQ(Shell("sox -n -r 44100 -b 16 " + dir.file("ok.wav") + " synth 0.1 sine 440"), 0);
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // qx_host runs. The cut file below relies on the same.
    std::ofstream(dir.file("text.wav")) << "not a wave file at all";
    {
        // A data chunk claiming more than the file holds.
        std::ifstream f(dir.file("ok.wav"), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(f), {}};
        bytes.resize(bytes.size() / 2);
        std::ofstream(dir.file("cut.wav"), std::ios::binary) << bytes;
    }
    struct Case
    {
        std::string plugin, input, extra, message;
    };
    const Case cases[] = {
        {plugin, dir.file("missing.wav"), "", "cannot read " + dir.file("missing.wav")},
        {plugin, dir.file("text.wav"), "", dir.file("text.wav") + " is not a WAV file"},
        {plugin, dir.file("u8.wav"), "", "only 16-, 24- and 32-bit PCM and 32-bit float"},
        {plugin, dir.file("cut.wav"), "", dir.file("cut.wav") + ": truncated chunk"},
        {plugin, dir.file("ok.wav"), " --rate 48000", "does not resample"},
        {synth, dir.file("ok.wav"), "", "has no audio inputs"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input + c.extra);
        const std::string out = dir.file("out.wav");
        const std::string cmd = BuildDir() + "/tools/qx_host " + c.plugin + " " + out + " --input " +
                                c.input + c.extra + " > " + dir.file("log") + " 2>&1";
        // A crash would not give this status, so only an orderly refusal passes.
        EXPECT_EQ(Shell(cmd), 1 << 8); // exit status 1
        EXPECT_NE(Text(dir.file("log")).find(c.message), std::string::npos) << Text(dir.file("log"));
        // The cases share this output name, so a WAV wrongly written by one would also fail the
        // cases after it.
        EXPECT_FALSE(fs::exists(out));
    }
    // The good file plays: a mono file into the one input, as long as the file.
    const std::string out = dir.file("good.wav");
    ASSERT_EQ(Shell(BuildDir() + "/tools/qx_host " + plugin + " " + out + " --input " + dir.file("ok.wav") +
                    " > /dev/null 2>&1"),
              0);
    EXPECT_EQ(ReadWav(out)[0].size(), 4410u);
}

TEST(ShellParametricEq, InputChannelsMapOntoThePluginsInputs)
{
    // In the host core itself: channel c to input c, one channel to every
    // input, silence for inputs without a channel and past the end.
    TempFolder dir;
    ProjectBuilder p;
    // The order of the boundary calls decides the channel numbers: the first input feeds the first
    // output, read below as y[0].
    const int in0 = p.boundary(0, IN, AUDIO).second;
    const int in1 = p.boundary(0, IN, AUDIO).second;
    p.connect(in0, p.boundary(0, OUT, AUDIO).second);
    p.connect(in1, p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxTh";
    header.vstFlags = 0;
    const std::string plugin = dir.file("through.so");
    qx::pack::PackProject(qx::test::RuntimeLibrary(), WriteProjectFile(header, p), plugin);
    HostedPlugin host;
    ASSERT_TRUE(host.load(plugin)) << host.error();
    ASSERT_EQ(host.numInputs(), 2);
    // Opposite signs and different sizes make a swap or a sum of channels visible. The input holds
    // 1000 samples and about 2000 are rendered, so index 500 lies inside it and 1500 past its end.
    const std::vector<float> a(1000, 0.25f), b(1000, -0.5f);
    struct Case
    {
        std::vector<std::vector<float>> input;
        float left, right;
    };
    // The third case has one channel more than the plugin has inputs; the surplus one must not
    // reach either output.
    const Case cases[] = {{{a, b}, 0.25f, -0.5f}, {{a}, 0.25f, 0.25f}, {{a, b, a}, 0.25f, -0.5f}};
    for (const Case& c : cases)
    {
        RenderSettings settings{44100, 128, 2000.0 / 44100};
        // The settings hold only a pointer, so the input vectors must outlive the Render call.
        settings.input = &c.input;
        const auto y = Render(host, {}, settings);
        ASSERT_EQ(y.size(), 2u);
        // Exact comparison works because both values are exact in float and the plugin only passes
        // them on.
        EXPECT_EQ(y[0][500], c.left);
        EXPECT_EQ(y[1][500], c.right);
        EXPECT_EQ(y[0][1500], 0.0f); // past the end
        EXPECT_EQ(y[1][1500], 0.0f);
    }
}
