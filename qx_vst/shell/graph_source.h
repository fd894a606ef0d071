#pragma once
// Where a new DSP graph comes from: the loaded project, or a graph filled in
// code (tests and tools). Build thread (the thread of resume), while no
// block runs.
#include <cstdint>
#include <string>

namespace qx {

class QxAudioMaster;
class ug_container;

class GraphSource
{
public:
    virtual ~GraphSource() = default;

    // Makes the root of a new graph, sets it as the master's root and
    // finishes the build (sort order, feedback check, voices). By default a
    // plain container filled by BuildGraph. May throw QxException; the
    // application then deletes whatever the master holds.
    virtual ug_container* BuildRoot(QxAudioMaster& master);

    // The graph BuildRoot made is about to be deleted: drop every pointer
    // into it.
    virtual void ForgetGraph() {}

    // Adds and wires the modules of a new graph into `root`, which already
    // belongs to `master`; BuildRoot finishes the build afterwards.
    virtual void BuildGraph(QxAudioMaster& /*master*/, ug_container& /*root*/) {}

    // What the host sees of the patch.
    virtual int32_t audioInputs() const { return 0; }
    virtual int32_t audioOutputs() const { return 2; }
    // The patch takes MIDI from the host (resume then asks the host for it).
    virtual bool takesMidi() const { return true; }

    // What the host is told of the project: names, MIDI plugs, VST flags
    // (bit 0 synth, bit 1 stereo pins, bit 3 wants time) and the can-mono
    // setting.
    virtual std::wstring effectName() const { return {}; }
    virtual std::wstring vendorText() const { return {}; }
    virtual std::wstring productText() const { return {}; }
    virtual bool hasMidiInput() const { return takesMidi(); }
    virtual bool hasMidiOutput() const { return false; }
    virtual int32_t vstFlags() const { return 0; }
    virtual bool canMono() const { return false; }
    // The name of the index-th audio plug of the host ports (index below the
    // port's channel count).
    virtual std::wstring inputName(int32_t index) const { return L"In " + std::to_wstring(index + 1); }
    virtual std::wstring outputName(int32_t index) const { return L"Out " + std::to_wstring(index + 1); }
};

} // namespace qx
