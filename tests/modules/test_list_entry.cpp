// "List Entry": its patch parameter's value goes out on "Choice" at the
// sample it arrives.
#include <gtest/gtest.h>

#include <vector>

#include "modules/patch_automation_rig.h"
#include "qx_vst/modules/control/ug_patch_param_setter.h"
#include "qx_vst/modules/synth/ug_combobox.h"

using namespace qx;
using namespace qx::test;

namespace {

// Keeps each value sent to its list input, with its time.
struct ListTap : ug_base
{
    int16_t v = 0;
    std::vector<std::pair<int64_t, int16_t>> got;
    ListTap()
    {
        setIdle();
        got.reserve(256);
    }
    ug_base* Create() override { return new ListTap(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_ENUM, &v); }
    void OnPlugStateChange(int64_t t, UPlug*, int32_t) override { got.push_back({t, v}); }
};

struct Rig
{
    AutomationRig rig;
    ug_combobox* list;
    ListTap* tap;
    dsp_patch_parameter_base* choice = nullptr;
    Rig()
    {
        list = rig.add<ug_combobox>();
        tap = rig.add<ListTap>();
        ug_base::Connect(list->plugs[ug_combobox::PN_CHOICE], tap->plugs[0]);
    }
    // A list parameter holding `values[k]` in patch k, driving "patchValue".
    void bind(const std::vector<int32_t>& values)
    {
        DspParameterDescription d;
        d.datatype = DT_ENUM;
        choice = rig.manager->CreateParameter(d);
        for (size_t k = 0; k < values.size(); ++k)
            choice->setStoreValue(&values[k], 4, (int32_t)k, 0);
        auto* setter = dynamic_cast<ug_patch_param_setter*>(rig.root->getPatchParameterSetter());
        ASSERT_NE(setter, nullptr);
        UPlug* in = list->plugs[ug_combobox::PN_PATCH_VALUE_IN];
        in->flags |= PF_PARAMETER;
        setter->ConnectParameter(choice->handle, in);
    }
};

TEST(ListEntry, ProgramChangeSendsTheNewChoiceAtItsSample)
{
    Rig r;
    r.bind({1, 4, 1, 7});
    r.rig.shell.programs = 4;
    r.rig.start();
    r.rig.manager->Initialise();
    r.rig.run(128);
    ASSERT_FALSE(r.tap->got.empty());
    EXPECT_EQ(r.tap->got.back().second, 1);
    const size_t before = r.tap->got.size();
    r.rig.midi(128 + 40, {0xC0, 3});
    r.rig.run(128);
    r.rig.run(128);
    // Parameters deliver a program's values at the end of the internal block
    // the change falls in; the choice goes out at that very sample.
    ASSERT_EQ(r.tap->got.size(), before + 1);
    EXPECT_EQ(r.tap->got.back(), (std::pair<int64_t, int16_t>{256, 7}));
    EXPECT_EQ(r.list->choice, 7);
    EXPECT_TRUE(r.list->isIdle());
}

TEST(ListEntry, ValuesOutsideTheListPassUnchangedOtherPinsDoNothing)
{
    Rig r;
    r.rig.start();
    r.rig.run(128);
    const size_t before = r.tap->got.size();
    for (int32_t v : {99, -3, 32767, -32768})
    {
        const int64_t at = r.rig.master.getSampleClock() + 5;
        r.list->AddPinDataEvent(at, ug_combobox::PN_PATCH_VALUE_IN, DT_ENUM, &v, 4);
        r.rig.run(128);
        ASSERT_FALSE(r.tap->got.empty());
        EXPECT_EQ(r.tap->got.back(), (std::pair<int64_t, int16_t>{at, (int16_t)v}));
    }
    const size_t after = r.tap->got.size();
    EXPECT_EQ(after, before + 4);
    // Appearance, channel and controller settings do not touch the choice.
    for (int32_t pin : {ug_combobox::PN_CHANNEL, ug_combobox::PN_APPEARANCE, ug_combobox::PN_CONTROLLER_ID,
                        ug_combobox::PN_NRPN})
    {
        const int32_t v = 5;
        r.list->AddPinDataEvent(r.rig.master.getSampleClock(), pin, DT_ENUM, &v, 4);
    }
    r.rig.run(128);
    EXPECT_EQ(r.tap->got.size(), after);
    EXPECT_EQ(r.list->midiControllerId, 5);
    EXPECT_EQ(r.list->midiNrpn, 5);
}

} // namespace
