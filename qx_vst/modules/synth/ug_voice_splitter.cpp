#include "qx_vst/modules/synth/ug_voice_splitter.h"

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/modules/pin_list.h"

#include <algorithm>

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"VoiceSplitter", [] { return static_cast<ug_base*>(new ug_voice_splitter()); });

const InternalPin kPins[] = {
    {L"Input", DR_IN, DT_FSAMPLE, L"0", L"", 0, L""},
    {L"Output", DR_OUT, DT_FSAMPLE, L"", L"", IO_AUTODUPLICATE | IO_VARIABLE_COUNT, L""},
};
} // namespace

ug_voice_splitter::ug_voice_splitter()
{
    // Counts as having spread polyphony already: it stops at this module.
    flags |= UGF_POLY_DOWN_DONE;
}

// The outputs are the copies of "Output" the user added: one plug each.
void ug_voice_splitter::CreateFixedPlugs() { AddPlug(DR_IN, DT_FSAMPLE, nullptr, &input); }

void ug_voice_splitter::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Buffer(&input)});
}

void ug_voice_splitter::open()
{
    ug_base::open();
    setIdle();
    outputCount = (int32_t)plugs.size() - 1;
    voiceIndex = voiceId > 0 ? voiceId : 0;
    outputInUse = nullptr;
    output = nullptr;
    outputPlug = -2;
    if (outputCount > 0 && voiceIndex < outputCount)
    {
        outputPlug = voiceIndex + 1;
        outputInUse = plugs[(size_t)outputPlug];
        output = outputInUse->getBuffer();
    }
    // This clone never writes the other voices' outputs: they hold 0 V, and
    // say so, since every clone's copy of them meets the same adders.
    const int32_t blockSize = master ? master->getBlockSize() : 0;
    for (int32_t k = 1; k <= outputCount; ++k)
    {
        UPlug* p = plugs[(size_t)k];
        if (p == outputInUse)
            continue;
        if (float* b = p->getBuffer())
            std::fill(b, b + blockSize, 0.0f);
        p->TransmitState(clock, ST_STATIC);
    }
}

void ug_voice_splitter::OnPlugStateChange(int64_t t, UPlug*, int32_t state)
{
    if (!outputInUse || !output || !input)
        return;
    outputInUse->TransmitState(t, state);
    if (state == ST_RUN)
        setSubProcess<&ug_voice_splitter::process_copy>();
    else
    {
        ResetStaticCount();
        setSubProcess<&ug_voice_splitter::process_static>();
    }
}

void ug_voice_splitter::process_copy(int32_t o, int32_t n)
{
    std::copy(input + o, input + o + n, output + o);
}

void ug_voice_splitter::process_static(int32_t o, int32_t n)
{
    process_copy(o, n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

} // namespace qx
