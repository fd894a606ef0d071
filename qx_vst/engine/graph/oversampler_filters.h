#pragma once
// The oversampler's filters: an elliptic low-pass designed here (a cascade of
// up to five second-order stages) and a Hann-windowed sinc FIR with its
// polyphase interpolator. Designs run at open; the per-sample steps allocate
// nothing and take no lock.
#include <cstdint>
#include <string>
#include <vector>

// The decimator's four-wide form (AVX, chosen when the processor has it).
// Not on Windows, where GCC does not align the stack for 32-byte spills.
#if defined(__x86_64__) && !defined(_WIN32)
#define QX_OVERSAMPLER_WIDE 1
#else
#define QX_OVERSAMPLER_WIDE 0
#endif

namespace qx {

// Filter settings: 1 to 10 choose the elliptic order, 11 up to this limit
// a FIR of (setting with its two lowest bits cleared) taps.
constexpr int32_t kOversamplerMaxIirOrder = 10;
constexpr int32_t kOversamplerMaxFirSetting = 1024;
constexpr int32_t kOversamplerMinFactor = 2;
constexpr int32_t kOversamplerMaxFactor = 32;
// Used when the shared FIR table cannot be had.
constexpr int32_t kOversamplerFallbackSetting = 4;

// True when the rules can design a filter for this setting.
bool isValidOversamplerSetting(int32_t setting);

// An elliptic low-pass as second-order stages (a0 = 1), each normalised to
// DC gain 1. Coefficients in double: at high factors the poles crowd z = 1,
// where float coefficients would move the DC gain by far more than the
// settle tolerance.
struct EllipticDesign
{
    struct Stage
    {
        double b[3];
        double a[3];
    };
    Stage stages[5];
    int32_t numStages = 0;
    // Attenuation the prototype reaches from the stop-band edge on, in dB
    // (relative to its pass-band peak).
    double stopbandDb = 0.0;
};

// Order 1 to 10, pass-band edge and stop-band edge as fractions of the
// sample rate (0 < passEdge < stopEdge < 0.5), pass-band ripple in dB.
// False when the request cannot be designed.
bool DesignEllipticLowPass(int32_t order, double passEdge, double stopEdge, double rippleDb,
                           EllipticDesign& out);

// The oversampler's design: order `setting`, pass-band edge 0.46 / factor,
// stop-band edge at the outer Nyquist frequency (0.5 / factor), 1 dB ripple.
bool DesignOversamplerIir(int32_t setting, int32_t factor, EllipticDesign& out);

// N floats of a Hann-windowed sinc with cut-off x (fraction of the rate),
// peak at index N / 2.
void DesignWindowedSinc(double x, int32_t n, float* out);
// Scales each polyphase branch (coefficients n, n + factor, ...) to a sum of
// 1 / factor, so that the interpolator and the decimator pass DC exactly.
void NormaliseSincBranches(float* coefficients, int32_t taps, int32_t factor);

// Taps of the FIR for a setting above 10: the setting with its two lowest
// bits cleared, raised to at least 4 x factor and to a multiple of factor
// (every branch then has the same length and a DC gain near 1).
int32_t OversamplerFirTaps(int32_t setting, int32_t factor);
// "Oversampler-SINC %d taps x%d".
std::wstring OversamplerFirTableName(int32_t taps, int32_t factor);

// One plug's IIR cascade (direct form II).
struct OversamplerIirState
{
    double w1[5];
    double w2[5];
    EllipticDesign::Stage stage[5];
    int32_t numStages = 0;

    void Load(const EllipticDesign& d);
    void Reset();
    float Step(float x) { return (float)StepExact(x); }
    double StepExact(double y)
    {
        for (int32_t s = 0; s < numStages; ++s)
        {
            const EllipticDesign::Stage& c = stage[s];
            const double w = y - c.a[1] * w1[s] - c.a[2] * w2[s];
            y = c.b[0] * w + c.b[1] * w1[s] + c.b[2] * w2[s];
            w2[s] = w1[s];
            w1[s] = w;
        }
        return y;
    }
};

// One plug's cascade over zero-stuffed input, a group of factor samples (the
// taken sample, then factor - 1 zeros) at a time. From the cascade's state
// at the group's start and the taken sample, each of the group's outputs
// and the state after it are fixed linear maps, measured from the cascade
// at open: independent sums where the cascade waits on its recursion from
// sample to sample. The state stays the cascade's own, so any sample may
// still go through OversamplerIirState::Step.
class OversamplerIirInterpolator
{
public:
    // Allocates; call at open.
    void Load(const OversamplerIirState& cascade, int32_t factor);
    // One group through f: x at its first sample; writes factor outputs.
    void Group(OversamplerIirState& f, float x, float* out) const;

private:
    int32_t factor_ = 1;
    int32_t dims_ = 0;            // state words
    int32_t row_ = 0;             // dims + the input, padded to a multiple of 4
    std::vector<double> outputs_; // factor rows
    std::vector<double> next_;    // dims rows
};

// One plug's elliptic cascade as a decimator that computes only the samples
// it keeps. Each stage's denominator is raised to a polynomial in
// z^-factor (its poles to the factor-th power) and the numerator multiplied
// to match: the same transfer function, but the recursions run once per
// kept sample and the rest is a FIR evaluated only where a sample is kept.
// The recursion's latency, not its arithmetic, set the cascade's pace.
class OversamplerIirDecimator
{
public:
    // Allocates; call at open. False when the design cannot be converted.
    bool Load(const EllipticDesign& d, int32_t factor);
    void Reset();
    // Feeds count inner samples; phase is the number of samples before the
    // next kept one (0: the first). Writes the kept samples to out and
    // returns their number.
    int32_t Run(const float* in, int32_t count, int32_t phase, float* out);
    int32_t taps() const { return taps_; }

private:
    template <int32_t S> int32_t RunStages(const float* in, int32_t count, int32_t phase, float* out);
    // The wide form for the stage count and the taps, chosen at Load (null:
    // the plain form runs): one call straight into it.
    using WideForm = int32_t (*)(OversamplerIirDecimator&, const float*, int32_t, int32_t, float*);
    template <int32_t S, int32_t N>
    static int32_t RunWide(OversamplerIirDecimator& d, const float* in, int32_t count, int32_t phase,
                           float* out);
    template <int32_t S> static WideForm WideFormFor(int32_t taps);

    static constexpr int32_t kChunk = 256;
    // Oldest first, padded at the front with zeros to a multiple of 4.
    std::vector<double> coefficients_;
    // taps - 1 earlier samples, then the chunk being decimated.
    std::vector<double> history_;
    int32_t taps_ = 0;
    int32_t factor_ = 1;
    int32_t numStages_ = 0;
    double a1_[5] = {}, a2_[5] = {}, w1_[5] = {}, w2_[5] = {};
    WideForm wideForm_ = nullptr; // set when the processor has AVX
};

// One plug's windowed-sinc decimator: the inner samples are appended to a
// contiguous history a chunk at a time, and the convolution runs only for
// the samples kept (the same sum as OversamplerFirState::PushAndConvolve).
class OversamplerFirDecimator
{
public:
    // The table is shared and not owned. Allocates; call at open.
    bool Load(const float* coefficients, int32_t taps, int32_t factor);
    // As OversamplerIirDecimator::Run.
    int32_t Run(const float* in, int32_t count, int32_t phase, float* out);

private:
    // As OversamplerIirDecimator's: the wide form for the taps, chosen at Load.
    using WideForm = int32_t (*)(OversamplerFirDecimator&, const float*, int32_t, int32_t, float*);
    template <int32_t Q>
    static int32_t RunWide(OversamplerFirDecimator& d, const float* in, int32_t count, int32_t phase,
                           float* out);

    static constexpr int32_t kChunk = 256;
    const float* coefficients_ = nullptr;
    std::vector<float> history_;
    int32_t taps_ = 0;
    int32_t factor_ = 1;
    WideForm wideForm_ = nullptr; // set when the processor has AVX
};

// One plug's FIR history. Every sample is written twice (at p and p + taps),
// so each window of taps samples lies contiguous and no loop tests for the
// wrap-around. History memory is owned by the io module.
struct OversamplerFirState
{
    float* history = nullptr; // 2 x taps floats
    int32_t taps = 0;
    int32_t position = 0;

    void Push(float x)
    {
        history[position] = x;
        history[position + taps] = x;
        if (++position == taps)
            position = 0;
    }
    // Push, then the sum of coefficient[k] x the k-th oldest sample.
    float PushAndConvolve(float x, const float* coefficients);
    // Branch n of the interpolator over the last taps / factor samples.
    float PolyphaseOutput(int32_t n, int32_t factor, const float* coefficients) const;
};

} // namespace qx
