#pragma once
// "WaveShaper" and "WaveShaper2": each input sample read through a 513-point
// transfer curve over -5..+5 V, with linear interpolation. "WaveShaper"
// draws the curve as a polyline of 11 points given as text; "WaveShaper2"
// computes it from a formula in x. The table is rebuilt on the audio thread
// whenever the "shape" text changes, never per sample.
#include <cstdint>

#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/modules/synth/ug_control.h"

namespace qx {

// A curve point on the editor's grid: gx = (x + 5) * 10 (-5 V at 0, +5 V at
// 100), gy = (5 - y) * 10 (+5 V at 0, -5 V at 100).
struct CurvePoint
{
    float x = 0.0f;
    float y = 0.0f;
};

// Reads "(x,y)" points from the text, in volts, into at most `capacity`
// points; returns how many. A point counts only when its "(", "," and ")"
// come in that order; a group without its comma is skipped. Numbers are
// read without regard to the locale; NaN and infinities read as 0 and
// coordinates are held within +-1000 V. No allocation.
int32_t parseCurvePoints(CurvePoint* points, int32_t capacity, const std::wstring& text);
// Every point of the text (the shape editor's form).
void parseCurvePoints(std::vector<CurvePoint>& points, const std::wstring& text);

// The table read for one sample (1.0 = 10 V): entry 0 at or below -5 V,
// entry 512 at or above +5 V, NaN as 0 V.
float ShapeLookup(const float* entries, float x);

class ug_wave_shaper : public ug_control
{
public:
    enum Pin
    {
        PN_SIGNAL_IN = 0,
        PN_SIGNAL_OUT,
        PN_IGNORE_PROGRAM_CHANGE,
        PN_SHAPE,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];
    static constexpr int32_t kTableEntries = 514; // 0..512 used
    static constexpr int32_t kCurvePoints = 11;
    static constexpr const wchar_t* kDefaultShape =
        L"(-5.0,-5.0)(-4.0,-4.0)(-3.0,-3.0)(-2.0,-2.0)(-1.0,-1.0)(0.0,0.0)(1.0,1.0)(2.0,2.0)"
        L"(3.0,3.0)(4.0,4.0)(5.0,5.0)";

    ug_base* Create() override { return new ug_wave_shaper(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    // Fills the table from the shape text.
    virtual void MakeTable();

    // The table's entries (in units of 10 V); null without a master.
    const float* entries() const { return curve; }
    std::wstring shape;

protected:
    void CreateTable();
    // Magnitudes are held to 1e30 (10^31 V), so interpolating between two
    // entries never overflows.
    static float Bounded(double v);
    float* curve = nullptr;
    float* input = nullptr;
    float* output = nullptr;

private:
    void ChooseProcess();
    void process_stream(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);

    LookupTable* table = nullptr;
};

class ug_wave_shaper2 : public ug_wave_shaper
{
public:
    static const InternalPin kPins[PN_COUNT];
    static constexpr const wchar_t* kDefaultFormula = L"5 * sin(x/PI)";

    ug_base* Create() override { return new ug_wave_shaper2(); }
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void MakeTable() override;

    // The 513 entries of a formula in x (volts in, volts out), in units of
    // 10 V: a failing evaluation, NaN or an infinity gives 0.
    static void FillFromFormula(float* entries, const std::wstring& formula);
};

} // namespace qx
