/*
 * Puts out a new random level on each state change of the trigger that finds it true. The draw
 * becomes the target of an output ramp, process runs that ramp block by block, and the module
 * sleeps once the ramp allows it. The next draw installs process again.
 */
#include "qx_vst/modules/synth/ug_random.h"

#include <atomic>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"random", [] { return static_cast<ug_base*>(new ug_random()); });

// Only counts instances, when they are made; no draw touches it.
std::atomic<uint64_t> instanceCount{0};

uint32_t SeedFor(uint64_t k)
{
    // splitmix64: neighbouring counts give unrelated seeds.
    uint64_t z = (k + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (uint32_t)z;
}
} // namespace

// Relaxed order is enough: fetch_add hands each caller a different count, and no other data is
// published through it.
SmallRandom::SmallRandom() : SmallRandom(SeedFor(instanceCount.fetch_add(1, std::memory_order_relaxed))) {}

const InternalPin ug_random::kPins[PN_COUNT] = {
    {L"Trigger in", DR_IN, DT_BOOL, L"1", L"", IO_AUDIO_RATE_INPUT, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
};

void ug_random::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_BOOL, &trigger);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &output);
}

void ug_random::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Value(&trigger), Buffer(&output)});
}

void ug_random::open()
{
    ug_base::open();
    ramp.Attach(plugs[PN_OUTPUT]);
    setSubProcess<&ug_random::process>();
}

void ug_random::Wake()
{
    ug_base::Wake();
    ramp.ResetCountdown();
}

void ug_random::OnPlugStateChange(int64_t, UPlug* plug, int32_t)
{
    if (plug->index != PN_TRIGGER || !trigger)
        return;
    // Scales the 15-bit draw to 0..1, where 1.0 is 10 V: 0 gives 0 V, 16384 about 5 V and 32767
    // exactly 10 V.
    ramp.SetTargetIn(clock, (float)generator.Next15() / 32767.0f, 1);
    setSubProcess<&ug_random::process>();
}

void ug_random::process(int32_t o, int32_t n)
{
    // Starts true on each block, so the module goes idle only if the ramp leaves it set.
    bool canSleep = true;
    ramp.Process(o, n, canSleep);
    if (canSleep)
        setIdle();
}

} // namespace qx
