/*
 * Drives an effect as a plug-in host would, through the C-style AEffect record, and checks what
 * reaches the C++ object behind it. ProbeEffect writes one line to a Calls log from each
 * overridden callback and can throw right after, so tests read routing from the log and
 * containment from return values and buffers. Calls lives in the test body because effClose
 * deletes the effect, and the log and destroyed flag are still read afterwards. The host callback
 * is a plain function, so it reaches its HostLog through the global gHost, which a test sets and
 * must clear before that local dies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx_vst/platform/vst2/audio_effect.h"

using namespace qx::vst2;

namespace {

struct HostLog
{
    std::vector<VstInt32> opcodes;
    VstIntPtr version = 2400;
};
HostLog* gHost = nullptr;

VstIntPtr testHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (gHost)
        gHost->opcodes.push_back(opcode);
    // && binds tighter than ?:, so the version is given only for audioMasterVersion with gHost
    // set. Everything else, including a version query without a log, answers 0.
    return opcode == audioMasterVersion && gHost ? gHost->version : 0;
}

struct Calls
{
    std::vector<std::string> log;
    bool destroyed = false;
};

class ProbeEffect : public AudioEffectX
{
public:
    ProbeEffect(Calls& calls, bool throwEverywhere)
        : AudioEffectX(&testHost, 4, 2), calls(calls), throws(throwEverywhere)
    {
        // Matches the two buffers the tests pass in; the silence check after a throwing call reads
        // the second one as well.
        setNumOutputs(2);
    }
    ~ProbeEffect() override { calls.destroyed = true; }

    void open() override { note("open"); }
    void close() override { note("close"); }
    void resume() override { note("resume"); }
    void suspend() override { note("suspend"); }
    void setSampleRate(float r) override
    {
        // Logged before the base call, so a throwing probe never stores the rate. The cast to int
        // gives "rate 48000" instead of a string with decimals.
        note("rate " + std::to_string(static_cast<int>(r)));
        AudioEffectX::setSampleRate(r);
    }
    void setBlockSize(VstInt32 n) override
    {
        note("block " + std::to_string(n));
        AudioEffectX::setBlockSize(n);
    }
    void setProgram(VstInt32 p) override
    {
        note("program " + std::to_string(p));
        AudioEffectX::setProgram(p);
    }
    void processReplacing(float**, float** out, VstInt32 n) override
    {
        note("replacing");
        for (int i = 0; i < n; ++i)
            out[0][i] = out[1][i] = 0.5f;
    }
    void process(float**, float** out, VstInt32 n) override
    {
        note("process");
        // Adds to the first channel only, unlike processReplacing, which overwrites both.
        for (int i = 0; i < n; ++i)
            out[0][i] += 0.5f;
    }
    float getParameter(VstInt32) override
    {
        note("get");
        return 0.25f;
    }
    VstInt32 processEvents(VstEvents* e) override
    {
        // A null list is logged as -1, which keeps it apart from an empty list, logged as 0.
        note("events " + std::to_string(e ? e->numEvents : -1));
        return 1;
    }
    VstInt32 canDo(char* text) override
    {
        note(std::string("canDo ") + text);
        // Answers 1 or -1 but never 0, so a 0 seen by a test must come from the layer in front: a
        // caught exception or a missing text.
        return std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
    }

private:
    void note(const std::string& s)
    {
        // The line is stored before the throw, so the log shows the call even when it fails.
        calls.log.push_back(s);
        if (throws)
            throw std::runtime_error("boom");
    }
    Calls& calls;
    bool throws;
};

class ProbeEditor : public AEffEditor
{
public:
    using AEffEditor::AEffEditor;
    bool getRect(ERect** r) override
    {
        *r = &rect;
        return true;
    }
    bool open(void* w) override
    {
        AEffEditor::open(w);
        return true;
    }
    // Handed out by address, so the editor has to outlive any use of the pointer. The fourth value
    // is right, which the editor test reads back as 400.
    ERect rect{0, 0, 300, 400};
};

VstIntPtr call(AEffect* e, VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f)
{
    return e->dispatcher(e, op, index, value, ptr, opt);
}

} // namespace

TEST(Vst2Effect, RecordCarriesMagicCallbacksAndTheCountsGiven)
{
    Calls calls;
    auto* fx = new ProbeEffect(calls, false);
    AEffect* e = fx->getAeffect();
    EXPECT_EQ(e->magic, fourCC('V', 's', 't', 'P'));
    // Pins the byte order of fourCC: 'V' is 0x56 and lands in the highest byte, 'P' is 0x50 and
    // lands in the lowest.
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->numPrograms, 4);
    EXPECT_EQ(e->numParams, 2);
    EXPECT_EQ(e->object, fx);
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_EQ(AudioEffect::fromAeffect(e), fx);
    // Deletes fx and the record with it, so neither fx nor e may be used from here on.
    call(e, effClose);
    EXPECT_TRUE(calls.destroyed);
}

TEST(Vst2Effect, DispatcherForwardsOpcodesToTheObject)
{
    Calls calls;
    auto* fx = new ProbeEffect(calls, false);
    AEffect* e = fx->getAeffect();
    call(e, effOpen);
    call(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(e, effSetBlockSize, 0, 256);
    // One opcode gives two calls, block size first and then rate, as the expected log shows.
    call(e, effSetBlockSizeAndSampleRate, 0, 128, nullptr, 96000.0f);
    call(e, effMainsChanged, 0, 1);
    call(e, effMainsChanged, 0, 0);
    // The probe has 4 programs, so 3 is the last valid index; 4 and -1 must leave no line in the
    // log.
    call(e, effSetProgram, 0, 3);
    call(e, effSetProgram, 0, 4); // out of range: not passed on
    call(e, effSetProgram, 0, -1);
    EXPECT_EQ(call(e, effGetProgram), 3);
    VstEvents events{};
    EXPECT_EQ(call(e, effProcessEvents, 0, 0, &events), 1);
    char text[] = "receiveVstMidiEvent";
    EXPECT_EQ(call(e, effCanDo, 0, 0, text), 1);
    EXPECT_EQ(call(e, effCanDo), 0); // no text: never passed on
    EXPECT_EQ(call(e, effGetVstVersion), 2300);
    EXPECT_EQ(call(e, effKeysRequired), 1); // "no keys needed"
    EXPECT_EQ(call(e, 9999), 0);
    const std::vector<std::string> expected = {
        "open",   "rate 48000", "block 256", "block 128", "rate 96000",
        "resume", "suspend",    "program 3", "events 0",  "canDo receiveVstMidiEvent"};
    // Compared before the audio calls below, which would add their own lines.
    EXPECT_EQ(calls.log, expected);
    EXPECT_EQ(fx->getSampleRate(), 96000.0f);
    EXPECT_EQ(fx->getBlockSize(), 128);

    float a[4] = {1, 1, 1, 1}, b[4] = {1, 1, 1, 1};
    float* outs[2] = {a, b};
    e->processReplacing(e, nullptr, outs, 4);
    EXPECT_EQ(a[3], 0.5f);
    e->process(e, nullptr, outs, 4);
    // The replacing call left 0.5 in place of the initial 1, and the accumulating call adds 0.5 to
    // it.
    EXPECT_EQ(a[3], 1.0f);
    EXPECT_EQ(e->getParameter(e, 0), 0.25f);
    call(e, effClose);
}

TEST(Vst2Effect, NoExceptionReachesTheHost)
{
    Calls calls;
    auto* fx = new ProbeEffect(calls, true);
    AEffect* e = fx->getAeffect();
    EXPECT_EQ(call(e, effOpen), 0);
    EXPECT_EQ(call(e, effMainsChanged, 0, 1), 0);
    char text[] = "x";
    // The probe itself would answer -1 to this text, so 0 shows that the exception was caught and
    // replaced.
    EXPECT_EQ(call(e, effCanDo, 0, 0, text), 0);
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);
    // Filled with 7 so that silence written by the wrapper differs from buffers it never touched.
    float a[3] = {7, 7, 7}, b[3] = {7, 7, 7};
    float* outs[2] = {a, b};
    e->processReplacing(e, nullptr, outs, 3);
    EXPECT_EQ(a[0], 0.0f); // a throwing replacing call gives silence
    EXPECT_EQ(b[2], 0.0f);
    a[0] = 3;
    e->process(e, nullptr, outs, 3);
    EXPECT_EQ(a[0], 3.0f);           // a throwing accumulating call leaves the buffers alone
    EXPECT_EQ(call(e, effClose), 1); // close throws too, and the object still goes
    EXPECT_TRUE(calls.destroyed);
}

TEST(Vst2Effect, RecordsThatAreNotOursAreRefused)
{
    EXPECT_EQ(AudioEffect::fromAeffect(nullptr), nullptr);
    Calls calls;
    auto* fx = new ProbeEffect(calls, false);
    AEffect copy = *fx->getAeffect(); // same callbacks and object, another record
    EXPECT_EQ(copy.dispatcher(&copy, effOpen, 0, 0, nullptr, 0), 0);
    AEffect* e = fx->getAeffect();
    e->magic = 0;
    EXPECT_EQ(call(e, effOpen), 0);
    // The magic must be restored, or effClose would be refused too and the effect would never be
    // deleted.
    e->magic = kEffectMagic;
    // The throwing test also gets 0 from effOpen after open() has run, so only the empty log
    // proves that open() was not reached.
    EXPECT_TRUE(calls.log.empty());
    call(e, effClose);
}

TEST(Vst2Effect, EditorOpcodesReachTheEditor)
{
    Calls calls;
    auto* fx = new ProbeEffect(calls, false);
    AEffect* e = fx->getAeffect();
    ERect* rect = nullptr;
    EXPECT_EQ(call(e, effEditGetRect, 0, 0, &rect), 0); // no editor yet
    ProbeEditor editor(fx);
    fx->setEditor(&editor);
    EXPECT_TRUE(e->flags & effFlagsHasEditor);
    EXPECT_EQ(call(e, effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 400);
    int window = 0;
    EXPECT_EQ(call(e, effEditOpen, 0, 0, &window), 1);
    EXPECT_EQ(editor.getSystemWindow(), &window);
    call(e, effEditClose);
    EXPECT_EQ(editor.getSystemWindow(), nullptr);
    // The editor is a local of this test, so it is detached before the effect is closed.
    fx->setEditor(nullptr);
    EXPECT_FALSE(e->flags & effFlagsHasEditor);
    call(e, effClose);
}

TEST(Vst2Effect, HostServicesAndArrangements)
{
    HostLog host;
    gHost = &host;
    Calls calls;
    auto* fx = new ProbeEffect(calls, false);
    EXPECT_EQ(fx->getMasterVersion(), 2400);
    fx->wantEvents();
    fx->getTimeInfo(kVstTempoValid);
    // gHost was set before construction, so the exact match also shows that the constructor sent
    // the host nothing.
    EXPECT_EQ(host.opcodes,
              (std::vector<VstInt32>{audioMasterVersion, audioMasterWantMidi, audioMasterGetTime}));
    gHost = nullptr;

    VstSpeakerArrangement* a = AudioEffectX::allocateArrangement(12);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->numChannels, 12);
    a->type = kSpeakerArr102;
    a->speakers[0].type = 1;
    VstSpeakerArrangement* b = AudioEffectX::allocateArrangement(-3);
    EXPECT_EQ(b->numChannels, 0);
    // b was made with room for no speakers and has to grow to 12, so read it through the variable
    // again afterwards.
    EXPECT_TRUE(AudioEffectX::matchArrangement(b, a));
    EXPECT_EQ(b->numChannels, 12);
    EXPECT_EQ(b->type, kSpeakerArr102);
    EXPECT_EQ(b->speakers[0].type, 1);
    EXPECT_FALSE(AudioEffectX::matchArrangement(b, nullptr));
    AudioEffectX::deallocateArrangement(a);
    AudioEffectX::deallocateArrangement(b);
    EXPECT_EQ(a, nullptr);
    fx->getAeffect()->dispatcher(fx->getAeffect(), effClose, 0, 0, nullptr, 0);
}

TEST(Vst2Effect, HostTextIsCutAndTerminated)
{
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    copyHostText(buf, "a long effect name", sizeof buf);
    // Eight bytes hold seven characters and the terminator: "a long " with its trailing space.
    EXPECT_STREQ(buf, "a long ");
    copyHostText(buf, nullptr, sizeof buf);
    EXPECT_STREQ(buf, "");
}
