#pragma once
// The two pitch scales of the pins "1 Volt/Octave, 1 Volt/kHz", on signal
// values (1.0 = 10 V), for the filters and the like. Values from outside are
// made safe first: NaN reads as pitch 0, infinities and huge values are held
// to a range far past any audible frequency, so no cast or table position
// downstream sees them.
#include <cmath>

namespace qx {

enum PitchScale : int
{
    PITCH_VOLT_PER_OCTAVE = 0,
    PITCH_VOLT_PER_KHZ = 1,
};

// A "Freq Scale" value: 1 is "1 Volt/kHz", anything else "1 Volt/Octave".
inline PitchScale PitchScaleOf(int value)
{
    return value == PITCH_VOLT_PER_KHZ ? PITCH_VOLT_PER_KHZ : PITCH_VOLT_PER_OCTAVE;
}

// NaN -> 0; otherwise held to -10..10 (-100 V..100 V).
inline float SanePitch(float p)
{
    if (!(p == p))
        return 0.0f;
    return p < -10.0f ? -10.0f : (p > 10.0f ? 10.0f : p);
}

// f = 440 * 2^(10 p - 5) Hz ("1 Volt/Octave") or 10000 p Hz ("1 Volt/kHz"),
// never below 0 Hz.
inline double PitchToHz(float pitch, PitchScale scale)
{
    const double p = SanePitch(pitch);
    if (scale == PITCH_VOLT_PER_KHZ)
        return p > 0.0 ? 10000.0 * p : 0.0;
    return 440.0 * std::exp2(10.0 * p - 5.0);
}

} // namespace qx
