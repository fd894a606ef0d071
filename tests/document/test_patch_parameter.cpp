// GUI-side patch parameters: the field protocol, messages to and from the DSP
// twin, MIDI learn, conversions of every value type, the archive record, the
// twin's configuration, host-bound parameters and the class registry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "qx_vst/document/programs/host_bound_parameters.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/text_encoding.h"

using namespace qx;

namespace {

// One call of SendToDsp. The payload is copied into a vector because the caller's buffer need only
// live for the duration of the call, while the tests compare it later.
struct Message
{
    int32_t handle;
    int32_t id;
    std::vector<uint8_t> payload;
};

// One call of FanOut, with its bytes copied for the same reason.
struct FanOutCall
{
    int32_t field;
    int32_t voice;
    std::vector<uint8_t> bytes;
    // Sampled inside FanOut, since the answer can differ while a message is being handled:
    // suppressHostReport is back at 0 by the time a test looks at the parameter.
    bool mayReport;
};

// Stand-alone host that records calls and answers from plain members, so a test sets program, dsp
// or containerIgnores to choose the situation. Parameters are given its address, so each test
// declares the host first and it outlives them.
struct RecordingHost : IPatchParameterHost
{
    int32_t program = 0;
    bool dsp = true;
    int32_t hostPrograms = 128;
    std::vector<Message> sent;
    std::vector<FanOutCall> fanOut;
    std::vector<int32_t> programRequests;
    std::vector<int32_t> commands;
    std::map<int32_t, std::wstring> names;
    int32_t channel = 0;
    int edits = 0;
    bool containerIgnores = false;

    int32_t getCurrentProgram() const override { return program; }
    void FanOut(PatchParameter_base& p, int32_t field, int32_t voice, const void* data, int32_t size) override
    {
        // A size of zero or less records an empty vector, so data is not dereferenced for a field
        // without content.
        const uint8_t* b = (const uint8_t*)data;
        fanOut.push_back(
            {field, voice, std::vector<uint8_t>(b, b + (size > 0 ? size : 0)), p.mayReportToHost(false)});
    }
    bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) override
    {
        // With dsp off the call reports failure and records nothing, which lets a test tell an
        // undelivered message from a delivered one. Unlike FanOut, the copy below needs a size
        // that is not negative.
        if (!dsp)
            return false;
        const uint8_t* b = (const uint8_t*)payload;
        sent.push_back({handle, id, std::vector<uint8_t>(b, b + size)});
        return true;
    }
    void EditAutomation(PatchParameter_base&) override { ++edits; }
    bool isProgramChangeIgnored(const CUG*) const override { return containerIgnores; }
    void SetProgram(int32_t p) override { programRequests.push_back(p); }
    int32_t getHostProgramCount() const override { return hostPrograms; }
    std::wstring getProgramName(int32_t p) const override
    {
        // Program -1 stands for the current one. An unnamed program gets a name from its
        // zero-based index, for instance P4 for program 4.
        if (p == -1)
            p = program;
        auto it = names.find(p);
        return it == names.end() ? L"P" + std::to_wstring(p) : it->second;
    }
    void setProgramName(int32_t p, const std::wstring& n) override { names[p == -1 ? program : p] = n; }
    int32_t getMidiChannel() const override { return channel; }
    void setMidiChannel(int32_t c) override { channel = c; }
    void RunPatchCommand(int32_t c) override { commands.push_back(c); }

    // The field numbers in call order. Tests compare the whole vector, so an extra, absent or
    // reordered notification fails them.
    std::vector<int32_t> fields() const
    {
        std::vector<int32_t> out;
        for (const auto& f : fanOut)
            out.push_back(f.field);
        return out;
    }
    // The array length is part of the parameter type and counts the closing zero: "CCID" has five
    // chars and binds here, "ppc" has four and binds to the overload below.
    size_t count(const char (&id)[5]) const
    {
        size_t n = 0;
        for (const auto& m : sent)
            n += m.id == FourCC(id);
        return n;
    }
    size_t count(const char (&id)[4]) const
    {
        size_t n = 0;
        for (const auto& m : sent)
            n += m.id == FourCC(id);
        return n;
    }
};

// Builds an expected payload piece by piece. Each method returns the object, so a call chain reads
// in the order of the bytes on the wire.
struct Bytes
{
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Bytes& i32(int32_t v)
    {
        // Lowest byte first, so -2 becomes FE FF FF FF. The cast to unsigned keeps the shift free
        // of sign bits.
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
        return *this;
    }
    Bytes& f32(float v)
    {
        // Copies the float in the machine's own byte order, which agrees with i32 on a
        // little-endian machine.
        uint8_t x[4];
        std::memcpy(x, &v, 4);
        b.insert(b.end(), x, x + 4);
        return *this;
    }
    // UTF-16 units, low byte first, with neither a length nor a closing zero: "ab" gives 61 00 62
    // 00. Where a message carries a length, the test writes it separately with i32.
    Bytes& text(const std::wstring& t)
    {
        for (char16_t u : ToUtf16(t))
        {
            b.push_back((uint8_t)(u & 0xFF));
            b.push_back((uint8_t)(u >> 8));
        }
        return *this;
    }
};

// Input stream over a fixed byte vector, used to play messages from the DSP side into
// OnGuiMessage.
class ByteInput : public my_input_stream
{
public:
    explicit ByteInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void Read(void* data, int size) override
    {
        // A read past the end takes what is left and fills the rest with zeros: with two bytes
        // left, a read of four gives those two and two zeros. Since pos_ advances by n alone, it
        // cannot pass the size and the subtraction cannot wrap.
        const size_t n = std::min<size_t>((size_t)size, bytes_.size() - pos_);
        std::memcpy(data, bytes_.data() + pos_, n);
        std::memset((uint8_t*)data + n, 0, (size_t)size - n);
        pos_ += n;
    }
    // The way for a reader to notice a short message, because Read itself reports nothing when it
    // pads.
    bool canRead(int64_t n) override { return n >= 0 && (uint64_t)n <= bytes_.size() - pos_; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// Builds a parameter the way most tests need it: no plug, host attached, stores created. The
// default text "0" suits numbers; text tests pass their own, as "0" would otherwise be their
// starting value.
template <typename P>
std::unique_ptr<P> Make(RecordingHost& host, int32_t flags = 0, const std::wstring& def = L"0")
{
    ParameterDescription d;
    d.flags = flags;
    d.name = L"Gain";
    d.defaultText = def;
    auto p = std::make_unique<P>(nullptr, d);
    p->setHost(&host);
    // An arbitrary handle, different from zero, that the tests expect to find again in messages,
    // the twin and the archive.
    p->setHandle(77);
    // Comes after the description has supplied the default and the flags, because the stores take
    // their initial value and their voice and program counts from them.
    p->CreateStores(true);
    return p;
}

// Takes at most four bytes. A shorter buffer leaves the upper bytes zero and a longer one is cut,
// so an empty field reads as 0.
int32_t AsInt(const std::vector<uint8_t>& b)
{
    int32_t v = 0;
    std::memcpy(&v, b.data(), std::min<size_t>(4, b.size()));
    return v;
}

float AsFloat(const std::vector<uint8_t>& b)
{
    float v = 0;
    std::memcpy(&v, b.data(), std::min<size_t>(4, b.size()));
    return v;
}

} // namespace

// --- field 0 ------------------------------------------------------------------

TEST(PatchParameterField, ChangedCurrentValueSendsPpcAndReachesTheFanOutThreeTimes)
{
    RecordingHost host;
    host.program = 3;
    // With no range given the float runs from 0 to 10, which is why 2.5 appears below as 0.25
    // normalised.
    auto p = Make<PatchParameter_float>(host);
    p->setValue(2.5f);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].handle, 77);
    EXPECT_EQ(host.sent[0].id, FourCC("ppc"));
    // Flag byte, program word, value: nine bytes. A parameter that is not polyphonic sends no
    // voice word.
    EXPECT_EQ(host.sent[0].payload, Bytes().u8(0).i32(3).f32(2.5f).b);
    EXPECT_EQ(host.fields(), (std::vector<int32_t>{PF_NORMALIZED, PF_VALUE, PF_VALUE}));
    EXPECT_FLOAT_EQ(AsFloat(host.fanOut[0].bytes), 0.25f);

    host.sent.clear();
    host.fanOut.clear();
    p->setValue(2.5f); // unchanged
    EXPECT_TRUE(host.sent.empty());
    // Setting the same value again still notifies the GUI once, but it costs no DSP message and no
    // normalised update.
    EXPECT_EQ(host.fields(), (std::vector<int32_t>{PF_VALUE}));

    host.sent.clear();
    host.fanOut.clear();
    // The arguments are value, voice, program. Program 9 is not the current one, so the store and
    // the twin take the value while the GUI, which shows program 3, hears nothing.
    p->setValue(1.0f, 0, 9); // another program
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_TRUE(host.fanOut.empty());
    EXPECT_FLOAT_EQ(p->getValue(0, 9), 1.0f);
    EXPECT_FLOAT_EQ(p->getValue(0, 3), 2.5f);

    host.dsp = false; // without a DSP the value is kept, nothing travels
    p->setValue(4.0f);
    EXPECT_FLOAT_EQ(p->getValue(), 4.0f);
}

TEST(PatchParameterField, PpcLayoutOfPolyphonicAndVariableSizeTypes)
{
    RecordingHost host;
    auto text = Make<PatchParameter_text>(host, ParameterDescription::kPolyphonic, L"");
    // One store for each of the 128 voices, each holding its own programs.
    EXPECT_EQ(text->getStoreCount(), 128);
    // Voice 5, program 2. On the wire the program comes first, then the voice, then the size in
    // bytes, which is 4 for two UTF-16 units.
    text->setValue(L"ab", 5, 2);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].payload, Bytes().u8(0).i32(2).i32(5).i32(4).text(L"ab").b);
    EXPECT_EQ(host.sent[0].payload.size(), 4u + 5 + 4 + 4);

    auto b = Make<PatchParameter_bool>(host);
    host.sent.clear();
    b->setValue(true);
    // A bool travels as a single byte. Neither a voice nor a size word precedes it, so the message
    // is six bytes long.
    EXPECT_EQ(host.sent[0].payload, Bytes().u8(0).i32(0).u8(1).b);
}

TEST(PatchParameterField, IgnoringProgramChangesAlwaysUsesProgramZero)
{
    RecordingHost host;
    // A current program other than 0, so that a message using the host's program by mistake would
    // show a 7.
    host.program = 7;
    auto p = Make<PatchParameter_int>(host, ParameterDescription::kIgnoreProgramChange);
    EXPECT_EQ(p->getProgramCount(), 1);
    p->setValue(4);
    EXPECT_EQ(p->getValue(0, 0), 4);
    // AsInt reads the flag and the low three bytes of the program word. Shifting by eight drops
    // the flag and leaves the program, 0 here and 7 if the flag were ignored.
    EXPECT_EQ(AsInt(host.sent[0].payload) >> 8, 0); // program word after the flag
    // The program index is redirected rather than checked: 99 lies outside the single program and
    // still reads program 0.
    EXPECT_EQ(p->getValue(0, 99), 4);
}

TEST(PatchParameterField, IgnoreProgramChangeFieldResizesTheStores)
{
    RecordingHost host;
    auto p = Make<PatchParameter_int>(host);
    // Different values in programs 0 and 1 show which one survives the shrink.
    p->setValue(3, 0, 0);
    p->setValue(9, 0, 1);
    const uint8_t on = 1, off = 0;
    p->setValueRaw(PF_IGNORE_PROGRAM_CHANGE, &on, 1, 0, -1);
    EXPECT_EQ(p->getProgramCount(), 1);
    EXPECT_EQ(p->getValue(0, 0), 3);
    host.fanOut.clear();
    p->setValueRaw(PF_IGNORE_PROGRAM_CHANGE, &off, 1, 0, -1);
    EXPECT_EQ(p->getProgramCount(), 128);
    // Growing again copies program 0 everywhere. Program 1 therefore reads 3, because its 9 was
    // lost when the stores shrank.
    for (int32_t prog : {0, 1, 64, 127})
        EXPECT_EQ(p->getValue(0, prog), 3);
    // The current value is announced before the flag itself, as a change of program count can
    // change what the current program reads.
    EXPECT_EQ(host.fields(), (std::vector<int32_t>{PF_VALUE, PF_NORMALIZED, PF_IGNORE_PROGRAM_CHANGE}));
}

TEST(PatchParameterField, BaseFieldsReadAndWrite)
{
    RecordingHost host;
    auto poly = Make<PatchParameter_float>(host, ParameterDescription::kPolyphonic);
    // Voice 0 at 5 of 10 gives 0.5. Had the call below used voice 5, it would have returned 0.9.
    poly->setValue(5.0f, 0);
    poly->setValue(9.0f, 5);
    std::vector<uint8_t> out;
    ASSERT_TRUE(poly->getValueRaw(PF_NORMALIZED, 5, -1, out));
    EXPECT_FLOAT_EQ(AsFloat(out), 0.5f); // voice 0, whatever voice is asked

    std::vector<uint8_t> name = Bytes().text(L"Cut").b;
    poly->setValueRaw(PF_SHORT_NAME, name.data(), (int32_t)name.size(), 0, -1);
    EXPECT_EQ(poly->getName(), L"Cut");
    // With no plug to contribute a path, the long name is a slash and the short name.
    poly->getValueRaw(PF_LONG_NAME, 0, -1, out);
    EXPECT_EQ(out, Bytes().text(L"/Cut").b);
    // Sizes are in bytes, so three characters count as six.
    EXPECT_EQ(poly->getSize(PF_SHORT_NAME, 0, -1), 6);
    EXPECT_EQ(poly->getSize(PF_PRIVATE, 0, -1), 1);
    EXPECT_EQ(poly->getSize(PF_AUTOMATION, 0, -1), 4);
    EXPECT_EQ(poly->getSize(PF_FILE_EXTENSION, 0, -1), 0);
    // The selection is an action and not a state, so reading it gives -1.
    poly->getValueRaw(PF_MENU_SELECTION, 0, -1, out);
    EXPECT_EQ(AsInt(out), -1);
    poly->getValueRaw(PF_HOST_BOUND, 0, -1, out);
    EXPECT_EQ(out, std::vector<uint8_t>{0});

    int32_t dt = 0;
    poly->getFieldDatatype(PF_VALUE, dt);
    EXPECT_EQ(dt, 6);
    poly->getFieldDatatype(PF_AUTOMATION, dt);
    EXPECT_EQ(dt, 8);
    auto e = Make<PatchParameter_enum>(host);
    e->getFieldDatatype(PF_VALUE, dt);
    EXPECT_EQ(dt, 8); // an int to GUI hosts
    EXPECT_EQ(e->getDatatype(), 0);
    // An enum has no range fields. The call overwrites dt with -1 instead of leaving the 8 from
    // the line before.
    e->getFieldDatatype(PF_RANGE_MINIMUM, dt);
    EXPECT_EQ(dt, -1);

    const int32_t index = 4;
    poly->setValueRaw(PF_HOST_AUTOMATION_INDEX, &index, 4, 0, -1);
    EXPECT_EQ(poly->hostAutomationIndex, 4);
    EXPECT_EQ(poly->getValueAsInt(PF_HOST_AUTOMATION_INDEX, 0, -1), 4);

    // Registrations are not merged: two for the same watcher need two removals, so one entry
    // remains. Removing an unknown watcher changes nothing.
    poly->RegisterWatcher(3);
    poly->RegisterWatcher(3);
    poly->UnRegisterWatcher(3);
    poly->UnRegisterWatcher(42);
    EXPECT_EQ(poly->getWatchers(), std::vector<int32_t>{3});
}

TEST(PatchParameterField, ProgramChangesAndCopiesIntoPrograms)
{
    RecordingHost host;
    auto p = Make<PatchParameter_int>(host);
    p->setValue(4, 0, 0);
    host.sent.clear();
    // Copies the value of the current program, 0, into programs 2 to 4, both ends included. Each
    // target program gets its own ppc message, hence three.
    p->OnSetValue(false, 2, 4);
    for (int32_t prog : {2, 3, 4})
        EXPECT_EQ(p->getValue(0, prog), 4);
    EXPECT_EQ(p->getValue(0, 5), 0);
    EXPECT_EQ(host.count("ppc"), 3u);
    host.fanOut.clear();
    // Program 3 holds the copied 4, so the notification shows that the value is read from the new
    // program and not kept from the old one.
    host.program = 3;
    p->OnProgramChanged();
    EXPECT_EQ(host.fields(), (std::vector<int32_t>{PF_VALUE, PF_NORMALIZED}));
    EXPECT_EQ(AsInt(host.fanOut[0].bytes), 4);

    // A container that ignores program changes makes its parameters read
    // and write program 0, and copies go nowhere.
    host.containerIgnores = true;
    host.fanOut.clear();
    p->OnProgramChanged();
    EXPECT_TRUE(host.fanOut.empty());
    // The host is still on program 3, where a 4 was stored above. Reading 9 from program 3 proves
    // that reads are redirected to program 0 as well as writes.
    p->setValue(9);
    EXPECT_EQ(p->getValue(0, 0), 9);
    EXPECT_EQ(p->getValue(0, 3), 9);
}

TEST(PatchParameterField, WhenTheHostMayHearOfAChange)
{
    // The three conditions are tried one at a time, each reset before the next, so that a failure
    // points at a single one.
    RecordingHost host;
    auto p = Make<PatchParameter_float>(host);
    EXPECT_TRUE(p->mayReportToHost(false));
    EXPECT_FALSE(p->mayReportToHost(true)); // the host's own change is not echoed
    p->suppressHostReport = 1;
    EXPECT_FALSE(p->mayReportToHost(false));
    p->suppressHostReport = 0;
    p->privateFlag = 1;
    EXPECT_FALSE(p->mayReportToHost(false));
    // Starts as true, so the false below must have been written by the call.
    bool automatable = true;
    p->getIsAutomatable(automatable);
    EXPECT_FALSE(automatable);
}

// --- the DSP twin's messages ---------------------------------------------------

TEST(PatchParameterDsp, PpcFromTheTwinIsStoredNotifiedAndNotEchoed)
{
    RecordingHost host;
    auto p = Make<PatchParameter_float>(host);
    // One flag byte, then records of voice, program and value, ended by -1 in place of a voice.
    // The voice is present even without polyphony and comes before the program, the reverse of
    // what the GUI side sends.
    ByteInput in(Bytes().u8(1).i32(0).i32(0).f32(7.5f).i32(0).i32(4).f32(1.0f).i32(-1).b);
    p->OnGuiMessage(FourCC("ppc"), in);
    EXPECT_FLOAT_EQ(p->getValue(0, 0), 7.5f);
    EXPECT_FLOAT_EQ(p->getValue(0, 4), 1.0f);
    EXPECT_TRUE(host.sent.empty());
    // Two records arrive but only the one for the current program 0 notifies. The record for
    // program 4 is just stored.
    EXPECT_EQ(host.fields(), (std::vector<int32_t>{PF_NORMALIZED, PF_VALUE, PF_VALUE}));
    for (const auto& f : host.fanOut)
        EXPECT_FALSE(f.mayReport); // the flag byte keeps the host from hearing
    EXPECT_EQ(p->suppressHostReport, 0);

    // A record cut short is not stored half.
    ByteInput cut(Bytes().u8(0).i32(0).i32(1).u8(0x40).b);
    // One of the value's four bytes is there. Padding it with zeros would give a tiny float 64
    // steps above zero, beyond the four steps EXPECT_FLOAT_EQ tolerates, so even such a half value
    // would fail the check.
    p->OnGuiMessage(FourCC("ppc"), cut);
    EXPECT_FLOAT_EQ(p->getValue(0, 1), 0.0f);

    ByteInput ppca(Bytes().f32(0.2f).b);
    // This message holds a single normalised value with no voice or program. Over the range 0 to
    // 10, 0.2 becomes 2.0 in the current program.
    p->OnGuiMessage(FourCC("ppca"), ppca);
    EXPECT_FLOAT_EQ(p->getValue(0, 0), 2.0f);
}

TEST(PatchParameterDsp, LearnUnlearnAndEditThroughTheMenu)
{
    RecordingHost host;
    auto p = Make<PatchParameter_int>(host);
    // These numbers follow the menu text "Learn=1, UnLearn, Edit...", where entries without a
    // number count on from the one before.
    const int32_t learn = 1, unlearn = 2, edit = 3;
    p->setValueRaw(PF_MENU_SELECTION, &learn, 4, 0, -1);
    // -2 marks a parameter waiting to be taught. The twin receives the same number and later
    // answers with "lern" and the id it found.
    EXPECT_EQ(p->automation, -2);
    ASSERT_EQ(host.count("CCID"), 1u);
    EXPECT_EQ(host.sent.back().payload, Bytes().i32(-2).b);
    ByteInput lern(Bytes().i32(7).b);
    host.fanOut.clear();
    p->OnGuiMessage(FourCC("lern"), lern);
    EXPECT_EQ(p->automation, 7);
    EXPECT_EQ(host.fields(), std::vector<int32_t>{PF_AUTOMATION});
    p->setValueRaw(PF_MENU_SELECTION, &unlearn, 4, 0, -1);
    // Unlearn tells the twin -1, meaning no automation.
    EXPECT_EQ(host.sent.back().payload, Bytes().i32(-1).b);
    p->setValueRaw(PF_MENU_SELECTION, &edit, 4, 0, -1);
    EXPECT_EQ(host.edits, 1);

    std::vector<uint8_t> sysex = Bytes().text(L"F0 7F").b;
    p->setValueRaw(PF_AUTOMATION_SYSEX, sysex.data(), (int32_t)sysex.size(), 0, -1);
    EXPECT_EQ(host.sent.back().id, FourCC("CCSX"));
    // The length counts characters, 5 here for ten bytes of text, whereas a ppc message gives the
    // size of a text in bytes.
    EXPECT_EQ(host.sent.back().payload, Bytes().i32(5).text(L"F0 7F").b);

    // Text and blob offer no learn menu: field 3 has size 0, its data stays.
    auto t = Make<PatchParameter_text>(host, 0, L"");
    std::vector<uint8_t> out;
    t->getValueRaw(PF_MENU_ITEMS, 0, -1, out);
    EXPECT_EQ(t->getSize(PF_MENU_ITEMS, 0, -1), 0);
    // The text is delivered even though getSize reports 0, so a caller must take the size, not the
    // data, as the sign that there is no menu.
    EXPECT_EQ(out, Bytes().text(L"Learn=1, UnLearn, Edit...").b);
    EXPECT_EQ(p->getSize(PF_MENU_ITEMS, 0, -1), (int32_t)out.size());
}

TEST(PatchParameterDsp, MetadataMessagesOfFloatAndEnumOnly)
{
    RecordingHost host;
    auto f = Make<PatchParameter_float>(host);
    const float lo = -1.0f, hi = 1.0f;
    f->setValueRaw(PF_RANGE_MINIMUM, &lo, 4, 0, -1);
    host.sent.clear();
    host.fanOut.clear();
    f->setValueRaw(PF_RANGE_MAXIMUM, &hi, 4, 0, -1);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].id, FourCC("meta"));
    // Either end of the range sends both, so the twin receives a consistent pair. The -1 comes
    // from the earlier call, whose own message was cleared.
    EXPECT_EQ(host.sent[0].payload, Bytes().f32(-1.0f).f32(1.0f).b);
    EXPECT_EQ(host.fields(), (std::vector<int32_t>{PF_RANGE_MAXIMUM, PF_RANGE_MAXIMUM}));

    auto e = Make<PatchParameter_enum>(host);
    host.sent.clear();
    host.fanOut.clear();
    std::vector<uint8_t> list = Bytes().text(L"Off=0,On=5").b;
    e->setValueRaw(PF_ENUM_LIST, list.data(), (int32_t)list.size(), 0, -1);
    ASSERT_EQ(host.sent.size(), 1u);
    // As with sysex, the 10 counts characters and not the 20 bytes that follow.
    EXPECT_EQ(host.sent[0].payload, Bytes().i32(10).text(L"Off=0,On=5").b);
    EXPECT_EQ(host.fanOut[0].field, PF_ENUM_LIST);

    auto i = Make<PatchParameter_int>(host);
    host.sent.clear();
    i->setValueRaw(PF_RANGE_MAXIMUM, &hi, 4, 0, -1);
    EXPECT_TRUE(host.sent.empty()); // the int range reaches the twin when configured
    // A metadata field the class does not hold stores nothing, but still notifies.
    host.fanOut.clear();
    i->setValueRaw(PF_ENUM_LIST, list.data(), (int32_t)list.size(), 0, -1);
    std::vector<uint8_t> out;
    EXPECT_FALSE(i->getValueRaw(PF_ENUM_LIST, 0, -1, out));
    EXPECT_EQ(host.fanOut.size(), 2u);
}

TEST(PatchParameterDsp, ConfigureDspTwinCopiesValuesRangeAndAutomation)
{
    RecordingHost host;
    auto p = Make<PatchParameter_float>(host);
    const float lo = -2.0f, hi = 2.0f;
    p->setValueRaw(PF_RANGE_MINIMUM, &lo, 4, 0, -1);
    p->setValueRaw(PF_RANGE_MAXIMUM, &hi, 4, 0, -1);
    // The first and the last program are used, so a copy that stops one short is noticed.
    p->setValue(1.5f, 0, 0);
    p->setValue(-0.5f, 0, 127);
    p->automation = AutomationId(kAutoCC, 7);
    p->automationSysex = L"F0";
    // The twin starts bare. ConfigureDspTwin gives it the handle and stores of matching size along
    // with the values.
    dsp_patch_parameter_float twin;
    p->ConfigureDspTwin(twin);
    EXPECT_EQ(twin.handle, 77);
    EXPECT_EQ(twin.voiceCount(), 1);
    EXPECT_FLOAT_EQ(twin.getValue(0, 0), 1.5f);
    EXPECT_FLOAT_EQ(twin.getValue(0, 127), -0.5f);
    EXPECT_FLOAT_EQ(twin.getMinimum(), -2.0f);
    EXPECT_FLOAT_EQ(twin.getMaximum(), 2.0f);
    EXPECT_EQ(twin.automationId, AutomationId(kAutoCC, 7));
    EXPECT_EQ(twin.sysexPattern, L"F0");

    auto e = Make<PatchParameter_enum>(host, ParameterDescription::kIgnoreProgramChange);
    // Set directly on the metadata, so no "meta" message is involved and the list can reach the
    // twin only through the configuration.
    e->metadata().setText(L"A,B,C");
    dsp_patch_parameter_enum etwin;
    e->ConfigureDspTwin(etwin);
    EXPECT_EQ(etwin.store(0)->getPatchCount(), 1);
    EXPECT_EQ(etwin.getEnumList(), L"A,B,C");

    auto t = Make<PatchParameter_text>(host, ParameterDescription::kPolyphonic, L"");
    t->metadata().setExtension(L"wav");
    t->setValue(L"key 60", 60, 1);
    dsp_patch_parameter_text ttwin;
    t->ConfigureDspTwin(ttwin);
    EXPECT_EQ(ttwin.voiceCount(), 128);
    EXPECT_TRUE(ttwin.isPolyphonic);
    EXPECT_EQ(ttwin.getValue(60, 1), L"key 60");
    // The neighbouring voice stays empty, which shows that each voice is copied into its own
    // store.
    EXPECT_EQ(ttwin.getValue(59, 1), L"");
    // For a text parameter the twin's metadata text carries the file extension.
    EXPECT_EQ(ttwin.getText(), L"wav");
}

TEST(PatchParameterChunkValues, OneValueForABankFillsEveryProgramWithOneMessageEach)
{
    RecordingHost host;
    auto p = Make<PatchParameter_int>(host);
    // A single value for program -1 stands for the whole bank and is repeated for all 128
    // programs. The loop below would stop at the first program left at its default of 0.
    p->ApplyChunkValues({Bytes().i32(6).b}, -1, false, 0, L"", true);
    for (int32_t prog = 0; prog < 128; ++prog)
        ASSERT_EQ(p->getValue(0, prog), 6);
    EXPECT_EQ(host.count("ppc"), 128u);
    // The flag byte is 1 here, where a plain setValue sends 0.
    EXPECT_EQ(host.sent.front().payload, Bytes().u8(1).i32(0).i32(6).b);
    // The DSP needs every program, the GUI just the current one: four notifications in total,
    // however many programs were filled.
    EXPECT_EQ(host.fields(),
              (std::vector<int32_t>{PF_VALUE, PF_NORMALIZED, PF_AUTOMATION, PF_AUTOMATION_SYSEX}));
}

// --- conversions -----------------------------------------------------------------

namespace {
// One row of the conversion table: a normalised input and the three forms in which the stored
// result is read back.
struct ConversionCase
{
    const char* what;
    // A factory rather than a finished parameter, because each row is built against a fresh host
    // inside the loop.
    std::function<std::unique_ptr<PatchParameter_base>(RecordingHost&)> make;
    float normalised;       // setNormalized
    float expectNormalised; // getNormalized afterwards
    std::wstring display;
    std::string valueText; // getValueText (voice 0, program 0, precision)
    int32_t precision;
};
} // namespace

TEST(PatchParameterConversions, NormalisedAndTextTable)
{
    auto ranged = [](float lo, float hi) {
        // Captures by copy, as the returned function runs long after the arguments of the outer
        // call are gone. The written return type turns the derived pointer into one to the base
        // class.
        return [lo, hi](RecordingHost& h) -> std::unique_ptr<PatchParameter_base> {
            auto p = Make<PatchParameter_float>(h);
            p->minimum = lo;
            p->maximum = hi;
            return p;
        };
    };
    auto enumOf = [](const std::wstring& list) {
        return [list](RecordingHost& h) -> std::unique_ptr<PatchParameter_base> {
            auto p = Make<PatchParameter_enum>(h);
            p->metadata().setText(list);
            return p;
        };
    };
    // Worked rows: int 0.55 * 10 = 5.5, cut to 5, which reads back as 0.5. Float -1 + 0.25 * 2 =
    // -0.5. The range of 6e38 exceeds the largest float, so a width computed in float would be
    // infinite and infinity times 0 is not a number. For the enum, 1.0 picks the last entry, whose
    // value is 5. In getValueText, text is quoted when it is empty or contains a blank.
    const std::vector<ConversionCase> cases = {
        {"int 0..10 at 0.55 truncates to 5", [](RecordingHost& h) { return Make<PatchParameter_int>(h); },
         0.55f, 0.5f, L"5", "5", -1},
        {"float -1..1 at 0.25", ranged(-1, 1), 0.25f, 0.25f, L"-0.5", "-0.5", -1},
        {"float range wider than a float's span, at the bottom", ranged(-3e38f, 3e38f), 0.0f, 0.0f, L"-3e+38",
         "-300000000549775575777803994281145270272.000000", -1},
        {"float three significant digits", ranged(0, 1), 1.0f / 3.0f, 1.0f / 3.0f, L"0.333", "0.333333", -1},
        {"enum Off=0,On=5 at 1", enumOf(L"Off=0,On=5"), 1.0f, 1.0f, L"On", "5", -1},
        {"enum range list", enumOf(L"range 1,16"), 0.0f, 0.0f, L"1", "1", -1},
        {"bool at 0.49", [](RecordingHost& h) { return Make<PatchParameter_bool>(h); }, 0.49f, 0.0f, L"false",
         "0", -1},
        {"bool at 0.5", [](RecordingHost& h) { return Make<PatchParameter_bool>(h); }, 0.5f, 1.0f, L"true",
         "1", -1},
        {"text ignores normalised", [](RecordingHost& h) { return Make<PatchParameter_text>(h, 0, L"a b"); },
         0.7f, 0.0f, L"a b", "'a b'", -1},
        {"text without blank unquoted",
         [](RecordingHost& h) { return Make<PatchParameter_text>(h, 0, L"ab"); }, 0.7f, 0.0f, L"ab", "ab", -1},
        {"empty blob", [](RecordingHost& h) { return Make<PatchParameter_blob>(h); }, 0.7f, 0.0f, L"", "''",
         -1},
    };
    for (const auto& c : cases)
    {
        // Adds the row's description to any failure below, which would otherwise give just the
        // line inside the loop.
        SCOPED_TRACE(c.what);
        RecordingHost host;
        auto p = c.make(host);
        p->setNormalized(c.normalised);
        EXPECT_FLOAT_EQ(p->getNormalized(-1, 0), c.expectNormalised);
        EXPECT_EQ(p->getDisplayText(), c.display);
        EXPECT_EQ(p->getValueText(0, 0, c.precision), c.valueText);
    }
}

TEST(PatchParameterConversions, EdgesOfRangesAndTexts)
{
    RecordingHost host;
    auto i = Make<PatchParameter_int>(host);
    // A value above the range is accepted, and its normalised form is held at 1.0.
    i->setValue(12);
    EXPECT_FLOAT_EQ(i->getNormalized(-1, 0), 1.0f);
    // A range of zero width cannot be divided by: a value above it counts as 1, a value equal to
    // it as 0.
    i->maximum = i->minimum = 3;
    EXPECT_FLOAT_EQ(i->getNormalized(-1, 0), 1.0f);
    i->setValue(3);
    EXPECT_FLOAT_EQ(i->getNormalized(-1, 0), 0.0f);
    i->maximum = INT32_MAX;
    i->minimum = INT32_MIN;
    // As a float, INT32_MAX rounds up to 2147483648, one more than an int32 can hold, and
    // converting that unclamped would be undefined.
    i->setNormalized(1.0f); // beyond int32 in float arithmetic: clamped
    EXPECT_EQ(i->getValue(), INT32_MAX);

    auto f = Make<PatchParameter_float>(host);
    f->setValue(0.00001f);
    // A precision of 2 fixes two decimals and rounds this value away. With -1 the text keeps six.
    EXPECT_EQ(f->getValueText(0, 0, 2), "0.00");
    EXPECT_EQ(f->getValueText(0, 0, -1), "0.000010");
    f->setValue(-0.0001f);
    // Display text counts significant digits, not decimals, so small values stay visible.
    EXPECT_EQ(f->getDisplayText(), L"-0.0001");

    auto e = Make<PatchParameter_enum>(host);
    // The list is still empty, so setValue does not check the value against it.
    e->setValue(3);
    e->setNormalized(0.5f); // an empty list gives no value
    EXPECT_EQ(e->getValue(), 3);

    // Defaults from description texts, and setValueFromText.
    auto d = Make<PatchParameter_float>(host, 0, L"2.5 dB");
    // The leading number is used and the unit after it ignored.
    EXPECT_FLOAT_EQ(d->getDefault(), 2.5f);
    // The default fills every program when the stores are created, not just the current one.
    EXPECT_FLOAT_EQ(d->getValue(0, 100), 2.5f);
    host.fanOut.clear();
    // Text without a number counts as 0. The call changes the default and announces that field
    // alone.
    d->setValueFromText(L"x");
    EXPECT_FLOAT_EQ(d->getDefault(), 0.0f);
    EXPECT_EQ(host.fields(), std::vector<int32_t>{PF_DEFAULT});
    auto b = Make<PatchParameter_bool>(host, 0, L"2");
    // Any number other than zero makes a bool default true, not only 1.
    EXPECT_TRUE(b->getDefault());
    auto blob = Make<PatchParameter_blob>(host, 0, L"abc");
    // A blob takes no default from text, so it stays empty whatever the description says.
    EXPECT_EQ(blob->getDefault().getSize(), 0);
    std::vector<uint8_t> out;
    blob->getValueRaw(PF_DEFAULT, 0, -1, out);
    EXPECT_TRUE(out.empty());
}

// --- archive record ------------------------------------------------------------------

TEST(PatchParameterArchive, RecordRoundTripsWithValuesAndMetadata)
{
    RecordingHost host;
    auto p = Make<PatchParameter_float>(host, ParameterDescription::kStored);
    p->minimum = -3.0f;
    p->maximum = 3.0f;
    p->setValue(1.25f, 0, 0);
    p->setValue(-2.0f, 0, 100);
    // The members get different values, so two fields read in swapped order would not pass
    // unnoticed.
    p->automation = 5;
    p->automationSysex = L"F0 xx";
    p->legacyChunkFlag = 1;
    p->hostAutomationIndex = 2;
    p->parameterId = 9;
    Archive out;
    p->Serialize(out, kVersionLoaded);

    Archive in(out.getBytes());
    // Built with no host, description or stores, so everything checked below must come from the
    // archive.
    PatchParameter_float q;
    q.Serialize(in, kVersionLoaded);
    // Reading has to consume exactly what writing produced. A leftover or a shortfall would shift
    // every object after this one in a larger archive.
    EXPECT_EQ(in.getRemaining(), 0u);
    EXPECT_EQ(q.getHandle(), 77);
    EXPECT_EQ(q.getName(), L"Gain");
    EXPECT_EQ(q.automation, 5);
    EXPECT_EQ(q.automationSysex, L"F0 xx");
    EXPECT_EQ(q.legacyChunkFlag, 1);
    EXPECT_EQ(q.hostAutomationIndex, 2);
    EXPECT_EQ(q.parameterId, 9);
    EXPECT_FLOAT_EQ(q.minimum, -3.0f);
    EXPECT_FLOAT_EQ(q.maximum, 3.0f);
    EXPECT_FLOAT_EQ(q.getValue(0, 0), 1.25f);
    EXPECT_FLOAT_EQ(q.getValue(0, 100), -2.0f);
}

TEST(PatchParameterArchive, OldRecordsAndGrowthToAllPrograms)
{
    {
        // 95311..95390: handle and plug reference only.
        Archive out;
        // Old layouts are written by hand, since Serialize gets the version as an argument and
        // picks the fields to read from it.
        out << (int32_t)12;
        out.WriteObject(nullptr);
        Archive in(out.getBytes());
        PatchParameter_bool p;
        p.Serialize(in, 95311);
        EXPECT_EQ(p.getHandle(), 12);
        EXPECT_EQ(p.legacyHandle, 12);
        EXPECT_EQ(in.getRemaining(), 0u);
        EXPECT_FALSE(p.hasStores());
    }
    {
        // 110999: up to the private flag, no parameter id, no stores.
        Archive out;
        out << (int32_t)12;
        out.WriteObject(nullptr);
        out.WriteString(L"N");
        out << true << (int32_t)-1 << false;
        Archive in(out.getBytes());
        PatchParameter_int p;
        // A value that the record does not hold. The -1 below shows that loading resets it instead
        // of leaving what was there.
        p.parameterId = 4;
        p.Serialize(in, 110999);
        EXPECT_EQ(p.parameterId, -1);
        EXPECT_FALSE(p.hasStores());
        EXPECT_EQ(in.getRemaining(), 0u);
    }
    {
        // A non-polyphonic record with one program grows to 128, all alike.
        RecordingHost host;
        auto p = Make<PatchParameter_int>(host, ParameterDescription::kStored);
        const uint8_t off = 0;
        p->setValueRaw(PF_IGNORE_PROGRAM_CHANGE, &off, 1, 0, -1);
        // Replaces the 128 programs with one while the parameter still follows program changes.
        // Such a parameter needs a value for each program, so loading repeats the stored one.
        p->CreateStores(true, 1);
        p->setValue(8, 0, 0);
        Archive out;
        p->Serialize(out, kVersionLoaded);
        Archive in(out.getBytes());
        PatchParameter_int q;
        q.Serialize(in, kVersionLoaded);
        ASSERT_EQ(q.getProgramCount(), 128);
        EXPECT_EQ(q.getValue(0, 0), 8);
        EXPECT_EQ(q.getValue(0, 127), 8);
    }
    {
        // Counts the stores cannot hold are refused, not allocated.
        RecordingHost host;
        auto p = Make<PatchParameter_int>(host, ParameterDescription::kStored);
        Archive out;
        p->Serialize(out, kVersionLoaded);
        std::vector<uint8_t> bytes = out.getBytes();
        // The program count is the word before the 128 values of 8 bytes each.
        const size_t at = bytes.size() - 128 * 8 - 4 - 8; // min and max follow the values
        // The highest byte of the little-endian count: 128 becomes 2130706560. That is still
        // positive, so a test for negative counts would not catch it, and the limit must be
        // checked before memory is reserved.
        bytes[at + 3] = 0x7F;
        Archive in(bytes);
        PatchParameter_int q;
        EXPECT_THROW(q.Serialize(in, kVersionLoaded), ArchiveException);
    }
}

// --- registry and creation --------------------------------------------------------------

TEST(PatchParameterRegistry, EveryGuiClassByPersistenceId)
{
    // For these six classes the persistence id equals the datatype.
    const std::vector<std::pair<int32_t, int32_t>> typed = {{0, 0}, {1, 1}, {4, 4}, {6, 6}, {8, 8}, {10, 10}};
    for (auto [id, datatype] : typed)
    {
        auto p = PatchParameterRegistry::Create(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_EQ(p->getDatatype(), datatype);
        EXPECT_TRUE(p->hasDspTwin());
    }
    // The temporary owner is destroyed at the end of the statement, so the raw pointer is compared
    // here and not kept.
    EXPECT_NE(dynamic_cast<PatchParameter_host_Program*>(PatchParameterRegistry::Create(25).get()), nullptr);
    EXPECT_NE(dynamic_cast<PatchParameter_host_ProgramName*>(PatchParameterRegistry::Create(26).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<PatchParameter_host_ProgramNamesList*>(PatchParameterRegistry::Create(27).get()),
              nullptr);
    // An unknown id gives null instead of an exception, so callers have to check the result.
    EXPECT_EQ(PatchParameterRegistry::Create(2), nullptr);
    EXPECT_EQ(PatchParameterRegistry::Create(21), nullptr); // DSP ids are not GUI ids

    ParameterDescription d;
    d.datatype = DT_ENUM;
    d.metadata = L"x,y";
    d.flags =
        ParameterDescription::kPrivate | ParameterDescription::kPolyphonic | ParameterDescription::kStored;
    auto p = CreatePatchParameter(nullptr, d);
    // The cast is valid because DT_ENUM makes the factory create exactly this class.
    EXPECT_EQ(static_cast<PatchParameter_enum*>(p.get())->getEnumList(), L"x,y");
    EXPECT_TRUE(p->isPrivate());
    EXPECT_TRUE(p->isPolyphonic);
    EXPECT_TRUE(p->storedInPatches);
    EXPECT_EQ(p->getFieldCount(), 21);
    d.datatype = DT_DOUBLE;
    // A datatype without a GUI class gives null as well.
    EXPECT_EQ(CreatePatchParameter(nullptr, d), nullptr);
}

// --- host-bound parameters ---------------------------------------------------------------

TEST(HostBoundParameters, PatchCommandsRunOnceAndReadZero)
{
    RecordingHost host;
    auto p = CreateHostBoundParameter(HC_PATCH_COMMANDS, nullptr, L"PatchCommands");
    p->setHost(&host);
    const int32_t one = 1, zero = 0;
    // The host interface takes field, voice, data and size, an order different from the
    // setValueRaw of the parameter itself. The cast selects that interface.
    static_cast<IGuiHostParameter&>(*p).setValueRaw(PF_VALUE, 0, &one, 4);
    // Zero means no command, so a control going back to rest after a press does not run anything.
    static_cast<IGuiHostParameter&>(*p).setValueRaw(PF_VALUE, 0, &zero, 4);
    EXPECT_EQ(host.commands, std::vector<int32_t>{1});
    std::vector<uint8_t> out;
    p->getValueRaw(PF_VALUE, 0, -1, out);
    EXPECT_EQ(AsInt(out), 0);
    p->getValueRaw(PF_ENUM_LIST, 0, -1, out);
    // Numbering starts at 1 and so keeps 0 free for the resting state.
    EXPECT_EQ(out, Bytes().text(L"Copy Patch=1,Load Inst,Save Inst,Load Bank,Save Bank").b);
    p->getValueRaw(PF_HOST_BOUND, 0, -1, out);
    EXPECT_EQ(out, std::vector<uint8_t>{1});
    // The state of a host-bound parameter lives in the host. It therefore has no twin and no
    // stores, is not saved with patches and sends nothing to the DSP.
    EXPECT_FALSE(p->hasDspTwin());
    EXPECT_TRUE(p->isPrivate());
    EXPECT_FALSE(p->storedInPatches);
    EXPECT_FALSE(p->hasStores());
    EXPECT_TRUE(host.sent.empty());
}

TEST(HostBoundParameters, ProgramNameAndNamesList)
{
    RecordingHost host;
    host.program = 2;
    host.hostPrograms = 16;
    auto name = CreateHostBoundParameter(HC_PROGRAM_NAME, nullptr, L"ProgramName");
    auto list = CreateHostBoundParameter(HC_PROGRAM_NAMES_LIST, nullptr, L"ProgramNamesList");
    name->setHost(&host);
    list->setHost(&host);
    std::vector<uint8_t> text = Bytes().text(L"a=b,c").b;
    static_cast<IGuiHostParameter&>(*name).setValueRaw(PF_VALUE, 0, text.data(), (int32_t)text.size());
    // The equals sign and the comma are dropped, because both have a meaning in a list text and a
    // name containing them would split its entry.
    EXPECT_EQ(host.names[2], L"abc");
    std::vector<uint8_t> out;
    list->getValueRaw(PF_VALUE, 0, -1, out);
    std::wstring expect;
    // Labels count from 1 and programs from 0, so program 2 is entry 3: "1:P0,2:P1,3:abc," and so
    // on. The last entry also ends with a comma, and the host's 16 programs set the length.
    for (int i = 1; i <= 16; ++i)
        expect += std::to_wstring(i) + L":" + (i == 3 ? L"abc" : L"P" + std::to_wstring(i - 1)) + L",";
    EXPECT_EQ(out, Bytes().text(expect).b);
    int32_t dt = 0;
    list->getFieldDatatype(PF_VALUE, dt);
    EXPECT_EQ(dt, 1);

    // Field 1 keeps the name but still reaches the fan-out.
    host.fanOut.clear();
    std::vector<uint8_t> other = Bytes().text(L"Other").b;
    name->setValueRaw(PF_SHORT_NAME, other.data(), (int32_t)other.size(), 0, 5);
    // The name belongs to the class: it differs from the one passed at creation and the write does
    // not change it.
    EXPECT_EQ(name->getName(), L"Program Name");
    EXPECT_EQ(host.fields(), std::vector<int32_t>{PF_SHORT_NAME});
}

TEST(HostBoundParameters, ProgramFromNormalisedAndMidiChannel)
{
    RecordingHost host;
    auto program = CreateHostBoundParameter(HC_PROGRAM, nullptr, L"Program");
    program->setHost(&host);
    program->setNormalized(1.0f);
    program->setNormalized(0.5f);
    // The scale is 0 to 127 and the fraction is cut: 0.5 * 127 = 63.5 asks for program 63.
    EXPECT_EQ(host.programRequests, (std::vector<int32_t>{127, 63}));
    host.hostPrograms = 16;
    program->setNormalized(0.5f); // beyond the host's programs: ignored
    EXPECT_EQ(host.programRequests.size(), 2u);
    host.program = 9;
    host.fanOut.clear();
    // One notification with the host's program and no normalised one after it, unlike an ordinary
    // parameter.
    program->OnProgramChanged();
    ASSERT_EQ(host.fanOut.size(), 1u);
    EXPECT_EQ(AsInt(host.fanOut[0].bytes), 9);
    EXPECT_EQ(program->getSize(PF_RANGE_MAXIMUM, 0, -1), 4);
    std::vector<uint8_t> out;
    program->getValueRaw(PF_RANGE_MAXIMUM, 0, -1, out);
    // The maximum stays 127 although the host now has 16 programs, which is why requests have to
    // be checked against the host's count.
    EXPECT_EQ(AsInt(out), 127);

    auto channel = CreateHostBoundParameter(HC_MIDI_CHANNEL_IN, nullptr, L"MidiChannelIn");
    channel->setHost(&host);
    const int32_t c = 5;
    // Write and read both go through to the host, so the 5 read back below is the host's own
    // channel.
    static_cast<IGuiHostParameter&>(*channel).setValueRaw(PF_VALUE, 0, &c, 4);
    EXPECT_EQ(host.channel, 5);
    channel->getValueRaw(PF_VALUE, 0, -1, out);
    EXPECT_EQ(AsInt(out), 5);
    // An id without a host-bound class gives null.
    EXPECT_EQ(CreateHostBoundParameter(5, nullptr, L""), nullptr);
}
