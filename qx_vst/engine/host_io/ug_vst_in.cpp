/*
 * Copies the host's input channels into the audio plugs' blocks, slice by slice. Opening collects
 * the audio plugs into parallel arrays, so index k means the same plug in all of them;
 * setHostBuffers then sets the read positions before a run, and sub_process moves them on. It
 * therefore has to be called again for each run, after open has sized the arrays.
 */
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"

#include "qx_vst/engine/host_io/iqx_shell_dsp.h"

#include <algorithm>

namespace qx {

void ug_vst_in::CreateFixedPlugs() { AddPlug(DR_OUT, DT_MIDI, &midiOut); }

void ug_vst_in::getPinList(std::vector<InterfaceObject*>& pins)
{
    pins.push_back(new InterfaceObject(&midiOut, L"MIDI Out", DR_OUT, DT_MIDI, L"0"));
    pins.push_back(new InterfaceObject(nullptr, L"Audio", DR_OUT, DT_FSAMPLE, L"", nullptr, IO_AUTODUPLICATE));
}

UPlug* ug_vst_in::AddAudioPlug() { return AddPlug(DR_OUT, DT_FSAMPLE); }

void ug_vst_in::open()
{
    if (IQxShellDsp* shell = master ? master->getShell() : nullptr)
        shell->RegisterInputPort(this);
    ug_base::open();

    audioPlugs.clear();
    blocks.clear();
    for (UPlug* p : plugs)
        if (p->direction == DR_OUT && p->datatype == DT_FSAMPLE)
        {
            audioPlugs.push_back(p);
            blocks.push_back(p->getBuffer());
        }
    // Null positions make the plugs silent until setHostBuffers is called.
    hostInputs.assign(audioPlugs.size(), nullptr);

    // Host audio always streams.
    for (UPlug* p : audioPlugs)
        p->TransmitState(clock, ST_RUN);

    if (audioPlugs.empty())
        setIdle();
    else
        setSubProcess<&ug_vst_in::sub_process>();
}

void ug_vst_in::close()
{
    if (IQxShellDsp* shell = master ? master->getShell() : nullptr)
        shell->UnregisterInputPort(this);
    ug_base::close();
}

void ug_vst_in::setHostBuffers(float** hostBuffers, int32_t hostChannelCount)
{
    const bool any = hostBuffers && hostChannelCount > 0;
    // With 2 host channels and 3 plugs, plugs 0 and 1 read their own channel and plug 2 reads
    // channel 0 again.
    for (size_t k = 0; k < hostInputs.size(); ++k)
        hostInputs[k] = !any ? nullptr : (int32_t)k < hostChannelCount ? hostBuffers[k] : hostBuffers[0];
}

void ug_vst_in::sub_process(int32_t o, int32_t n)
{
    for (size_t k = 0; k < blocks.size(); ++k)
    {
        const float* __restrict src = hostInputs[k];
        if (!blocks[k])
        {
            if (src)
                hostInputs[k] = src + (int64_t)n * stride;
            continue;
        }
        float* __restrict dst = blocks[k] + o;
        if (!src)
        {
            std::fill(dst, dst + n, 0.0f);
            continue;
        }
        if (stride == 1)
            std::copy(src, src + n, dst);
        else
            for (int32_t j = 0; j < n; ++j)
                dst[j] = src[j * stride];
        // The offset o applies to the block only, so the host position must advance by n here for
        // the next slice of the run to continue where this one ended.
        hostInputs[k] = src + (int64_t)n * stride;
    }
}

} // namespace qx
