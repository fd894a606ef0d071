#include "qx_vst/modules/synth/table_maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::table_maths {

namespace {

constexpr int32_t kEntries = 517;
constexpr int32_t kHeaderWords = 3;
constexpr int32_t kWaveSine = 0, kWaveCosine = 1, kWaveSaw = 2, kWaveTriangle = 5;

using Record = std::vector<float>;

void SetWord(Record& t, int32_t i, uint32_t w) { std::memcpy(&t[(size_t)i], &w, 4); }

// Magnitudes below 1e-20 (compared in double) are stored as 0, as a lookup table stores them.
void SetValue(Record& t, int32_t i, float x)
{
    t[(size_t)i] = (x != 0.0f && std::fabs((double)x) < 1e-20) ? 0.0f : x;
}

struct Harmonic
{
    int32_t n;
    double amplitude;
};

std::vector<Harmonic> Series(int32_t waveCode)
{
    std::vector<Harmonic> h;
    double m = 1.0;
    switch (waveCode)
    {
    case kWaveSine:
    case kWaveCosine: h.push_back({1, 1.0}); break;
    case kWaveSaw:
        for (int32_t n = 1; n <= 256; ++n)
            h.push_back({n, -1.0 / n});
        m = 0.64;
        break;
    case kWaveTriangle:
    {
        double sign = 1.0;
        for (int32_t n = 1; n <= 255; n += 2, sign = -sign)
            h.push_back({n, sign / ((double)n * n)});
        m = 0.81;
        break;
    }
    default: break;
    }
    for (Harmonic& x : h)
        x.amplitude *= m / 2.0;
    return h;
}

// Index of the last harmonic of each table, poorest first: every table
// reaches about half an octave beyond the next poorer one.
std::vector<size_t> TableTops(const std::vector<Harmonic>& h)
{
    std::vector<size_t> tops;
    if (h.empty())
        return tops;
    const size_t last = h.size() - 1;
    size_t j = 0;
    for (;;)
    {
        tops.push_back(j);
        if (j == last)
            break;
        const double want = h[j].n * std::sqrt(2.0);
        size_t k = j + 1;
        while (k < last && h[k].n < want)
            ++k;
        j = k;
    }
    return tops;
}

// One cycle of every harmonic of a wave, sampled at the table's 514 points
// (step as the float 2 pi / 512, which the tables have always used). Each
// table is a weighted sum of these rows. The rows come from a rotation in
// double, re-seeded with an exact sin/cos every kSeedEvery samples so the
// drift stays far below float rounding; sinl per sample per table made the
// first resume take a third of a second. Made one stretch of kSeedEvery
// points at a time (each starts from its own seed), so a rich wave's rows
// never take more than a stretch's worth of memory.
class HarmonicRows
{
public:
    static constexpr int32_t kPoints = 514;
    static constexpr int32_t kSeedEvery = 32;

    HarmonicRows(const std::vector<Harmonic>& h, bool cosine)
        : harmonics_(h), cosine_(cosine), rows_(h.size() * kSeedEvery), turns_(h.size())
    {
        for (size_t k = 0; k < h.size(); ++k)
        {
            const double step = kPhi * h[k].n; // exact: 24 by 9 significant bits
            turns_[k] = {std::cos(step), std::sin(step)};
        }
    }

    // Points [first, first + count()) of every row.
    void make(int32_t first)
    {
        first_ = first;
        count_ = std::min(kSeedEvery, kPoints - first);
        for (size_t k = 0; k < harmonics_.size(); ++k)
        {
            double* row = rows_.data() + k * kSeedEvery;
            const double step = kPhi * harmonics_[k].n;
            const double cs = turns_[k].cos, sn = turns_[k].sin;
            const double a = step * first; // exact as well
            double c = std::cos(a), s = std::sin(a);
            row[0] = cosine_ ? c : s;
            for (int32_t i = 1; i < count_; ++i)
            {
                const double nc = c * cs - s * sn;
                s = s * cs + c * sn;
                c = nc;
                row[i] = cosine_ ? c : s;
            }
        }
    }
    int32_t first() const { return first_; }
    int32_t count() const { return count_; }
    // Row k at points first() on.
    const double* row(size_t k) const { return rows_.data() + k * kSeedEvery; }

private:
    static constexpr double kPhi = (double)6.2831855f / 512.0;
    struct Turn
    {
        double cos, sin;
    };
    const std::vector<Harmonic>& harmonics_;
    bool cosine_;
    std::vector<double> rows_;
    std::vector<Turn> turns_; // each harmonic's step, as cosine and sine
    int32_t first_ = 0;
    int32_t count_ = 0;
};

// The weight of each harmonic in a table holding harmonics [0, top].
std::vector<double> Amplitudes(const std::vector<Harmonic>& h, size_t top, bool smoothing)
{
    const size_t count = top + 1;
    std::vector<double> amp(count);
    for (size_t k = 0; k < count; ++k)
    {
        long double a = h[k].amplitude;
        if (smoothing)
            a *= 0.54L + 0.46L * cosl(3.14159265358979323846L * (h[k].n - 1) / (long double)count);
        amp[k] = (double)a;
    }
    return amp;
}

// The table's samples at the rows' points, summed harmonic by harmonic.
void FillSamples(Record& t, const std::vector<double>& amp, const HarmonicRows& rows)
{
    double sum[HarmonicRows::kSeedEvery] = {};
    // Each point's sum in harmonic order; a whole stretch has a fixed count,
    // so the compiler may work on several points at once.
    if (rows.count() == HarmonicRows::kSeedEvery)
        for (size_t k = 0; k < amp.size(); ++k)
        {
            const double a = amp[k];
            const double* r = rows.row(k);
            for (int32_t s = 0; s < HarmonicRows::kSeedEvery; ++s)
                sum[s] += a * r[s];
        }
    else
        for (size_t k = 0; k < amp.size(); ++k)
        {
            const double* r = rows.row(k);
            for (int32_t s = 0; s < rows.count(); ++s)
                sum[s] += amp[k] * r[s];
        }
    for (int32_t s = 0; s < rows.count(); ++s)
        SetValue(t, kHeaderWords + rows.first() + s, (float)sum[s]);
}

} // namespace


uint32_t CeilingFor(int32_t highestHarmonic)
{
    return (uint32_t)(2147483648.0 / highestHarmonic * std::pow(2.0, -2.0 / 12.0));
}

std::vector<std::vector<float>> WaveRecords(int32_t waveCode, bool smoothing)
{
    const std::vector<Harmonic> h = Series(waveCode);
    const std::vector<size_t> tops = TableTops(h); // poorest first
    const int32_t count = (int32_t)tops.size();
    std::vector<Record> set((size_t)count, Record((size_t)kEntries, 0.0f));
    std::vector<std::vector<double>> amps((size_t)count);
    for (int32_t p = count - 1; p >= 0; --p) // poorest to richest
    {
        const size_t top = tops[(size_t)(count - 1 - p)];
        const uint32_t ceiling = CeilingFor(h[top].n);
        SetWord(set[(size_t)p], 1, ceiling);
        amps[(size_t)p] = Amplitudes(h, top, smoothing);
        // The next poorer table starts where this one stops.
        if (p + 1 < count)
        {
            SetWord(set[(size_t)p + 1], 2, ceiling);
            SetWord(set[(size_t)p + 1], 0, (uint32_t)(ceiling * std::pow(2.0, -1.0 / 12.0)));
        }
    }
    if (count > 0) // the richest has no floor
    {
        SetWord(set[0], 0, 0);
        SetWord(set[0], 2, 0);
    }
    HarmonicRows rows(h, waveCode == kWaveCosine);
    for (int32_t first = 0; count > 0 && first < HarmonicRows::kPoints; first += HarmonicRows::kSeedEvery)
    {
        rows.make(first);
        for (int32_t p = count - 1; p >= 0; --p)
            FillSamples(set[(size_t)p], amps[(size_t)p], rows);
    }
    return set;
}

} // namespace qx::table_maths

namespace qx {

double DecibelCurveGain(double x)
{
    const long double lx = x;
    long double g = powl(10.0L, (lx - 1.0L) * 3.8888888L * 0.5L);
    if (lx < 0.1L)
        g *= sinl(lx * 1.5707964L * 10.0L);
    return (double)g;
}

std::vector<float> table_maths::DecibelCurve()
{
    std::vector<float> t(1202);
    for (size_t i = 0; i < t.size(); ++i)
        SetValue(t, (int32_t)i, (float)DecibelCurveGain((double)i * 0.0025));
    t[0] = 0.0f;
    return t;
}

} // namespace qx
