#pragma once
// The unit generator of one container: owns its modules in voices, orders
// them, refuses feedback loops, spreads polyphony, and adds the internal
// modules it needs (adders, voice mutes, the default setter). It does no
// signal processing of its own; it sits in the run list only to take its own
// events and messages. Built on the build thread; opened on the audio thread.
#include <string>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/graph/voice_list.h"

namespace qx {

class IDspPatchManager;

// True when m lies in c (in one of its voices or in a container inside it).
bool Holds(const ug_container* c, const ug_base* m);
// What m is to the polyphony of `from`: the outermost voice unit that holds m
// and not `from`, else m itself.
ug_base* PolyphonyUnitOf(ug_base* m, const ug_base* from);
// Graph steps shared by modules and voice units: polyphony along one wire,
// and a voice mute (and adder) on one wire from a per-voice module to a
// shared one, made in box.
void PropagatePolyphonyAlong(ug_base* from, PlugConnection* c);
void InsertVoiceMuteOn(ug_base& self, PlugConnection* c, ug_container* box);

class ug_container : public VoiceList, public ug_base
{
public:
    ug_container();
    ~ug_container() override;

    ug_base* Create() override { return new ug_container(); }
    ug_base* CloneAndRecord(ug_container* parent, CloneMap& map) override;
    void CloneConnections(ug_base* prototype, CloneMap& map) override;
    void open() override;
    void close() override;
    void setVoiceId(int32_t id) override;

    // A sub-container with a voice controller of its own makes its voices
    // itself: to the polyphony of the container around it, it is one module,
    // reached through the wires that cross its boundary and cloned per outer
    // voice as a whole.
    bool isVoiceUnit() const;
    bool hasPolyphonicInput() const override;
    void PropagatePolyphonyDownstream() override;
    void PropagatePolyphonyUpstream() override;
    void InsertVoiceMutes() override;

    // Takes ownership; the module joins the last voice.
    void AddModule(ug_base* module);
    void AddModuleToVoice(Voice* voice, ug_base* module);
    std::vector<ug_base*> getModules() const;

    ug_base* getDefaultSetter();
    // The patch-parameter setter once that module type exists; null before.
    ug_base* getPatchParameterSetter();
    // "QX Patch Parameter Watcher", made on first use.
    ug_base* getPatchParameterWatcher();
    // Adds the "QX Patch Automator" (or takes the one among the modules) and
    // its "MIDI Automator Output", and links them to each other, to the
    // parameter setter and to the own patch manager. Build thread.
    void CreatePatchAutomator();
    ug_base* getPatchAutomator() const { return patchAutomator; }
    ug_base* getAutomatorOutput() const { return automatorOutput; }
    // Binds a plug to a host control. An input (a module's pin) is fed by an
    // output of its container's parameter setter, whatever asks: the graph
    // builder, internal modules, voice mutes. An output (the setter's) is
    // handed to who serves the control: the voice list for the per-voice
    // controls, else a parameter of a patch manager bound to the control,
    // searching outwards. False when nothing will arrive: an id outside the
    // host-control table, or nobody serves it. Build thread.
    bool ConnectHostControl(int32_t hostControlId, UPlug* plug);
    // "setp" to the patch manager, "setc" (MIDI channel) also to the automator pair.
    void OnMessage(int32_t id, my_input_stream& stream) override;

    // An adder for several sources into one input: "Float Adder2" for audio,
    // null for other datatypes.
    ug_base* CreateAdder(int32_t datatype);
    // A module the container makes itself: registered factory, handle, plugs.
    ug_base* MakeInternalModule(const std::wstring& id);

    // After every module is created and wired.
    void FinishBuild();
    void PrepareVoicesAndCollapse();
    void CalcSortOrders();
    void CreateVoices();
    // On a clone of x: x's voice counts, its setter and automation modules
    // and its per-voice value plugs, through the clone map of x's modules.
    void TakeVoiceSetupOf(const ug_container& x, const CloneMap& map);

    // Takes ownership of the container's own patch manager (null: use the parent's).
    void setPatchManager(IDspPatchManager* manager);
    // The own manager when set, else the enclosing container's; null when none.
    IDspPatchManager* getPatchManager() const;

    // A time of container `other` in this container's clock: unchanged when
    // other encloses this one, else converted by the master of the patch
    // this container belongs to (an oversampler scales it).
    int64_t ConvertTime(ug_container* other, int64_t time) const;

    // Voice events (suspend, deactivate) addressed to a module of this
    // container; parm3 is the voice index.
    virtual void OnVoiceEvent(EngineEvent* e);

protected:
    // The setter only when it already exists: nothing is made on the audio thread.
    ug_base* pendingNoteReceiver() override { return patchParameterSetter; }

private:
    ug_base* defaultSetter = nullptr;
    ug_base* patchParameterSetter = nullptr;
    ug_base* patchParameterWatcher = nullptr;
    ug_base* patchAutomator = nullptr;
    ug_base* automatorOutput = nullptr;
    IDspPatchManager* ownPatchManager = nullptr;
    void LinkAutomationModules();
};

} // namespace qx
