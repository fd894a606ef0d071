/*
 * Turns an audio stream into two spectrum curves and passes them from the audio thread to the GUI
 * thread without either waiting for the other. process_gather fills a frame, runs Analyse and
 * gives way to process_skip, which drops one call's samples and switches back. Analyse windows the
 * frame, transforms it in place, derives both curves from the magnitudes, publishes them and only
 * then sends the refresh. Publish and Read share two copies and two frame counters, and the order
 * of their loads and stores keeps a mixed curve from being returned.
 */
#include "qx_vst/modules/control/ug_freq_anal.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Freq Analyser", [] { return static_cast<ug_base*>(new ug_freq_anal()); });

// Level conversions of the two curves.
constexpr float kLogFactor = 0.1025390625f;
constexpr float kLinearFactor = 0.0083984375f;
// Keeps log10 away from zero: an empty band of the logarithmic curve ends near -120 dB, an empty
// bin of the linear one near -131 dB.
constexpr float kFloor = 1e-11f;
constexpr float kMaxSample = 1e6f;
} // namespace

// --- the published curves ---

// ThreadSanitizer does not model fences, and GCC warns at each one; these
// two are a sequence lock's, right as they stand.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif

void FreqAnalyserCurves::Publish(const float* lin, const float* lg)
{
    // A relaxed load is enough because only the publishing thread changes this counter. The first
    // frame is number 1 and goes to copy 1.
    const uint32_t n = published.load(std::memory_order_relaxed) + 1;
    writing.store(n, std::memory_order_relaxed);
    // Orders the mark before the curve stores: a reader that sees any of the
    // new values sees the mark too.
    std::atomic_thread_fence(std::memory_order_release);
    Copy& c = copies[n & 1];
    for (int32_t i = 0; i < kLinearPoints; ++i)
        c.linear[(size_t)i].store(lin[i], std::memory_order_relaxed);
    for (int32_t i = 0; i < kLogPoints; ++i)
        c.logarithmic[(size_t)i].store(lg[i], std::memory_order_relaxed);
    // The release pairs with the acquire load in Read: a reader that sees n also sees the whole of
    // frame n.
    published.store(n, std::memory_order_release);
}

bool FreqAnalyserCurves::Read(float* lin, float* lg) const
{
    // The retries are bounded so that a fast writer cannot hold up the reader. When false is
    // returned after them, the caller's arrays may already be overwritten with mixed values and
    // must not be shown.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const uint32_t p = published.load(std::memory_order_acquire);
        if (p == 0)
            return false;
        const Copy& c = copies[p & 1];
        for (int32_t i = 0; i < kLinearPoints; ++i)
            lin[i] = c.linear[(size_t)i].load(std::memory_order_relaxed);
        for (int32_t i = 0; i < kLogPoints; ++i)
            lg[i] = c.logarithmic[(size_t)i].load(std::memory_order_relaxed);
        // Keeps the curve loads ahead of the check below. Example with p = 5, read from copy 1:
        // frame 6 goes to copy 0 and does no harm, but once writing is 7 the difference is 2 and
        // the copy is read again.
        std::atomic_thread_fence(std::memory_order_acquire);
        // Frame p + 2 reuses this copy; until it started, the copy is whole.
        if (writing.load(std::memory_order_relaxed) - p < 2)
            return true;
    }
    return false;
}

#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// --- the module ---

const InternalPin ug_freq_anal::kPins[PN_COUNT] = {
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Freq Scale", DR_IN, DT_ENUM, L"0", L"Linear,Logarithmic", IO_AUDIO_RATE_INPUT | IO_MINIMISED,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};

ug_freq_anal::ug_freq_anal() : store(std::make_shared<FreqAnalyserCurves>())
{
    // Voices meeting here are summed; polyphony stops here.
    flags |= UGF_VOICE_COMBINER | UGF_NO_POLYPHONY;
    for (int32_t i = 0; i < kFrame; ++i)
    {
        // The squared sine rises from 0 at i = 0 to 1 at i = 512. It is computed once here,
        // leaving one multiplication per sample for Analyse.
        const float s = std::sin((float)i * 3.1415927f / (float)kFrame);
        window[(size_t)i] = s * s;
    }
}

void ug_freq_anal::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input)->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    AddPlug(DR_IN, DT_ENUM, &freqScale);
}

void ug_freq_anal::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input), Value(&freqScale)});
}

void ug_freq_anal::open()
{
    ug_base::open();
    sampleCount = 0;
    setSubProcess<&ug_freq_anal::process_gather>();
    AddEventRunFunction<&ug_freq_anal::Analyse>(clock + kFrame);
    SendSampleRate();
}

void ug_freq_anal::SendSampleRate()
{
    // Without a master, a shell or a stream the rate is silently not sent.
    IQxShellDsp* shell = master ? master->getShell() : nullptr;
    my_output_stream* out = shell ? shell->getDspToGuiStream() : nullptr;
    if (!out)
        return;
    // The clamp bounds the rate before the cast, as 1e9 still fits an int32. The 4 in the message
    // is the byte size of the rate that follows it.
    const int32_t rate = (int32_t)std::clamp(getSampleRate(), 0.0f, 1e9f);
    *out << handle << FourCC("srte") << (int32_t)4 << rate;
}

void ug_freq_anal::process_gather(int32_t o, int32_t n)
{
    if (!input)
        return; // an input made without a buffer: nothing to gather
    // Takes no more than the frame still lacks: with 1000 samples gathered and n = 64 it copies
    // 24, and the other 40 are dropped.
    const int32_t k = std::min(n, kFrame - sampleCount);
    std::copy(input + o, input + o + k, frame.begin() + sampleCount);
    sampleCount += k;
    if (sampleCount < kFrame)
        return;
    Analyse();
    // The rest of this range and the whole next one are dropped.
    setSubProcess<&ug_freq_anal::process_skip>();
}

void ug_freq_anal::process_skip(int32_t, int32_t) { setSubProcess<&ug_freq_anal::process_gather>(); }

void ug_freq_anal::Analyse()
{
    sampleCount = 0;
    for (int32_t k = 0; k < kFrame; ++k)
    {
        // NaN reads as 0 and samples beyond 10 MV as 10 MV: one bad sample
        // must not leave the smoothed linear curve at NaN or infinity for good.
        float x = frame[(size_t)k];
        x = x != x ? 0.0f : std::clamp(x, -kMaxSample, kMaxSample);
        // Shifted by one because the transforms count from data[1]; work[0] is not used.
        work[(size_t)k + 1] = window[(size_t)k] * x;
    }
    RealFFT(work.data(), kFrame, 1);

    float* M = magnitude.data();
    // A constant level A sums to 512 A under the window, while a sine of amplitude A centred on a
    // bin gives 256 A; halving puts both on one scale.
    M[0] = std::fabs(work[1]) * 0.5f;
    M[kBins] = std::fabs(work[2]);
    for (int32_t k = 1; k < kBins; ++k)
    {
        const float re = work[(size_t)(2 * k + 1)], im = work[(size_t)(2 * k + 2)];
        M[k] = std::sqrt(re * re + im * im);
    }
    M[kBins + 1] = 0.0f; // read with weight 0 when a band ends on the last bin

    // Bands of 11/528 octave from 10 Hz, integrated over the bins they span.
    const float rate = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    const float binsPerHz = (float)kFrame / rate;
    // The step s is 1/48 octave, and h reaches half a step to each side, so neighbouring bands
    // meet without gaps.
    const float s = 11.0f / (float)kLogPoints, h = s * 0.5f;
    auto V = [M](float x) {
        const int32_t j = (int32_t)x;
        const float f = x - (float)j;
        return M[j] * (1.0f - f) + M[j + 1] * f;
    };
    float p = 0.0f;
    for (int32_t i = 0; i < kLogPoints; ++i, p += s)
    {
        const float lo = 10.0f * std::exp2(p - h) * binsPerHz + 0.5f;
        // Capped at the last bin, so V reads no further than the spare zero. A band that starts
        // beyond it, possible at low sample rates, stays 0 and ends at the floor.
        const float hi = std::min(10.0f * std::exp2(p + h) * binsPerHz + 0.5f, (float)kBins);
        float band = 0.0f;
        if (lo <= (float)kBins)
        {
            const int32_t a = (int32_t)lo, b = (int32_t)hi;
            // Low bands are narrower than a bin. At 44100 Hz the first one runs from about 0.7305
            // to 0.7339, so it is the interpolated value at its middle times a width of about
            // 0.0034.
            if (a == b)
                band = V((lo + hi) * 0.5f) * (hi - lo);
            else
            {
                // Part of the first cell, then whole cells by the trapezoid rule, then part of the
                // last. From 3.25 to 5.5 that is 0.75 V(3.25) + (M[4] + M[5]) / 2 + 0.5 V(5.5).
                band = V(lo) * (1.0f - (lo - (float)a));
                for (int32_t j = a + 1; j <= b - 1; ++j)
                    band += (M[j] + M[j + 1]) * 0.5f;
                band += V(hi) * (hi - (float)b);
            }
        }
        logarithmic[(size_t)i] = 10.0f * std::log10(std::max(band, kFloor) * kLogFactor);
    }

    // Linear curve: new frames weigh a quarter.
    for (int32_t j = 0; j < FreqAnalyserCurves::kLinearPoints; ++j)
    {
        const float L = 10.0f * std::log10(std::max(M[j], kFloor) * kLinearFactor);
        // The average is taken over decibels and starts from 0. The old value keeps three
        // quarters, so about 10% of a step remains after 8 frames.
        linear[(size_t)j] = (3.0f * linear[(size_t)j] + L) * 0.25f;
    }
    store->Publish(linear.data(), logarithmic.data());
    SendRefresh();
}

// Works in place on m complex pairs in data[1..2m], real part first. m must be a power of two,
// since both the reordering and the doubling spans depend on it. Results are not scaled.
void ug_freq_anal::ComplexFFT(float* data, int32_t m, int32_t direction)
{
    const int32_t n = m << 1;
    // Bit-reversal reordering of the complex pairs.
    for (int32_t i = 1, j = 1; i < n; i += 2)
    {
        if (j > i)
        {
            std::swap(data[j], data[i]);
            std::swap(data[j + 1], data[i + 1]);
        }
        // Adds one to j as a counter with its bits reversed: for m = 4, i runs 1, 3, 5, 7 while j
        // runs 1, 5, 3, 7. The test j > i makes each swap happen once.
        int32_t k = m;
        while (k >= 2 && j > k)
        {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
    // Butterflies of growing span; twiddles by the recurrence, in double.
    for (int32_t span = 2; n > span;)
    {
        const int32_t step = span << 1;
        const double theta = direction * (6.28318530717959 / span);
        const double t = std::sin(0.5 * theta);
        // wpr equals cos(theta) - 1, written with the half angle because subtracting 1 from a
        // cosine near 1 would lose digits.
        const double wpr = -2.0 * t * t, wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (int32_t k = 1; k < span; k += 2)
        {
            const float fr = (float)wr, fi = (float)wi;
            for (int32_t i = k; i <= n; i += step)
            {
                const int32_t j = i + span;
                const float tr = fr * data[j] - fi * data[j + 1];
                const float ti = fr * data[j + 1] + fi * data[j];
                data[j] = data[i] - tr;
                data[j + 1] = data[i + 1] - ti;
                data[i] += tr;
                data[i + 1] += ti;
            }
            // The line for wi needs the wr from before the update, hence the saved value.
            const double w = wr;
            wr = w * wpr - wi * wpi + wr;
            wi = wi * wpr + w * wpi + wi;
        }
        span = step;
    }
}

// Treats n real samples as n/2 complex pairs and separates the spectrum afterwards; the inverse
// does these steps in reverse order. n/2 must be a power of two. Forward followed by inverse
// returns the input times n/2, so a caller has to scale by 2/n.
void ug_freq_anal::RealFFT(float* data, int32_t n, int32_t direction)
{
    double theta = 3.141592653589793 / (double)(n >> 1);
    const float c1 = 0.5f;
    float c2;
    if (direction == 1)
    {
        c2 = -0.5f;
        ComplexFFT(data, n >> 1, 1);
    }
    else
    {
        c2 = 0.5f;
        theta = -theta;
    }
    const double t = std::sin(0.5 * theta);
    const double wpr = -2.0 * t * t, wpi = std::sin(theta);
    double wr = 1.0 + wpr, wi = wpi;
    const int32_t np3 = n + 3;
    for (int32_t i = 2; i <= (n >> 2); ++i)
    {
        // Pairs a bin with its mirror: for n = 1024 and i = 2 the indices are 3, 4 and 1023, 1024.
        // All four values are read before any is written, because both results need them.
        const int32_t i1 = i + i - 1, i2 = i1 + 1, i3 = np3 - i2, i4 = i3 + 1;
        const float fr = (float)wr, fi = (float)wi;
        const float h1r = c1 * (data[i1] + data[i3]);
        const float h1i = c1 * (data[i2] - data[i4]);
        const float h2r = -c2 * (data[i2] + data[i4]);
        const float h2i = c2 * (data[i1] - data[i3]);
        data[i1] = h1r + fr * h2r - fi * h2i;
        data[i2] = h1i + fr * h2i + fi * h2r;
        data[i3] = h1r - fr * h2r + fi * h2i;
        data[i4] = -h1i + fr * h2i + fi * h2r;
        const double w = wr;
        wr = w * wpr - wi * wpi + wr;
        wi = wi * wpr + w * wpi + wi;
    }
    // DC and Nyquist are both purely real, so they share the first pair as the sum and difference
    // of its two values. The saved h1r is needed because data[1] is overwritten first.
    const float h1r = data[1];
    if (direction == 1)
    {
        data[1] = h1r + data[2];
        data[2] = h1r - data[2];
    }
    else
    {
        data[1] = c1 * (h1r + data[2]);
        data[2] = c1 * (h1r - data[2]);
        ComplexFFT(data, n >> 1, -1);
    }
}

} // namespace qx
