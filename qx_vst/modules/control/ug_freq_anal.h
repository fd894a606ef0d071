#pragma once
// "Freq Analyser": gathers frames of 1024 samples, windows them (Hann), runs
// a real FFT and fills two display curves, a linear-frequency one of 512
// points smoothed from frame to frame and a logarithmic one of 528 points
// over 11 octaves from 10 Hz; after each frame it sends "refr", and "srte"
// with the sample rate once at open.
//
// The curves are the module's own, in a shared store the spectrum display
// takes a reference to: each frame is written into the copy the display is
// not reading and published whole by an atomic frame number, so the display
// never sees a torn curve and never points into a closed DSP. Frames are
// analysed on the audio thread; the store is read on the GUI thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class FreqAnalyserCurves
{
public:
    static constexpr int32_t kLinearPoints = 512;
    static constexpr int32_t kLogPoints = 528;

    // Copies the latest complete curves; false while none was published or
    // when the writer kept overtaking the copy (then nothing is torn either).
    bool Read(float* linear, float* logarithmic) const;
    // Frames published so far; a display redraws when it moved.
    uint32_t frames() const { return published.load(std::memory_order_acquire); }

    // Audio thread: writes one frame into the free copy, then publishes it.
    void Publish(const float* linear, const float* logarithmic);

private:
    struct Copy
    {
        std::array<std::atomic<float>, kLinearPoints> linear{};
        std::array<std::atomic<float>, kLogPoints> logarithmic{};
    };
    Copy copies[2];
    // Frame n lives in copy n & 1. "writing" is the frame being written;
    // a reader of frame p must see it below p + 2, or its copy was reused.
    std::atomic<uint32_t> published{0};
    std::atomic<uint32_t> writing{0};
};

class ug_freq_anal : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_SIGNAL_IN = 0,
        PN_FREQ_SCALE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int32_t kFrame = 1024;
    static constexpr int32_t kBins = kFrame / 2; // magnitudes 0..kBins
    static constexpr int32_t kLogPoints = FreqAnalyserCurves::kLogPoints;

    ug_freq_anal();
    ug_base* Create() override { return new ug_freq_anal(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;

    // What the spectrum display keeps while it is paired; it outlives the DSP.
    std::shared_ptr<const FreqAnalyserCurves> curves() const { return store; }
    // The last frame's magnitudes M[0..512] (audio thread, and tests).
    const float* magnitudes() const { return magnitude.data(); }
    int32_t gathered() const { return sampleCount; }

    void Analyse();
    // The in-place real transform on a one-based array (data[1..n]); forward
    // packs DC in data[1], Nyquist in data[2], bin k in data[2k+1..2k+2].
    static void RealFFT(float* data, int32_t n, int32_t direction);
    static void ComplexFFT(float* data, int32_t m, int32_t direction);

    int16_t freqScale = 0; // read by the display only

private:
    void process_gather(int32_t o, int32_t n);
    void process_skip(int32_t o, int32_t n);
    void SendSampleRate();

    float* input = nullptr;
    int32_t sampleCount = 0;
    std::array<float, kFrame> frame{};
    std::array<float, kFrame + 1> work{}; // one-based
    std::array<float, kFrame> window{};
    std::array<float, kBins + 2> magnitude{}; // one spare 0 past M[512] for interpolation
    std::array<float, FreqAnalyserCurves::kLinearPoints> linear{};
    std::array<float, kLogPoints> logarithmic{};
    std::shared_ptr<FreqAnalyserCurves> store;
};

} // namespace qx
