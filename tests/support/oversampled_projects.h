#pragma once
// Projects with oversampled containers inside polyphonic ones, written for
// the graph tests and for the packed plug-in's.
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"

namespace qx::test {

// The demo voice in container k: Midi to CV (MIDI channel `channel`, "-1"
// all) -> Oscillator -> VCA <- ADSR, its MIDI from plug midiIn. Returns the
// VCA.
inline int AddDemoVoice(ProjectBuilder& p, int k, int midiIn, const wchar_t* channel = L"-1")
{
    std::vector<BuilderPin> pins = MidiToCvPins();
    pins[1].defaultText = channel;
    const int cv = p.add(L"Midi to CV", pins, k);
    const int osc = p.add(L"Oscillator", OscillatorPins(), k);
    const int adsr = p.add(L"ADSR", AdsrPins(), k);
    const int vca = p.add(L"VCA", VcaPins(), k);
    p.connect(midiIn, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);
    p.wire(cv, 3, adsr, 0);
    p.wire(osc, 3, vca, 0);
    p.wire(adsr, 6, vca, 1);
    return vca;
}

struct PolyHoldingSynth
{
    ProjectBuilder p;
    int poly = 0;  // the polyphonic container
    int synth = 0; // the container inside it, to be oversampled
};

// Root -> Poly (plain, its own Midi to CV on MIDI channel 1) -> Synth (the
// demo voice with its own Midi to CV on channel 2). The outer gate comes in
// as audio and scales the inner sound (10 V: unity), so that the synth
// container is per outer voice.
inline PolyHoldingSynth PolyHoldingOversampledSynth()
{
    constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI;
    PolyHoldingSynth r;
    ProjectBuilder& p = r.p;
    r.poly = p.container(0);
    std::vector<BuilderPin> channel1 = MidiToCvPins();
    channel1[1].defaultText = L"0";
    const int outerCv = p.add(L"Midi to CV", channel1, r.poly);
    r.synth = p.container(r.poly);
    auto [midiOuter, midiInner] = p.boundary(r.synth, IN, MIDI);
    auto [gateOuter, gateInner] = p.boundary(r.synth, IN, AUDIO);
    auto [audioOuter, audioInner] = p.boundary(r.synth, OUT, AUDIO);
    const int vca = AddDemoVoice(p, r.synth, midiInner, L"1");
    const int gateVca = p.add(L"VCA", VcaPins(), r.synth);
    p.wire(vca, 2, gateVca, 0);
    p.connect(gateInner, p.plug(gateVca, 1));
    p.connect(p.plug(gateVca, 2), audioInner);
    auto [pMidiOuter, pMidiInner] = p.boundary(r.poly, IN, MIDI);
    auto [pAudioOuter, pAudioInner] = p.boundary(r.poly, OUT, AUDIO);
    p.connect(pMidiInner, p.plug(outerCv, 0));
    p.connect(pMidiInner, midiOuter);
    p.connect(p.plug(outerCv, 3), gateOuter);
    p.connect(audioOuter, pAudioInner);
    p.connect(p.boundary(0, IN, MIDI).second, pMidiOuter);
    p.connect(pAudioOuter, p.boundary(0, OUT, AUDIO).second);
    return r;
}

} // namespace qx::test
