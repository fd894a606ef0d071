/*
 * Builds a fixed chain of modules inside one root container and runs it under an audio master,
 * with a stub standing in for the plug-in shell. The constructor does all the setup, from creating
 * and wiring the modules to starting the master, so a finished object is ready to play. A caller
 * reads the sample clock, sends MIDI stamped in that clock's time, then renders the block those
 * times fall in. MIDI enters at the input module's MIDI output and the samples land in the
 * caller's buffer.
 */
#pragma once
// A small polyphonic patch assembled in code: VST Input -> Midi to CV ->
// Oscillator (saw) -> VCA (linear) <- ADSR, VCA -> VST Output. Used by the
// demo and the synth benchmark. Single-threaded: build, then render.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/modules/synth/ug_adsr.h"
#include "qx_vst/modules/synth/ug_midi_to_cv.h"
#include "qx_vst/modules/synth/ug_oscillator2.h"
#include "qx_vst/modules/synth/ug_vca.h"

namespace qx::demo {

// The plug-in services the patch touches: none of them do anything here.
class QuietShell : public IQxShellDsp
{
public:
    my_output_stream* getDspToGuiStream() override { return nullptr; }
    void ServiceQueues() override {}
    void AddQueueWriter(QueClient*, bool) override {}
    void RequestTimeInfo() override {}
    std::wstring ResolveFileName(const std::wstring& n, const std::wstring&) override { return n; }
    std::wstring getPluginDataFolder() override { return L""; }
    void getVendorAndProduct(std::wstring& v, std::wstring& p) override
    {
        v = L"qx";
        p = L"demo";
    }
    void RequestFade() override {}
};

struct EnvelopeVolts
{
    float attack = 1.0f, decay = 4.0f, sustain = 6.0f, release = 4.0f;
};

class SynthPatch
{
public:
    SynthPatch(int polyphony, int reserve, EnvelopeVolts env = {}, float sampleRate = 44100.0f,
               int hostBlock = 512)
        : master(sampleRate, &shell)
    {
        // The block size is set and the root attached before the first add(), because add() takes
        // handles from the master, puts modules in the root and creates their buffers.
        master.ChooseBlockSize(hostBlock);
        root = new ug_container();
        master.setRoot(root);
        in = add<ug_vst_in>();
        cv = add<ug_midi_to_cv>();
        osc = add<ug_oscillator2>();
        adsr = add<ug_adsr>();
        vca = add<ug_vca>();
        // The 1 asks for one audio plug on top of the fixed ones; the VCA's output is wired to it
        // below as plugs[1].
        out = add<ug_vst_out>(1);

        ug_base::Connect(in->plugs[0], cv->plugs[ug_midi_to_cv::kMidiIn]);
        ug_base::Connect(cv->plugs[ug_midi_to_cv::kPitch], osc->plugs[ug_oscillator2::PN_PITCH]);
        ug_base::Connect(cv->plugs[ug_midi_to_cv::kGate], adsr->plugs[ug_adsr::PN_GATE]);
        ug_base::Connect(osc->plugs[ug_oscillator2::PN_OUT], vca->plugs[ug_vca::PN_SIGNAL]);
        ug_base::Connect(adsr->plugs[ug_adsr::PN_OUT], vca->plugs[ug_vca::PN_VOLUME]);
        ug_base::Connect(vca->plugs[ug_vca::PN_OUTPUT], out->plugs[1]);

        auto volts = [](float v) { return std::to_string(v); };
        adsr->plugs[ug_adsr::PN_ATTACK]->SetDefaultFromText(volts(env.attack));
        adsr->plugs[ug_adsr::PN_DECAY]->SetDefaultFromText(volts(env.decay));
        adsr->plugs[ug_adsr::PN_SUSTAIN]->SetDefaultFromText(volts(env.sustain));
        adsr->plugs[ug_adsr::PN_RELEASE]->SetDefaultFromText(volts(env.release));
        vca->plugs[ug_vca::PN_CURVE]->SetDefaultFromText("2"); // linear: a plain multiply
        applyPinDefaults(osc, ug_oscillator2::kPins, ug_oscillator2::PN_COUNT);
        applyPinDefaults(adsr, ug_adsr::kPins, ug_adsr::PN_COUNT);
        applyPinDefaults(vca, ug_vca::kPins, ug_vca::PN_COUNT);

        root->setPolyphony(polyphony);
        root->setReserveVoices(reserve);
        // Comes after the wiring, pin defaults and voice counts, so the build sees the complete
        // graph; the master starts only then.
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }

    // Event times count from this clock, not from zero. At 44100 Hz a note 250 ms after a saved
    // now() goes to that value + 11025, and with 512-sample blocks it is sent before the block
    // starting at offset 10752.
    int64_t now() { return master.getSampleClock(); }
    void noteOn(int64_t t, int key, int velocity) { midi(t, 0x90, key, velocity); }
    void noteOff(int64_t t, int key) { midi(t, 0x80, key, 0); }
    // The status byte's low four bits are the channel, so 0x90 and 0x80 both address the first
    // one. Data bytes are cast without masking, so key and velocity must be 0 to 127.
    void midi(int64_t t, int status, int d1, int d2)
    {
        const uint8_t m[3] = {(uint8_t)status, (uint8_t)d1, (uint8_t)d2};
        in->midiOut.TransmitMidi(t, m, 3);
    }
    // Renders n samples (mono) into dst, overwriting it.
    void render(float* dst, int32_t n)
    {
        // This pointer array lives only for the call, so the buffers are set again on each render.
        // dst must have room for n floats.
        float* bufs[1] = {dst};
        in->setHostBuffers(nullptr, 0);
        out->setHostBuffers(bufs, 1);
        master.Run(n);
    }

    // Must stay declared before master, which receives its address: members are built in this
    // order and destroyed in reverse, so the shell outlives the master.
    QuietShell shell;
    QxAudioMaster master;
    ug_container* root = nullptr;
    ug_vst_in* in = nullptr;
    ug_midi_to_cv* cv = nullptr;
    ug_oscillator2* osc = nullptr;
    ug_adsr* adsr = nullptr;
    ug_vca* vca = nullptr;
    ug_vst_out* out = nullptr;

private:
    template <class T> T* add(int audioPlugs = 0)
    {
        auto* m = new T();
        m->master = &master;
        // A handle, as a loaded project's modules have: the run list keeps a
        // module's voice clones together by it.
        master.AllocateHandle(m);
        root->AddModule(m);
        m->CreateFixedPlugs();
        // A module type without AddAudioPlug() compiles with this loop left out, and audioPlugs is
        // then ignored. Buffers and plug storage follow, once the last plug exists.
        if constexpr (requires { m->AddAudioPlug(); })
            for (int k = 0; k < audioPlugs; ++k)
                m->AddAudioPlug();
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    // Unwired inputs take their pin defaults, as a loaded project gives them.
    static void applyPinDefaults(ug_base* m, const InternalPin* pins, int count)
    {
        for (int i = 0; i < count && i < (int)m->plugs.size(); ++i)
        {
            UPlug* p = m->plugs[i];
            // Needs the wiring done first, since a wired input is recognised by its connections.
            // Entry i of the pin table must describe plug i.
            if (p->direction != DR_IN || !p->connections.empty() || !pins[i].defaultText)
                continue;
            const std::wstring w = pins[i].defaultText;
            p->SetDefaultFromText(std::string(w.begin(), w.end()));
        }
    }
};

} // namespace qx::demo
