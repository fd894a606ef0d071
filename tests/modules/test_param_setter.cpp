// Parameter setter and watcher: parameters and host controls drive module
// inputs through setter outputs; module outputs write back through the watcher.
#include <gtest/gtest.h>

#include "modules/patch_automation_rig.h"
#include "qx_vst/modules/control/ug_patch_param_setter.h"
#include "qx_vst/modules/control/ug_patch_param_watcher.h"

using namespace qx;
using namespace qx::test;

namespace {

struct FloatOut : ug_base
{
    float v = 0;
    FloatOut() { setIdle(); }
    ug_base* Create() override { return new FloatOut(); }
    void CreateFixedPlugs() override { AddPlug(DR_OUT, DT_FLOAT, &v); }
};

TEST(ParameterSetter, InputsOfOneHostControlShareAnOutputParametersGetOneEach)
{
    AutomationRig rig;
    auto* setter = dynamic_cast<ug_patch_param_setter*>(rig.root->getPatchParameterSetter());
    ASSERT_NE(setter, nullptr);
    dsp_patch_parameter_base* pedal = rig.param(0x2000040);
    pedal->hostControl = 16; // "HoldPedal"
    dsp_patch_parameter_base* level = rig.param(kAutomationNone);
    const float v = 0.25f;
    level->setStoreValue(&v, 4, 0, 0);
    auto* a = rig.add<Recorder>();
    auto* b = rig.add<Recorder>();
    a->plugs[0]->flags |= PF_HOST_CONTROL;
    b->plugs[0]->flags |= PF_HOST_CONTROL;
    a->plugs[1]->flags |= PF_PARAMETER;
    b->plugs[1]->flags |= PF_PARAMETER;
    const size_t fixed = setter->plugs.size();
    setter->ConnectParameter(16, a->plugs[0]);
    setter->ConnectParameter(16, b->plugs[0]);
    setter->ConnectParameter(level->handle, a->plugs[1]);
    setter->ConnectParameter(level->handle, b->plugs[1]);
    EXPECT_EQ(setter->plugs.size(), fixed + 3);
    EXPECT_EQ(pedal->getTargets().size(), 1u);
    EXPECT_EQ(level->getTargets().size(), 2u);

    rig.start();
    rig.manager->Initialise(); // what the container's open will send
    rig.midi(0, {0xB0, 64, 127});
    rig.run();
    for (Recorder* r : {a, b})
    {
        EXPECT_FLOAT_EQ(r->f1, 1.0f);
        EXPECT_FLOAT_EQ(r->f2, 0.25f);
    }
}

// The container binds a module's host-control input through its setter: the
// value arrives, and where nothing will arrive it says so and makes nothing.
TEST(ParameterSetter, AHostControlInputBoundByTheContainerGetsItsValue)
{
    AutomationRig rig;
    auto* setter = dynamic_cast<ug_patch_param_setter*>(rig.root->getPatchParameterSetter());
    ASSERT_NE(setter, nullptr);
    dsp_patch_parameter_base* pedal = rig.param(0x2000040);
    pedal->hostControl = 16; // "HoldPedal"
    auto* a = rig.add<Recorder>();
    auto* b = rig.add<Recorder>();
    EXPECT_TRUE(rig.root->ConnectHostControl(16, a->plugs[0]));
    EXPECT_TRUE(rig.root->ConnectHostControl(16, a->plugs[0])) << "bound already";
    EXPECT_EQ(a->plugs[0]->connections.size(), 1u);
    EXPECT_EQ(pedal->getTargets().size(), 1u);

    const size_t plugs = setter->plugs.size();
    // Outside the table, the table's gap, and "Channel Pressure", which no
    // parameter of this container carries.
    for (int32_t id : {-1, 13, 25, 99, 17})
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(rig.root->ConnectHostControl(id, b->plugs[0]));
        EXPECT_TRUE(b->plugs[0]->connections.empty());
        EXPECT_FALSE(b->plugs[0]->flags & PF_HOST_CONTROL) << "a plain input, keeping its default";
    }
    EXPECT_EQ(setter->plugs.size(), plugs);

    rig.start();
    rig.manager->Initialise();
    rig.midi(0, {0xB0, 64, 127});
    rig.run();
    EXPECT_FLOAT_EQ(a->f1, 1.0f);
    rig.midi(rig.master.getSampleClock(), {0xB0, 64, 0});
    rig.run();
    EXPECT_FLOAT_EQ(a->f1, 0.0f);
}

TEST(ParameterSetter, PlayPendingEventStartsThePendingNote)
{
    AutomationRig rig;
    ug_base* setter = rig.root->getPatchParameterSetter();
    rig.start();
    rig.root->pending[60] = 100;
    rig.root->pendingMode = 0;
    setter->AddEvent(new EngineEvent(5, VET_PLAY_PENDING));
    rig.run();
    EXPECT_EQ(rig.root->pending[60], 0);
}

TEST(ParameterWatcher, ModuleOutputsWriteBackIntoTheirParameter)
{
    AutomationRig rig;
    dsp_patch_parameter_base* p = rig.param(kAutomationNone);
    auto* src = rig.add<FloatOut>();
    p->ConnectPlug(src->plugs[0]);
    auto* w = dynamic_cast<ug_patch_param_watcher*>(rig.root->getPatchParameterWatcher());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->watchedCount(), 1u);
    // Orders the automator output after the watcher.
    ASSERT_EQ(w->plugs[ug_patch_param_watcher::kMidiOut]->connections.size(), 1u);
    EXPECT_EQ(w->plugs[ug_patch_param_watcher::kMidiOut]->connections[0]->to,
              rig.output->plugs[ug_patch_automator_out::kHiddenInput]);
    // Its voice input is fed by the setter's "Voice/VirtualVoiceId" output.
    EXPECT_FALSE(w->plugs[ug_patch_param_watcher::kVoiceId]->connections.empty());

    rig.start();
    rig.run();
    const float v = 0.75f;
    src->plugs[0]->TransmitData(rig.master.getSampleClock(), 4, &v);
    rig.run();
    EXPECT_FLOAT_EQ(p->getValueNormalised(0), 0.75f);

    // An input plug is not a source: ignored.
    w->AddParameter(p, src->plugs[0]->connections[0]->to);
    EXPECT_EQ(w->watchedCount(), 1u);
}

} // namespace
