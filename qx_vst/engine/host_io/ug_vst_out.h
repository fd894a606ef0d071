#pragma once
// "VST Output": the patch's audio into the host's output buffers (written for
// processReplacing, added for process), the patch's MIDI collected for the
// host, and the 50 ms fade-out that stops or restarts the DSP without a
// click. Audio thread.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/host_io/byte_fifo.h"
#include "qx_vst/engine/host_io/ug_midi_device.h"

namespace qx {

class IQxShellDsp;

class ug_vst_out : public ug_midi_device
{
public:
    static constexpr int32_t kMidiRingSize = 1024;
    static constexpr double kFadeMs = 50.0;

    enum class FadeState
    {
        None,    // normal output
        Running, // fading towards silence
        Done,    // faded: writes silence until the DSP is stopped
    };

    ug_vst_out();
    ug_base* Create() override { return new ug_vst_out(); }
    // Plug 0 "MIDI In". The audio pin duplicates itself: one audio input per
    // wired channel, added with AddAudioPlug.
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    UPlug* AddAudioPlug();

    void open() override;
    void close() override;
    std::wstring className() const override { return L"VST Output"; }

    // Before every QxAudioMaster::Run: audio plug k writes hostBuffers[k], or
    // hostBuffers[0] beyond the host's channel count; with no host buffer its
    // samples are discarded. Host channels beyond the plugs are not touched.
    // The buffers must hold the samples of that one run. The host's inputs
    // (when it gives any) keep a source from writing into an output buffer
    // the host also reads from.
    void setHostBuffers(float** hostBuffers, int32_t hostChannelCount, float* const* hostInputs = nullptr,
                        int32_t hostInputCount = 0);

    // A source whose audio plug feeds audio plug k alone (and nothing else)
    // may write its samples straight into the host's buffer, saving the copy:
    // DirectPosition is where this slice's samples go, or null when they must
    // go to the source's own buffer (no host buffer, one shared with another
    // plug or a host input, the accumulating call, a fade). A source that
    // wrote there says so with WroteDirect before this module runs.
    int32_t AudioPlugIndex(const UPlug* plug) const;
    float* DirectPosition(int32_t k) const { return (size_t)k < direct.size() ? direct[(size_t)k] : nullptr; }
    void WroteDirect(int32_t k, const float* at) { written[(size_t)k] = at; }

    // MIDI events go into midiToHost, stamped with the time they were
    // delivered; the rest goes to ug_midi_device.
    void HandleEvent(EngineEvent* e) override;

    // Starts the fade-out. True when a fade now runs (or already ran): it will
    // call IQxAudioMaster::OnFadeOutDone once, when the level reaches 0.
    // False when there is nothing left to fade (no audio plug, or the fade is
    // already over): the caller reports the fade done itself.
    bool StartFadeOut();
    FadeState getFadeState() const { return fadeState; }
    // Gain of the next sample written: 1 before a fade, 0 after.
    float getFadeLevel() const;

    // MIDI for the host, drained by the plug-in after every run.
    ByteFifo midiToHost{kMidiRingSize};

private:
    template <bool Replace> void Outputs(int32_t bufferOffset, int32_t sampleCount);
    template <bool Replace> void WithFade(int32_t bufferOffset, int32_t sampleCount);
    template <bool Replace> void Silence(int32_t bufferOffset, int32_t sampleCount);
    void ChooseSubProcess(int32_t bufferOffset, int32_t sampleCount);
    void CopyOutputs(int32_t o, int32_t n);
    [[gnu::noinline]] void CopyPlug(size_t k, float* dst, int32_t o, int32_t n);
    void ReplaceOutputs(int32_t o, int32_t n) { Outputs<true>(o, n); }
    void AccumulateOutputs(int32_t o, int32_t n) { Outputs<false>(o, n); }
    void ReplaceWithFade(int32_t o, int32_t n) { WithFade<true>(o, n); }
    void AccumulateWithFade(int32_t o, int32_t n) { WithFade<false>(o, n); }
    void ReplaceSilence(int32_t o, int32_t n) { Silence<true>(o, n); }
    void AccumulateSilence(int32_t o, int32_t n) { Silence<false>(o, n); }
    bool queryReplacing();

    // Where plug k's samples are this slice: in the host's buffer already
    // when a source wrote them there (the mark is taken), else in the plug.
    const float* SourceOf(size_t k, const float* dst, int32_t o)
    {
        if (written[k] == dst && dst) [[likely]]
        {
            written[k] = nullptr;
            return dst;
        }
        written[k] = nullptr;
        return inputs[k] + o;
    }

    IQxShellDsp* plugin = nullptr;
    std::vector<const float*> inputs; // per audio plug; unconnected ones read `silence`
    std::vector<float*> hostOutputs;  // write position per plug; null: discard
    std::vector<float> silence;
    std::vector<float*> direct;        // per plug: where a source may write this slice, or null
    std::vector<const float*> written; // per plug: the position a source wrote this slice
    bool directReplacing = false;      // CopyOutputs is this module's routine
    int32_t stride = 1;
    bool replacing = true;
    bool modeChosen = false;

    FadeState fadeState = FadeState::None;
    double fadeLength = 0; // samples from full level to 0
    double fadeStep = 0;   // 1 / fadeLength: the fall per sample
    int64_t fadePos = 0;   // samples faded so far
};

} // namespace qx
