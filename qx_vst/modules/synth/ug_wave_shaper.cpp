#include "qx_vst/modules/synth/ug_wave_shaper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/text/evaluator.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/silent_block.h"
#include "qx_vst/modules/synth/bits.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"WaveShaper", [] { return static_cast<ug_base*>(new ug_wave_shaper()); });
const bool registered2 =
    InternalModules::Register(L"WaveShaper2", [] { return static_cast<ug_base*>(new ug_wave_shaper2()); });

constexpr float kCoordinateLimit = 1000.0f;

// The number at the start of text[from, to), as volts.
float PointNumber(const std::wstring& text, size_t from, size_t to)
{
    // Narrowed into a bounded buffer: a number has no use for more digits.
    char digits[64];
    size_t n = 0;
    while (from < to && (text[from] == L' ' || text[from] == L'\t'))
        ++from;
    for (; from < to && n + 1 < sizeof digits; ++from)
    {
        const wchar_t c = text[from];
        if (c >= 0x80)
            break;
        digits[n++] = (char)c;
    }
    const double v = ParseDecimal(digits, n);
    if (!std::isfinite(v))
        return 0.0f;
    return (float)std::clamp(v, -(double)kCoordinateLimit, (double)kCoordinateLimit);
}

// Calls `take` for each well-formed point in order until it answers false.
template <typename Take> void ForEachCurvePoint(const std::wstring& text, Take&& take)
{
    size_t at = 0;
    while (at < text.size())
    {
        const size_t open = text.find(L'(', at);
        if (open == std::wstring::npos)
            return;
        const size_t close = text.find(L')', open + 1);
        if (close == std::wstring::npos)
            return;
        const size_t comma = text.find(L',', open + 1);
        at = close + 1;
        if (comma == std::wstring::npos || comma > close)
            continue; // "(" and ")" without a comma between: no point
        CurvePoint p;
        p.x = (PointNumber(text, open + 1, comma) + 5.0f) * 10.0f;
        p.y = (5.0f - PointNumber(text, comma + 1, close)) * 10.0f;
        if (!take(p))
            return;
    }
}
} // namespace

int32_t parseCurvePoints(CurvePoint* points, int32_t capacity, const std::wstring& text)
{
    int32_t n = 0;
    if (capacity <= 0)
        return 0;
    ForEachCurvePoint(text, [&](const CurvePoint& p) {
        points[n++] = p;
        return n < capacity;
    });
    return n;
}

void parseCurvePoints(std::vector<CurvePoint>& points, const std::wstring& text)
{
    points.clear();
    ForEachCurvePoint(text, [&](const CurvePoint& p) {
        points.push_back(p);
        return true;
    });
}

namespace {
// Inlined into the sample loop: a call per sample cost as much as the read.
__attribute__((always_inline)) inline float Lookup(const float* e, float x)
{
    float b = x + 0.5f;
    if (b != b)
        b = 0.5f; // a NaN input reads as 0 V
    if (toBits(b) & 0x80000000u)
        return e[0];
    const float s = b * 512.0f;
    if (!(s < 512.0f))
        return e[512];
    const int32_t j = (int32_t)s;
    return e[j] + (e[j + 1] - e[j]) * (s - (float)j);
}
} // namespace

float ShapeLookup(const float* e, float x) { return Lookup(e, x); }

namespace {
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

// Lookup for four samples, lane by lane the same operations (so the same
// values) without a branch: the ends and NaN are chosen by masks, and the
// lanes that take an end read the table at entry 0. `first` and `last` hold
// entries 0 and 512 in every lane.
inline void Lookup4(const float* e, Float4 first, Float4 last, const float* x, float* y)
{
    Float4 b;
    std::memcpy(&b, x, sizeof b);
    b += 0.5f;
    const Float4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    b = b != b ? half : b;
    const Float4 s = b * 512.0f;
    Int4 bits;
    std::memcpy(&bits, &b, sizeof bits);
    const Int4 low = bits < 0;
    const Int4 high = ~(s < 512.0f);
    const Float4 zero = {};
    const Float4 inside = (low | high) != 0 ? zero : s;
    const Int4 j = __builtin_convertvector(inside, Int4);
    const Float4 lo = {e[j[0]], e[j[1]], e[j[2]], e[j[3]]};
    const Float4 hi = {e[j[0] + 1], e[j[1] + 1], e[j[2] + 1], e[j[3] + 1]};
    Float4 r = lo + (hi - lo) * (inside - __builtin_convertvector(j, Float4));
    r = low != 0 ? first : r;
    r = high != 0 ? last : r;
    std::memcpy(y, &r, sizeof r);
}
} // namespace

const InternalPin ug_wave_shaper::kPins[PN_COUNT] = {
    {L"Signal In", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", L"", IO_PRIVATE | IO_MINIMISED,
     L"Prevents this control responding to patch changes from 'Patch Select' module"},
    {L"shape", DR_OUT, DT_TEXT, ug_wave_shaper::kDefaultShape, L"",
     IO_PRIVATE | IO_UI_COMMUNICATION | IO_UI_AND_DSP, L""},
};

const InternalPin ug_wave_shaper2::kPins[PN_COUNT] = {
    {L"Signal In", DR_IN, DT_FSAMPLE, L"0", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Ignore Program Change", DR_IN, DT_BOOL, L"0", L"", IO_PRIVATE | IO_MINIMISED,
     L"Prevents this control responding to patch changes from 'Patch Select' module"},
    {L"shape", DR_OUT, DT_TEXT, ug_wave_shaper2::kDefaultFormula, L"",
     IO_PRIVATE | IO_UI_COMMUNICATION | IO_UI_AND_DSP, L""},
};

void ug_wave_shaper::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
    AddPlug(DR_IN, DT_BOOL, &ignoreProgramChange);
    // Declared as the GUI's output; on the DSP side the text comes in.
    AddPlug(DR_IN, DT_TEXT, &shape);
}

void ug_wave_shaper::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input), Buffer(&output), Value(&ignoreProgramChange), Value(&shape)});
}

void ug_wave_shaper2::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input), Buffer(&output), Value(&ignoreProgramChange), Value(&shape)});
}

float ug_wave_shaper::Bounded(double v)
{
    if (!std::isfinite(v))
        return 0.0f;
    return (float)std::clamp(v, -1e30, 1e30);
}

void ug_wave_shaper::CreateTable()
{
    table = nullptr;
    curve = nullptr;
    // One table per document module, shared by its voices (clones keep the
    // prototype's handle); owned by this master alone.
    const ug_base* root = getCloneRoot() ? getCloneRoot() : this;
    CreateSharedLookup(L"ug_wave_shaper Curve " + std::to_wstring(root->handle), &table, -1, kTableEntries,
                       true, false);
    if (!table)
        return;
    if (!table->isInitialised())
    {
        // Entries no segment reaches read 0, not whatever the memory held.
        std::fill(table->floats(), table->floats() + kTableEntries, 0.0f);
        table->setInitialised();
    }
    curve = table->floats();
}

void ug_wave_shaper::open()
{
    CreateTable();
    ug_base::open();
    if (!input)
        input = SilentBlock(*this);
    ChooseProcess();
}

void ug_wave_shaper::MakeTable()
{
    if (!curve)
        return;
    CurvePoint p[kCurvePoints];
    parseCurvePoints(p, kCurvePoints, shape);
    float* e = curve;
    // Entries no segment reaches read 0: the curve depends on its text
    // alone, not on the shapes before it.
    std::fill(e, e + kTableEntries, 0.0f);
    int32_t i = 0;
    double s = 0.0;
    for (int32_t k = 0; k + 1 < kCurvePoints; ++k)
    {
        // The segment's end as a table position, held to the table so that
        // no point can send the index out of it.
        const double end = std::clamp((double)p[k + 1].x * 512.0 * 0.01, 0.0, 512.0);
        const int32_t n = (int32_t)end;
        if (i < n)
        {
            // The line from the segment's own start position, so that it
            // meets both of its points (the whole-number start index would
            // bend every segment off its end).
            const double slope = ((double)p[k + 1].y - (double)p[k].y) * 0.01 / (s - end);
            const double intercept = 0.5 - (double)p[k].y * 0.01 - slope * s;
            for (; i < n; ++i)
                e[i] = Bounded((double)i * slope + intercept);
        }
        s = end;
    }
    e[512] = Bounded(2.0 * (double)e[511] - (double)e[510]);
}

void ug_wave_shaper2::MakeTable()
{
    if (curve)
        FillFromFormula(curve, shape);
}

void ug_wave_shaper2::FillFromFormula(float* entries, const std::wstring& formula)
{
    // A formula longer than the evaluator takes fails as a whole, so one
    // character past its limit is enough; other than ASCII is never valid.
    char text[Evaluator::kExpressionChars + 2];
    size_t n = 0;
    for (; n < formula.size() && n <= (size_t)Evaluator::kExpressionChars; ++n)
    {
        const wchar_t c = formula[n];
        text[n] = c > 0 && c < 0x80 ? (char)c : '\x7f';
    }
    text[n] = '\0';
    Evaluator ev;
    for (int32_t i = 0; i <= 512; ++i)
    {
        const double x = ((double)i * (1.0 / 512.0) - 0.5) * 10.0;
        ev.SetVariable("x", x);
        double result = 0.0;
        int32_t assignment = 0;
        if (ev.Evaluate(text, result, assignment) != 0)
            result = 0.0;
        entries[i] = Bounded(result * 0.1);
    }
}

void ug_wave_shaper::ChooseProcess()
{
    if (!input || !output || !curve)
        setSubProcess<&ug_wave_shaper::process_nothing>();
    else if (plugs[PN_SIGNAL_IN]->state == ST_RUN)
        setSubProcess<&ug_wave_shaper::process_stream>();
    else
    {
        ResetStaticCount();
        setSubProcess<&ug_wave_shaper::process_static>();
    }
}

void ug_wave_shaper::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    if (plug->index == PN_SHAPE)
    {
        MakeTable();
        ChooseProcess();
        // A settled output carries the new curve's value: receivers read it again.
        if (plugs[PN_SIGNAL_IN]->state != ST_RUN)
            plugs[PN_SIGNAL_OUT]->TransmitState(t, ST_STATIC);
    }
    else if (plug->index == PN_SIGNAL_IN)
    {
        ChooseProcess();
        plugs[PN_SIGNAL_OUT]->TransmitState(t, state);
    }
}

void ug_wave_shaper::process_stream(int32_t o, int32_t n)
{
    const float* __restrict x = input + o;
    float* __restrict y = output + o;
    const float* e = curve;
    const Float4 first = {e[0], e[0], e[0], e[0]}, last = {e[512], e[512], e[512], e[512]};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        Lookup4(e, first, last, x + i, y + i);
    for (; i < n; ++i)
        y[i] = Lookup(e, x[i]);
}

void ug_wave_shaper::process_static(int32_t o, int32_t n)
{
    process_stream(o, n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
