// DSP-side patch parameters: classes by persistence id, normalising by
// metadata, patch storage, values reaching module inputs, the GUI-to-DSP
// messages and the "ppc" message back to the editor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "qx_vst/engine/description/metadata.h"
#include "qx_vst/engine/queue/msg_que_input_stream.h"
#include "qx_vst/engine/queue/msg_que_output_stream.h"
#include "engine/queue/queue_test_helpers.h"
#include "support/counting_allocator.h"
#include "test_dsp_parameters_rig.h"

using namespace qx;
using namespace qx::test;

namespace {

// Create hands back a raw object that the test deletes itself. An id with no registered class
// gives null, checked with 25 and -1, so callers must test the pointer before using it.
TEST(DspParameterRegistry, CreatesEachBuiltInClassByPersistenceId)
{
    struct Row
    {
        int32_t id, typeCode, valueSize;
        bool variable;
    };
    // Enum and int share type code 9 and size 4, so a type code alone does not tell the two
    // classes apart. Text and blob report sizes 24 and 8 although they are variable; that figure
    // is not the length of a stored value, which comes from the patch store.
    const Row rows[] = {
        {PID_TEXT, 1, 24, true},  {PID_ENUM, 9, 4, false}, {PID_FLOAT, 6, 4, false},
        {PID_BOOL, -1, 1, false}, {PID_INT, 9, 4, false},  {PID_BLOB, 10, 8, true},
    };
    for (const Row& r : rows)
    {
        dsp_patch_parameter_base* p = PersistanceRegistry::Create(r.id);
        ASSERT_NE(p, nullptr) << r.id;
        EXPECT_EQ(p->getTypeCode(), r.typeCode) << r.id;
        EXPECT_EQ(p->getValueSize(), r.valueSize) << r.id;
        EXPECT_EQ(p->isVariableSize(), r.variable) << r.id;
        delete p;
    }
    EXPECT_EQ(PersistanceRegistry::Create(25), nullptr);
    EXPECT_EQ(PersistanceRegistry::Create(-1), nullptr);

    // The first class registered under an id wins. Registering a bool class under the float id
    // returns false, and Create still gives type code 6 rather than bool's -1.
    static const PersistanceRegister<dsp_patch_parameter_bool, PID_FLOAT> impostor;
    EXPECT_FALSE(PersistanceRegistry::Register(PID_FLOAT, &impostor));
    dsp_patch_parameter_base* still = PersistanceRegistry::Create(PID_FLOAT);
    EXPECT_EQ(still->getTypeCode(), 6);
    delete still;
}

TEST(DspParameterNormalising, ConvertsByKindAndMetadata)
{
    Rig rig;
    auto* f = static_cast<dsp_patch_parameter_float*>(rig.make(PID_FLOAT, 100, 1));
    auto* i = static_cast<dsp_patch_parameter_int*>(rig.make(PID_INT, 101, 1));
    auto* b = static_cast<dsp_patch_parameter_bool*>(rig.make(PID_BOOL, 102, 1));
    auto* e = static_cast<dsp_patch_parameter_enum*>(rig.make(PID_ENUM, 103, 1));
    e->setEnumList(L"low=1,mid=5,high=9");

    // The rig's range is 0 to 10, so 0.25 becomes 2.5. The int keeps only 2 of that, and reads
    // back as 2 / 10 = 0.2: a normalised value does not survive a round trip through an int.
    f->setValueNormalised(0.25f);
    EXPECT_FLOAT_EQ(f->getValue(0, 0), 2.5f);
    i->setValueNormalised(0.25f);
    EXPECT_EQ(i->getValue(0, 0), 2); // truncated
    EXPECT_FLOAT_EQ(i->getValueNormalised(0), 0.2f);

    // Not range-checked on the way in, clamped on the way out.
    f->setValueNormalised(1.5f);
    EXPECT_FLOAT_EQ(f->getValue(0, 0), 15.0f);
    EXPECT_FLOAT_EQ(f->getValueNormalised(0), 1.0f);
    // NaN passes every ordinary range comparison as false, so a plain clamp could let it through.
    // Reading back must give exactly 0.
    f->setValue(std::numeric_limits<float>::quiet_NaN(), 0, 0);
    EXPECT_EQ(f->getValueNormalised(0), 0.0f);
    // A huge range does not overflow the int conversion.
    i->setRangeMinimum(-3e9);
    i->setRangeMaximum(3e9);
    // 1.0 maps to 3e9, beyond the largest int32, 2147483647. The result must stop at that limit,
    // since converting an out-of-range floating value to int is undefined in C++.
    i->setValueNormalised(1.0f);
    EXPECT_EQ(i->getValue(0, 0), INT32_MAX);

    // The bool switches at exactly 0.5 inclusive: 0.5 gives true, 0.4999 gives false.
    b->setValueNormalised(0.5f);
    EXPECT_TRUE(b->getValue(0, 0));
    b->setValueNormalised(0.4999f);
    EXPECT_FALSE(b->getValue(0, 0));
    EXPECT_EQ(b->getValueNormalised(0), 0.0f);

    // The entries 1, 5 and 9 are evenly spaced, so 0.5 gives 5 whether counted by entry or by
    // value, (5 - 1) / (9 - 1). A list with uneven values would be needed to tell the two apart.
    // Minimum and maximum come from the list's values, not its positions.
    e->setValueNormalised(0.5f);
    EXPECT_EQ(e->getValue(0, 0), 5);
    EXPECT_FLOAT_EQ(e->getValueNormalised(0), 0.5f);
    EXPECT_EQ(e->getMinimum(), 1);
    EXPECT_EQ(e->getMaximum(), 9);

    // Text and blob ignore normalised values.
    auto* t = static_cast<dsp_patch_parameter_text*>(rig.make(PID_TEXT, 104, 1));
    t->setValueWideText(L"abc");
    t->setValueNormalised(0.7f);
    EXPECT_EQ(t->getValue(0, 0), L"abc");
    EXPECT_EQ(t->getValueNormalised(0), 0.0f);
}

TEST(DspParameterNormalising, ValueTextRoundTripsPerKind)
{
    Rig rig;
    auto* f = rig.make(PID_FLOAT, 100, 2);
    const std::string text = "3.5";
    // The last two arguments are voice and patch, so only patch 1 receives 3.5 and patch 0 stays
    // 0. The return value says whether the stored value changed, hence false when the same text
    // comes again.
    EXPECT_TRUE(f->setValueText(text.data(), text.data() + text.size(), 0, 1));
    EXPECT_FALSE(f->setValueText(text.data(), text.data() + text.size(), 0, 1));
    EXPECT_FLOAT_EQ(FloatAt(f, 0, 1), 3.5f);
    EXPECT_EQ(FloatAt(f, 0, 0), 0.0f);

    auto* blob = rig.make(PID_BLOB, 101, 1);
    const std::string b64 = "AQID"; // bytes 1 2 3
    // Blob text is base64: four characters decode to three bytes, and reading the value encodes
    // them back to the same text.
    EXPECT_TRUE(blob->setValueText(b64.data(), b64.data() + b64.size(), 0, 0));
    EXPECT_EQ(blob->store(0)->getSize(0), 3);
    EXPECT_EQ(blob->getValueText(0, 0), "AQID");
}

TEST(DspParameterMetadata, FieldsAndRawAccess)
{
    MetaData_enum e;
    // Raw sizes are in bytes, not characters: three UTF-16 units make 6, with no terminator
    // counted. The text is held as wide characters and turned back into UTF-16 by GetFieldRaw.
    e.SetFieldRaw(PF_ENUM_LIST, u"a,b", 6);
    EXPECT_EQ(e.getText(), L"a,b");
    void* data = nullptr;
    int32_t size = -1;
    e.GetFieldRaw(PF_ENUM_LIST, &data, &size);
    ASSERT_EQ(size, 6);
    EXPECT_EQ(std::memcmp(data, u"a,b", 6), 0);
    // GetFieldRaw gives the caller a buffer of its own, to be released with free. A field the
    // metadata does not have sets the pointer to null and the size to 0, overwriting what the
    // variables held, so the buffer has to be freed before they are used again.
    std::free(data);
    e.GetFieldRaw(PF_FILE_EXTENSION, &data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(e.getFieldType(PF_ENUM_LIST), 1);
    EXPECT_EQ(e.getFieldType(0), -1);

    MetaData_filename fn;
    fn.SetFieldRaw(PF_ENUM_LIST, u"wav", 6); // wrong field: ignored
    EXPECT_EQ(fn.getText(), L"");
    fn.SetFieldRaw(PF_FILE_EXTENSION, u"wav", 6);
    EXPECT_EQ(fn.getText(), L"wav");

    struct Row
    {
        int32_t field, datatype, size;
    };
    // The size does not follow from the datatype: fields 1, 7 and 8 all have datatype 1, yet 8
    // reports size 0 where the others report -1. Fields 0 and 13 give -1 for both.
    const Row rows[] = {{0, -1, -1}, {1, 1, -1}, {7, 1, -1}, {8, 1, 0},  {4, 8, 4},
                        {11, 8, 4},  {9, 4, 1},  {16, 4, 1}, {15, 6, 4}, {13, -1, -1}};
    for (const Row& r : rows)
    {
        EXPECT_EQ(ParameterFieldDatatype(r.field), r.datatype) << r.field;
        EXPECT_EQ(ParameterFieldSdk2Size(r.field), r.size) << r.field;
    }
}

TEST(PatchStorage, ResizingKeepsOrCopiesByKind)
{
    PatchStorageFixedSize fixed(128, 4);
    PatchStorageVariableSize variable(128);
    for (int32_t p = 0; p < 128; ++p)
    {
        // Each patch gets a value of its own, 1000 to 1127, so that after the resize a kept value
        // can be told from a copy of patch 0.
        const int32_t v = p + 1000;
        fixed.SetValue(&v, 4, p);
        variable.SetValue(&v, 4, p);
    }
    fixed.setPatchCount(64);
    variable.setPatchCount(64);
    for (int32_t p = 0; p < 64; ++p)
    {
        int32_t a = 0, b = 0;
        std::memcpy(&a, fixed.getData(p), 4);
        std::memcpy(&b, variable.getData(p), 4);
        EXPECT_EQ(a, p + 1000);
        EXPECT_EQ(b, 1000); // patch 0 everywhere
    }
    // Growing fills every patch with patch 0's value.
    fixed.setPatchCount(70);
    int32_t last = 0;
    std::memcpy(&last, fixed.getData(69), 4);
    EXPECT_EQ(last, 1000);
    // Patch 1 still held 1001 after the shrink. Reading 1000 now shows that growing overwrites the
    // surviving patches as well, not just the new ones from 64 to 69.
    std::memcpy(&last, fixed.getData(1), 4);
    EXPECT_EQ(last, 1000);

    const int32_t v = 5;
    // With 70 patches the valid indexes are 0 to 69. SetValue returns false both when it refuses
    // an index or size and when the value is already there, so a caller cannot tell the two cases
    // apart from the result.
    EXPECT_FALSE(fixed.SetValue(&v, 4, 70));
    EXPECT_FALSE(fixed.SetValue(&v, 4, -1));
    EXPECT_FALSE(fixed.SetValue(&v, 2, 0)); // wrong size
    EXPECT_EQ(fixed.getData(70), nullptr);
    EXPECT_FALSE(variable.SetValue(&v, 4, 64));
    // Patch 3 holds 1000 since the shrink, so 5 counts as a change the first time and not the
    // second. Unlike the fixed store, this one takes a value of another length.
    EXPECT_TRUE(variable.SetValue(&v, 4, 3));
    EXPECT_FALSE(variable.SetValue(&v, 4, 3));
    EXPECT_TRUE(variable.SetValue("abcdef", 6, 3)); // a new size
    EXPECT_EQ(variable.getSize(3), 6);
}

// A polyphonic parameter's voices share one block of rows (a patch's values
// of every voice side by side). Each voice must still behave as a store of
// its own: the same steps on shared and plain stores leave the same values,
// changed bits and counts, through shrinking, growing within the rows and
// growing beyond them (the values move to an array of the store's own).
TEST(PatchStorage, SharedRowsBehaveAsStoresOfTheirOwn)
{
    constexpr int32_t kVoices = 3, kPatches = 8;
    auto rows = PatchStorageFixedSize::MakeRows(kPatches, 4, kVoices);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(PatchStorageFixedSize::MakeRows(kPatches, 4, 1), nullptr); // one voice: the plain form
    std::vector<std::unique_ptr<PatchStorageFixedSize>> shared, plain;
    for (int32_t v = 0; v < kVoices; ++v)
    {
        shared.push_back(std::make_unique<PatchStorageFixedSize>(kPatches, 4, rows, v, kVoices));
        plain.push_back(std::make_unique<PatchStorageFixedSize>(kPatches, 4));
    }
    rows.reset(); // the stores keep the block
    // Runs from patch -1 to the patch count inclusive, so the answers for indexes just outside the
    // range are compared too. A failing ASSERT leaves only this lambda; the test's later steps
    // still run.
    auto same = [&](const char* step) {
        for (int32_t v = 0; v < kVoices; ++v)
        {
            ASSERT_EQ(shared[v]->getPatchCount(), plain[v]->getPatchCount()) << step;
            for (int32_t p = -1; p <= plain[v]->getPatchCount(); ++p)
            {
                EXPECT_EQ(shared[v]->isChanged(p), plain[v]->isChanged(p))
                    << step << " voice " << v << " patch " << p;
                const void* a = shared[v]->getData(p);
                const void* b = plain[v]->getData(p);
                ASSERT_EQ(a == nullptr, b == nullptr) << step << " patch " << p;
                if (a)
                {
                    EXPECT_EQ(std::memcmp(a, b, 4), 0) << step << " voice " << v << " patch " << p;
                }
            }
        }
    };
    // Runs the step on a voice's shared store and on its plain twin, and compares what it returns.
    // Each step must therefore return a value, which is why the resizing steps end in ", true".
    // Voices go one after another, so a shared store is resized while its neighbours still have
    // the old count.
    auto both = [&](auto&& step) {
        for (int32_t v = 0; v < kVoices; ++v)
        {
            EXPECT_EQ(step(*shared[v], v), step(*plain[v], v));
        }
    };
    same("new");
    long count;
    {
        AllocationCounter c; // the audio thread's road
        // Values differ by voice as well as by patch, so a write landing in another voice's column
        // shows up: voice 1 stores 100 to 107 and marks patches 2 and 5. The final SetValue
        // repeats patch 0's value and must report no change.
        both([](PatchStorageFixedSize& s, int32_t v) {
            bool any = false;
            for (int32_t p = 0; p < kPatches; ++p)
            {
                const int32_t x = 100 * v + p;
                any |= s.SetValue(&x, 4, p);
                s.setChanged(p, (p + v) % 3 == 0);
            }
            const int32_t again = 100 * v;
            return any && !s.SetValue(&again, 4, 0);
        });
        count = c.count();
    }
    EXPECT_EQ(count, 0);
    same("set");
    both([](PatchStorageFixedSize& s, int32_t) { return (s.setPatchCount(3), true); });
    same("shrunk");
    both([](PatchStorageFixedSize& s, int32_t) { return (s.setPatchCount(kPatches), true); });
    same("grown within the rows"); // every patch patch 0's value, the new bits clear
    both([](PatchStorageFixedSize& s, int32_t v) {
        const int32_t x = -v - 1;
        s.setChanged(5);
        return s.SetValue(&x, 4, 6);
    });
    // At zero patches there is no patch 0 left to copy from. Growing again therefore starts from
    // zeros, not from the 100 and 200 that patch 0 of voices 1 and 2 held before.
    both([](PatchStorageFixedSize& s, int32_t) { return (s.setPatchCount(0), s.setPatchCount(5), true); });
    same("emptied and grown"); // zeros, no bit left from before
    both([](PatchStorageFixedSize& s, int32_t v) {
        const int32_t x = 7 + v;
        s.setChanged(2);
        return s.SetValue(&x, 4, 4);
    });
    // Sixteen patches do not fit in rows made for eight. Patch 0 is 0 at this point and growth
    // copies it everywhere, so the 7, 8 and 9 just written to patch 4 are replaced by 0.
    both([](PatchStorageFixedSize& s, int32_t) { return (s.setPatchCount(2 * kPatches), true); });
    same("grown beyond the rows");
    both([](PatchStorageFixedSize& s, int32_t v) {
        const int32_t x = 1000 + v;
        return s.SetValue(&x, 4, 2 * kPatches - 1);
    });
    same("set beyond the rows");
}

// A text value that changes length (an envelope drawn longer, a file name)
// arrives on the audio thread: within the room the store made at the start
// it is taken without allocating; a longer one still arrives whole.
TEST(PatchStorage, VariableValuesWithinTheirRoomAllocateNothing)
{
    PatchStorageVariableSize variable(128);
    std::vector<uint8_t> text(256, 'a');
    long count;
    {
        AllocationCounter c;
        // The lengths rise to 256, drop to empty and come back to 17. That last step shows an
        // emptied value keeps its room instead of having to allocate again. What SetValue returns
        // for the empty value is left open.
        for (int32_t length : {1, 40, 256, 0, 17})
            for (int32_t p : {0, 5, 127})
                EXPECT_TRUE(variable.SetValue(text.data(), length, p) || length == 0) << length;
        count = c.count();
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(variable.getSize(5), 17);

    std::vector<uint8_t> longer(1000, 'z');
    EXPECT_TRUE(variable.SetValue(longer.data(), 1000, 7));
    ASSERT_EQ(variable.getSize(7), 1000);
    EXPECT_EQ(std::memcmp(variable.getData(7), longer.data(), 1000), 0);
    EXPECT_TRUE(variable.SetValue(text.data(), 3, 7)); // shorter again: kept room
    EXPECT_EQ(variable.getSize(7), 3);

    // A value kept once for all patches (a bank's full path and its channel
    // table) has room for 4096 bytes.
    PatchStorageVariableSize one(1);
    std::vector<uint8_t> bank(4096, 'b');
    {
        AllocationCounter c;
        for (int32_t length : {30, 700, 4096, 12})
            EXPECT_TRUE(one.SetValue(bank.data(), length, 0)) << length;
        count = c.count();
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(one.getSize(0), 12);
}

// --- values reaching module inputs ---

TEST(DspParameterPins, DrivesConnectedInputAtTheGivenTime)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 128);
    p->noEditor = 1;
    p->ConnectPlug(rig.sink->plugs[0]);
    ASSERT_EQ(p->getTargets().size(), 1u);
    // The parameter does not drive the sink's plug directly: its target is a plug on the setter
    // module. Connecting already flags that plug as changed, before a value has been set.
    EXPECT_EQ(p->getTargets()[0]->owner, rig.setter);
    EXPECT_TRUE(p->getTargets()[0]->flags & PF_VALUE_CHANGED);
    rig.start();
    rig.run();

    // The clock stands at 512 after the first run, so the change is due at 512 + 100 = 612. Event
    // times are absolute sample times, not offsets into the block.
    p->setValueNormalisedAt(rig.master.getSampleClock() + 100, 0, 0.5f);
    rig.run();
    EXPECT_FLOAT_EQ(rig.sink->f1, 5.0f);
    ASSERT_FALSE(rig.sink->handled.empty());
    EXPECT_EQ(rig.sink->handled.back().time, 612);

    // The same value again sends nothing.
    const size_t before = rig.sink->handled.size();
    p->setValueNormalisedAt(rig.master.getSampleClock(), 0, 0.5f);
    rig.run();
    EXPECT_EQ(rig.sink->handled.size(), before);
}

TEST(DspParameterPins, SteadyStateChangesAllocateNothing)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 128);
    p->ConnectPlug(rig.sink->plugs[0]);
    rig.start();
    rig.run();
    // Warm up the event pool and the editor's changed bits.
    for (int i = 0; i < 4; ++i)
    {
        p->setValueNormalisedAt(rig.master.getSampleClock(), 0, 0.1f * (float)i);
        rig.run();
    }
    // The shell's list belongs to the test rig. Reserving room keeps its own growth out of the
    // count, which should show only what the parameter and the engine allocate.
    rig.shell.writers.reserve(64);
    AllocationCounter c;
    for (int i = 0; i < 16; ++i)
    {
        p->setValueNormalisedAt(rig.master.getSampleClock(), 0, 0.05f * (float)i);
        p->setValueNormalised(0.03f * (float)i);
        rig.run();
    }
    EXPECT_EQ(c.count(), 0);
}

TEST(DspParameterPins, PolyphonicGateStartsAndReleasesTheKeysVoice)
{
    Rig rig;
    for (int i = 1; i < 4; ++i)
        rig.root->voices.push_back(new Voice(i));
    rig.root->setPolyphony(4);
    rig.root->patchManager = rig.manager->voiceHook();
    // One patch with 128 voices: for the gate the voice index is the key number, so setting voice
    // 60 plays key 60 and leaves key 61 without a voice.
    auto* gate = rig.make(PID_FLOAT, 100, 1, 128);
    gate->isPolyphonicGate = 1;
    gate->noEditor = 1;

    gate->setValueNormalisedAt(0, 60, 0.1f); // 1.0 after the 0..10 range
    Voice* v = rig.root->findVoiceByKey(60);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isHeld());
    EXPECT_EQ(rig.root->findVoiceByKey(61), nullptr);

    // Falling to 0 releases the voice that is already playing, and the release carries the event's
    // time, 10, not the current clock.
    gate->setValueNormalisedAt(10, 60, 0.0f);
    EXPECT_FALSE(v->isHeld());
    EXPECT_EQ(v->releaseTime, 10);
}

TEST(DspParameterPins, HostControlSideEffects)
{
    Rig rig;
    rig.start();
    auto* poly = rig.make(PID_INT, 100, 128);
    poly->hostControl = 21; // "Polyphony"
    poly->noEditor = 1;
    // Steps through the output in strides of 12 bytes, one header of handle, id and length,
    // looking at the id at offset 4. This works only while the messages there have no payload; one
    // with a payload would put every later offset out of step.
    auto countRestarts = [&] {
        int n = 0;
        const auto& b = rig.shell.toGui.bytes;
        for (size_t o = 0; o + 12 <= b.size(); o += 12)
            n += rig.shell.toGui.wordAt(o + 4) == FourCC("rest");
        return n;
    };
    // Only patch 3 gets 8 while patch 0 keeps its old value, so switching program changes the
    // polyphony. The restart is asked for once, by SetProgram; ApplyProgram must not ask again.
    int32_t eight = 8;
    poly->setStoreValue(&eight, 4, 3, 0);
    rig.manager->SetProgram(3); // values differ between 0 and 3
    EXPECT_EQ(countRestarts(), 1);
    rig.manager->ApplyProgram();
    EXPECT_EQ(countRestarts(), 1);

    auto* mode = rig.make(PID_INT, 101, 1);
    mode->hostControl = 14; // "VoiceAllocationMode"
    // The sum, 260, must arrive whole. Keeping only the low eight bits would leave 4 and lose the
    // added 256.
    mode->setValueFromDouble(4.0 + 256.0);
    EXPECT_EQ(rig.manager->getVoiceAllocationMode(), 260);
}

TEST(DspParameterPins, FixedSizeChangesGoToTheMidiAutomatorOutput)
{
    Rig rig;
    rig.modules.midiOut = true;
    auto* p = rig.make(PID_FLOAT, 100, 1);
    p->setAutomation(AutomationId(kAutoCC, 7));
    // 5.0 in the range 0 to 10 is 0.5 normalised. As a 7-bit value that is 0.5 * 127 = 63.5,
    // remembered as 63.
    p->setValueFromDouble(5.0);
    ASSERT_EQ(rig.modules.midi.size(), 1u);
    EXPECT_FLOAT_EQ(rig.modules.midi[0].normalised, 0.5f);
    EXPECT_EQ(rig.modules.midi[0].number, 7);
    EXPECT_EQ(p->lastMidiSent[0], 63);

    auto* t = rig.make(PID_TEXT, 101, 1);
    t->setValueFromWString(L"x");
    EXPECT_EQ(rig.modules.midi.size(), 1u); // text never goes out as MIDI
}

// --- GUI-to-DSP messages ---

// Routes queue messages by handle like the audio master does.
struct Router : interThreadQueUser
{
    QxAudioMaster& master;
    explicit Router(QxAudioMaster& m) : master(m) {}
    bool OnQueMessage(int32_t h, int32_t id, my_input_stream& s) override
    {
        return master.OnQueMessage(h, id, s);
    }
};

// Writes messages the way the editor would: handle and id, then a length, then the payload.
// Nothing is ready for ProcessMessages until Commit. A negative declared length stands for the
// payload's real size.
struct Sent
{
    interThreadQue que{32768};
    void send(int32_t handle, const char* id, const std::vector<uint8_t>& payload, int32_t declared = -1)
    {
        my_msg_que_output_stream s(que, handle, id);
        s << (declared < 0 ? (int32_t)payload.size() : declared);
        s.Write(payload.data(), (int)payload.size());
        s.Commit();
    }
};

// Packs the arguments in order, without padding and in the machine's byte order. The type of each
// argument sets its width, so the casts at the call sites matter: a uint8_t, an int32_t and a
// float make 1 + 4 + 4 = 9 bytes.
template <class... A> std::vector<uint8_t> Bytes(A... parts)
{
    std::vector<uint8_t> out;
    auto put = [&](auto v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), p, p + sizeof v);
    };
    (put(parts), ...);
    return out;
}

TEST(DspParameterMessages, PpcForAnotherPatchIsStoredWithoutReachingThePins)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 128);
    p->ConnectPlug(rig.sink->plugs[0]);
    rig.manager->setCurrentProgram(2);
    rig.start();
    rig.run();
    Router router(rig.master);
    Sent q;
    // The payload is a flag byte, the patch and the value; a parameter with one voice sends no
    // voice word. The current program is 2, so a value for patch 5 goes into the store only.
    q.send(100, "ppc", Bytes((uint8_t)0, (int32_t)5, 7.0f));
    q.que.ProcessMessages(router);
    rig.run();
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 5), 7.0f);
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 2), 0.0f);
    EXPECT_EQ(rig.sink->f1, 0.0f);

    q.send(100, "ppc", Bytes((uint8_t)0, (int32_t)2, 3.0f));
    q.que.ProcessMessages(router);
    rig.run();
    EXPECT_FLOAT_EQ(rig.sink->f1, 3.0f);
    EXPECT_TRUE(rig.shell.writers.empty()); // the editor's own change is not echoed
}

TEST(DspParameterMessages, ShortOrOverlongPayloadsAreDroppedWhole)
{
    Rig rig;
    auto* f = rig.make(PID_FLOAT, 100, 128);
    auto* poly = rig.make(PID_FLOAT, 101, 1, 128);
    auto* text = rig.make(PID_TEXT, 102, 1);
    rig.start();
    Router router(rig.master);
    Sent q;
    // Value missing its last byte.
    q.send(100, "ppc", Bytes((uint8_t)0, (int32_t)0, (uint16_t)1, (uint8_t)1));
    // Polyphonic: the voice word is missing, so the float would be read as the voice.
    q.send(101, "ppc", Bytes((uint8_t)0, (int32_t)0, 4.0f));
    // Voice out of range.
    q.send(101, "ppc", Bytes((uint8_t)0, (int32_t)0, (int32_t)500, 4.0f));
    // Text whose size exceeds its payload.
    q.send(102, "ppc", Bytes((uint8_t)0, (int32_t)0, (int32_t)100, (uint16_t)'a'));
    // Range with only the minimum.
    q.send(100, "meta", Bytes(1.0f));
    // Automation id cut short.
    q.send(100, "CCID", Bytes((uint16_t)7));
    // A well-formed message after all of them still arrives.
    q.send(100, "ppc", Bytes((uint8_t)0, (int32_t)0, 9.0f, (int32_t)0x55555555));
    // All the messages go through in one call, so a bad one must not use up bytes of the next. The
    // last has four bytes after its float; it is accepted and the extra bytes are skipped.
    q.que.ProcessMessages(router);

    EXPECT_FLOAT_EQ(FloatAt(f, 0, 0), 9.0f);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(FloatAt(poly, k, 0), 0.0f) << k;
    EXPECT_EQ(text->store(0)->getSize(0), 0);
    // Shows that the half-sent range was not applied in part: with a minimum of 1 the result would
    // be (9 - 1) / 9, about 0.89, instead of 0.9.
    EXPECT_FLOAT_EQ(f->getValueNormalised(0), 0.9f); // range unchanged: 0..10
    EXPECT_EQ(f->automationId, kAutomationNone);
}

TEST(DspParameterMessages, MetaCcidAndCcsx)
{
    Rig rig;
    auto* f = static_cast<dsp_patch_parameter_float*>(rig.make(PID_FLOAT, 100, 1));
    auto* e = static_cast<dsp_patch_parameter_enum*>(rig.make(PID_ENUM, 101, 1));
    Router router(rig.master);
    Sent q;
    // The same id carries different payloads by kind: a float parameter takes minimum and maximum,
    // an enum takes a character count and UTF-16 text. The count is in characters, so "x,y" is
    // sent as 3, not 6.
    q.send(100, "meta", Bytes(-1.0f, 1.0f));
    std::vector<uint8_t> list = Bytes((int32_t)3, u'x', u',', u'y');
    q.send(101, "meta", list);
    q.send(100, "CCID", Bytes(AutomationId(kAutoNRPN, 0x1234)));
    q.send(100, "CCSX", Bytes((int32_t)2, u'F', u'0'));
    q.que.ProcessMessages(router);
    EXPECT_EQ(f->getMinimum(), -1.0f);
    EXPECT_EQ(f->getMaximum(), 1.0f);
    EXPECT_EQ(e->getText(), L"x,y");
    EXPECT_EQ(f->automationId, AutomationId(kAutoNRPN, 0x1234));
    EXPECT_EQ(f->sysexPattern, L"F0");
    // The controller's 0.75 is mapped through the range that just arrived: -1 + 0.75 * 2 = 0.5.
    // The parameter is found by its new automation id.
    rig.manager->OnControllerValue(0, AutomationId(kAutoNRPN, 0x1234), 0.75f);
    EXPECT_FLOAT_EQ(FloatAt(f, 0, 0), 0.5f);
}

// --- DSP-to-GUI "ppc" ---

TEST(DspParameterEditorMessage, LayoutByteForByte)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 128);
    rig.manager->setCurrentProgram(3);
    p->setValueAt(0, 0, &(const float&)1.5f, 4);
    p->OnPinValue(0, rig.setter->plugs[0]); // same patch again: one entry
    // Stores into patch 1, which is not the current program, and marks it by hand so that the
    // message has a second entry.
    SetFloat(p, 2.5f, 1);
    p->store(0)->setChanged(1);
    ASSERT_FALSE(rig.shell.writers.empty());
    EXPECT_EQ(rig.shell.writers[0].first, p);

    // The flag byte and the closing -1 take 5 bytes. Each float entry takes 12: voice, patch and
    // value. The 12-byte header is not part of this length.
    const int len = p->queryQueMessageLength(1000);
    EXPECT_EQ(len, 5 + 2 * 12);
    VectorStream s;
    p->getQueMessage(s, len);
    // Patch 3, the current program, comes before patch 1, so a reader must not expect entries in
    // patch order.
    const std::vector<uint8_t> expected =
        Bytes((int32_t)100, FourCC("ppc"), (int32_t)len, (uint8_t)0, (int32_t)0, (int32_t)3,
              0.0f /* the pin's value replaced 1.5 */, (int32_t)0, (int32_t)1, 2.5f, (int32_t)-1);
    EXPECT_EQ(s.bytes, expected);
    EXPECT_EQ(p->editorDirty, 0);
    EXPECT_EQ(p->queryQueMessageLength(1000), 5); // bits cleared

    // Only setValueNormalised changes: the flag byte says so.
    p->setValueNormalised(0.9f);
    VectorStream s2;
    p->getQueMessage(s2, p->queryQueMessageLength(1000));
    // Offset 12 is the first byte after the header, which is the flag byte.
    EXPECT_EQ(s2.bytes[12], 1);
}

TEST(DspParameterEditorMessage, TextEntriesCarryTheirSize)
{
    Rig rig;
    auto* t = rig.make(PID_TEXT, 100, 1);
    const std::u16string v = u"hi";
    // The size is in bytes: two UTF-16 units make 4. Variable-size entries put this size between
    // the patch and the data, where a float entry goes straight to its value.
    t->setValueAt(0, 0, v.data(), 4);
    VectorStream s;
    const int len = t->queryQueMessageLength(1000);
    t->getQueMessage(s, len);
    EXPECT_EQ(s.bytes, Bytes((int32_t)100, FourCC("ppc"), (int32_t)(5 + 12 + 4), (uint8_t)0, (int32_t)0,
                             (int32_t)0, (int32_t)4, u'h', u'i', (int32_t)-1));
}

TEST(DspParameterEditorMessage, CutAtAWholeEntryAndQueuedForTheRest)
{
    Rig rig;
    auto* p = rig.make(PID_FLOAT, 100, 1, 128);
    for (int k = 0; k < 10; ++k)
        p->setValueAt(0, k, &(const float&)1.0f, 4);
    // Forgets the requests made by the ten changes, so that the one found later can only come from
    // getQueMessage.
    rig.shell.writers.clear();
    // The limit is 52 bytes. After 5 fixed bytes and three entries 11 are left, one short of a
    // fourth entry, so the length is rounded down to 41. The other seven voices keep their changed
    // bits for the next message.
    const int len = p->queryQueMessageLength(5 + 3 * 12 + 11);
    EXPECT_EQ(len, 5 + 3 * 12);
    VectorStream s;
    p->getQueMessage(s, len);
    ASSERT_EQ(s.bytes.size(), 12u + (size_t)len);
    EXPECT_EQ(s.wordAt(8), len); // the header says what follows
    EXPECT_EQ(s.wordAt(12 + len - 4), -1);
    ASSERT_EQ(rig.shell.writers.size(), 1u);
    EXPECT_FALSE(rig.shell.writers[0].second); // never written from inside a write
    EXPECT_EQ(p->queryQueMessageLength(1000), 5 + 7 * 12);
}

TEST(DspParameterEditorMessage, EntryLargerThanTheQueueAllowsStillGetsThrough)
{
    Rig rig;
    // The queue holds 10000 bytes and the value has 20000, so the message can only cross in
    // pieces, with reading in between to make room.
    interThreadQue toGui(10000);
    rig.shell.que = &toGui;
    auto* blob = rig.make(PID_BLOB, 100, 1);
    std::vector<uint8_t> big(20000);
    // The pattern runs through all 256 byte values before repeating, so a piece lost or shifted
    // shows in the comparison unless it is off by a multiple of 256.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t)(i * 13);
    blob->setValueAt(0, 0, big.data(), (int32_t)big.size());
    ASSERT_TRUE(blob->isQueued());

    queue::Recorder gui;
    for (int pass = 0; pass < 8 && blob->isQueued(); ++pass)
    {
        toGui.ServiceWaitingClients();
        toGui.ProcessMessages(gui);
    }
    // The blob can leave the waiting list while bytes are still in the queue. These extra passes
    // read out the rest, and would also bring up a second copy if one were sent.
    for (int pass = 0; pass < 8; ++pass)
    {
        toGui.ServiceWaitingClients();
        toGui.ProcessMessages(gui);
    }
    EXPECT_FALSE(blob->isQueued());
    ASSERT_EQ(gui.got.size(), 1u);
    const auto& m = gui.got[0];
    EXPECT_EQ(m.handle, 100);
    // The pieces arrive as one message of 20017 bytes. The data starts at 13, after the flag byte,
    // voice, patch and size.
    ASSERT_EQ(m.payload.size(), 5u + 12u + big.size());
    EXPECT_EQ(std::memcmp(m.payload.data() + 13, big.data(), big.size()), 0);
    int32_t end = 0;
    std::memcpy(&end, m.payload.data() + m.payload.size() - 4, 4);
    EXPECT_EQ(end, -1);
}

TEST(DspParameterEditorMessage, ParametersFromADescriptionNeverQueue)
{
    Rig rig;
    DspParameterDescription d;
    // The default text is parsed once the parameter exists and fills every patch; the first and
    // last of the 128 are checked.
    d.defaultText = L"4";
    auto* p = rig.manager->CreateParameter(d);
    ASSERT_NE(p, nullptr);
    EXPECT_LE(p->handle, kFirstRuntimeHandle);
    EXPECT_EQ(rig.master.HandleToObject(p->handle), p);
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 0), 4.0f);
    EXPECT_FLOAT_EQ(FloatAt(p, 0, 127), 4.0f);
    // Tries both ways a value can change, from the host and from a pin. Neither may put the
    // parameter on the editor's waiting list.
    p->setValueNormalisedAt(0, 0, 0.2f);
    p->OnPinValue(0, rig.setter->plugs[0]);
    EXPECT_TRUE(rig.shell.writers.empty());
}

} // namespace
