// NaN, infinities and 1e30 on every number input of "Slider", the switches
// and "Scope": nothing out of range is cast or read, and once the input is
// finite again so is every output. Meant for the sanitizer build too.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/modules/control/ug_scope.h"
#include "qx_vst/modules/control/ug_slider.h"
#include "qx_vst/modules/control/ug_switch.h"

using namespace qx;
using namespace qx::test;

namespace {

const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1e30f, -1e30f};

struct Case
{
    const wchar_t* id;
    int32_t plug;   // the input given the bad value
    int32_t copies; // added copies of the auto-duplicated pin
    bool isFloat;   // a value input, else audio
};

TEST(PanelSwitchBadInput, BadValuesLeaveNothingBehindOnceFinite)
{
    const std::vector<Case> cases = {
        {L"Slider", ug_slider::PN_PATCH_VALUE_IN, 0, true},
        {L"Slider", ug_slider::PN_LO_VALUE, 0, true},
        {L"Slider", ug_slider::PN_HI_VALUE, 0, true},
        {L"Switch (1->Many)", ug_switch::PN_INPUT, 3, false},
        {L"Switch (Many->1)", ug_switch2::PN_FIRST_INPUT, 3, false},
        {L"Switch (Many->1)", ug_switch2::PN_FIRST_INPUT + 2, 3, false},
        {L"Scope", ug_scope::PN_SIGNAL_A, 0, false},
        {L"Scope", ug_scope::PN_SIGNAL_B, 0, false},
    };
    for (const Case& c : cases)
        for (float bad : kBad)
        {
            SCOPED_TRACE(testing::Message()
                         << std::string(c.id, c.id + wcslen(c.id)) << " plug " << c.plug << " given " << bad);
            SynthGraph g;
            ug_base* m = g.make(c.id);
            const bool oneToMany = std::wstring(c.id) == L"Switch (1->Many)";
            for (int32_t k = 0; k < c.copies; ++k)
                m->AddPlug(oneToMany ? DR_OUT : DR_IN, DT_FSAMPLE);
            m->CreateAudioBuffers();
            m->CreateAllPlugStorage();
            std::vector<Tap*> taps;
            for (UPlug* p : std::vector<UPlug*>(m->plugs))
                if (p->direction == DR_OUT && p->isAudio())
                    taps.push_back(g.tap(m, p->index));
            // Every other audio input streams a finite signal.
            for (UPlug* p : std::vector<UPlug*>(m->plugs))
                if (p->direction == DR_IN && p->isAudio())
                    g.player(m, p->index,
                             p->index == c.plug ? std::vector<float>{bad, bad, bad, 0.25f}
                                                : std::vector<float>{0.5f});
            if (c.isFloat)
            {
                m->AddPinDataEvent(0, c.plug, DT_FLOAT, &bad, 4);
                const float fine = 2.0f;
                m->AddPinDataEvent(3000, c.plug, DT_FLOAT, &fine, 4);
            }
            // Each switch chooses the copy that carries the bad samples.
            if (!oneToMany && std::wstring(c.id) == L"Switch (Many->1)")
                pinValue(m, ug_switch2::PN_CHOICE, c.plug - ug_switch2::PN_FIRST_INPUT);
            g.start();
            g.run(8192);
            for (Tap* t : taps)
            {
                ASSERT_EQ(t->heard.size(), 8192u);
                for (size_t i = 6000; i < t->heard.size(); ++i)
                    ASSERT_TRUE(std::isfinite(t->heard[i])) << i;
            }
            // The path carrying the bad value lands on the finite one after it.
            if (!taps.empty() && c.plug != ug_slider::PN_LO_VALUE && c.plug != ug_slider::PN_HI_VALUE)
            {
                EXPECT_EQ(taps[0]->heard.back(), c.isFloat ? 0.2f : 0.25f);
            }
        }
}

} // namespace
