#pragma once
// "Controllers": controller, channel-pressure and pitch-bend messages of one
// channel become voltages, each moving along a short linear ramp so stepped
// MIDI values do not click. Audio thread.
#include <array>
#include <cstdint>
#include <vector>

#include "qx_vst/engine/graph/output_ramp.h"
#include "qx_vst/engine/host_io/ug_midi_device.h"

namespace qx {

class ug_midi_controllers : public ug_midi_device
{
public:
    enum Pin : int32_t
    {
        kMidiIn,
        kChannel,
        kType1,
        kType2,
        kType3,
        kType4,
        kAftertouch,
        kBender,
        kController1,
        kController2,
        kController3,
        kController4,
        kPinCount,
    };
    static constexpr int32_t kControllers = 4;
    static constexpr int32_t kRamps = 6; // aftertouch, bender, four controllers

    ug_base* Create() override { return new ug_midi_controllers(); }
    void Wake() override;
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnMidiData(int32_t size, const uint8_t* bytes) override;

    const OutputRamp& ramp(int32_t k) const { return ramps[(size_t)k]; }

private:
    void SetOutputTarget(int32_t ramp, float value);
    void process_ramps(int32_t bufferOffset, int32_t sampleCount);

    std::array<int16_t, kControllers> selection{1, 2, 3, 4};
    std::array<int16_t, kControllers> stored{};
    std::vector<OutputRamp> ramps;
    std::array<float*, kRamps> outputs{};
};

} // namespace qx
