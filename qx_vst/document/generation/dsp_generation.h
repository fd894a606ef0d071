#pragma once
// Turns a loaded document into the graph of unit generators that an audio
// master runs. GUI thread, while the host is not processing. Graph errors
// (feedback loops, an oversampled container whose rate or filter setting
// cannot be built) are thrown as QxException; the caller deletes what was built.
#include <cstdint>

namespace qx {

class CContainer;
class CUG;
class QxAudioMaster;
class ug_base;
class ug_container;

// Host-control numbers of the container settings.
constexpr int32_t kHostControlPolyphony = 21;
constexpr int32_t kHostControlReserveVoices = 22;
constexpr int32_t kHostControlOversamplingRate = 23;
constexpr int32_t kHostControlOversamplingFilter = 24;
constexpr int32_t kHostControlVoiceAllocationMode = 14;

// True when the module makes no unit generator: no or an unavailable
// description, its own exclusion flag, or an excluded enclosing container.
bool isKeptOutOfDsp(const CUG& module);

// Gives a new unit generator the plugs of its document module. The fixed
// plugs come from the module itself (CreateFixedPlugs, pin ids 0, 1, ...);
// a document plug of a fixed pin is matched to the fixed plug of the same
// pin id, every wired-up copy of an auto-duplicating pin (and every boundary
// plug) gets a plain plug appended in document order. GUI-only plugs and
// spare copies get none. Records the links in the document module. A wired
// plug of a pin the module lacks throws QxException.
void SetupFromDocument(ug_base& dsp, CUG& doc);

// Binds the host-control plugs and the parameter plugs (inputs from the
// parameter setter, outputs to the watcher) of a module added to target.
void ConnectPatchParameters(CUG& doc, ug_container& target);

// Every unconnected input but MIDI takes its document plug's default text,
// for all modules below container (after every wire is made).
void SetPinDefaults(CContainer& container);

// The whole build: the root's unit generator becomes the master's root,
// "VST Input" and "VST Output" are wired to the root's audio and MIDI plugs,
// the children are generated and the graph is finished (sort order,
// feedback detection, voices). Returns the root unit generator, owned by the
// master. On a QxException the master's root has been cleared again and the
// partial graph deleted, every dsp pointer of the document is cleared, and
// the exception goes on to the caller.
ug_container* GenerateDspGraph(CContainer& root, QxAudioMaster& master);

} // namespace qx
