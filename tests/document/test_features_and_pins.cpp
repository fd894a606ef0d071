/*
 * Checks two layers that carry values in the GUI: variables that tell their attached controls of a
 * change, and pins that pass a value between an output and the inputs attached to it. Small
 * counting helpers record the notifications, so a test can check who was told and how often,
 * besides the value that arrived. Attaching may itself notify, so counters are set back to zero
 * before the writes under test. The later tests turn to deletion of one side, refused types,
 * values per voice, raw bytes and the ownership of pins in a map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "qx_vst/document/gui/features.h"
#include "qx_vst/document/gui/gui_pins.h"

using namespace qx;

namespace {

struct CountingControl : control_std<float, MetaData_none>
{
    int heard = 0;
    void OnValueChanged() override { ++heard; }
};

// Takes the owner's place in the feature tests. A change that the owner makes itself must leave
// featureChanges alone, which is how the two setters are told apart.
struct Owner : has_features
{
    int featureChanges = 0;
    int controlChanges = 0;
    void OnFeatureChanged(generic_feature*) override { ++featureChanges; }
    void OnControlValueChanged(generic_control*) override { ++controlChanges; }
};

struct Counter
{
    int updates = 0;
    int disconnects = 0;
    // The answer disconnect() gives. True means the disconnection is dealt with, and the pin then
    // asks none of its later delegates.
    bool handles = false;
    void update() { ++updates; }
    bool disconnect()
    {
        ++disconnects;
        return handles;
    }
};

// Hangs an update and a disconnect delegate on the pin, both calling the same counter. Delegates
// are asked in the order they were added, so the order of watch() calls matters.
template <typename Pin> Counter& watch(Pin& pin, Counter& c)
{
    pin.AddDelegate(new GuiPinUpdateDelegate_A<Counter>(&c, &Counter::update));
    pin.AddDelegate(new GuiPinDisconnectDelegate<Counter>(&c, &Counter::disconnect));
    return c;
}

// Reads through the untyped interface instead of getValue(). The pin hands back a buffer from the
// C heap which the caller must free, so the value is rebuilt from it before the free.
template <typename T> T rawRoundTrip(IGuiPin& pin, int voice = 0)
{
    void* data = nullptr;
    int32_t size = 0;
    pin.getValueRaw(&data, &size, voice);
    T v = GuiRawToValue<T>(data, size);
    std::free(data);
    return v;
}

} // namespace

TEST(Features, SettersNotifyOnlyOnChangeAndSpareTheOriginator)
{
    Owner owner;
    variable_addin<float, MetaData_none> v(&owner);
    CountingControl a, b;
    ASSERT_TRUE(a.AttachTo(&v));
    ASSERT_TRUE(b.AttachTo(&v));
    // Attaching may already have called OnValueChanged, so the counts start here.
    a.heard = b.heard = 0;

    v.setValue(0.0f, nullptr); // unchanged
    EXPECT_EQ(owner.featureChanges, 0);
    EXPECT_EQ(a.heard + b.heard, 0);

    v.setValue(1.0f, &a);
    EXPECT_EQ(owner.featureChanges, 1);
    EXPECT_EQ(a.heard, 0);
    EXPECT_EQ(b.heard, 1);

    v.setValueFromOwner(2.0f); // both controls, not the owner
    EXPECT_EQ(owner.featureChanges, 1);
    EXPECT_EQ(a.heard, 1);
    EXPECT_EQ(b.heard, 2);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal even to itself, so both calls count as changes and take featureChanges
    // from 1 to 3.
    v.setValue(nan, nullptr);
    v.setValue(nan, nullptr);
    EXPECT_EQ(owner.featureChanges, 3) << "NaN counts as a change every time";
}

TEST(Features, ControlOfOtherMetadataStaysOnItsDummy)
{
    variable<float, MetaData_ranged<float>> ranged;
    EXPECT_EQ(ranged.maximum, 10.0f);
    EXPECT_EQ(ranged.minimum, 0.0f);
    // The 5 would show up in the control if it had attached; reading 0 instead proves that it is
    // still on its own dummy.
    ranged.setValueSilently(5.0f);
    CountingControl c;
    EXPECT_FALSE(c.AttachTo(&ranged));
    EXPECT_FALSE(c.isAttached());
    EXPECT_EQ(c.getValue(), 0.0f);
    EXPECT_FALSE(ranged.hasControls());
    c.setValue(3.0f); // the dummy ignores writes
    EXPECT_EQ(c.getValue(), 0.0f);
}

TEST(Features, DeletedVariableLeavesControlsOnDummiesAndDefaultVariablesDeleteThemselves)
{
    CountingControl a, b;
    {
        // The variable dies while both controls are attached. It has to move them off itself, or
        // they would keep pointers to a dead object.
        variable<float, MetaData_none> v;
        a.AttachTo(&v);
        b.AttachTo(&v);
    }
    EXPECT_FALSE(a.isAttached());
    EXPECT_FALSE(b.isAttached());

    auto* dv = new gui_default_variable<float, MetaData_none>(); // freed by its last detach
    auto* c1 = new CountingControl();
    auto* c2 = new CountingControl();
    c1->AttachTo(dv);
    c2->AttachTo(dv);
    delete c1;
    // One control is still attached, so dv must be alive here. After the next delete it may no
    // longer be touched.
    EXPECT_TRUE(dv->hasControls());
    delete c2; // LeakSanitizer and ASan check that dv went exactly once
}

TEST(Features, NamedLookupReturnsTheFeatureVariable)
{
    struct Named : has_features
    {
        variable<std::wstring, MetaData_none> text;
        bool getFeatureInfo(int32_t i, FeatureInfo& info) override
        {
            // False for an index past the end is what lets a search for an unknown name stop and
            // give nullptr.
            if (i != 0)
                return false;
            info.name = L"Text";
            info.variable = &text;
            return true;
        }
    } named;
    EXPECT_EQ(findByEnumeratedName(&named, L"Text"), &named.text);
    EXPECT_EQ(findByEnumeratedName(&named, L"Other"), nullptr);
}

TEST(GuiPins, OutputChangeReachesInputsButNotItsOwnDelegates)
{
    GuiPinOut<float> out;
    GuiPinIn<float> in1, in2;
    Counter co, c1, c2;
    watch(out, co);
    watch(in1, c1);
    watch(in2, c2);
    ASSERT_TRUE(in1.AttachTo(&out));
    ASSERT_TRUE(in2.AttachTo(&out));
    EXPECT_EQ(c1.updates, 1) << "attaching tells the owner the value at once";
    c1.updates = c2.updates = 0;

    const float v = 0.25f;
    // The arguments are the raw bytes, their size and the voice; a plain pin uses voice 0.
    out.setValueRaw(&v, 4, 0);
    EXPECT_EQ(co.updates, 0);
    EXPECT_EQ(c1.updates, 1);
    EXPECT_EQ(c2.updates, 1);
    out.setValueRaw(&v, 4, 0); // unchanged
    EXPECT_EQ(c1.updates, 1);

    // A write into one input reaches the output's owner and both inputs, the writer too.
    const float w = 0.5f;
    in1.setValueRaw(&w, 4, 0);
    EXPECT_EQ(co.updates, 1);
    EXPECT_EQ(c1.updates, 2);
    EXPECT_EQ(c2.updates, 2);
    EXPECT_EQ(rawRoundTrip<float>(in2), 0.5f);
}

TEST(GuiPins, EchoFromADelegateIsDropped)
{
    struct Echo
    {
        GuiPinOut<int32_t>* out;
        int calls = 0;
        void update()
        {
            ++calls;
            const int32_t back = 99;
            // Writes into the output while it is still passing on the 7. If this nested write were
            // taken, the value would end as 99 and the delegate would run a second time.
            out->setValueRaw(&back, 4, 0);
        }
    };
    GuiPinOut<int32_t> out;
    GuiPinIn<int32_t> in;
    in.AttachTo(&out);
    Echo echo{&out};
    in.AddDelegate(new GuiPinUpdateDelegate_A<Echo>(&echo, &Echo::update));
    const int32_t v = 7;
    out.setValueRaw(&v, 4, 0);
    EXPECT_EQ(echo.calls, 1);
    EXPECT_EQ(out.getValue(), 7);
}

TEST(GuiPins, InputOfOtherTypeStaysUnattachedAndDefaultsMakeAValue)
{
    GuiPinOut<int32_t> intOut;
    GuiPinIn<float> in;
    EXPECT_FALSE(in.AttachTo(&intOut));
    // An input with no partner still answers, with the zero of its type.
    EXPECT_EQ(rawRoundTrip<float>(in), 0.0f);

    in.setDefault(L"1.5"); // unattached: a default variable of its own
    EXPECT_EQ(rawRoundTrip<float>(in), 1.5f);

    GuiPinOut<MpBlob> blob;
    blob.setDefault(L"abc");
    // The three characters are not turned into bytes, so the blob stays empty.
    EXPECT_EQ(blob.getValue().getSize(), 0);
}

TEST(GuiPins, DeletingAnOutputRunsDisconnectDelegatesUntilHandled)
{
    GuiPinIn<bool> in;
    Counter a, b;
    watch(in, a);
    watch(in, b);
    // a was added first, so its true ends the round before b is asked, and b stays at 0.
    a.handles = true;
    {
        GuiPinOut<bool> out;
        in.AttachTo(&out);
        const bool t = true;
        out.setValueRaw(&t, 1, 0);
        EXPECT_TRUE(rawRoundTrip<bool>(in));
    }
    EXPECT_FALSE(in.isAttached());
    // The true received earlier is not kept: without its output the input falls back to false.
    EXPECT_FALSE(rawRoundTrip<bool>(in));
    EXPECT_EQ(a.disconnects, 1);
    EXPECT_EQ(b.disconnects, 0);
}

TEST(GuiPins, ArrayPinsCarryOneValuePerVoice)
{
    GuiArrayPinOut<float> out;
    GuiArrayPinIn<float> in;
    struct Voices
    {
        std::vector<int> seen;
    } voices;
    struct VoiceDelegate : IGuiPinUpdateDelegate
    {
        Voices* v;
        explicit VoiceDelegate(Voices* v) : v(v) {}
        void OnUpdate(int voice) override { v->seen.push_back(voice); }
        bool OnDisconnect() override { return false; }
    };
    in.AddDelegate(new VoiceDelegate(&voices));
    ASSERT_TRUE(in.AttachTo(&out));
    // Attaching array pins reports each voice once, 0 to 127, where a plain pin reports a single
    // update.
    ASSERT_EQ(voices.seen.size(), 128u);
    EXPECT_EQ(voices.seen.front(), 0);
    EXPECT_EQ(voices.seen.back(), 127);
    voices.seen.clear();

    const float v = 3.0f;
    out.setValueRaw(&v, 4, 5);
    EXPECT_EQ(voices.seen, std::vector<int>{5});
    EXPECT_EQ(rawRoundTrip<float>(in, 5), 3.0f);
    EXPECT_EQ(rawRoundTrip<float>(in, 4), 0.0f);
    out.setValueRaw(&v, 4, 200); // outside the voices: ignored
    EXPECT_EQ(rawRoundTrip<float>(in, 200), 0.0f);
    in.setDefault(L"9"); // does nothing on array pins
    EXPECT_EQ(rawRoundTrip<float>(in, 0), 0.0f);
}

TEST(GuiPins, TextTravelsAsUtf16UnitsAndFactoriesFollowDatatypes)
{
    GuiPinOut<std::wstring> out;
    const uint8_t raw[5] = {'h', 0, 'i', 0, 'x'}; // odd size: the last byte is dropped
    out.setValueRaw(raw, 5, 0);
    EXPECT_EQ(out.getValue(), L"hi");
    void* data = nullptr;
    int32_t size = 0;
    out.getValueRaw(&data, &size, 0);
    // Raw text has two bytes per unit whatever the size of wchar_t, so "hi" takes 4 bytes.
    EXPECT_EQ(size, 4);
    std::free(data);

    struct Case
    {
        int32_t datatype;
        int32_t reported; // -1: no factory
    };
    // The reported type is listed separately because it can differ from the one asked for:
    // datatype 0 gives pins that report 8.
    for (Case c : {Case{0, 8}, Case{1, 1}, Case{2, -1}, Case{3, 3}, Case{4, 4}, Case{5, -1}, Case{6, 6},
                   Case{7, -1}, Case{8, 8}, Case{9, -1}, Case{10, 10}, Case{11, -1}})
    {
        ClassFactory* f = getClassFactory(c.datatype);
        if (c.reported < 0)
        {
            EXPECT_EQ(f, nullptr) << c.datatype;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.datatype;
        for (int isArray = 0; isArray < 2; ++isArray)
            for (int dir = 0; dir < 2; ++dir)
            {
                // Each factory makes four pins here, both directions as single and as array pin,
                // and the caller deletes them.
                IGuiPin* pin = f->create(dir, isArray != 0);
                EXPECT_EQ(pin->getDatatype(), c.reported);
                EXPECT_EQ(pin->getDirection(), dir);
                delete pin;
            }
    }
}

TEST(GuiPins, PinMapKeepsTheFirstPinOfAnIndex)
{
    HasGuiPins map;
    // On the heap because the map is told to own it. The pin below lives on the stack and is added
    // with false, so that DeleteOwnedPins leaves it alone.
    auto* first = new GuiPinOut<int32_t>();
    GuiPinOut<int32_t> second;
    EXPECT_TRUE(map.AddPin(3, first, true));
    EXPECT_FALSE(map.AddPin(3, &second, false));
    EXPECT_EQ(map.findPin(3), first);
    // Connect enters the pin in the map by itself, under an index that is still free.
    second.Connect(&map, 4, nullptr);
    EXPECT_EQ(map.findPin(4), &second);
    map.DeleteOwnedPins(); // first goes, second is a member
    EXPECT_EQ(map.findPin(3), nullptr);
}
