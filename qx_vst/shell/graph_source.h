#pragma once
// Where a new DSP graph comes from. The loaded project will build its graph
// here; until then tests and tools fill one in code. Build thread (the thread
// of resume), while no block runs.
#include <cstdint>

namespace qx {

class QxAudioMaster;
class ug_container;

class GraphSource
{
public:
    virtual ~GraphSource() = default;

    // Adds and wires the modules of a new graph into `root`, which already
    // belongs to `master`. The application finishes the build afterwards
    // (sort order, feedback check, voices). May throw QxException; the
    // application then deletes whatever was built.
    virtual void BuildGraph(QxAudioMaster& master, ug_container& root) = 0;

    // What the host sees of the patch.
    virtual int32_t audioInputs() const { return 0; }
    virtual int32_t audioOutputs() const { return 2; }
    // The patch takes MIDI from the host (resume then asks the host for it).
    virtual bool takesMidi() const { return true; }
};

} // namespace qx
