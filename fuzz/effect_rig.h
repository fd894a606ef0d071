#pragma once
// The effect of a project made in this process, opened and resumed as a
// host holds it, for the fuzz targets that feed an open plug-in: the demo
// synthesiser's project (MIDI to CV, oscillator, ADSR, VCA, stereo out,
// "Polyphony" as a host control) with the envelope's level as a stored
// parameter, so programs and banks carry a value.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/platform/vst2/vst2_abi.h"
#include "qx_vst/shell/qx_vst_effect.h"
#include "support/project_builder.h"

namespace qx::fuzz {

using namespace qx::vst2;

inline std::vector<uint8_t> DemoProject()
{
    test::ProjectFileHeader header;
    header.pluginId = L"QxDm";
    header.vstFlags = kVstFlagSynth;
    test::ProjectBuilder synth = test::DemoSynth(false, 0, true);
    synth.hostControlParameter(0, 21, L"Polyphony", 6, 1, 32);
    synth.bindParameter(synth.find(L"ADSR"), 5, L"Level", 7.0f, 0.0f, 10.0f);
    return test::WriteProjectFile(header, synth);
}

inline VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

class OpenEffect
{
public:
    static constexpr int32_t kChannels = 2;

    // Opened at 44.1 kHz with blocks of up to maxFrames, and resumed; null
    // effect() when the project does not load.
    OpenEffect(const std::vector<uint8_t>& project, const std::string& libraryPath, int32_t maxFrames)
        : buffers_(kChannels, std::vector<float>((size_t)maxFrames, 0.0f)), maxFrames_(maxFrames)
    {
        bool failed = false;
        auto* vst = new QxVst(&HostCallback, project, failed, libraryPath);
        if (failed)
        {
            delete vst;
            return;
        }
        effect_ = vst->getAeffect();
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        dispatch(effSetBlockSize, 0, maxFrames);
        dispatch(effMainsChanged, 0, 1);
    }
    ~OpenEffect()
    {
        if (!effect_)
            return;
        dispatch(effMainsChanged, 0, 0);
        dispatch(effClose);
    }
    OpenEffect(const OpenEffect&) = delete;
    OpenEffect& operator=(const OpenEffect&) = delete;

    AEffect* effect() const { return effect_; }
    QxVst& vst() const { return *static_cast<QxVst*>(static_cast<AudioEffect*>(effect_->object)); }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    // One block of 1 to maxFrames frames; every sample must be a number.
    void block(int32_t frames, bool accumulate = false)
    {
        frames = frames < 1 ? 1 : frames > maxFrames_ ? maxFrames_ : frames;
        float* out[kChannels] = {buffers_[0].data(), buffers_[1].data()};
        if (accumulate)
            effect_->process(effect_, nullptr, out, frames);
        else
            effect_->processReplacing(effect_, nullptr, out, frames);
        for (const auto& channel : buffers_)
            for (int32_t i = 0; i < frames; ++i)
                if (!std::isfinite(channel[(size_t)i]))
                    __builtin_trap();
        if (accumulate)
            for (auto& channel : buffers_)
                std::fill(channel.begin(), channel.end(), 0.0f);
    }

private:
    AEffect* effect_ = nullptr;
    std::vector<std::vector<float>> buffers_;
    int32_t maxFrames_;
};

} // namespace qx::fuzz
