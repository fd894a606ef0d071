#pragma once
// A "Wave Player" in the WAV rig: constant gate and pitch sources (set them
// with `set`), a tap on each output, and sample values whose halves are exact.
#include <cstdint>
#include <vector>

#include "modules/wave_rig.h"
#include "qx_vst/modules/synth/ug_wave_in.h"

namespace qx::test {

// 16-bit values 8k: every halved sample is exact.
inline std::vector<int16_t> Ramp(int32_t n)
{
    std::vector<int16_t> v((size_t)n);
    for (int32_t k = 0; k < n; ++k)
        v[(size_t)k] = (int16_t)(8 * (k % 4000) - 16000);
    return v;
}

inline float Half(int16_t v) { return (float)v / 32768.0f * 0.5f; }

struct PlayerRig : WaveRig
{
    ug_wave_in* m = nullptr;
    TestSource* gate = nullptr;
    TestSource* pitch = nullptr;
    Tap* left = nullptr;
    Tap* right = nullptr;
    explicit PlayerRig(float pitchValue = 0.5f, float gateValue = 1.0f)
    {
        m = static_cast<ug_wave_in*>(make(L"Wave Player", ug_wave_player::kPins, ug_wave_in::PN_MODE));
        gate = constant(m, ug_wave_in::PN_GATE, gateValue);
        pitch = constant(m, ug_wave_in::PN_PITCH, pitchValue);
        left = tap(m, ug_wave_in::PN_LEFT);
        right = tap(m, ug_wave_in::PN_RIGHT);
    }
    void play(const std::wstring& name, int32_t samples)
    {
        start(ug_wave_in::PN_FILE_NAME, name);
        run(samples);
    }
};

} // namespace qx::test
