// ZRV_FQ_G: one module type that draws the summed response of six equaliser
// bands (biquads of the audio-equaliser cookbook, bandwidth form) over ten
// octaves, with a glow and optionally the summed phase. Its DSP object only
// sleeps; the GUI object reads 43 GUI pins and paints with cairo (GDI+ on
// Windows) on the pixel surface the host hands it.
#include "sdk/qx_sdk2/qx_gui_base.h"
#include "sdk/qx_sdk2/qx_module_base.h"

#if defined(_WIN32)
#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <vector>
#else
#include <cairo.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

namespace {

using namespace qx::sdk2;

// Serves as name, id and about text alike in getModuleProperties, so changing it also changes the
// id reported to the host.
constexpr const char* kName = "ZRV_FQ_G";
constexpr int32_t kBands = 6;
constexpr int32_t kBandRecords = 15;
// Capacity of a band's arrays and of the two point lists in the GUI object. makeGrid clamps to it,
// so a panel 1600 pixels wide is still sampled at 1000 points, which paint then spreads over the
// width.
constexpr int32_t kMaxPoints = 1000;
// 30 band pins (five for each of six bands) plus the 13 in Pin. PinName's tables and Pin have to
// grow together with it.
constexpr int32_t kPinCount = 43;

// Pins 0 to 29 belong to the bands: band k starts at 5 * k, in the order of PinName's first table.
// From kBackRed to kShowPhase the values run without a gap, because style_ is indexed by pin -
// kBackRed; kSampleRate comes after them and is handled on its own.
enum Pin : int32_t
{
    kBackRed = 30,
    kBackGreen,
    kBackBlue,
    kBackAlpha,
    kLineRed,
    kLineGreen,
    kLineBlue,
    kLineAlpha,
    kLineWidth,
    kLineDiffusion,
    kAxisWidth,
    kShowPhase,
    kSampleRate,
};

// The values 0 to 6 arrive as plain integers from a band's TYPE pin, so the order is fixed. The
// last three must stay adjacent, since design tests kPeak..kHighShelf as a range.
enum BandType : int32_t
{
    kLowPass,
    kHighPass,
    kBandPass,
    kNotch,
    kPeak,
    kLowShelf,
    kHighShelf,
};

// Does no range check of its own; getPinProperties has already limited the index to 0..42. Index
// 13 gives 13 % 5 = 3, the TYPE of band 2 counted from zero, and index 40 gives rest[10], the axis
// width.
const char* PinName(int32_t index)
{
    static const char* const band[5] = {"FREQ", "Q", "GAIN", "TYPE", "ON/OFF"};
    static const char* const rest[13] = {
        "BACK RED",      "BACK GREEN", "BACK BLUE",  "BACK ALPHA",      "LINE RED",
        "LINE GREEN",    "LINE BLUE",  "LINE ALPHA", "LINE WIDTH (px)", "LINE DIFFUSION (px)",
        "X-AXIS W (px)", "SHOW PHASE", "SAMPLERATE"};
    return index < 30 ? band[index % 5] : rest[index - 30];
}

// Has to agree with the getter used on the GUI side: readBand reads the first three pins of a band
// as floats and the last two as integers.
int32_t PinType(int32_t index)
{
    if (index < 30)
        return index % 5 < 3 ? DT_FLOAT : DT_INT;
    return index == kSampleRate ? DT_FLOAT : DT_INT;
}

class EqDisplayDsp : public QXModule_base
{
public:
    using QXModule_base::QXModule_base;

    bool getPinProperties(int32_t index, QXPinProperties* properties) override
    {
        // Returning false for an index past the end also keeps PinName inside its tables.
        if (index < 0 || index >= kPinCount)
            return false;
        properties->variable = nullptr;
        properties->direction = DR_OUT;
        properties->datatype = PinType(index);
        properties->name = PinName(index);
        properties->defaultValue = nullptr;
        properties->extra = nullptr;
        properties->flags = IO_UI_COMMUNICATION;
        return true;
    }

    void open() override
    {
        setSubProcess(static_cast<ProcessFn>(&EqDisplayDsp::sleep));
        QXModule_base::open();
    }

private:
    void sleep(int32_t, int32_t) { CallHost(QXH_SLEEP); }
};

// Limits that keep the design finite: what lies beyond them is far outside
// the view (12 dB each way) anyway.
constexpr double kMinFrequency = 1.0;
// Staying under half the sample rate keeps w below pi, so sin(w), by which design divides, remains
// above zero. At 44100 Hz the ceiling is about 22006 Hz.
constexpr double kMaxFrequencyShare = 0.499; // of the sample rate
// A bandwidth of zero would make alpha zero and put the poles on the unit circle, where the
// response has no finite value.
constexpr double kMinBandwidth = 0.001;      // octaves
constexpr double kMaxBandwidth = 12.0;
constexpr double kMaxGain = 240.0;  // dB either way
// Turns the minus infinity of an exact zero into a number, so the sum over six bands stays finite,
// at most 1800 dB either way.
constexpr double kMaxLevel = 300.0; // one band's level, dB either way
// With 12 dB per half panel, -150 dB lands 1250 pixels under the centre of a 200 pixel high panel,
// so the dip runs off the bottom edge unless other bands lift it a long way.
constexpr double kNotchDepth = -150.0;
// Cairo's fixed point wraps near 8 million pixels: a curve leaving the view
// is held well inside that.
constexpr double kFarOff = 2097152.0;

// One band from pin values to sampled curve. makeGrid sets the frequencies, design turns the pin
// values into coefficients, and respond samples those on the grid. respond must therefore follow
// either of the others, or magnitude and phase describe an older state.
struct Band
{
    int32_t on = 0;
    int32_t type = kPeak;
    float sampleRate = 44100.0f;
    float frequency = 1000.0f;
    float bandwidth = 1.0f;
    float gain = 0.0f;
    // These defaults are a filter that passes its input unchanged, so a band whose type was never
    // a known one shows a flat 0 dB.
    double a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
    double A = 1, w0 = 0, alpha = 0;
    bool usable = true; // false when the pins gave no finite design
    int32_t points = 0;
    std::array<float, kMaxPoints> grid{};
    std::array<float, kMaxPoints> magnitude{};
    std::array<float, kMaxPoints> phase{};

    // The on pin must be exactly 1; any other value, 2 included, counts as off.
    bool contributes() const { return on == 1 && usable; }

    // Spreads n points evenly in octaves, starting at 10000 / 512 = 19.5 Hz and ending just short
    // of 20 kHz. With 200 points, i = 100 gives 10000 * 2^-4 = 625 Hz. For n of zero or less the
    // loop does not run, so nothing is divided by zero.
    void makeGrid(int32_t n)
    {
        points = std::clamp(n, 0, kMaxPoints);
        for (int32_t i = 0; i < points; ++i)
            grid[i] = static_cast<float>(10000.0 * std::exp2(10.0 * i / points - 9.0));
    }

    // Works in locals and stores the coefficients only when all five are finite. A failed design
    // leaves the old ones in place but clears usable, which takes the band out of the sum.
    void design()
    {
        // Tested before the clamps because a NaN fails both comparisons in std::clamp and would
        // come through unchanged.
        usable = std::isfinite(frequency) && std::isfinite(bandwidth) && std::isfinite(gain) &&
                 std::isfinite(sampleRate) && sampleRate > 0;
        if (!usable)
            return;
        const double fs = sampleRate;
        // std::clamp needs its lower bound not to exceed the upper one. setSampleRate keeps the
        // rate at 11000 Hz or more, so the upper bound is at least 5489 Hz.
        const double f0 = std::clamp<double>(frequency, kMinFrequency, kMaxFrequencyShare * fs);
        const double bw = std::clamp<double>(bandwidth, kMinBandwidth, kMaxBandwidth);
        const double g = std::clamp<double>(gain, -kMaxGain, kMaxGain);
        const bool shelfOrPeak = type >= kPeak && type <= kHighShelf;
        // Peak and shelf formulas apply this factor twice, hence dB / 40: 12 dB gives a = 1.995,
        // and the peak reaches a * a = 3.98, which is 12 dB again. The formulas of the other four
        // types do not use it, so gain leaves their curves alone.
        const double a = std::pow(10.0, g / (shelfOrPeak ? 40.0 : 20.0));
        const double w = 2.0 * std::numbers::pi * f0 / fs;
        const double s = std::sin(w);
        // The factor w / s makes up for the frequency warping of the bilinear transform, which
        // would otherwise narrow the band near the top. For 1000 Hz at 44100 Hz and one octave, w
        // = 0.1425 and s = 0.1420, giving al = 0.0504.
        const double al = s * std::sinh(std::numbers::ln2 / 2.0 * bw * w / s);
        const double c = std::cos(w);
        const double sq = 2.0 * std::sqrt(a) * al;
        double nb0, nb1, nb2, na0, na1, na2;
        switch (type)
        {
        case kLowPass:
            nb0 = (1 - c) / 2, nb1 = 1 - c, nb2 = (1 - c) / 2;
            na0 = 1 + al, na1 = -2 * c, na2 = 1 - al;
            break;
        case kHighPass:
            nb0 = (1 + c) / 2, nb1 = -(1 + c), nb2 = (1 + c) / 2;
            na0 = 1 + al, na1 = -2 * c, na2 = 1 - al;
            break;
        // This form peaks at 0 dB at the centre frequency, whatever the bandwidth.
        case kBandPass:
            nb0 = al, nb1 = 0, nb2 = -al;
            na0 = 1 + al, na1 = -2 * c, na2 = 1 - al;
            break;
        // The numerator has its zeros on the unit circle at w, so the level there is minus
        // infinity; respond draws that dip by hand.
        case kNotch:
            nb0 = 1, nb1 = -2 * c, nb2 = 1;
            na0 = 1 + al, na1 = -2 * c, na2 = 1 - al;
            break;
        // At 0 dB a is 1, numerator and denominator become equal, and the band is flat.
        case kPeak:
            nb0 = 1 + al * a, nb1 = -2 * c, nb2 = 1 - al * a;
            na0 = 1 + al / a, na1 = -2 * c, na2 = 1 - al / a;
            break;
        // Reaches a * a at zero frequency and 1 at half the sample rate; the high shelf is its
        // mirror image.
        case kLowShelf:
            nb0 = a * ((a + 1) - (a - 1) * c + sq), nb1 = 2 * a * ((a - 1) - (a + 1) * c);
            nb2 = a * ((a + 1) - (a - 1) * c - sq);
            na0 = (a + 1) + (a - 1) * c + sq, na1 = -2 * ((a - 1) + (a + 1) * c);
            na2 = (a + 1) + (a - 1) * c - sq;
            break;
        case kHighShelf:
            nb0 = a * ((a + 1) + (a - 1) * c + sq), nb1 = -2 * a * ((a - 1) + (a + 1) * c);
            nb2 = a * ((a + 1) + (a - 1) * c - sq);
            na0 = (a + 1) - (a - 1) * c + sq, na1 = 2 * ((a - 1) - (a + 1) * c);
            na2 = (a + 1) - (a - 1) * c - sq;
            break;
        default:
            // Another type keeps the previous coefficients.
            return;
        }
        // Dividing by na0 makes the leading denominator coefficient 1, which respond takes for
        // granted. A zero na0 shows up here as an infinity or NaN and is caught below.
        const double k[5] = {nb0 / na0, nb1 / na0, nb2 / na0, na1 / na0, na2 / na0};
        if (!std::all_of(std::begin(k), std::end(k), [](double v) { return std::isfinite(v); }))
        {
            usable = false;
            return;
        }
        b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
        A = a, w0 = w, alpha = al;
    }

    // Evaluates the filter on the unit circle at each grid frequency. num and den are the squared
    // magnitudes of numerator and denominator, written out in cosines so that no complex
    // arithmetic is needed.
    void respond()
    {
        const double fs = sampleRate;
        for (int32_t i = 0; i < points; ++i)
        {
            const double w = 2.0 * std::numbers::pi * grid[i] / fs;
            const double c1 = std::cos(w), c2 = std::cos(2 * w), s1 = std::sin(w), s2 = std::sin(2 * w);
            const double num = b0 * b0 + b1 * b1 + b2 * b2 + 2 * (b0 * b1 + b1 * b2) * c1 + 2 * b0 * b2 * c2;
            const double den = 1 + a1 * a1 + a2 * a2 + 2 * (a1 + a1 * a2) * c1 + 2 * a2 * c2;
            double db = 20.0 * std::log10(std::sqrt(num / den));
            // A zero of the response is deep below the view; 0/0 says nothing.
            db = std::isnan(db) ? 0.0 : std::clamp(db, -kMaxLevel, kMaxLevel);
            magnitude[i] = static_cast<float>(db);
            // Stays zero for a band that is off or unusable, so paint can add the phases without
            // asking. The factor 2 / pi makes one unit a quarter turn, and the minus sign is there
            // because the sine sums belong to negative powers of z.
            double p = 0.0;
            if (contributes())
                p = (std::atan2(b1 * s1 + b2 * s2, b0 + b1 * c1 + b2 * c2) -
                     std::atan2(a1 * s1 + a2 * s2, 1 + a1 * c1 + a2 * c2)) *
                    (-2.0 / std::numbers::pi);
            phase[i] = std::isfinite(p) ? static_cast<float>(p) : 0.0f;
        }
        // The true zero usually falls between two columns, and sampling alone would give a dip
        // whose depth changes with the panel width. Forcing the nearest column and its two
        // neighbours keeps it deep.
        if (type == kNotch && points > 0 && usable)
        {
            // Uses the same limits as design, so the forced dip sits where the filter was actually
            // designed.
            const double f0 = std::clamp<double>(frequency, kMinFrequency, kMaxFrequencyShare * fs);
            // Inverse of makeGrid: 625 Hz on 200 points gives 200 * (-4 + 9) / 10 = 100, so
            // columns 99 to 101 are lowered. A centre of 1 Hz gives about -86, and the bounds test
            // in the loop drops it.
            const double centre = points * (std::log2(f0 / 10000.0) + 9.0) / 10.0;
            const auto column = static_cast<int64_t>(std::llround(centre));
            for (int64_t j = column - 1; j <= column + 1; ++j)
                if (j >= 0 && j < points)
                    magnitude[j] = static_cast<float>(kNotchDepth);
        }
    }
};

struct Colour
{
    double r, g, b, a;
};

// Low bytes of the colour pins, as cairo's 0..1.
Colour MakeColour(int32_t alpha, int32_t red, int32_t green, int32_t blue)
{
    // Masking wraps instead of saturating: 300 becomes 44 and -1 becomes 255. Alpha is the first
    // parameter but the last field.
    return {(red & 0xFF) / 255.0, (green & 0xFF) / 255.0, (blue & 0xFF) / 255.0, (alpha & 0xFF) / 255.0};
}

struct Point
{
    double x, y;
};

#if defined(_WIN32)
// Bezier handles of the cardinal spline through the points, as the cairo
// form draws it: tension 0 is the polyline, 0.5 the usual smooth curve.
template <typename Line, typename Curve>
void CardinalSegments(const Point* p, int32_t n, double tension, Line line, Curve curve)
{
    const double k = tension / 3.0;
    for (int32_t i = 0; i + 1 < n; ++i)
    {
        if (k == 0.0)
        {
            line(p[i], p[i + 1]);
            continue;
        }
        // The first and last points have no neighbour on one side, so the end point itself stands
        // in for it and the handle there gets shorter.
        const Point& before = p[i > 0 ? i - 1 : i];
        const Point& after = p[i + 2 < n ? i + 2 : i + 1];
        curve(p[i], Point{p[i].x + k * (p[i + 1].x - before.x), p[i].y + k * (p[i + 1].y - before.y)},
              Point{p[i + 1].x - k * (after.x - p[i].x), p[i + 1].y - k * (after.y - p[i].y)}, p[i + 1]);
    }
}

namespace gp = Gdiplus::DllExports;

// GDI+ for this library, started on the first paint (never from DllMain)
// and never shut down: a shutdown at unload would run inside DllMain.
bool GdiplusReady()
{
    // A local static is initialised once even when several threads paint at the same time. A
    // failed start is remembered too, and later paints then draw nothing.
    static const bool ready = [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return ready;
}

Gdiplus::ARGB ToArgb(const Colour& c)
{
    auto byte = [](double v) {
        return static_cast<Gdiplus::ARGB>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    return (byte(c.a) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// Drawing on one GDI+ graphics over the host's pixels: anti-aliased, pixel
// centres at half coordinates (as cairo samples them), round joins and
// flat ends.
class Painter
{
public:
    // Borrows the graphics; draw creates and deletes it. Both Painter classes offer the same fill
    // and stroke, which lets drawLayers serve both platforms.
    explicit Painter(Gdiplus::GpGraphics* g) : g_(g) {}

    void fill(double w, double h, const Colour& c)
    {
        Gdiplus::GpSolidFill* brush = nullptr;
        if (gp::GdipCreateSolidFill(ToArgb(c), &brush) != Gdiplus::Ok)
            return;
        gp::GdipFillRectangle(g_, brush, 0, 0, static_cast<Gdiplus::REAL>(w), static_cast<Gdiplus::REAL>(h));
        gp::GdipDeleteBrush(brush);
    }

    void stroke(const Point* p, int32_t n, double tension, double width, const Colour& c)
    {
        if (n < 2)
            return; // a single point draws nothing with flat ends
        Gdiplus::GpPath* path = nullptr;
        if (gp::GdipCreatePath(Gdiplus::FillModeAlternate, &path) != Gdiplus::Ok)
            return;
        auto f = [](const Point& q) {
            return Gdiplus::PointF(static_cast<Gdiplus::REAL>(q.x), static_cast<Gdiplus::REAL>(q.y));
        };
        if (tension == 0.0)
        {
            std::vector<Gdiplus::PointF> line;
            line.reserve(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                line.push_back(f(p[i]));
            gp::GdipAddPathLine2(path, line.data(), n);
        }
        else
        {
            // GDI+ wants one start point plus three per segment, so 3 points give 1 + 3 * 2 = 7
            // entries.
            std::vector<Gdiplus::PointF> bezier{f(p[0])};
            bezier.reserve(static_cast<size_t>(n) * 3);
            CardinalSegments(
                p, n, tension,
                [&](const Point&, const Point& b) {
                    bezier.insert(bezier.end(), {f(b), f(b), f(b)});
                },
                [&](const Point&, const Point& c1, const Point& c2, const Point& b) {
                    bezier.insert(bezier.end(), {f(c1), f(c2), f(b)});
                });
            gp::GdipAddPathBeziers(path, bezier.data(), static_cast<INT>(bezier.size()));
        }
        Gdiplus::GpPen* pen = nullptr;
        // World units equal panel pixels here, because draw sets a translation but no scale.
        if (gp::GdipCreatePen1(ToArgb(c), static_cast<Gdiplus::REAL>(width), Gdiplus::UnitWorld, &pen) ==
            Gdiplus::Ok)
        {
            gp::GdipSetPenLineJoin(pen, Gdiplus::LineJoinRound);
            gp::GdipSetPenStartCap(pen, Gdiplus::LineCapFlat);
            gp::GdipSetPenEndCap(pen, Gdiplus::LineCapFlat);
            gp::GdipDrawPath(g_, pen, path);
            gp::GdipDeletePen(pen);
        }
        gp::GdipDeletePath(path);
    }

private:
    Gdiplus::GpGraphics* g_;
};
#else

// A cardinal spline through the points: tension 0 is the polyline, 0.5 the
// usual smooth curve (Bezier handles a sixth of the neighbours' chord).
void CardinalPath(cairo_t* cr, const Point* p, int32_t n, double tension)
{
    // Guards p[0]: the phase curve is stroked with one point fewer than the grid, which is none on
    // a panel one pixel wide.
    if (n < 1)
        return;
    cairo_move_to(cr, p[0].x, p[0].y);
    if (n == 1)
    {
        cairo_line_to(cr, p[0].x, p[0].y);
        return;
    }
    const double k = tension / 3.0;
    for (int32_t i = 0; i + 1 < n; ++i)
    {
        if (k == 0.0)
        {
            cairo_line_to(cr, p[i + 1].x, p[i + 1].y);
            continue;
        }
        const Point& before = p[i > 0 ? i - 1 : i];
        const Point& after = p[i + 2 < n ? i + 2 : i + 1];
        cairo_curve_to(cr, p[i].x + k * (p[i + 1].x - before.x), p[i].y + k * (p[i + 1].y - before.y),
                       p[i + 1].x - k * (after.x - p[i].x), p[i + 1].y - k * (after.y - p[i].y), p[i + 1].x,
                       p[i + 1].y);
    }
}

void Stroke(cairo_t* cr, const Point* p, int32_t n, double tension, double width, const Colour& c)
{
    // Drops whatever path the context still holds, so that only this curve is stroked.
    cairo_new_path(cr);
    CardinalPath(cr, p, n, tension);
    cairo_set_line_width(cr, width);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    cairo_stroke(cr);
}

// Drawing on one cairo context over the host's pixels.
class Painter
{
public:
    explicit Painter(cairo_t* cr) : cr_(cr)
    {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    }

    void fill(double w, double h, const Colour& c)
    {
        cairo_rectangle(cr_, 0, 0, w, h);
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
        cairo_fill(cr_);
    }

    void stroke(const Point* p, int32_t n, double tension, double width, const Colour& c)
    {
        Stroke(cr_, p, n, tension, width, c);
    }

private:
    cairo_t* cr_;
};
#endif

// Pen widths past any panel are clipped away anyway; the drawing library
// needs them sane.
double PenWidth(int64_t px) { return static_cast<double>(std::clamp<int64_t>(px, 1, 8192)); }

// Pin changes update cached state: readBand and setSampleRate recompute band responses, and style_
// keeps the integer settings. paint reads no pins; it sums the cached responses into curve_ and
// phase_, and draw puts them on the host's surface through drawLayers.
class EqDisplayGui : public QXGUI_base
{
public:
    EqDisplayGui(QXHostCallback callback, void* hostData) : QXGUI_base(callback, hostData)
    {
        // The size requested here, the 200 point grid below and the initial width_ and height_
        // have to agree, since paint rebuilds the grid only when the size differs from the stored
        // one.
        CallHost(QXGH_SET_SIZE, 200, 200);
        CallHost(QXGH_VISUAL_KIND, 0);
        CallHost(QXGH_SET_FLAGS, 3);
        for (Band& band : bands_)
            band.makeGrid(200);
    }

    void Initialise(bool) override { CallHost(QXGH_IDLE_CALLS, 0); }

    // Pin changes made while the window was closed updated the state without asking for a redraw,
    // so one is requested now.
    void OnWindowOpen(QXWndInfo*) override
    {
        windowOpen_ = true;
        CallHost(QXGH_REDRAW);
    }

    void OnWindowClose(QXWndInfo*) override { windowOpen_ = false; }

    bool OnIdle() override { return true; }

    void OnGuiPinValueChange(QxGuiPin* pin) override
    {
        const int32_t index = pin->getIndex();
        // A change to one band pin rereads all five of that band: index 17 leads to band 3, pins
        // 15 to 19.
        if (index >= 0 && index < 5 * kBands)
            readBand(index / 5);
        else if (index == kSampleRate)
            setSampleRate(getPin(kSampleRate)->getValueFloat());
        else if (index >= kBackRed && index <= kShowPhase)
            style_[index - kBackRed] = getPin(index)->getValueInt();
        if (windowOpen_)
            CallHost(QXGH_REDRAW);
    }

    void paint(QXPixelSurface* surface, QXWndInfo* info) override
    {
        if (!surface || !info)
            return;
        const int32_t W = info->width, H = info->height;
        if (W <= 0 || H <= 0)
            return;
        // A new width moves the grid frequencies, so the responses are sampled again. The
        // coefficients do not depend on the size, and design is not needed.
        if (W != width_ || H != height_)
        {
            width_ = W, height_ = H;
            for (Band& band : used())
            {
                band.makeGrid(W);
                band.respond();
            }
        }
        const int32_t n = bands_[0].points;
        // Half the panel height stands for 12 dB, negative because y grows downwards. At a height
        // of 200, +6 dB gives y = 100 - 50 = 50.
        const double scale = -1.0 / 12.0;
        const int32_t half = H / 2;
        // Point i sits in the middle of pixel column i; a panel wider than
        // the grid shows the grid stretched from its first column to its last.
        const double step = n > 1 ? static_cast<double>(W - 1) / (n - 1) : 1.0;
        for (int32_t i = 0; i < n; ++i)
        {
            double s = 0.0, p = 0.0;
            for (const Band& band : used())
            {
                if (band.contributes())
                    s += band.magnitude[i];
                p += band.phase[i];
            }
            // Folds the summed phase into -1..1, the range between the top and bottom edges: 2.5
            // becomes 0.5 and 1.5 becomes -0.5. fmod keeps the sign, hence the two branches.
            p = std::fmod(p, 2.0);
            if (p > 1.0)
                p -= 2.0;
            else if (p < -1.0)
                p += 2.0;
            const double x = i * step + 0.5;
            curve_[i] = {x, std::clamp(half + s * scale * half, -kFarOff, kFarOff)};
            phase_[i] = {x, half + p * half};
        }
        draw(surface, n);
    }

private:
    // Of the band records only the first six have pins.
    std::span<Band, kBands> used() { return std::span<Band, kBands>(bands_.data(), kBands); }

    // Valid only for kBackRed to kShowPhase; kSampleRate would index past the end of style_.
    int32_t style(int32_t pin) const { return style_[pin - kBackRed]; }

    // Every field is set before design and respond run, because respond also looks at on when it
    // fills the phase. Taking sampleRate_ along makes the order in which band and sample rate pins
    // arrive irrelevant.
    void readBand(int32_t k)
    {
        Band& band = bands_[k];
        band.on = getPin(5 * k + 4)->getValueInt();
        band.type = getPin(5 * k + 3)->getValueInt();
        band.gain = getPin(5 * k + 2)->getValueFloat();
        band.bandwidth = getPin(5 * k + 1)->getValueFloat();
        band.frequency = getPin(5 * k)->getValueFloat();
        band.sampleRate = sampleRate_;
        band.design();
        band.respond();
    }

    void setSampleRate(float value)
    {
        // A rate that is no number keeps the last one.
        if (!std::isfinite(value))
            return;
        // The floor also covers zero and negative rates, and keeps the frequency limits in design
        // in the right order.
        sampleRate_ = std::max(value, 11000.0f);
        for (int32_t k = 0; k < kBands; ++k)
        {
            bands_[k].sampleRate = sampleRate_;
            bands_[k].design();
            bands_[k].respond();
        }
    }

#if defined(_WIN32)
    void draw(QXPixelSurface* s, int32_t n)
    {
        // Rows are accessed as 32-bit pixels, so the stride must hold a full row and be a multiple
        // of 4. A negative stride is refused as well.
        if (!s->pixels || s->width <= 0 || s->height <= 0 || s->stride < s->width * 4 || s->stride % 4)
            return;
        // Only inside the clip and the visual's own rectangle.
        const int32_t left = std::max({s->clipLeft, s->originX, 0});
        const int32_t top = std::max({s->clipTop, s->originY, 0});
        // Summed in 64 bits so that origin plus width cannot overflow. With clip 10..180, origin
        // 50 and width 200 on a surface 300 wide, the columns drawn are 50 to 179.
        const int64_t right = std::min<int64_t>({s->clipRight, int64_t{s->originX} + width_, s->width});
        const int64_t bottom = std::min<int64_t>({s->clipBottom, int64_t{s->originY} + height_, s->height});
        const bool inside = right > left && bottom > top;
        if (!inside || !GdiplusReady())
            return;
        // The panel's tile format: 0x00RRGGBB, the top byte unused and 0.
        Gdiplus::GpBitmap* target = nullptr;
        // The bitmap works directly on the host's memory rather than on a copy, so no copying back
        // is needed, and it has to be gone before the pixels are touched by hand below.
        if (gp::GdipCreateBitmapFromScan0(s->width, s->height, s->stride, PixelFormat32bppRGB,
                                          reinterpret_cast<BYTE*>(s->pixels), &target) != Gdiplus::Ok)
            return;
        Gdiplus::GpGraphics* g = nullptr;
        if (gp::GdipGetImageGraphicsContext(target, &g) == Gdiplus::Ok)
        {
            gp::GdipSetSmoothingMode(g, Gdiplus::SmoothingModeAntiAlias);
            gp::GdipSetPixelOffsetMode(g, Gdiplus::PixelOffsetModeHalf);
            // Set before the translation, because left and top are surface coordinates; drawLayers
            // then works from the panel's own top left corner.
            gp::GdipSetClipRectI(g, left, top, static_cast<INT>(right - left), static_cast<INT>(bottom - top),
                                 Gdiplus::CombineModeReplace);
            gp::GdipTranslateWorldTransform(g, static_cast<Gdiplus::REAL>(s->originX),
                                            static_cast<Gdiplus::REAL>(s->originY),
                                            Gdiplus::MatrixOrderPrepend);
            Painter painter(g);
            drawLayers(painter, n);
            // Waits until drawing has finished, since the loop below edits the same pixels.
            gp::GdipFlush(g, Gdiplus::FlushIntentionSync);
            gp::GdipDeleteGraphics(g);
        }
        gp::GdipDisposeImage(target);
        // GDI+ writes 0xFF into the unused byte.
        for (int64_t y = top; y < bottom; ++y)
        {
            uint32_t* row =
                reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(s->pixels) + y * s->stride);
            for (int64_t x = left; x < right; ++x)
                row[x] &= 0x00FFFFFFu;
        }
    }
#else
    void draw(QXPixelSurface* s, int32_t n)
    {
        if (!s->pixels || s->width <= 0 || s->height <= 0 || s->stride < s->width * 4 || s->stride % 4)
            return;
        // The panel's tile format: 0x00RRGGBB, the top byte unused and 0.
        cairo_surface_t* target = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(s->pixels), CAIRO_FORMAT_RGB24, s->width, s->height, s->stride);
        // cairo_create never returns null: for a surface in error it gives a context in error, so
        // the one status test below covers both calls, and the destroy calls are valid either way.
        cairo_t* cr = cairo_create(target);
        // Only inside the clip and the visual's own rectangle.
        const int32_t left = std::max({s->clipLeft, s->originX, 0});
        const int32_t top = std::max({s->clipTop, s->originY, 0});
        const int64_t right = std::min<int64_t>({s->clipRight, int64_t{s->originX} + width_, s->width});
        const int64_t bottom = std::min<int64_t>({s->clipBottom, int64_t{s->originY} + height_, s->height});
        const bool inside = right > left && bottom > top;
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS && inside)
        {
            // The clip is fixed in surface coordinates before the translation moves the origin to
            // the panel's corner.
            cairo_rectangle(cr, left, top, static_cast<double>(right - left),
                            static_cast<double>(bottom - top));
            cairo_clip(cr);
            cairo_translate(cr, s->originX, s->originY);
            Painter painter(cr);
            drawLayers(painter, n);
        }
        // Context first, then flush, so that everything drawn has reached the pixels before the
        // loop below masks them.
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
        // Cairo's compositor writes 0xFF into the unused byte.
        if (inside)
            for (int64_t y = top; y < bottom; ++y)
            {
                uint32_t* row =
                    reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(s->pixels) + y * s->stride);
                for (int64_t x = left; x < right; ++x)
                    row[x] &= 0x00FFFFFFu;
            }
    }
#endif

    // Paints back to front: background, axis, phase, glow, then the curve itself on top.
    void drawLayers(Painter& painter, int32_t n)
    {
        const double W = width_, H = height_;
        const int32_t half = height_ / 2;
        // Tests the same low byte that MakeColour uses, so a value of 256 counts as fully
        // transparent and skips the fill.
        if ((style(kBackAlpha) & 0xFF) > 0)
        {
            const Colour c =
                MakeColour(style(kBackAlpha), style(kBackRed), style(kBackGreen), style(kBackBlue));
            painter.fill(W, H, c);
        }
        // A width of zero or less hides the axis, whereas PenWidth raises a curve's width to at
        // least one pixel.
        if (style(kAxisWidth) > 0)
        {
            const Point axis[2] = {{0, static_cast<double>(half)}, {W, static_cast<double>(half)}};
            painter.stroke(axis, 2, 0.0, PenWidth(style(kAxisWidth)), {1, 1, 1, 20 / 255.0});
        }
        // Held in 64 bits because the glow adds twice the diffusion to it, which could overflow 32
        // bits.
        const int64_t lineWidth = style(kLineWidth);
        const int32_t r = style(kLineRed), g = style(kLineGreen), b = style(kLineBlue), a = style(kLineAlpha);
        // Drawn in the complement of the line colour at a quarter of its alpha: 200, 100, 50 at
        // 255 becomes 55, 155, 205 at 63. The last grid point is left out.
        if (style(kShowPhase) == 1)
            painter.stroke(phase_.data(), n - 1, 0.5, PenWidth(lineWidth),
                           MakeColour((a & 0xFF) >> 2, 255 - (r & 0xFF), 255 - (g & 0xFF), 255 - (b & 0xFF)));
        // The diffusion is added on both sides: a 2 pixel line with diffusion 4 gets a 10 pixel
        // pen at half the alpha, and the curve is then drawn over its middle.
        if (style(kLineDiffusion) > 0)
            painter.stroke(curve_.data(), n, 0.0, PenWidth(lineWidth + 2 * int64_t{style(kLineDiffusion)}),
                           MakeColour((a & 0xFF) >> 1, r, g, b));
        painter.stroke(curve_.data(), n, 0.0, PenWidth(lineWidth), MakeColour(a, r, g, b));
    }

    std::array<Band, kBandRecords> bands_{};
    int32_t width_ = 200, height_ = 200;
    float sampleRate_ = 44100.0f;
    bool windowOpen_ = false;
    // One slot for each pin from kBackRed to kShowPhase. All start at zero, so the line's alpha is
    // zero and no curve is visible until its pin reports a value.
    std::array<int32_t, 12> style_{};
    // Filled by paint and read by drawLayers within the same call; only the first n entries are
    // current.
    std::array<Point, kMaxPoints> curve_{};
    std::array<Point, kMaxPoints> phase_{};
};

} // namespace

QX_SDK2_EXPORT int32_t getModuleProperties(int32_t index, QXModuleProperties* properties)
{
    if (!properties)
        return 0;
    // This build writes its version before it tests the index.
    properties->sdk_version = kSdkVersion;
    if (index != 0)
        return 0;
    properties->name = kName;
    properties->id = kName;
    properties->about = kName;
    properties->flags = 512;
    properties->gui_flags = 384;
    return 1;
}

// The DSP and GUI objects come from separate calls, told apart by kind. The caller receives the
// object's block, not the object, and null for another index or kind.
QX_SDK2_EXPORT void* makeModule(int32_t index, int32_t kind, QXHostCallback callback, void* hostData)
{
    QX_SDK2_GUARD(nullptr, {
        if (index != 0)
            return nullptr;
        if (kind == kKindDsp)
            return (new EqDisplayDsp(callback, hostData))->getBlock();
        if (kind == kKindGui)
            return (new EqDisplayGui(callback, hostData))->getBlock();
        return nullptr;
    })
}
