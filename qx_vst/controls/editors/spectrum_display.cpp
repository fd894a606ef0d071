/*
 * Draws a spectrum curve over a decibel and frequency grid. CreateDspObject keeps a link to the
 * curves of the twin it makes, and each paint copies them into linear_ and band_ before drawing.
 * The sample rate comes with the "srte" message or from the twin on activation, and places the
 * linear grid. The "Freq Scale" plug decides which of the two arrays is drawn.
 */
#include "qx_vst/controls/editors/spectrum_display.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "qx_vst/controls/editors/self_drawn_face.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/modules/control/ug_freq_anal.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/font/font_face.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass Ctl_FreqAn::kArchiveClass("Ctl_FreqAn", 1, &Ctl_FreqAn::CreateObject);

namespace {
CDocOb* makeSpectrumDisplay(Module_Info* description) { return new Ctl_FreqAn(description); }

// Initialising this constant runs the registration during static initialisation; the returned true
// only gives it a value.
const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"Freq Analyser")->installDocFactory(&makeSpectrumDisplay);
    return true;
}();

constexpr uint32_t kGridColour = platform::Rgb(0, 80, 0);
constexpr uint32_t kCurveColour = platform::Rgb(0, 255, 0);
// Far enough down to leave the face: 105 dB below the +5 dB top is 1.4 times the height, before
// the clamps in paintAt.
constexpr float kEmpty = -100.0f;

// A drawn value: NaN reads as the floor, so a damaged entry never lands on
// an undefined pixel.
float Finite(float v) { return std::isnan(v) ? kEmpty : v; }
} // namespace

std::wstring FormatFreq(int32_t f)
{
    if (f > 999)
    {
        std::wstring t = FormatNumber(L"%.1f", f / 1000.0);
        if (t.size() > 2 && t.compare(t.size() - 2, 2, L".0") == 0)
            t.resize(t.size() - 2);
        return t + L"k";
    }
    return FormatNumber(L"%.1f", (double)f);
}

std::vector<int32_t> FreqAnGridFrequencies(int32_t sampleRate, bool logarithmic)
{
    std::vector<int32_t> out;
    if (logarithmic)
    {
        // Steps shrink with the frequency: 20000 to 1000 by 1000, then to 100 by 100, then to 20
        // by 10. The value 1000 itself already steps by 100.
        for (int32_t f = 20000; f > 10;)
        {
            out.push_back(f);
            f -= f > 1000 ? 1000 : (f > 100 ? 100 : 10);
        }
        return out;
    }
    if (sampleRate <= 0)
        return out;
    // Starts at the highest multiple of 5000 within half the rate: 44100 gives 22050, so 20000
    // down to 1000. A rate below 10000 gives no lines.
    for (int32_t f = 5000 * ((sampleRate / 2) / 5000); f > 10; f -= 1000)
        out.push_back(f);
    return out;
}

int32_t FreqAnDecibelStep(int32_t h) { return h > 100 ? 10 : 20; }

Ctl_FreqAn::Ctl_FreqAn() { init(); }

Ctl_FreqAn::Ctl_FreqAn(Module_Info* description) : Ctl_SelfDrawing(description) { init(); }

void Ctl_FreqAn::init()
{
    setWindowed(false);
    setDatatype(DT_ENUM);
    linear_.fill(kEmpty);
    band_.fill(kEmpty);
}

ug_base* Ctl_FreqAn::CreateDspObject()
{
    ug_base* made = Ctl_SelfDrawing::CreateDspObject();
    if (auto* analyser = dynamic_cast<ug_freq_anal*>(made))
        curves_ = analyser->curves();
    return made;
}

void Ctl_FreqAn::OnGuiMessage(int32_t id, my_input_stream& payload)
{
    if (id != FourCC("srte"))
    {
        Ctl_SelfDrawing::OnGuiMessage(id, payload);
        return;
    }
    if (!payload.canRead(4))
        return;
    int32_t rate = 0;
    payload >> rate;
    if (rate == sampleRate_)
        return;
    sampleRate_ = rate;
    Refresh();
}

void Ctl_FreqAn::Activate(bool fromArchive)
{
    Ctl_SelfDrawing::Activate(fromArchive);
    // The application's rate reaches the display through the twin, which
    // also sends it with "srte" when it opens.
    if (ug_base* dsp = getDspObject())
        if (const float r = dsp->getSampleRate(); r > 0.0f)
            sampleRate_ = (int32_t)r;
}

void Ctl_FreqAn::OnPropertyChanged(CPlug4* plug)
{
    Ctl_SelfDrawing::OnPropertyChanged(plug);
    if (plug && plug->getName() == L"Freq Scale")
        Redraw();
}

void Ctl_FreqAn::CreateVisual(CVisualOb* target, GuiPinMap& pins)
{
    if (target)
        target->setFlag(VF_KEEP_WIDTH | VF_KEEP_HEIGHT, true);
    Ctl_SelfDrawing::CreateVisual(target, pins);
}

bool Ctl_FreqAn::isLogarithmic() const
{
    CPlug4* plug = findPlugByName(L"Freq Scale");
    // Read at paint time, so a plug change needs only a redraw. A missing plug or a text other
    // than "0" means logarithmic.
    return !plug || plug->getValueText() != L"0";
}

void Ctl_FreqAn::takeCurves()
{
    // Until a first frame exists the arrays keep the kEmpty fill from init.
    if (!curves_ || curves_->frames() == 0)
        return;
    curves_->Read(linear_.data(), band_.data());
}

void Ctl_FreqAn::paint(CVisualOb* visual, platform::DeviceContext& dc) { PaintFace(*this, visual, dc); }

void Ctl_FreqAn::paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin)
{
    if (w <= 0 || h <= 0)
        return;
    takeCurves();
    const SkinFontSelector font(skin, L"tty");
    if (font.opaque)
        dc.fillRect({0, 0, w, h}, platform::PixelFromColorRef(font.backgroundColour));
    const uint32_t textColour = platform::PixelFromColorRef(font.textColour);

    // Decibel grid: 0 dB down to -60 dB.
    const int32_t step = FreqAnDecibelStep(h);
    // Half a grid step in pixels, at the curve's h / 75 per decibel. With h = 300 the step is 10
    // and s is 20: the first line marks +5 dB at the top, and the label 0 belongs to y = 20.5,
    // where the curve also draws 0 dB.
    const float s = (float)(step * h) / 150.0f;
    float y = 0.5f;
    for (int32_t v = 0; v > -70; v -= step)
    {
        dc.line({15, (int32_t)y}, {w, (int32_t)y}, kGridColour);
        y += s;
        // At 10 pixels or less the line at the label is left out, though the label is still drawn.
        if (s > 10.0f)
            dc.line({20, (int32_t)y}, {w, (int32_t)y}, kGridColour);
        if (font.font)
            dc.drawTextLine(FormatNumber(L"%.3g", (double)v), {5, (int32_t)(y - 5.0f)}, *font.font,
                            textColour);
        y += s;
    }

    // Frequency lines, labelled from the right where a label fits.
    const bool logarithmic = isLogarithmic();
    const int32_t textHeight = font.font ? font.font->height() : 0;
    // Frequencies come in falling order, so labels are placed from right to left; starting beyond
    // the width lets the first one through.
    int32_t labelEdge = w + 100;
    for (int32_t f : FreqAnGridFrequencies(sampleRate_, logarithmic))
    {
        // The logarithmic width covers 11 octaves from 10 Hz: at w = 1100, 20 Hz lands on 100.5.
        // The linear width covers half the sample rate; a rate of zero or less yields no
        // frequencies, so the division is never reached with it.
        const float fx = logarithmic ? (float)w * std::log2((float)f / 10.0f) / 11.0f + 0.5f
                                     : (float)w * (float)f * 2.0f / (float)sampleRate_;
        const int32_t x = (int32_t)fx;
        if (x < labelEdge && font.font)
        {
            dc.line({x, h - 1}, {x, textHeight}, kGridColour);
            const std::wstring label = FormatFreq(f);
            const int32_t width = font.font->measure(label).width;
            int32_t left = x - width / 2;
            if (left + width > w)
                left = w - width;
            dc.drawTextLine(label, {left, 0}, *font.font, textColour);
            // Keeps a full label width free on the left: with left = 80 and width = 20, the next
            // label needs x below 60. Lines in between get only a short tick at the bottom.
            labelEdge = left - width;
        }
        else
            dc.line({x, h - 1}, {x, h - 8}, kGridColour);
    }

    // The curve, h / 75 pixels per decibel with +5 dB at the top.
    Point at{-1, h};
    if (!logarithmic)
        for (int32_t i = 0; i < 512; ++i)
        {
            // The clamp comes before the integer conversion, which is undefined for a float out of
            // range. Its limit of 1000 does not depend on h, so on a lower face quiet entries run
            // off the bottom.
            const Point q{(i * 2 * w) / 1024,
                          (int32_t)std::clamp((5.0f - Finite(linear_[(size_t)i])) * (float)h / 75.0f + 0.5f,
                                              0.0f, 1000.0f)};
            dc.line(at, q, kCurveColour);
            at = q;
        }
    else
        for (int32_t i = 0; i < kBandEntries; ++i)
        {
            const Point q{(i * w) / kBandEntries,
                          (int32_t)std::clamp(0.5f - (Finite(band_[(size_t)i]) - 5.0f) * (float)h / 75.0f,
                                              0.0f, (float)(h - 1))};
            // Entry 0 only sets the starting point, so this curve has no segment from the off-face
            // start that the linear one uses. Low values rest on the last pixel row, h - 1.
            if (i > 0)
                dc.line(at, q, kCurveColour);
            at = q;
        }
}

} // namespace qx
