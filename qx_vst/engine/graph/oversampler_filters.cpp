#include "qx_vst/engine/graph/oversampler_filters.h"

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace qx {

namespace {

using cplx = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr int kLandenSteps = 10;

// Descending Landen moduli of k; stops once they vanish.
int Landen(double k, double* v)
{
    int n = 0;
    while (n < kLandenSteps && k > 1e-300)
    {
        const double kp = std::sqrt(std::max(0.0, 1.0 - k * k));
        k = (k / (1.0 + kp)) * (k / (1.0 + kp));
        v[n++] = k;
        if (k < 1e-18)
            break;
    }
    return n;
}

// Jacobi cd and sn at u x K(k) (u in quarter periods), by Landen ascent.
cplx Ascend(cplx w, double k)
{
    double v[kLandenSteps];
    const int n = Landen(k, v);
    for (int i = n - 1; i >= 0; --i)
        w = (1.0 + v[i]) * w / (1.0 + v[i] * w * w);
    return w;
}
cplx cde(cplx u, double k) { return Ascend(std::cos(u * (kPi / 2.0)), k); }
cplx sne(cplx u, double k) { return Ascend(std::sin(u * (kPi / 2.0)), k); }

// Inverse of sne: the u (in quarter periods) with sn(u K, k) = w.
cplx asne(cplx w, double k)
{
    double v[kLandenSteps];
    const int n = Landen(k, v);
    double prev = k;
    for (int i = 0; i < n; ++i)
    {
        w = w / (1.0 + std::sqrt(1.0 - w * w * (prev * prev))) * (2.0 / (1.0 + v[i]));
        prev = v[i];
    }
    return std::asin(w) * (2.0 / kPi);
}

// Bilinear transform of an analog root (s-plane, prewarped) to the z-plane.
cplx Bilinear(cplx s) { return (1.0 + s) / (1.0 - s); }

} // namespace

bool isValidOversamplerSetting(int32_t s) { return s >= 1 && s <= kOversamplerMaxFirSetting; }

bool DesignEllipticLowPass(int32_t order, double fp, double fs, double rippleDb, EllipticDesign& out)
{
    out = EllipticDesign{};
    if (order < 1 || order > kOversamplerMaxIirOrder || !(fp > 0.0) || !(fs > fp) || !(fs < 0.5) ||
        !(rippleDb > 0.0))
        return false;
    // Prewarped edges; the prototype is normalised to a pass-band edge of 1.
    const double wp = std::tan(kPi * fp);
    const double ws = std::tan(kPi * fs);
    const double k = wp / ws;
    const int32_t L = order / 2;
    const bool odd = (order & 1) != 0;
    const double ep = std::sqrt(std::pow(10.0, rippleDb / 10.0) - 1.0);

    // Degree equation: the stop-band modulus k1 this order reaches.
    double k1 = std::pow(k, order);
    for (int32_t i = 1; i <= L; ++i)
    {
        const double s = sne((2.0 * i - 1.0) / order, k).real();
        k1 *= s * s * s * s;
    }
    if (!(k1 > 0.0))
        return false;
    const double es = ep / k1;
    out.stopbandDb = 10.0 * std::log10(1.0 + es * es);

    const double v0 = (asne(cplx(0.0, 1.0 / ep), k1) * cplx(0.0, -1.0)).real() / order;

    int32_t n = 0;
    if (odd)
    {
        const cplx p0 = cplx(0.0, 1.0) * sne(cplx(0.0, v0), k) * wp;
        const double zp = Bilinear(cplx(p0.real(), 0.0)).real();
        EllipticDesign::Stage& st = out.stages[n++];
        // Zero at z = -1; DC gain 1.
        const double g = (1.0 - zp) / 2.0;
        st.b[0] = g;
        st.b[1] = g;
        st.b[2] = 0.0;
        st.a[0] = 1.0;
        st.a[1] = -zp;
        st.a[2] = 0.0;
    }
    for (int32_t i = 1; i <= L; ++i)
    {
        const double u = (2.0 * i - 1.0) / order;
        const double zeta = cde(u, k).real();
        const cplx zero = Bilinear(cplx(0.0, wp / (k * zeta)));
        const cplx pole = Bilinear(cplx(0.0, 1.0) * cde(cplx(u, -v0), k) * wp);
        EllipticDesign::Stage& st = out.stages[n++];
        st.a[0] = 1.0;
        st.a[1] = -2.0 * pole.real();
        st.a[2] = std::norm(pole);
        const double b1 = -2.0 * zero.real();
        const double b2 = std::norm(zero);
        const double g = (1.0 + st.a[1] + st.a[2]) / (1.0 + b1 + b2);
        st.b[0] = g;
        st.b[1] = g * b1;
        st.b[2] = g * b2;
    }
    out.numStages = n;
    for (int32_t s = 0; s < n; ++s)
        for (double c : out.stages[s].a)
            if (!std::isfinite(c))
                return false;
    return true;
}

bool DesignOversamplerIir(int32_t setting, int32_t factor, EllipticDesign& out)
{
    if (factor < 1)
        return false;
    return DesignEllipticLowPass(setting, 0.46 / factor, 0.5 / factor, 1.0, out);
}

void DesignWindowedSinc(double x, int32_t n, float* out)
{
    for (int32_t i = 0; i < n; ++i)
    {
        const double c = (double)(n / 2) - i;
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (c / n + 0.5));
        const double u = 2.0 * kPi * x * c;
        const double sinc = u == 0.0 ? 1.0 : std::sin(u) / u;
        out[i] = (float)(2.0 * x * w * sinc);
    }
}

void NormaliseSincBranches(float* c, int32_t taps, int32_t factor)
{
    for (int32_t b = 0; b < factor && b < taps; ++b)
    {
        double sum = 0.0;
        for (int32_t i = b; i < taps; i += factor)
            sum += c[i];
        if (std::fabs(sum) < 1e-12)
            continue; // cannot happen for taps >= 4 x factor
        const double g = 1.0 / (factor * sum);
        for (int32_t i = b; i < taps; i += factor)
            c[i] = (float)(c[i] * g);
    }
}

int32_t OversamplerFirTaps(int32_t setting, int32_t factor)
{
    if (factor < 1)
        factor = 1;
    int32_t taps = setting & ~3;
    if (taps < 4 * factor)
        taps = 4 * factor;
    // A multiple of 4 (four-wide steps) and of factor (equal branches).
    int32_t step = factor % 4 == 0 ? factor : (factor % 2 == 0 ? 2 * factor : 4 * factor);
    return (taps + step - 1) / step * step;
}

std::wstring OversamplerFirTableName(int32_t taps, int32_t factor)
{
    char text[41];
    std::snprintf(text, sizeof text, "Oversampler-SINC %d taps x%d", taps, factor);
    return std::wstring(text, text + std::strlen(text));
}

void OversamplerIirState::Load(const EllipticDesign& d)
{
    numStages = d.numStages;
    for (int32_t s = 0; s < 5; ++s)
        stage[s] = d.stages[s];
    Reset();
}

void OversamplerIirState::Reset()
{
    for (int32_t s = 0; s < 5; ++s)
        w1[s] = w2[s] = 0.0;
}

namespace {

// Coefficients of the product of two polynomials in z^-1.
template <typename T> std::vector<T> Multiply(const std::vector<T>& x, const std::vector<T>& y)
{
    std::vector<T> r(x.size() + y.size() - 1, T(0));
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < y.size(); ++j)
            r[i + j] += x[i] * y[j];
    return r;
}

} // namespace

bool OversamplerIirDecimator::Load(const EllipticDesign& d, int32_t factor)
{
    if (factor < 1 || d.numStages < 1 || d.numStages > 5)
        return false;
    factor_ = factor;
    numStages_ = d.numStages;
    // 1 / (1 - p z^-1) = (1 + p z^-1 + ... + p^(M-1) z^-(M-1)) / (1 - p^M z^-M):
    // per stage, the numerator takes both poles' sums and the recursion
    // keeps their M-th powers.
    std::vector<double> f{1.0};
    double dcOuter = 1.0;
    for (int32_t s = 0; s < numStages_; ++s)
    {
        const EllipticDesign::Stage& st = d.stages[s];
        const cplx root = std::sqrt(cplx(st.a[1] * st.a[1] - 4.0 * st.a[2]));
        const cplx p = (-st.a[1] + root) / 2.0, q = (-st.a[1] - root) / 2.0;
        std::vector<cplx> sp((size_t)factor), sq((size_t)factor);
        cplx pk = 1.0, qk = 1.0;
        for (int32_t k = 0; k < factor; ++k)
        {
            sp[(size_t)k] = pk;
            sq[(size_t)k] = qk;
            pk *= p;
            qk *= q;
        }
        const std::vector<cplx> both = Multiply(sp, sq);
        std::vector<double> sums(both.size());
        for (size_t k = 0; k < both.size(); ++k)
            sums[k] = both[k].real();
        f = Multiply(Multiply(f, std::vector<double>{st.b[0], st.b[1], st.b[2]}), sums);
        a1_[s] = -(pk + qk).real();
        a2_[s] = (pk * qk).real();
        dcOuter *= 1.0 + a1_[s] + a2_[s];
    }
    // A first-order stage has a root at 0 and b2 = 0: its terms are exact zeros.
    while (f.size() > 1 && f.back() == 0.0)
        f.pop_back();
    double sum = 0.0;
    for (double c : f)
        sum += c;
    for (double c : f)
        if (!std::isfinite(c))
            return false;
    if (!std::isfinite(dcOuter) || !(std::fabs(sum) > 0.0))
        return false;
    // The whole DC gain 1 to the last bit the product allows: a constant
    // must come out as itself for the settle rule.
    const double g = dcOuter / sum;
    taps_ = ((int32_t)f.size() + 3) / 4 * 4;
    coefficients_.assign((size_t)taps_, 0.0);
    for (size_t k = 0; k < f.size(); ++k)
        coefficients_[(size_t)taps_ - 1 - k] = f[k] * g;
    // Four more than a chunk and the taps - 1 kept: the wide form moves
    // the kept samples four at a time.
    history_.assign((size_t)(taps_ + 3 + kChunk), 0.0);
    wideForm_ = nullptr;
#if QX_OVERSAMPLER_WIDE
    if (__builtin_cpu_supports("avx") && !std::getenv("QX_OVERSAMPLER_NARROW"))
        switch (numStages_)
        {
        case 1: wideForm_ = WideFormFor<1>(taps_); break;
        case 2: wideForm_ = WideFormFor<2>(taps_); break;
        case 3: wideForm_ = WideFormFor<3>(taps_); break;
        case 4: wideForm_ = WideFormFor<4>(taps_); break;
        default: wideForm_ = WideFormFor<5>(taps_); break;
        }
#endif
    Reset();
    return true;
}

void OversamplerIirDecimator::Reset()
{
    std::fill(history_.begin(), history_.end(), 0.0);
    for (int32_t s = 0; s < 5; ++s)
        w1_[s] = w2_[s] = 0.0;
}

namespace {
typedef double v2df __attribute__((vector_size(16)));
typedef float v2sf __attribute__((vector_size(8)));
typedef float v4sf __attribute__((vector_size(16)));

inline v2df load2(const double* p)
{
    v2df v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline v4sf load4(const float* p)
{
    v4sf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Append(double* h, const float* in, int32_t n)
{
    int32_t k = 0;
    // Four at a time: one load, two widening conversions (GCC widens the
    // generic form one sample at a time; clang makes the instruction from
    // it and has no such builtin).
    for (; k + 4 <= n; k += 4)
    {
        const v4sf f = load4(in + k);
#if defined(__SSE2__) && !defined(__clang__)
        const v2df lo = __builtin_ia32_cvtps2pd(f);
        const v2df hi = __builtin_ia32_cvtps2pd(__builtin_shufflevector(f, f, 2, 3, 2, 3));
#else
        const v2df lo = __builtin_convertvector(__builtin_shufflevector(f, f, 0, 1), v2df);
        const v2df hi = __builtin_convertvector(__builtin_shufflevector(f, f, 2, 3), v2df);
#endif
        std::memcpy(h + k, &lo, sizeof lo);
        std::memcpy(h + k + 2, &hi, sizeof hi);
    }
    for (; k + 2 <= n; k += 2)
    {
        v2sf f;
        std::memcpy(&f, in + k, sizeof f);
        const v2df d = __builtin_convertvector(f, v2df);
        std::memcpy(h + k, &d, sizeof d);
    }
    for (; k < n; ++k)
        h[k] = in[k];
}

inline void Append(float* h, const float* in, int32_t n) { std::memcpy(h, in, (size_t)n * sizeof(float)); }

// The decimators' common walk: the inner samples go behind the keep
// earlier ones in h, one chunk at a time, and kept(window) makes the output
// for each kept sample from its window (oldest first, ending with it).
template <typename T, typename Kept>
int32_t DecimateInChunks(const float* in, int32_t count, int32_t phase, int32_t factor, T* h, int32_t keep,
                         int32_t chunk, float* out, Kept&& kept)
{
    int32_t written = 0;
    while (count > 0)
    {
        const int32_t n = std::min(count, chunk);
        Append(h + keep, in, n);
        int32_t k = phase;
        for (; k < n; k += factor)
            out[written++] = kept(h + k);
        phase = k - n;
        std::memmove(h, h + n, (size_t)keep * sizeof(T));
        in += n;
        count -= n;
    }
    return written;
}

// Two lanes of partial sums over taps (a multiple of 4) doubles.
inline double Dot(const double* c, const double* x, int32_t taps)
{
    v2df lo = {0.0, 0.0}, hi = {0.0, 0.0};
    for (int32_t j = 0; j < taps; j += 4)
    {
        lo += load2(c + j) * load2(x + j);
        hi += load2(c + j + 2) * load2(x + j + 2);
    }
    const v2df t = lo + hi;
    return t[0] + t[1];
}

// Dot over exactly 4 x N taps, unrolled: the same sums in the same order.
template <int32_t N> inline double DotOf(const double* c, const double* x)
{
    v2df lo = {0.0, 0.0}, hi = {0.0, 0.0};
    for (int32_t j = 0; j < 4 * N; j += 4)
    {
        lo += load2(c + j) * load2(x + j);
        hi += load2(c + j + 2) * load2(x + j + 2);
    }
    const v2df t = lo + hi;
    return t[0] + t[1];
}

} // namespace

namespace {

// One all-pole section at the outer rate.
struct Section
{
    double a1, a2, w1, w2;
    void Step(double& y)
    {
        // The older term first: only a1 x w1 waits on the last step.
        const double w = (y - a2 * w2) - a1 * w1;
        w2 = w1;
        w1 = w;
        y = w;
    }
};

inline void StepShifting(Section& s, double& y) { s.Step(y); }

// y through the first S of the sections in turn, one Step each.
template <int32_t S, void (*Step)(Section&, double&)>
inline void ThroughSections(double& y, Section& s0, Section& s1, Section& s2, Section& s3, Section& s4)
{
    Step(s0, y);
    if constexpr (S > 1)
        Step(s1, y);
    if constexpr (S > 2)
        Step(s2, y);
    if constexpr (S > 3)
        Step(s3, y);
    if constexpr (S > 4)
        Step(s4, y);
}

#if QX_OVERSAMPLER_WIDE
typedef double v4df __attribute__((vector_size(32)));

// Append, four samples a conversion (the generic conversion is split in
// halves by GCC).
__attribute__((target("avx"))) inline void AppendWide(double* h, const float* in, int32_t n)
{
    int32_t k = 0;
    for (; k + 8 <= n; k += 8)
    {
#if defined(__clang__)
        const v4df lo = __builtin_convertvector(load4(in + k), v4df);
        const v4df hi = __builtin_convertvector(load4(in + k + 4), v4df);
#else
        const v4df lo = __builtin_ia32_cvtps2pd256(load4(in + k));
        const v4df hi = __builtin_ia32_cvtps2pd256(load4(in + k + 4));
#endif
        std::memcpy(h + k, &lo, sizeof lo);
        std::memcpy(h + k + 4, &hi, sizeof hi);
    }
    for (; k < n; ++k)
        h[k] = in[k];
}

// Section::Step for two kept samples in a row, the state words taking turns
// (the first step leaves the newest in w2, the second in w1 again): the same
// arithmetic without the copy of w1 into w2 at every step.
inline void StepIntoW2(Section& s, double& y)
{
    const double w = (y - s.a2 * s.w2) - s.a1 * s.w1;
    s.w2 = w;
    y = w;
}

inline void StepIntoW1(Section& s, double& y)
{
    const double w = (y - s.a2 * s.w1) - s.a1 * s.w2;
    s.w1 = w;
    y = w;
}

// One whole turn of the skewed sections (three or more): section j takes
// the last turn's output of section j - 1 (p0..p3; section 0 the new
// sample y), from the last section to the first, so each output can take
// the register its reader has just read. Leaves this turn's outputs in
// p0..p3 and returns the last section's.
template <int32_t S, void (*Step)(Section&, double&)>
inline double TurnLastFirst(double y, double& p0, double& p1, double& p2, double& p3, Section& s0,
                            Section& s1, Section& s2, Section& s3, Section& s4)
{
    double x4 = p3, x3 = p2, x2 = p1, x1 = p0, x0 = y;
    if constexpr (S > 4)
        Step(s4, x4);
    if constexpr (S > 3)
        Step(s3, x3);
    Step(s2, x2);
    Step(s1, x1);
    Step(s0, x0);
    p0 = x0;
    p1 = x1;
    p2 = x2;
    p3 = x3;
    return S == 3 ? x2 : S == 4 ? x3 : x4;
}

// From this many sections on the wide decimator runs them skewed.
constexpr int32_t kSkewedSections = 3;
// Kept samples of a chunk of 256 at factor 2 and more (1: every one).
constexpr int32_t kMostKeptPerChunk = 256;

// DecimateInChunks with the sections and a dot over 4 x N taps (N 0: over
// `taps`, the coefficients read in the loop) in one loop, built for AVX:
// each four-wide product and sum is the two two-wide ones of DotOf (lanes
// 0-1 the low sum, 2-3 the high), so every output is the same to the bit. No
// FMA: the sums round as they do in the plain form. The coefficients stay in
// registers (read once: a load through memcpy could alias the output), and
// the kept samples go two at a time.
template <int32_t S, int32_t N>
__attribute__((target("avx"), always_inline)) inline int32_t DecimateWide(
    const float* in, int32_t count, int32_t phase, int32_t factor, double* h, int32_t keep, int32_t chunk,
    float* out, const double* c, int32_t taps, const double* a1, const double* a2, double* w1, double* w2)
{
    constexpr int32_t kHeld = N > 0 ? N : 1;
    v4df cv[kHeld];
    // One 32-byte load each (a copy loop stored them in halves and read
    // them back whole).
#pragma GCC unroll 16
    for (int32_t j = 0; j < kHeld; ++j)
    {
        v4df v;
        std::memcpy(&v, c + 4 * j, sizeof v);
        cv[j] = v;
    }
    auto dot = [&](const double* x) {
        v4df acc = {0.0, 0.0, 0.0, 0.0};
        if constexpr (N > 0)
        {
#pragma GCC unroll 16
            for (int32_t j = 0; j < N; ++j)
            {
                v4df b;
                std::memcpy(&b, x + 4 * j, sizeof b);
                acc += cv[j] * b;
            }
        }
        else
            for (int32_t j = 0; j < taps; j += 4)
            {
                v4df a, b;
                std::memcpy(&a, c + j, sizeof a);
                std::memcpy(&b, x + j, sizeof b);
                acc += a * b;
            }
        const v2df lo = {acc[0], acc[1]}, hi = {acc[2], acc[3]};
        const v2df t = lo + hi;
        // Lane 0: t[0] + t[1], without the scalar copy GCC makes of t[0].
        const v2df u = t + __builtin_shufflevector(t, t, 1, 1);
        return u[0];
    };
    // Only the sections in use are read and written back.
    auto load = [&](int32_t i) { return i < S ? Section{a1[i], a2[i], w1[i], w2[i]} : Section{}; };
    Section s0 = load(0), s1 = load(1), s2 = load(2), s3 = load(3), s4 = load(4);
    int32_t written = 0;
    while (count > 0)
    {
        const int32_t n = std::min(count, chunk);
        AppendWide(h + keep, in, n);
        int32_t k = phase;
        if constexpr (S >= kSkewedSections)
        {
            // The chunk's sums first, then the sections skewed: in step t
            // section j takes sample t - j, so the steps of one turn do not
            // wait on one another and each section's recursion is the only
            // chain (the same operations on the same values as in turn).
            double y[kMostKeptPerChunk];
            int32_t kept = 0;
            for (; k < n; k += factor)
                y[kept++] = dot(h + k);
            float* o = out + written;
            double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
            auto turn = [&](int32_t t, auto guarded) {
                auto live = [&](int32_t j) { return !guarded || (t - j >= 0 && t - j < kept); };
                double q0 = t < kept ? y[t] : 0.0;
                double q1 = p0, q2 = p1, q3 = p2, q4 = p3;
                if (live(0))
                    s0.Step(q0);
                if (S > 1 && live(1))
                    s1.Step(q1);
                if (S > 2 && live(2))
                    s2.Step(q2);
                if (S > 3 && live(3))
                    s3.Step(q3);
                if (S > 4 && live(4))
                    s4.Step(q4);
                const double last = S == 1 ? q0 : S == 2 ? q1 : S == 3 ? q2 : S == 4 ? q3 : q4;
                if (live(S - 1))
                    o[t - (S - 1)] = (float)last;
                p0 = q0;
                p1 = q1;
                p2 = q2;
                p3 = q3;
            };
            // Two whole turns at a time: the state words take turns as in
            // the unskewed form, and the sections go from the last to the
            // first, so each output can take the register its reader has
            // just read (one turn at a time, the compiler copied every
            // section's words and outputs at each turn).
            static_assert(kSkewedSections >= 3, "the paired turns step three sections or more");
            auto pair = [&](int32_t u) {
                o[u - (S - 1)] =
                    (float)TurnLastFirst<S, &StepIntoW2>(y[u], p0, p1, p2, p3, s0, s1, s2, s3, s4);
                o[u + 1 - (S - 1)] =
                    (float)TurnLastFirst<S, &StepIntoW1>(y[u + 1], p0, p1, p2, p3, s0, s1, s2, s3, s4);
            };
            int32_t t = 0;
            for (; t < S - 1 && t < kept + S - 1; ++t)
                turn(t, std::true_type{});
            for (; t + 1 < kept; t += 2)
                pair(t);
            for (; t < kept; ++t)
                turn(t, std::false_type{});
            for (; t < kept + S - 1; ++t)
                turn(t, std::true_type{});
            written += kept;
        }
        else
        {
            for (; k + factor < n; k += 2 * factor)
            {
                double y = dot(h + k);
                ThroughSections<S, &StepIntoW2>(y, s0, s1, s2, s3, s4);
                out[written] = (float)y;
                double z = dot(h + k + factor);
                ThroughSections<S, &StepIntoW1>(z, s0, s1, s2, s3, s4);
                out[written + 1] = (float)z;
                written += 2;
            }
            if (k < n)
            {
                double y = dot(h + k);
                ThroughSections<S, &StepShifting>(y, s0, s1, s2, s3, s4);
                out[written++] = (float)y;
                k += factor;
            }
        }
        phase = k - n;
        if constexpr (N > 0)
        {
            // keep + 1 doubles, four at a time from the front (each read
            // before anything after it is written); the one beyond keep is
            // written over by the next chunk.
#pragma GCC unroll 16
            for (int32_t j = 0; j < N; ++j)
            {
                v4df v;
                std::memcpy(&v, h + n + 4 * j, sizeof v);
                std::memcpy(h + 4 * j, &v, sizeof v);
            }
        }
        else
            std::memmove(h, h + n, (size_t)keep * sizeof(double));
        in += n;
        count -= n;
    }
    const Section* const done[5] = {&s0, &s1, &s2, &s3, &s4};
    for (int32_t i = 0; i < S; ++i)
    {
        w1[i] = done[i]->w1;
        w2[i] = done[i]->w2;
    }
    return written;
}
#endif

} // namespace

#if QX_OVERSAMPLER_WIDE
template <int32_t S, int32_t N>
__attribute__((target("avx"))) int32_t OversamplerIirDecimator::RunWide(OversamplerIirDecimator& d,
                                                                        const float* in, int32_t count,
                                                                        int32_t phase, float* out)
{
    return DecimateWide<S, N>(in, count, phase, d.factor_, d.history_.data(), d.taps_ - 1, kChunk, out,
                              d.coefficients_.data(), d.taps_, d.a1_, d.a2_, d.w1_, d.w2_);
}
#endif

template <int32_t S> OversamplerIirDecimator::WideForm OversamplerIirDecimator::WideFormFor(int32_t taps)
{
#if QX_OVERSAMPLER_WIDE
    // The taps of x2 to x4 at every order, and of x8 at the lower ones,
    // unrolled with their coefficients in registers.
    switch (taps / 4)
    {
    case 1: return &RunWide<S, 1>;
    case 2: return &RunWide<S, 2>;
    case 3: return &RunWide<S, 3>;
    case 4: return &RunWide<S, 4>;
    case 5: return &RunWide<S, 5>;
    case 6: return &RunWide<S, 6>;
    case 7: return &RunWide<S, 7>;
    case 8: return &RunWide<S, 8>;
    case 9: return &RunWide<S, 9>;
    case 10: return &RunWide<S, 10>;
    case 11: return &RunWide<S, 11>;
    case 12: return &RunWide<S, 12>;
    default: return &RunWide<S, 0>;
    }
#else
    (void)taps;
    return nullptr;
#endif
}

template <int32_t S>
int32_t OversamplerIirDecimator::RunStages(const float* in, int32_t count, int32_t phase, float* out)
{
    const double* c = coefficients_.data();
    const int32_t taps = taps_;
    // Each section's state in locals of its own (registers): held in an
    // array, the compiler pairs the sections through memory and every step
    // waits on a store.
    Section s0{a1_[0], a2_[0], w1_[0], w2_[0]}, s1{a1_[1], a2_[1], w1_[1], w2_[1]},
        s2{a1_[2], a2_[2], w1_[2], w2_[2]}, s3{a1_[3], a2_[3], w1_[3], w2_[3]},
        s4{a1_[4], a2_[4], w1_[4], w2_[4]};
    auto run = [&](auto dot) {
        return DecimateInChunks(in, count, phase, factor_, history_.data(), taps - 1, kChunk, out,
                                [&](const double* x) {
                                    double y = dot(x);
                                    ThroughSections<S, &StepShifting>(y, s0, s1, s2, s3, s4);
                                    return (float)y;
                                });
    };
    // The common lengths unrolled (x2 to x8 at the lower orders); the loop
    // and its count cost as much as the sums there.
    int32_t written;
    switch (taps)
    {
    case 8: written = run([c](const double* x) { return DotOf<2>(c, x); }); break;
    case 12: written = run([c](const double* x) { return DotOf<3>(c, x); }); break;
    case 16: written = run([c](const double* x) { return DotOf<4>(c, x); }); break;
    case 20: written = run([c](const double* x) { return DotOf<5>(c, x); }); break;
    case 24: written = run([c](const double* x) { return DotOf<6>(c, x); }); break;
    default: written = run([c, taps](const double* x) { return Dot(c, x, taps); }); break;
    }
    const Section* const done[5] = {&s0, &s1, &s2, &s3, &s4};
    for (int32_t s = 0; s < S; ++s)
    {
        w1_[s] = done[s]->w1;
        w2_[s] = done[s]->w2;
    }
    return written;
}

int32_t OversamplerIirDecimator::Run(const float* in, int32_t count, int32_t phase, float* out)
{
    if (wideForm_)
        return wideForm_(*this, in, count, phase, out);
    switch (numStages_)
    {
    case 1: return RunStages<1>(in, count, phase, out);
    case 2: return RunStages<2>(in, count, phase, out);
    case 3: return RunStages<3>(in, count, phase, out);
    case 4: return RunStages<4>(in, count, phase, out);
    default: return RunStages<5>(in, count, phase, out);
    }
}


namespace {

#if QX_OVERSAMPLER_WIDE
typedef float v8sf __attribute__((vector_size(32)));

// OversamplerFirDecimator's walk built for AVX: its two four-wide partial
// sums are the halves of one eight-wide sum (lanes 0-3 the first, 4-7 the
// second), the same products added in the same order. Q x 4 taps unrolled
// with the coefficients in registers; Q 0: over `taps`, read in the loop.
template <int32_t Q>
__attribute__((target("avx"), always_inline)) inline int32_t FirDecimateWide(const float* in, int32_t count,
                                                                             int32_t phase, int32_t factor,
                                                                             float* h, int32_t keep,
                                                                             int32_t chunk, float* out,
                                                                             const float* c, int32_t taps)
{
    constexpr int32_t kHeld = Q > 0 ? (Q + 1) / 2 : 1;
    v8sf cv[kHeld];
    for (int32_t j = 0; j < kHeld; ++j)
    {
        if (Q > 0 && Q % 2 == 1 && j == kHeld - 1)
        {
            const v4sf q = load4(c + 8 * j);
            cv[j] = __builtin_shufflevector(q, q, 0, 1, 2, 3, 0, 1, 2, 3);
        }
        else
            std::memcpy(&cv[j], c + 8 * j, sizeof cv[j]);
    }
    int32_t written = 0;
    while (count > 0)
    {
        const int32_t n = std::min(count, chunk);
        std::memcpy(h + keep, in, (size_t)n * sizeof(float));
        int32_t k = phase;
        for (; k < n; k += factor)
        {
            const float* x = h + k;
            v8sf acc = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
            v4sf tail = {0.0f, 0.0f, 0.0f, 0.0f};
            bool hasTail;
            if constexpr (Q > 0)
            {
#pragma GCC unroll 16
                for (int32_t j = 0; j < Q / 2; ++j)
                {
                    v8sf b;
                    std::memcpy(&b, x + 8 * j, sizeof b);
                    acc += cv[j] * b;
                }
                hasTail = Q % 2 == 1;
                if constexpr (Q % 2 == 1)
                {
                    const v8sf& q = cv[kHeld - 1];
                    tail = __builtin_shufflevector(q, q, 0, 1, 2, 3) * load4(x + 4 * (Q - 1));
                }
            }
            else
            {
                int32_t j = 0;
                for (; j + 8 <= taps; j += 8)
                {
                    v8sf a, b;
                    std::memcpy(&a, c + j, sizeof a);
                    std::memcpy(&b, x + j, sizeof b);
                    acc += a * b;
                }
                hasTail = j < taps;
                if (hasTail)
                    tail = load4(c + j) * load4(x + j);
            }
            v4sf a = __builtin_shufflevector(acc, acc, 0, 1, 2, 3);
            const v4sf b = __builtin_shufflevector(acc, acc, 4, 5, 6, 7);
            if (hasTail)
                a += tail;
            const v4sf t = a + b;
            out[written++] = ((t[0] + t[1]) + t[2]) + t[3];
        }
        phase = k - n;
        std::memmove(h, h + n, (size_t)keep * sizeof(float));
        in += n;
        count -= n;
    }
    return written;
}
#endif

} // namespace

#if QX_OVERSAMPLER_WIDE
template <int32_t Q>
__attribute__((target("avx"))) int32_t OversamplerFirDecimator::RunWide(OversamplerFirDecimator& d,
                                                                        const float* in, int32_t count,
                                                                        int32_t phase, float* out)
{
    return FirDecimateWide<Q>(in, count, phase, d.factor_, d.history_.data(), d.taps_ - 1, kChunk, out,
                              d.coefficients_, d.taps_);
}
#endif

bool OversamplerFirDecimator::Load(const float* coefficients, int32_t taps, int32_t factor)
{
    if (!coefficients || taps < 4 || taps % 4 != 0 || factor < 1)
        return false;
    coefficients_ = coefficients;
    taps_ = taps;
    factor_ = factor;
    history_.assign((size_t)(taps - 1 + kChunk), 0.0f);
    wideForm_ = nullptr;
#if QX_OVERSAMPLER_WIDE
    if (__builtin_cpu_supports("avx") && !std::getenv("QX_OVERSAMPLER_NARROW"))
        switch (taps / 4)
        {
#define QX_WIDE_CASE(q)                                                                                      \
    case q: wideForm_ = &RunWide<q>; break;
            QX_WIDE_CASE(2)
            QX_WIDE_CASE(3)
            QX_WIDE_CASE(4)
            QX_WIDE_CASE(5)
            QX_WIDE_CASE(6)
            QX_WIDE_CASE(7)
            QX_WIDE_CASE(8)
            QX_WIDE_CASE(10)
            QX_WIDE_CASE(12)
            QX_WIDE_CASE(16)
#undef QX_WIDE_CASE
        default: wideForm_ = &RunWide<0>; break;
        }
#endif
    return true;
}

int32_t OversamplerFirDecimator::Run(const float* in, int32_t count, int32_t phase, float* out)
{
    if (wideForm_)
        return wideForm_(*this, in, count, phase, out);
    const float* c = coefficients_;
    const int32_t taps = taps_;
    return DecimateInChunks(in, count, phase, factor_, history_.data(), taps - 1, kChunk, out,
                            [c, taps](const float* x) {
                                // Two partial sums: one would make every step wait on the last.
                                v4sf a = {0.0f, 0.0f, 0.0f, 0.0f}, b = a;
                                int32_t j = 0;
                                for (; j + 8 <= taps; j += 8)
                                {
                                    a += load4(c + j) * load4(x + j);
                                    b += load4(c + j + 4) * load4(x + j + 4);
                                }
                                if (j < taps)
                                    a += load4(c + j) * load4(x + j);
                                const v4sf t = a + b;
                                return ((t[0] + t[1]) + t[2]) + t[3];
                            });
}


void OversamplerIirInterpolator::Load(const OversamplerIirState& cascade, int32_t factor)
{
    factor_ = std::max(factor, 1);
    dims_ = 2 * cascade.numStages;
    row_ = (dims_ + 1 + 3) / 4 * 4;
    outputs_.assign((size_t)factor_ * (size_t)row_, 0.0);
    next_.assign((size_t)dims_ * (size_t)row_, 0.0);
    // Column i: the response to state word i alone, the last one to the input.
    for (int32_t i = 0; i <= dims_; ++i)
    {
        OversamplerIirState f = cascade;
        f.Reset();
        if (i < dims_)
            (i % 2 == 0 ? f.w1 : f.w2)[i / 2] = 1.0;
        for (int32_t j = 0; j < factor_; ++j)
            outputs_[(size_t)(j * row_ + i)] = f.StepExact(i == dims_ && j == 0 ? 1.0 : 0.0);
        for (int32_t r = 0; r < dims_; ++r)
            next_[(size_t)(r * row_ + i)] = (r % 2 == 0 ? f.w1 : f.w2)[r / 2];
    }
}

void OversamplerIirInterpolator::Group(OversamplerIirState& f, float x, float* out) const
{
    double v[12] = {};
    for (int32_t r = 0; r < dims_; ++r)
        v[r] = (r % 2 == 0 ? f.w1 : f.w2)[r / 2];
    v[dims_] = x;
    for (int32_t j = 0; j < factor_; ++j)
        out[j] = (float)Dot(outputs_.data() + (size_t)(j * row_), v, row_);
    for (int32_t r = 0; r < dims_; ++r)
        (r % 2 == 0 ? f.w1 : f.w2)[r / 2] = Dot(next_.data() + (size_t)(r * row_), v, row_);
}

float OversamplerFirState::PushAndConvolve(float x, const float* c)
{
    Push(x);
    const float* h = history + position; // oldest first
    v4sf acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t k = 0; k < taps; k += 4)
        acc += load4(c + k) * load4(h + k);
    return ((acc[0] + acc[1]) + acc[2]) + acc[3];
}

float OversamplerFirState::PolyphaseOutput(int32_t n, int32_t factor, const float* c) const
{
    if (n >= taps || factor < 1)
        return 0.0f;
    const int32_t length = taps / factor;
    int32_t b = position - length;
    if (b < 0)
        b += taps;
    const float* h = history + b;
    float sum = 0.0f;
    for (int32_t k = 0; k < length; ++k)
        sum += c[n + k * factor] * h[k];
    return sum;
}

} // namespace qx
