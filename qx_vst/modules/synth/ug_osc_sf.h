#pragma once
// "Soundfont Oscillator": one voice of a SoundFont sample driven by Gate,
// Pitch (1 V/octave, 5 V = key 69) and Velocity. A rising gate starts the
// note from the sample's start; the falling gate only ends looping of loop
// mode 3. No envelope: the output is the interpolated sample. One routine
// per combination of mono/stereo and fixed/streaming pitch, chosen at plug
// changes. Audio thread once the graph runs.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/synth/ug_soundfont_user.h"

namespace qx {

class ug_osc_sf : public ug_base, public ug_soundfont_user
{
public:
    enum Pin : int32_t
    {
        PN_UNUSED = 0,
        PN_BANK = 1,
        PN_PATCH = 2,
        PN_GATE = 3,
        PN_PITCH = 4,
        PN_VELOCITY = 5,
        PN_LEFT = 6,
        PN_RIGHT = 7,
        PN_IGNORE_PROGRAM_CHANGE = 8,
        PN_FILE_NAME = 9,
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_osc_sf() = default;
    ug_base* Create() override { return new ug_osc_sf(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    void OnUiNotify(int32_t code, int32_t value) override;

    // pitch and velocity in the internal scale (1.0 = 10 V), at `time`.
    void NoteOn(int64_t time, float pitch, float velocity);
    // The key a Pitch value plays, 0..127.
    static int32_t KeyOfPitch(float pitch);
    bool isPlaying() const { return playing; }

private:
    using Routine = void (ug_osc_sf::*)(int32_t, int32_t);
    template <bool Stereo, bool Streaming> void play(int32_t offset, int32_t count);
    template <bool Stereo, bool Streaming> void process_direct(int32_t offset, int32_t count)
    {
        baseOffset = offset;
        play<Stereo, Streaming>(offset, count);
    }
    void process_gate(int32_t offset, int32_t count);
    void process_silence(int32_t offset, int32_t count);
    void writeSilence(int32_t offset, int32_t count);
    void ChooseProcess();
    void OnSampleEnd(int32_t at, int32_t last);
    uint32_t IncrementAt(float pitch) const;
    void InitialOutputs();
    ug_osc_sf& prototype() { return *static_cast<ug_osc_sf*>(cloneRoot); }

    std::wstring unused;
    int16_t bankPin = 0;
    int16_t patchPin = 0;
    bool ignoreProgramChange = true;
    float* gateIn = nullptr;
    float* pitchIn = nullptr;
    float* velocityIn = nullptr;
    float* leftOut = nullptr;
    float* rightOut = nullptr;

    Routine chosen = &ug_osc_sf::writeSilence;
    bool playing = false;
    bool gate = false;
    bool gateStreams = false;
    bool pitchStreams = false;
    float reference = 0.5f; // the Pitch at which the sample plays at its own rate
    float scale = 10.0f;    // octaves per unit of Pitch
    float rateRatio = 1.0f; // sample rate / host rate
    int32_t baseOffset = 0; // the buffer offset the module clock stands at
};

} // namespace qx
