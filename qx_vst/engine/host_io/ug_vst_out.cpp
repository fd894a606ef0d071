#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"

#include "qx_vst/engine/host_io/iqx_shell_dsp.h"

#include <algorithm>
#include <cstring>

namespace qx {

ug_vst_out::ug_vst_out() { flags |= UGF_NO_POLYPHONY; }

void ug_vst_out::CreateFixedPlugs() { AddPlug(DR_IN, DT_MIDI); }

void ug_vst_out::getPinList(std::vector<InterfaceObject*>& pins)
{
    pins.push_back(new InterfaceObject(nullptr, L"MIDI In", DR_IN, DT_MIDI, L"0"));
    pins.push_back(new InterfaceObject(nullptr, L"Audio", DR_IN, DT_FSAMPLE, L"", nullptr,
                                       IO_AUTODUPLICATE | IO_VARIABLE_COUNT | IO_LINEAR_INPUT));
}

// Linear: the host port sums whatever reaches it, polyphony stops here.
UPlug* ug_vst_out::AddAudioPlug()
{
    UPlug* p = AddPlug(DR_IN, DT_FSAMPLE);
    p->flags &= ~(uint32_t)PF_POLYPHONIC_INPUT;
    return p;
}

void ug_vst_out::open()
{
    plugin = master ? master->getShell() : nullptr;
    if (plugin)
        plugin->RegisterOutputPort(this);
    ug_base::open();

    const int32_t blockSize = master ? master->getBlockSize() : 0;
    silence.assign((size_t)std::max(blockSize, 1), 0.0f);
    inputs.clear();
    for (UPlug* p : plugs)
        if (p->direction == DR_IN && p->datatype == DT_FSAMPLE)
        {
            const float* b = p->getBuffer();
            inputs.push_back(b ? b : silence.data());
        }
    hostOutputs.assign(inputs.size(), nullptr);
    direct.assign(inputs.size(), nullptr);
    written.assign(inputs.size(), nullptr);
    directReplacing = false;
    modeChosen = false;

    if (inputs.empty())
        setSubProcess<&ug_base::process_nothing>();
    else
        setSubProcess<&ug_vst_out::ChooseSubProcess>();

    const double rate = getSampleRate();
    fadeLength = rate > 0.0 ? rate * kFadeMs / 1000.0 : 1.0;
    fadeStep = 1.0 / fadeLength;
}

void ug_vst_out::close()
{
    if (plugin)
        plugin->UnregisterOutputPort(this);
    ug_base::close();
}

void ug_vst_out::setHostBuffers(float** hostBuffers, int32_t hostChannelCount, float* const* hostInputs,
                                int32_t hostInputCount)
{
    const bool any = hostBuffers && hostChannelCount > 0;
    const size_t n = hostOutputs.size();
    for (size_t k = 0; k < n; ++k)
        hostOutputs[k] = !any ? nullptr : (int32_t)k < hostChannelCount ? hostBuffers[k] : hostBuffers[0];
    if (!directReplacing)
        return;
    // A buffer two plugs write, or one the host reads from too, takes the
    // copy in this module's order.
    float** const target = direct.data();
    for (size_t k = 0; k < n; ++k)
    {
        float* const b = hostOutputs[k];
        target[k] = b;
        for (size_t j = 0; j < k; ++j)
            if (hostOutputs[j] == b)
                target[j] = target[k] = nullptr;
        for (int32_t j = 0; hostInputs && j < hostInputCount; ++j)
            if (hostInputs[j] == b)
                target[k] = nullptr;
    }
}

int32_t ug_vst_out::AudioPlugIndex(const UPlug* plug) const
{
    int32_t k = 0;
    for (const UPlug* p : plugs)
        if (p->direction == DR_IN && p->datatype == DT_FSAMPLE)
        {
            if (p == plug)
                return k;
            ++k;
        }
    return -1;
}

void ug_vst_out::HandleEvent(EngineEvent* e)
{
    if (e->type != UET_EVENT_MIDI)
    {
        ug_midi_device::HandleEvent(e);
        return;
    }
    const int32_t size = e->parm2;
    const uint8_t* bytes = e->payload();
    if (size < 0 || (size > 0 && !bytes))
        return;
    // An event stamped before the clock was delivered at the clock; the host
    // gets it there, never before the current run.
    midiToHost.Write(std::max(e->timestamp, clock), bytes, size);
}

bool ug_vst_out::queryReplacing()
{
    if (!modeChosen)
    {
        replacing = plugin ? plugin->isProcessReplacing() : true;
        modeChosen = true;
    }
    return replacing;
}

void ug_vst_out::ChooseSubProcess(int32_t o, int32_t n)
{
    if (queryReplacing())
    {
        if (stride == 1)
            setSubProcess<&ug_vst_out::CopyOutputs>();
        else
            setSubProcess<&ug_vst_out::ReplaceOutputs>();
        // Sources may write into the host's buffers from the next run on.
        directReplacing = true;
    }
    else
        setSubProcess<&ug_vst_out::AccumulateOutputs>();
    subProcess(this, o, n);
}

// The usual routine: every block copied into the host's buffers, except
// where a source wrote it there already.
void ug_vst_out::CopyOutputs(int32_t o, int32_t n)
{
    // Read once: the stores below cannot move them. The copy is out of line,
    // so that a slice its sources wrote saves no registers.
    float** const positions = hostOutputs.data();
    const float** const marks = written.data();
    float** const next = direct.data();
    const size_t count = hostOutputs.size();
    for (size_t k = 0; k < count; ++k)
    {
        float* const dst = positions[k];
        if (!dst)
            continue;
        if (marks[k] != dst) [[unlikely]]
            CopyPlug(k, dst, o, n);
        marks[k] = nullptr;
        positions[k] = dst + n;
        if (next[k]) // a source may go on writing here
            next[k] = dst + n;
    }
}

void ug_vst_out::CopyPlug(size_t k, float* dst, int32_t o, int32_t n)
{
    std::memcpy(dst, inputs[k] + o, sizeof(float) * (size_t)std::max(n, 0));
}

template <bool Replace> void ug_vst_out::Outputs(int32_t o, int32_t n)
{
    // Replacing copies of contiguous channels go through CopyOutputs; these
    // are the accumulating call and strided channels. Read once: the stores
    // below cannot move them.
    const float* const* const sources = inputs.data();
    float** const positions = hostOutputs.data();
    const size_t count = inputs.size();
    const int32_t step = stride;
    for (size_t k = 0; k < count; ++k)
    {
        float* dst = positions[k];
        if (!dst)
            continue;
        written[k] = nullptr; // sources write directly only for CopyOutputs
        const float* __restrict src = sources[k] + o;
        if (step == 1)
        {
            for (int32_t j = 0; j < n; ++j)
            {
                if constexpr (Replace)
                    dst[j] = src[j];
                else
                    dst[j] += src[j];
            }
        }
        else
        {
            for (int32_t j = 0; j < n; ++j)
            {
                if constexpr (Replace)
                    dst[j * step] = src[j];
                else
                    dst[j * step] += src[j];
            }
        }
        positions[k] = dst + (int64_t)n * step;
    }
}

bool ug_vst_out::StartFadeOut()
{
    switch (fadeState)
    {
    case FadeState::Running: return true; // a second request changes nothing
    case FadeState::Done: return false;   // already silent
    case FadeState::None: break;
    }
    if (inputs.empty())
    {
        fadeState = FadeState::Done;
        return false;
    }
    fadeState = FadeState::Running;
    fadePos = 0;
    directReplacing = false; // the fade reads every plug's samples
    std::fill(direct.begin(), direct.end(), nullptr);
    if (queryReplacing())
        setSubProcess<&ug_vst_out::ReplaceWithFade>();
    else
        setSubProcess<&ug_vst_out::AccumulateWithFade>();
    return true;
}

float ug_vst_out::getFadeLevel() const
{
    switch (fadeState)
    {
    case FadeState::None: return 1.0f;
    case FadeState::Done: return 0.0f;
    case FadeState::Running: break;
    }
    return (float)std::max(0.0, (fadeLength - (double)(fadePos + 1)) * fadeStep);
}

template <bool Replace> void ug_vst_out::WithFade(int32_t o, int32_t n)
{
    // The level of faded sample i (from 1) is (L - i) / L, computed from the
    // sample count rather than summed, so it is exactly 0 where the fade ends.
    const double L = fadeLength, step = fadeStep;
    for (size_t k = 0; k < inputs.size(); ++k)
    {
        float* dst = hostOutputs[k];
        if (!dst)
            continue;
        // In place when a source wrote this slice into the host's buffer.
        const float* src = SourceOf(k, dst, o);
        int64_t i = fadePos;
        for (int32_t j = 0; j < n; ++j)
        {
            ++i;
            const float g = (float)std::max(0.0, (L - (double)i) * step);
            if constexpr (Replace)
                dst[j * stride] = src[j] * g;
            else
                dst[j * stride] += src[j] * g;
        }
        hostOutputs[k] = dst + (int64_t)n * stride;
    }
    fadePos += n;
    if ((double)fadePos >= L)
    {
        fadeState = FadeState::Done;
        if (Replace)
            setSubProcess<&ug_vst_out::ReplaceSilence>();
        else
            setSubProcess<&ug_vst_out::AccumulateSilence>();
        if (master)
            master->OnFadeOutDone();
    }
}

template <bool Replace> void ug_vst_out::Silence(int32_t /*o*/, int32_t n)
{
    for (size_t k = 0; k < hostOutputs.size(); ++k)
    {
        float* dst = hostOutputs[k];
        written[k] = nullptr;
        if (!dst)
            continue;
        if constexpr (Replace)
            for (int32_t j = 0; j < n; ++j)
                dst[j * stride] = 0.0f;
        hostOutputs[k] = dst + (int64_t)n * stride;
    }
}

} // namespace qx
