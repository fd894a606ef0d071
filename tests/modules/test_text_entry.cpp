// "Text Entry": its text parameter goes out on "Text Out", whole, at the
// sample each report arrives, without the audio thread reaching the heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/patch_automation_rig.h"
#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/modules/control/ug_patch_param_setter.h"
#include "qx_vst/modules/control/ug_text_entry.h"
#include "support/counting_allocator.h"

using namespace qx;
using namespace qx::test;

namespace {

using T = ug_text_entry;

// Keeps each text sent to it (time, size, a checksum) and the last one's
// bytes, all in storage reserved up front.
struct TextTap : ug_base
{
    struct Got
    {
        int64_t t;
        int32_t size;
        uint32_t sum;
    };
    std::vector<Got> got;
    std::vector<uint8_t> last;
    TextTap()
    {
        setIdle();
        got.reserve(1024);
        last.reserve(1 << 18);
    }
    ug_base* Create() override { return new TextTap(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_TEXT); }
    void open() override
    {
        ug_base::open();
        plugs[0]->FreeStorage(); // the bytes are read here, not converted
    }
    void HandleEvent(EngineEvent* e) override
    {
        if (e->type != UET_EVENT_SETPIN)
            return ug_base::HandleEvent(e);
        const uint8_t* b = e->payload();
        uint32_t sum = 2166136261u;
        for (int32_t i = 0; i < e->parm2; ++i)
            sum = (sum ^ b[i]) * 16777619u;
        got.push_back({e->timestamp, e->parm2, sum});
        last.assign(b, b + e->parm2);
    }
};

std::vector<uint8_t> Utf16(const std::u16string& s)
{
    std::vector<uint8_t> b(s.size() * 2);
    if (!b.empty())
        std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// n UTF-16 units of varied text, a surrogate pair among them when n allows.
std::u16string Text(size_t n)
{
    std::u16string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back((char16_t)(u'a' + i % 26));
    if (n >= 4)
    {
        s[1] = 0xD83D; // U+1F600 as a pair
        s[2] = 0xDE00;
        s[3] = 0x00E9;
    }
    return s;
}

struct Rig
{
    AutomationRig rig;
    T* entry;
    TextTap* tap;
    Rig()
    {
        entry = rig.add<T>();
        tap = rig.add<TextTap>();
        ug_base::Connect(entry->plugs[T::PN_TEXT_OUT], tap->plugs[0]);
    }
    void send(int64_t at, const std::vector<uint8_t>& bytes)
    {
        entry->AddPinDataEvent(at, T::PN_PATCH_VALUE_IN, DT_TEXT, bytes.data(), (int32_t)bytes.size());
    }
    int64_t now() { return rig.master.getSampleClock(); }
};

TEST(TextEntry, TheStoredTextComesWithTheFirstReport)
{
    Rig r;
    DspParameterDescription d;
    d.datatype = DT_TEXT;
    dsp_patch_parameter_base* p = r.rig.manager->CreateParameter(d);
    const std::vector<uint8_t> stored = Utf16(u"Hello, \u00e9t\u00e9 \U0001F600");
    p->setStoreValue(stored.data(), (int32_t)stored.size(), 0, 0);
    auto* setter = dynamic_cast<ug_patch_param_setter*>(r.rig.root->getPatchParameterSetter());
    ASSERT_NE(setter, nullptr);
    UPlug* in = r.entry->plugs[T::PN_PATCH_VALUE_IN];
    in->flags |= PF_PARAMETER;
    setter->ConnectParameter(p->handle, in);
    r.rig.start();
    r.rig.manager->Initialise();
    r.rig.run(128);
    ASSERT_EQ(r.tap->got.size(), 1u);
    EXPECT_EQ(r.tap->got[0].t, 0);
    EXPECT_EQ(r.tap->last, stored);
    EXPECT_EQ(r.entry->outputText(), stored);
    EXPECT_TRUE(r.entry->sleeping);
}

TEST(TextEntry, TextsOfAnyLengthReachTextOutWholeAtTheirSample)
{
    Rig r;
    r.rig.start();
    r.rig.run(128);
    // Units: empty, short, around the small-string sizes, a page, 64 KiB.
    for (size_t units : {0u, 1u, 7u, 8u, 15u, 16u, 2047u, 4096u, 32767u, 32768u, 0u})
    {
        SCOPED_TRACE(units);
        const std::vector<uint8_t> bytes = Utf16(Text(units));
        const int64_t at = r.now() + 17;
        r.send(at, bytes);
        r.rig.run(128);
        ASSERT_FALSE(r.tap->got.empty());
        EXPECT_EQ(r.tap->got.back().t, at);
        EXPECT_EQ(r.tap->got.back().size, (int32_t)bytes.size());
        EXPECT_EQ(r.tap->last, bytes);
    }
}

TEST(TextEntry, EveryReportSendsUnchangedTextAgainOtherPinsSendNothing)
{
    Rig r;
    r.rig.start();
    r.rig.run(128);
    const std::vector<uint8_t> hi = Utf16(u"hi");
    r.send(r.now(), hi);
    r.rig.run(128);
    r.send(r.now() + 3, hi);
    r.send(r.now() + 90, hi);
    r.rig.run(128);
    ASSERT_EQ(r.tap->got.size(), 3u);
    EXPECT_EQ(r.tap->got[1].sum, r.tap->got[0].sum);
    EXPECT_EQ(r.tap->got[2].t - r.tap->got[1].t, 87);
    // A torn value (half a unit) keeps the text, and is a report too.
    const uint8_t odd[3] = {'x', 0, 'y'};
    r.entry->AddPinDataEvent(r.now(), T::PN_PATCH_VALUE_IN, DT_TEXT, odd, 3);
    r.rig.run(128);
    ASSERT_EQ(r.tap->got.size(), 4u);
    EXPECT_EQ(r.tap->last, hi);
    // The MIDI pins and the panel's title switch send nothing.
    const size_t before = r.tap->got.size();
    for (int32_t pin : {T::PN_CHANNEL, T::PN_CONTROLLER_ID, T::PN_NRPN})
    {
        const int32_t v = 3;
        r.entry->AddPinDataEvent(r.now(), pin, DT_ENUM, &v, 4);
    }
    for (int32_t pin : {T::PN_SHOW_TITLE, T::PN_IGNORE_PROGRAM_CHANGE})
    {
        const int32_t v = 1;
        r.entry->AddPinDataEvent(r.now(), pin, DT_BOOL, &v, 4);
    }
    r.rig.run(128);
    EXPECT_EQ(r.tap->got.size(), before);
    EXPECT_EQ(r.entry->midiNrpn, 3);
    EXPECT_TRUE(r.entry->sleeping);
}

TEST(TextEntry, SendingTextsUpTo64KiBAllocatesNothingOnceWarm)
{
    Rig r;
    r.rig.start();
    r.rig.run(128);
    std::vector<std::vector<uint8_t>> texts;
    for (size_t units : {0u, 3u, 40u, 1000u, 20000u, 32768u, 5u})
        texts.push_back(Utf16(Text(units)));
    auto round = [&] {
        for (const std::vector<uint8_t>& t : texts)
        {
            r.send(r.now() + 1, t);
            r.rig.run(128);
        }
    };
    round(); // the event payload pools warm up
    const size_t before = r.tap->got.size();
    long allocations = 0;
    {
        AllocationCounter counter;
        round();
        round();
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    ASSERT_EQ(r.tap->got.size(), before + 2 * texts.size());
    EXPECT_EQ(r.tap->last, texts.back());
}

} // namespace
