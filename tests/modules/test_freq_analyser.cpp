// "Freq Analyser": Hann-windowed frames of 1024 samples, their magnitudes
// against numpy's rfft of the same frame, the two curves published whole
// from the module's own store, "srte" once and "refr" per frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/synth_fixture.h"
#include "support/counting_allocator.h"
#include "qx_vst/modules/control/ug_freq_anal.h"

using namespace qx;
using namespace qx::test;

namespace {

using A = ug_freq_anal;
using Curves = FreqAnalyserCurves;

struct Rig
{
    SynthGraph g;
    A* m;
    explicit Rig(float rate = 44100.0f, int32_t hostBlock = 128) : g(rate, hostBlock)
    {
        m = static_cast<A*>(g.make(L"Freq Analyser"));
        // Room for 1 MiB of messages up front, so the stream need not grow while the allocation
        // test is counting.
        g.shell.toGui.bytes.reserve(1 << 20);
    }
    // Messages to the GUI side of this module: (id, first payload word).
    std::vector<std::pair<int32_t, int32_t>> messages() const
    {
        std::vector<std::pair<int32_t, int32_t>> got;
        const VectorStream& s = g.shell.toGui;
        // A message is a 12-byte header of handle, id and payload length, followed by the payload.
        // The loop stops when less than a whole header is left.
        for (size_t at = 0; at + 12 <= s.bytes.size();)
        {
            const int32_t handle = s.wordAt(at), id = s.wordAt(at + 4), length = s.wordAt(at + 8);
            if (handle == m->handle)
                got.push_back({id, length >= 4 ? s.wordAt(at + 12) : 0});
            // A negative length counts as 0, so the position moves on by at least the header and
            // the walk ends.
            at += 12 + (size_t)std::max(length, 0);
        }
        return got;
    }
    // The array reference of 5 accepts four-character literals with their terminator; a literal of
    // another length does not compile.
    int count(const char (&id)[5]) const
    {
        int n = 0;
        for (auto [i, v] : messages())
            n += i == FourCC(id);
        return n;
    }
};

// A snapshot of both curves. The vectors must have their full size before the constructor body
// runs, because the store writes through the raw pointers. With ok false, the contents are not a
// published frame.
struct Read
{
    std::vector<float> linear = std::vector<float>(Curves::kLinearPoints);
    std::vector<float> log = std::vector<float>(Curves::kLogPoints);
    bool ok = false;
    explicit Read(const Curves& c) { ok = c.Read(linear.data(), log.data()); }
};

// The tone makes a whole number of cycles per 1024 samples, so it sits on a bin centre at any
// sample rate; in hertz it is bin x rate / 1024. The phase runs on past 1024 for longer lengths.
std::vector<float> Tone(int32_t bin, float amplitude, size_t length = 1024)
{
    std::vector<float> s(length);
    for (size_t i = 0; i < length; ++i)
        s[i] = amplitude * (float)std::sin(2.0 * std::numbers::pi * bin * (double)i / 1024.0);
    return s;
}

// On a tie the lowest index wins.
size_t ArgMax(const float* v, size_t n) { return (size_t)(std::max_element(v, v + n) - v); }

TEST(FreqAnalyser, SineAtABinCentrePeaksAtThatBinWithAQuarterFrameGain)
{
    for (float rate : {44100.0f, 48000.0f})
        for (int32_t k : {3, 37, 100, 255, 480})
        {
            SCOPED_TRACE(std::to_string(rate) + " bin " + std::to_string(k));
            Rig r(rate);
            r.g.player(r.m, 0, Tone(k, 0.5f, 4096));
            r.g.start();
            // Exactly one frame, so the magnitudes belong to samples 0 to 1023.
            r.g.run(1024);
            const float* M = r.m->magnitudes();
            EXPECT_EQ(ArgMax(M, A::kBins + 1), (size_t)k);
            // The Hann window's sum is 512: half of it per side of the spectrum.
            EXPECT_NEAR(M[k], 128.0f, 128.0f * 1e-4f);
            // A Hann window spreads a bin-centred tone to the two neighbours at half the height:
            // 128 / 2 = 64.
            EXPECT_NEAR(M[k - 1], 64.0f, 64.0f * 1e-3f);
            EXPECT_NEAR(M[k + 1], 64.0f, 64.0f * 1e-3f);
        }
}

TEST(FreqAnalyser, ConstantGivesDcAndFirstBinAndTheLinearCurveMovesAQuarterPerFrame)
{
    for (float x : {0.25f, -0.8f})
    {
        SCOPED_TRACE(x);
        Rig r;
        r.g.constant(r.m, 0, x);
        r.g.start();
        r.g.run(1024);
        const float* M = r.m->magnitudes();
        // The windowed sum is 512 |x|. Bin 0 is kept at half of that and bin 1 gets half by the
        // shape of the window, so both read 256 |x|: 64 for 0.25 and 204.8 for -0.8.
        const float want = 256.0f * std::fabs(x);
        EXPECT_NEAR(M[0], want, want * 1e-5f);
        EXPECT_NEAR(M[1], want, want * 1e-5f);
        // A Hann window has no content past bin 1 for a constant, so what remains here is
        // rounding.
        for (int32_t k = 2; k <= A::kBins; ++k)
            ASSERT_LT(M[k], want * 1e-5f) << k;
        // The levels the first two points move toward, a quarter of the way per frame.
        const double level = 10.0 * std::log10(want * 0.0083984375);
        // One pointer serves the whole loop: the module publishes into the same store, so frames()
        // and the curves advance behind it.
        std::shared_ptr<const Curves> c = r.m->curves();
        // The body runs before the next 1024 samples are played, so the first pass sees the frame
        // made above. The loop ends after a pass that has read six or more frames.
        for (int frames = 0; frames < 6; r.g.run(1024))
        {
            // Taken from the store rather than counted per pass, since samples dropped between
            // frames can leave a run of 1024 without a new one.
            frames = (int)c->frames();
            Read now(*c);
            ASSERT_TRUE(now.ok);
            // The curve starts at 0 and closes a quarter of the remaining distance per frame: 0.25
            // of the level after one frame, 0.4375 after two. For x = 0.25 the level is about
            // -2.70.
            const double expected = level * (1.0 - std::pow(0.75, frames));
            EXPECT_NEAR(now.linear[0], expected, 1e-3) << frames;
            EXPECT_NEAR(now.linear[1], expected, 1e-3) << frames;
        }
    }
}

TEST(FreqAnalyser, SilenceReadsTheFloorsAndLowRatesLeaveTheTopBandsThere)
{
    Rig r;
    r.g.constant(r.m, 0, 0.0f);
    r.g.start();
    // The linear curve needs about 41 frames to come within 0.001 of a floor at -130.76, as
    // 0.75^41 x 130.76 is just below that. Two seconds give well over that many.
    r.g.run(44100 * 2);
    Read s(*r.m->curves());
    ASSERT_TRUE(s.ok);
    const float logFloor = 10.0f * std::log10(1e-11f * 0.1025390625f);
    const float linearFloor = 10.0f * std::log10(1e-11f * 0.0083984375f);
    // Checks the formula against plain numbers: 1e-11 alone is -110, and the two factors take off
    // a further 9.89 and 20.76.
    EXPECT_NEAR(logFloor, -119.89f, 0.01f);
    EXPECT_NEAR(linearFloor, -130.76f, 0.01f);
    for (float v : s.log)
        ASSERT_NEAR(v, logFloor, 1e-3f);
    for (float v : s.linear)
        ASSERT_NEAR(v, linearFloor, 1e-3f);

    // At 8 kHz bands above 4 kHz lie past the last bin: loud noise leaves
    // them at the floor, the rest well above it.
    Rig low(8000.0f);
    std::vector<float> noise(8192);
    // A fixed seed makes the noise the same on each run. The product wraps at 32 bits, and the
    // shift keeps 24 bits, which a float holds exactly, so the samples lie in [-0.5, 0.5).
    uint32_t seed = 7;
    for (float& v : noise)
        v = (float)((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    low.g.player(low.m, 0, noise);
    low.g.start();
    low.g.run(2048);
    Read n(*low.m->curves());
    ASSERT_TRUE(n.ok);
    for (int32_t i = 0; i < Curves::kLogPoints; ++i)
    {
        // The lower edge of the band, half a point below its centre.
        const double hz = 10.0 * std::pow(2.0, (i - 0.5) * 11.0 / 528.0);
        // True once the edge passes bin 512, which is 4000 Hz here. The first such point is 416,
        // whose edge is about 4005 Hz.
        if (hz * 1024.0 / 8000.0 + 0.5 > 512.5)
        {
            ASSERT_FLOAT_EQ(n.log[(size_t)i], logFloor) << i;
        }
        else if (i > 100 && hz < 3900.0)
        {
            ASSERT_GT(n.log[(size_t)i], logFloor + 40.0f) << i;
        }
    }
}

TEST(FreqAnalyser, LogCurvePointsStandForElevenOctavesFromTenHertz)
{
    // Point i stands for 10 Hz x 2^(11 i / 528): 1 kHz is point 318.9.
    for (double hz : {1000.0, 5000.0, 12000.0})
    {
        Rig r(48000.0f);
        std::vector<float> s(2048);
        // Here the phase follows the real rate, so the tones need not fall on a bin: 1 kHz is bin
        // 21.33 at 48 kHz.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = 0.5f * (float)std::sin(2.0 * std::numbers::pi * hz * (double)i / 48000.0);
        r.g.player(r.m, 0, s);
        r.g.start();
        r.g.run(1024);
        Read c(*r.m->curves());
        ASSERT_TRUE(c.ok);
        const double point = std::log2(hz / 10.0) * 528.0 / 11.0;
        // Two points are a 24th of an octave. The expected positions are about 318.9, 430.4 and
        // 491.0.
        EXPECT_NEAR((double)ArgMax(c.log.data(), c.log.size()), point, 2.0) << hz;
    }
}

TEST(FreqAnalyser, SampleRateOnceAndTheFirstRefreshAfterAFrame)
{
    Rig r(48000.0f);
    r.g.player(r.m, 0, Tone(10, 0.3f, 48000));
    r.g.start();
    // 24 samples short of a frame, so the sample rate is the sole message so far and nothing has
    // been published.
    r.g.run(1000);
    const auto first = r.messages();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (std::pair<int32_t, int32_t>{FourCC("srte"), 48000}));
    EXPECT_EQ(r.m->curves()->frames(), 0u);
    r.g.run(24);
    EXPECT_EQ(r.count("refr"), 1) << "the frame of the first 1024 samples";
    r.g.run(48000 - 1024);
    EXPECT_EQ(r.count("srte"), 1);
    // One refresh per published frame; frames of 1024 with a range or two
    // dropped between them.
    EXPECT_EQ(r.count("refr"), (int)r.m->curves()->frames());
    // The bounds are 37 and 47: a frame plus two dropped blocks of 128 is 1280 samples, while
    // back-to-back frames take 1024.
    EXPECT_GT(r.m->curves()->frames(), 48000u / (1024 + 256));
    EXPECT_LE(r.m->curves()->frames(), 48000u / 1024 + 1);
}

TEST(FreqAnalyser, BadSamplesLeaveCurvesFiniteAndCleanFramesBringThemBack)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf, 1e30f, -1e30f})
    {
        SCOPED_TRACE(bad);
        Rig r;
        std::vector<float> in = Tone(20, 0.5f, 44100 * 2);
        // Every third sample up to 5000 is bad, so no frame within the first 4096 samples escapes
        // them. 1e30 is finite, but its square overflows a float.
        for (size_t i = 0; i < 5000; i += 3)
            in[i] = bad;
        r.g.player(r.m, 0, in);
        r.g.start();
        r.g.run(4096);
        Read dirty(*r.m->curves());
        ASSERT_TRUE(dirty.ok);
        for (float v : dirty.linear)
            ASSERT_TRUE(std::isfinite(v));
        for (float v : dirty.log)
            ASSERT_TRUE(std::isfinite(v));
        // Frames past sample 5000 hold the pure tone again. The curve carries its last value into
        // the next frame, so a NaN or infinity kept there would never fade and the checks below
        // would fail.
        r.g.run(44100 * 2 - 4096);
        Read clean(*r.m->curves());
        EXPECT_EQ(ArgMax(clean.linear.data(), clean.linear.size()), 20u);
        // 128 is the peak of a 0.5 tone, as in the bin centre test, which puts the point at about
        // 0.31.
        EXPECT_NEAR(clean.linear[20], 10.0f * std::log10(128.0f * 0.0083984375f), 0.01f);
    }
}

TEST(FreqAnalyser, ForwardThenInverseTransformGivesTheFrameTimesHalfItsLength)
{
    // The transform uses indices 1 to 1024, so the buffer has 1025 elements and element 0 takes no
    // part.
    std::vector<float> data(1025), original(1025);
    uint32_t seed = 99;
    for (size_t i = 1; i <= 1024; ++i)
        original[i] = data[i] = (float)((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f;
    A::RealFFT(data.data(), 1024, 1);
    // Works in place on the spectrum the forward call left in the same buffer. Neither call
    // divides by the length, so the round trip scales by 1024 / 2 = 512.
    A::RealFFT(data.data(), 1024, -1);
    for (size_t i = 1; i <= 1024; ++i)
        ASSERT_NEAR(data[i], original[i] * 512.0f, 1e-3f) << i;
}

TEST(FreqAnalyser, NoAllocationWhileGatheringAndAnalysing)
{
    Rig r;
    r.g.player(r.m, 0, Tone(50, 0.5f, 44100 * 2));
    r.g.start();
    // Start-up and the first frames run before the counter exists, so their allocations are not
    // charged to the steady state.
    r.g.run(4096);
    const uint32_t before = r.m->curves()->frames();
    AllocationCounter count;
    r.g.run(44100);
    EXPECT_EQ(count.count(), 0);
    // Shows that frames really were analysed while counting: 44100 samples hold at least 34 spans
    // of 1280.
    EXPECT_GT(r.m->curves()->frames(), before + 30);
}

// --- the store the display reads ---

TEST(FreqAnalyserCurves, AReaderOnAnotherThreadNeverSeesATornCurve)
{
    auto store = std::make_shared<Curves>();
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, torn{0};
    std::thread reader([&] {
        std::vector<float> lin(Curves::kLinearPoints), lg(Curves::kLogPoints);
        uint32_t last = 0;
        while (!done.load(std::memory_order_acquire))
        {
            // A failed read counts neither as read nor as torn; the loop looks at the flag again
            // and retries.
            if (!store->Read(lin.data(), lg.data()))
                continue;
            ++reads;
            // Frame f is all f: any other value is a mix of two frames.
            const float f = lin[0];
            // Also catches a curve older than the one read before, so frames may be skipped but
            // must not go backwards.
            bool whole = f >= (float)last;
            for (float v : lin)
                whole &= v == f;
            for (float v : lg)
                whole &= v == f;
            torn += !whole;
            // The frame number survives the trip through float, as 200000 is far below 2^24.
            last = (uint32_t)f;
        }
    });
    std::vector<float> lin(Curves::kLinearPoints), lg(Curves::kLogPoints);
    for (uint32_t f = 1; f <= 200000; ++f)
    {
        std::fill(lin.begin(), lin.end(), (float)f);
        std::fill(lg.begin(), lg.end(), (float)f);
        store->Publish(lin.data(), lg.data());
    }
    // Set after the last publish, so the reader overlaps with the writer throughout and then
    // leaves its loop. The counters are compared after the join.
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // Without this the test would pass even if the reader never got a curve.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(store->frames(), 200000u);
}

TEST(FreqAnalyserCurves, TheDisplaysStoreOutlivesTheGraph)
{
    std::shared_ptr<const Curves> kept;
    {
        Rig r;
        r.g.constant(r.m, 0, 0.0f);
        r.g.start();
        r.g.run(4096);
        // The pointer shares ownership, so the store must stay readable when the graph and its
        // module go at the end of this scope.
        kept = r.m->curves();
    }
    std::vector<float> lin(Curves::kLinearPoints), lg(Curves::kLogPoints);
    EXPECT_TRUE(kept->Read(lin.data(), lg.data()));
    EXPECT_GT(kept->frames(), 0u);
    Curves fresh;
    EXPECT_FALSE(fresh.Read(lin.data(), lg.data())) << "nothing published yet";
}

// --- numpy as the independent reference ---

// The first interpreter that imports numpy.
std::string Python()
{
    // The fixed path is tried before the one found through PATH. Status 0 means that the
    // interpreter started and the import worked.
    for (const char* p : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(p) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0)
            return p;
    return {};
}

TEST(FreqAnalyser, MagnitudesMatchNumpysRfftOfTheSameHannWindowedFrame)
{
    const std::string python = Python();
    ASSERT_FALSE(python.empty()) << "python3 with numpy is needed (scripts/setup.sh installs it)";
    const std::string dir = ::testing::TempDir();
    const std::string frameFile = dir + "qx_analyser_frame.f32", refFile = dir + "qx_analyser_ref.f64",
                      script = dir + "qx_analyser_ref.py";
    {
        // The inner scope closes the file, so the script is complete on disk before the
        // interpreter opens it.
        std::ofstream py(script);
        // sin squared over 1024 steps is the Hann window in its periodic form. The script halves
        // bin 0 because the module keeps DC at half the rfft value.
        py << "import sys\n"
              "import numpy as np\n"
              "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)\n"
              "w = np.sin(np.arange(1024) * 3.1415927 / 1024) ** 2\n"
              "m = np.abs(np.fft.rfft(w * x))\n"
              "m[0] *= 0.5\n"
              "m.astype('<f8').tofile(sys.argv[2])\n";
    }
    // Noise, a DC offset and two tones: every bin well above rounding.
    std::vector<float> frame(1024);
    uint32_t seed = 2024;
    for (size_t i = 0; i < frame.size(); ++i)
    {
        const float n = (float)((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
        // The second tone lies halfway between bins 200 and 201, so it leaks into many bins
        // instead of filling one.
        frame[i] = 0.1f + n + 0.4f * (float)std::sin(0.3 * (double)i) +
                   0.2f * (float)std::cos(2.0 * std::numbers::pi * 200.5 * (double)i / 1024.0);
    }
    {
        std::ofstream f(frameFile, std::ios::binary);
        // Raw floats, which the script reads as little-endian '<f4', so the host has to be
        // little-endian too.
        f.write(reinterpret_cast<const char*>(frame.data()), (std::streamsize)(frame.size() * 4));
    }
    ASSERT_EQ(std::system((python + " " + script + " " + frameFile + " " + refFile).c_str()), 0);
    std::vector<double> ref(A::kBins + 1);
    {
        std::ifstream f(refFile, std::ios::binary);
        f.read(reinterpret_cast<char*>(ref.data()), (std::streamsize)(ref.size() * 8));
        // A short file would leave zeros in the reference and turn the relative error below into a
        // division by zero.
        ASSERT_EQ(f.gcount(), (std::streamsize)(ref.size() * 8));
    }
    // The frame played into the module, its magnitudes after the frame.
    for (int32_t block : {128, 100, 1024})
    {
        SCOPED_TRACE(block);
        Rig r(44100.0f, block);
        std::vector<float> in = frame;
        in.resize(4096, 0.0f);
        r.g.player(r.m, 0, in);
        r.g.start();
        r.g.run(1024);
        const float* M = r.m->magnitudes();
        double worst = 0.0;
        for (int32_t k = 0; k <= A::kBins; ++k)
        {
            // Relative to the reference bin, so a weak bin is held to the same precision as a
            // strong one.
            const double rel = std::fabs((double)M[k] - ref[(size_t)k]) / ref[(size_t)k];
            worst = std::max(worst, rel);
            ASSERT_LE(rel, 1e-4) << "bin " << k << ": " << M[k] << " vs " << ref[(size_t)k];
        }
        RecordProperty("worst_relative_error_block_" + std::to_string(block), std::to_string(worst));
    }
    std::remove(frameFile.c_str());
    std::remove(refFile.c_str());
    std::remove(script.c_str());
}

} // namespace
