// The host chunk: the block written byte for byte, every parameter of every
// program restored after a round trip, each older block version read, and
// damaged blocks refused whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/programs/host_bound_parameters.h"
#include "qx_vst/document/programs/host_chunk.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/message_box/message_service.h"

using namespace qx;

namespace {

// A patch manager with a recorded DSP road.
struct Rig : CPatchManager
{
    // A reference member stays non-const inside const methods, so state() can call through it
    // whatever the constness of the manager's methods.
    CPatchManager& manager = *this;
    // Borrowed pointers only: add() moves each parameter into the manager. A parameter handed
    // straight to AddParameter does not appear here, so state() does not cover it.
    std::vector<PatchParameter_base*> owned;       // in the order added
    std::vector<std::pair<int32_t, int32_t>> sent; // handle, id
    int applied = 0;

    // Keeps the order of the messages but drops their payload; returning true reports each one as
    // delivered.
    bool SendToDsp(int32_t handle, int32_t id, const void*, int32_t) override
    {
        sent.emplace_back(handle, id);
        return true;
    }
    // A block that is read successfully must raise this exactly once, and a refused one must leave
    // it at 0.
    void OnChunkApplied() override { ++applied; }

    // Builds a parameter, gives it to the manager and only then creates its value stores. Handles
    // are chosen by the caller because current blocks match parameters by handle, so a source and
    // a target rig must use the same numbers.
    template <typename P>
    P& add(int32_t handle, int32_t flags = ParameterDescription::kStored, const std::wstring& name = L"p")
    {
        ParameterDescription d;
        d.flags = flags;
        d.name = name;
        auto p = std::make_unique<P>(nullptr, d);
        p->setHandle(handle);
        // A chunk's values are held to their parameter's range: these tests
        // are about the block's forms, so the range holds whatever they write.
        if constexpr (std::is_same_v<P, PatchParameter_int>)
        {
            p->metadata().minimum = std::numeric_limits<int32_t>::min();
            p->metadata().maximum = std::numeric_limits<int32_t>::max();
        }
        else if constexpr (std::is_same_v<P, PatchParameter_float>)
        {
            p->metadata().minimum = -std::numeric_limits<float>::infinity();
            p->metadata().maximum = std::numeric_limits<float>::infinity();
        }
        // Taken before the move, because p is empty once the manager has the parameter.
        P& ref = *p;
        AddParameter(std::move(p));
        ref.CreateStores(true);
        owned.push_back(&ref);
        return ref;
    }

    // Everything a chunk could touch, for before/after comparisons.
    std::vector<uint8_t> state() const
    {
        // The snapshot holds the raw stored bytes of every voice and program, so comparing two of
        // them is exact even for floats that do not compare equal to themselves.
        Archive ar;
        for (int32_t i = 0; i < 128; ++i)
            ar.WriteString(manager.getProgramName(i));
        for (const auto& p : owned)
        {
            ar << p->automation;
            ar.WriteString(p->automationSysex);
            for (int32_t v = 0; v < p->getStoreCount(); ++v)
                for (int32_t prog = 0; prog < p->getProgramCount(); ++prog)
                {
                    const PatchStorageBase* s = p->getStore(v);
                    // The size goes in front of the data so that bytes moving from one value to
                    // its neighbour cannot give the same snapshot. It also keeps an empty text or
                    // blob visible, for which no data is written.
                    ar << s->getSize(prog);
                    if (s->getSize(prog) > 0)
                        ar.Write(s->getData(prog), (size_t)s->getSize(prog));
                }
        }
        return ar.getBytes();
    }
};

// Spells out a block by hand, low byte first, so the expected bytes do not come from the writer
// under test. Each method returns the object, which lets a block be chained in the order it is
// laid out.
struct Bytes
{
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Bytes& i16(int16_t v)
    {
        // Low byte first: 4 becomes 04 00, and -2 becomes FE FF.
        b.push_back((uint8_t)(v & 0xFF));
        b.push_back((uint8_t)((uint16_t)v >> 8));
        return *this;
    }
    Bytes& i32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
        return *this;
    }
    Bytes& f32(float v)
    {
        uint8_t x[4];
        // Copies the float in the machine's own byte order, which agrees with the integer methods
        // on a little-endian machine.
        std::memcpy(x, &v, 4);
        b.insert(b.end(), x, x + 4);
        return *this;
    }
    Bytes& text(const std::wstring& t)
    {
        // The one form borrowed from Archive rather than spelled out. The bank layout test writes
        // an empty string byte by byte, which pins down the short form independently.
        Archive ar;
        ar.WriteString(t);
        b.insert(b.end(), ar.getBytes().begin(), ar.getBytes().end());
        return *this;
    }
};

HostChunkResult Read(Rig& rig, const std::vector<uint8_t>& bytes, bool preset)
{
    return ReadHostChunk(bytes.data(), bytes.size(), rig, preset);
}

// The array type accepts only literals of three letters plus the terminator, such as "ppc"; a
// four-letter id does not bind to it.
size_t CountSent(const Rig& rig, const char (&id)[4])
{
    size_t n = 0;
    for (const auto& s : rig.sent)
        n += s.second == FourCC(id);
    return n;
}

} // namespace

// --- the block written -----------------------------------------------------------

TEST(HostChunkWrite, EmptyProjectBankAndPresetSizes)
{
    Rig rig;
    const std::vector<uint8_t> bank = WriteHostChunk(rig, false);
    // 12 bytes of header (version, parameter count, name count) and 128 names of 22 bytes: 12 +
    // 2816 = 2828. A preset carries one name, hence 12 + 22 = 34 below.
    EXPECT_EQ(bank.size(), 2828u);
    Bytes expect;
    expect.i32(852174).i32(0).i32(128);
    for (int i = 0; i < 128; ++i)
        expect.text(CPatchManager::DefaultProgramName(i));
    EXPECT_EQ(bank, expect.b);
    EXPECT_EQ(WriteHostChunk(rig, true).size(), 34u);
}

TEST(HostChunkWrite, FloatParameterBankLayoutAndStoredOnly)
{
    Rig rig;
    auto& f = rig.add<PatchParameter_float>(41);
    // Neither this parameter nor the host-bound one added next may show up: the expected block has
    // a parameter count of 1 and only handle 41.
    rig.add<PatchParameter_int>(42, 0); // not stored: not in the chunk
    rig.AddParameter(CreateHostBoundParameter(HC_PROGRAM, nullptr, L"Program"));
    // Halves are exact in binary, so the values can be compared as bytes.
    for (int32_t p = 0; p < 128; ++p)
        f.setValue(p * 0.5f, 0, p);
    const std::vector<uint8_t> bank = WriteHostChunk(rig, false);
    Bytes expect;
    expect.i32(852174).i32(1).i32(41).i32(128);
    for (int i = 0; i < 128; ++i)
        expect.text(CPatchManager::DefaultProgramName(i));
    // Datatype 6 and then the number of values, one for each program.
    expect.i32(6).i32(128);
    for (int32_t p = 0; p < 128; ++p)
        expect.f32(p * 0.5f);
    // After the values comes the automation number, -1 when none was set, and then the empty sysex
    // text in its four-byte form.
    expect.i32(-1).u8(0xFF).u8(0xFE).u8(0xFF).u8(0x00);
    EXPECT_EQ(bank, expect.b);
}

TEST(HostChunkWrite, ParameterIgnoringProgramChangesWritesOneValue)
{
    Rig rig;
    auto& i = rig.add<PatchParameter_int>(5, ParameterDescription::kStored |
                                                 ParameterDescription::kIgnoreProgramChange);
    // Set while another program is current than the one selected next; the value must still be the
    // one written, since this parameter does not follow the program.
    i.setValue(9);
    rig.SetProgram(4);
    for (bool preset : {false, true})
    {
        const std::vector<uint8_t> chunk = WriteHostChunk(rig, preset);
        const size_t names = preset ? 1 : 128;
        // Skips version, parameter count, the single handle and the name count (16 bytes) and then
        // the names: the value block starts at 2832 in a bank and at 38 in a preset.
        const size_t at = 16 + names * 22;
        ASSERT_GE(chunk.size(), at + 12);
        // Datatype 8, a count of 1 even in the bank, and the value 9.
        EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + (long)at, chunk.begin() + (long)at + 12),
                  Bytes().i32(8).i32(1).i32(9).b);
    }
}

// --- round trips ----------------------------------------------------------------------

namespace {

// Gives every parameter random content by writing into its store directly. Only the store of voice
// 0 is filled; the other voices of a polyphonic parameter keep their initial values, which match
// in a rig built the same way.
void FillRandom(Rig& rig, std::mt19937& rng)
{
    auto word = [&] { return (int32_t)rng(); };
    for (const auto& p : rig.owned)
    {
        p->automation = word();
        std::wstring sysex;
        for (int n = (int)(rng() % 6); n > 0; --n)
            sysex += (wchar_t)(L'A' + rng() % 26);
        p->automationSysex = sysex;
        for (int32_t prog = 0; prog < p->getProgramCount(); ++prog)
        {
            std::vector<uint8_t> bytes;
            switch (p->getDatatype())
            {
            case 0:
            case 8:
            case 6:
            {
                // Any bit pattern the parameter can hold must come back as
                // it was (a ranged value is held to its range).
                const int32_t v = word();
                bytes.resize(4);
                std::memcpy(bytes.data(), &v, 4);
                // Read as a float, about one random word in 256 is a NaN, and reading a block
                // stores a NaN as the range's minimum. Limiting the source first makes it hold
                // only values that can come back unchanged.
                p->LimitToRange(bytes);
                break;
            }
            case 4: bytes = {(uint8_t)(rng() & 1)}; break;
            case 1:
            {
                // Lengths run from 0 to 299, which goes past what a single length byte can hold,
                // so the longer text form is exercised as well as the empty string.
                std::wstring t;
                for (int n = (int)(rng() % 300); n > 0; --n)
                    t += (wchar_t)(0x20 + rng() % 0xD000);
                // Text is stored as UTF-16 bytes whatever the width of wchar_t, so it is converted
                // before it is copied.
                const std::u16string u = ToUtf16(t);
                bytes.resize(u.size() * 2);
                // An empty vector may have a null data pointer, which memcpy must not be given
                // even for zero bytes.
                if (!u.empty())
                    std::memcpy(bytes.data(), u.data(), bytes.size());
                break;
            }
            case 10:
                // Up to 39 bytes, with the empty blob included.
                for (int n = (int)(rng() % 40); n > 0; --n)
                    bytes.push_back((uint8_t)rng());
                break;
            }
            p->getStore(0)->SetValue(bytes.data(), (int32_t)bytes.size(), prog);
        }
    }
    for (int32_t i = 0; i < 128; ++i)
        if (rng() % 3 == 0)
            rig.manager.setProgramName(L"Name " + std::to_wstring(rng() % 1000), i);
}

// One parameter for each stored datatype, then the variants that change how many values are kept:
// two that ignore program changes and one that is polyphonic. Source and target must both be
// filled by this function, or their handles and snapshots would not line up.
void AddOneOfEach(Rig& rig)
{
    const int32_t stored = ParameterDescription::kStored;
    rig.add<PatchParameter_int>(1);
    rig.add<PatchParameter_enum>(2);
    rig.add<PatchParameter_float>(3);
    rig.add<PatchParameter_bool>(4);
    rig.add<PatchParameter_text>(5);
    rig.add<PatchParameter_blob>(6);
    rig.add<PatchParameter_float>(7, stored | ParameterDescription::kIgnoreProgramChange);
    rig.add<PatchParameter_text>(8, stored | ParameterDescription::kIgnoreProgramChange);
    rig.add<PatchParameter_int>(9, stored | ParameterDescription::kPolyphonic);
}

} // namespace

TEST(HostChunkRoundTrip, BankRestoresEveryParameterOfEveryProgramBitForBit)
{
    // Fixed seeds make a failure repeatable, and the trace names the seed that produced it.
    for (uint32_t seed = 1; seed <= 25; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Rig source;
        AddOneOfEach(source);
        FillRandom(source, rng);
        const std::vector<uint8_t> bank = WriteHostChunk(source, false);

        Rig fresh;
        AddOneOfEach(fresh);
        const HostChunkResult r = Read(fresh, bank, false);
        ASSERT_TRUE(r.applied());
        EXPECT_EQ(fresh.applied, 1);
        EXPECT_EQ(fresh.state(), source.state());
        // Writing the restored rig again must give the same bytes, which ties the reader and the
        // writer together beyond what state() looks at.
        EXPECT_EQ(WriteHostChunk(fresh, false), bank);
    }
}

TEST(HostChunkRoundTrip, PresetGoesIntoTheCurrentProgram)
{
    Rig source;
    auto& a = source.add<PatchParameter_int>(1);
    auto& t = source.add<PatchParameter_text>(2);
    // Values set without a program number go to the current program, so selecting 2 first decides
    // where 33 and "two" are stored and what the preset contains.
    source.SetProgram(2);
    a.setValue(33);
    t.setValue(L"two");
    source.manager.setProgramName(L"Second", 2);
    const std::vector<uint8_t> preset = WriteHostChunk(source, true);

    Rig target;
    auto& ta = target.add<PatchParameter_int>(1);
    auto& tt = target.add<PatchParameter_text>(2);
    target.SetProgram(5);
    // Drops whatever the setup sent, so that the count at the end covers only the preset.
    target.sent.clear();
    ASSERT_TRUE(Read(target, preset, true).applied());
    EXPECT_EQ(ta.getValue(0, 5), 33);
    EXPECT_EQ(tt.getValue(0, 5), L"two");
    // The preset was taken from program 2 but does not say so: program 2 of the target stays
    // untouched, and everything lands in its current program 5.
    EXPECT_EQ(ta.getValue(0, 2), 0);
    EXPECT_EQ(target.manager.getProgramName(5), L"Second");
    EXPECT_EQ(target.manager.getProgramName(2), CPatchManager::DefaultProgramName(2));
    EXPECT_EQ(CountSent(target, "ppc"), 2u); // flag 1, one each
}

TEST(HostChunkRoundTrip, BankWithOneValueFillsEveryProgram)
{
    Rig rig;
    auto& p = rig.add<PatchParameter_int>(1);
    Bytes chunk;
    chunk.i32(852174).i32(1).i32(1).i32(128);
    for (int i = 0; i < 128; ++i)
        chunk.text(L"n");
    // A value count of 1 in a bank of 128 names: 17 has to be spread over all the programs, with
    // one message for each.
    chunk.i32(8).i32(1).i32(17).i32(-1).text(L"");
    ASSERT_TRUE(Read(rig, chunk.b, false).applied());
    for (int32_t prog = 0; prog < 128; ++prog)
        ASSERT_EQ(p.getValue(0, prog), 17);
    EXPECT_EQ(CountSent(rig, "ppc"), 128u);
}

TEST(HostChunkRoundTrip, NamesAreCleanedAndOnesBeyond128Dropped)
{
    Rig rig;
    Bytes chunk;
    // Two names more than there are programs. They must still be read past, and must not overwrite
    // the last slot, which is why name 127 is checked.
    chunk.i32(852174).i32(0).i32(130);
    for (int i = 0; i < 130; ++i)
        chunk.text(i == 3 ? L"a=b,c" : L"x" + std::to_wstring(i));
    ASSERT_TRUE(Read(rig, chunk.b, false).applied());
    EXPECT_EQ(rig.manager.getProgramName(3), L"abc");
    EXPECT_EQ(rig.manager.getProgramName(127), L"x127");
}

// --- older block versions ----------------------------------------------------------------

namespace {

// Legacy parameters as old projects left them: flagged, with legacy numbers.
struct LegacyRig : Rig
{
    PatchParameter_int* gain;
    PatchParameter_float* cut;
    PatchParameter_enum* mode;
    LegacyRig()
    {
        gain = &add<PatchParameter_int>(100, ParameterDescription::kStored, L"Gain");
        cut = &add<PatchParameter_float>(101, ParameterDescription::kStored, L"Cut");
        mode = &add<PatchParameter_enum>(102, ParameterDescription::kStored, L"Mode");
        // Unnumbered entries count on from the one before, so the listed values are 3, 4 and 5.
        // Since 0 is not among them, a block holding 0 shows whether it is replaced by a listed
        // value.
        mode->metadata().setText(L"A=3,B,C");
        gain->legacyHandle = 7;
        cut->legacyHandle = 8;
        mode->legacyHandle = 9;
        gain->legacyChunkFlag = cut->legacyChunkFlag = 1;
    }
};

// Appends the name count and the names "old 0", "old 1" and so on. The header is taken by value
// and the result returned, so the value entries can be chained straight after it.
Bytes Names(Bytes b, int n)
{
    b.i32(n);
    for (int i = 0; i < n; ++i)
        b.text(L"old " + std::to_wstring(i));
    return b;
}

} // namespace

TEST(HostChunkOldVersions, EachOlderVersionLoads)
{
    // One block for each older layout and the values expected in programs 0 and 1. An expected 0
    // means that the block does not write that value. Old text layouts list all values of one
    // parameter before the next one: in the first case 1.5 and 2.5 go to Cut, then 4 and 5 to
    // Gain.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> chunk;
        int32_t gain0, gain1;
        float cut0;
        // In the 852172 case Mode has a single value, 5, and program 1 is expected to stay 0. One
        // value in that layout belongs to program 0 alone, unlike in version 852174, where it
        // fills the whole bank.
        int32_t mode0, mode1;
    };
    // Legacy entries: candidates by name are Cut, Gain.
    const std::vector<Case> cases = {
        {"852154 by position",
         Names(Bytes().i32(852154).i32(2).i32(0).i32(0), 2)
             .text(L"1.5")
             .text(L"2.5") // Cut
             .text(L"4")
             .text(L"5")
             .b, // Gain
         4, 5, 1.5f, 0, 0},
        {"852170 by legacy number",
         Names(Bytes().i32(852170).i32(2).i32(7).i32(8), 2).text(L"6").text(L"7").text(L"0.25").text(L"0.5").b,
         6, 7, 0.25f, 0, 0},
        {"852171 S entries without datatype, enum as 16-bit",
         Names(Bytes().i32(852171).i32(0).i32(2).i32(7).i32(9), 2)
             .i32(2)
             .i32(11)
             .i32(12) // Gain's value block
             .i32(2)
             .i16(0)
             .i16(4)
             .b, // Mode: 0 is not listed, so A's 3
         11, 12, 0.0f, 3, 4},
        {"852172 S entries with datatype",
         Names(Bytes().i32(852172).i32(0).i32(2).i32(8).i32(9), 2)
             .i32(6)
             .i32(1)
             .f32(0.75f)
             .i32(0)
             .i32(1)
             .i16(5)
             .b,
         0, 0, 0.75f, 5, 0},
        {"852173 handles, no automation",
         Names(Bytes().i32(852173).i32(1).i32(100), 2).i32(8).i32(2).i32(21).i32(22).b, 21, 22, 0.0f, 0, 0},
        {"852218 by name",
         Names(Bytes().i32(852218).i32(2).text(L"Gain").text(L"Cut"), 2)
             .text(L"31")
             .text(L"32")
             .text(L"3.5")
             .text(L"4.5")
             .b,
         31, 32, 3.5f, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so a value left by one layout cannot satisfy the next.
        LegacyRig rig;
        const HostChunkResult r = Read(rig, c.chunk, false);
        ASSERT_TRUE(r.applied());
        EXPECT_EQ(rig.manager.getProgramName(1), L"old 1");
        EXPECT_EQ(rig.gain->getValue(0, 0), c.gain0);
        EXPECT_EQ(rig.gain->getValue(0, 1), c.gain1);
        EXPECT_FLOAT_EQ(rig.cut->getValue(0, 0), c.cut0);
        EXPECT_EQ(rig.mode->getValue(0, 0), c.mode0);
        EXPECT_EQ(rig.mode->getValue(0, 1), c.mode1);
    }
}

TEST(HostChunkOldVersions, EqualNamesMatchTheCandidateStandingFirst)
{
    Rig rig;
    auto& early = rig.add<PatchParameter_int>(1, ParameterDescription::kStored, L"Same");
    auto& late = rig.add<PatchParameter_int>(2, ParameterDescription::kStored, L"Same");
    // Without the flag neither parameter would be a candidate for matching by name.
    early.legacyChunkFlag = late.legacyChunkFlag = 1;
    const std::vector<uint8_t> chunk = Names(Bytes().i32(852218).i32(1).text(L"Same"), 1).text(L"9").b;
    ASSERT_TRUE(Read(rig, chunk, false).applied());
    EXPECT_EQ(late.getValue(0, 0), 9); // later in manager order stands first
    // One entry serves one parameter: the second one of the same name is left alone.
    EXPECT_EQ(early.getValue(0, 0), 0);
}

TEST(HostChunkOldVersions, UnknownStoredParametersAreSkippedByDatatype)
{
    LegacyRig rig;
    // Handle 100 stands between two handles the rig does not have. The text "gone" before it and
    // the three-byte blob after it can only be passed by using the datatype stored with each
    // entry; one byte too many or too few would spoil the 42, the automation number or the sysex
    // text.
    const std::vector<uint8_t> chunk = Names(Bytes().i32(852174).i32(3).i32(555).i32(100).i32(556), 1)
                                           .i32(1)
                                           .i32(1)
                                           .text(L"gone")
                                           .i32(-1)
                                           .text(L"")
                                           .i32(8)
                                           .i32(1)
                                           .i32(42)
                                           .i32(3)
                                           .text(L"x")
                                           .i32(10)
                                           .i32(1)
                                           .i32(3)
                                           .u8(1)
                                           .u8(2)
                                           .u8(3)
                                           .i32(-1)
                                           .text(L"")
                                           .b;
    ASSERT_TRUE(Read(rig, chunk, false).applied());
    // The block has one value, so the first, a middle and the last program must all show it.
    for (int32_t prog : {0, 64, 127})
        EXPECT_EQ(rig.gain->getValue(0, prog), 42);
    EXPECT_EQ(rig.gain->automation, 3);
    EXPECT_EQ(rig.gain->automationSysex, L"x");
}

// --- refused blocks ---------------------------------------------------------------------

TEST(HostChunkRefused, UnknownVersionsChangeNothing)
{
    // 852175 is just above the current layout and 852153 just below the oldest one tested. As
    // 852218 is accepted, the known versions are not one continuous range, and a simple upper
    // limit would not do.
    for (int32_t version : {852175, 852153, 0, -1})
    {
        LegacyRig rig;
        const std::vector<uint8_t> before = rig.state();
        const std::vector<uint8_t> chunk = Names(Bytes().i32(version).i32(0), 2).b;
        EXPECT_EQ(Read(rig, chunk, false).status, HostChunkResult::Status::UnknownVersion);
        EXPECT_EQ(rig.state(), before);
        EXPECT_EQ(rig.applied, 0);
    }
}

TEST(HostChunkRefused, EveryTruncationOfAValidBlockChangesNothing)
{
    std::mt19937 rng(7);
    Rig source;
    AddOneOfEach(source);
    FillRandom(source, rng);
    for (bool preset : {true, false})
    {
        const std::vector<uint8_t> chunk = WriteHostChunk(source, preset);
        Rig target;
        AddOneOfEach(target);
        // One target serves all the cuts of a block, which works because each of them must leave
        // it exactly as it was.
        const std::vector<uint8_t> before = target.state();
        // Every cut of the preset; every 97th of the (much longer) bank.
        for (size_t n = 0; n < chunk.size(); n += preset ? 1 : 97)
        {
            const std::vector<uint8_t> cut(chunk.begin(), chunk.begin() + (long)n);
            const HostChunkResult r = Read(target, cut, preset);
            ASSERT_FALSE(r.applied()) << n;
            ASSERT_EQ(target.state(), before) << n;
        }
        EXPECT_EQ(target.applied, 0);
        // The DSP must not hear of values from a block that is then refused.
        EXPECT_TRUE(target.sent.empty());
    }
}

TEST(HostChunkRefused, ImpossibleCountsAndUnskippableEntries)
{
    // Counts have to be checked against the bytes that are left before they are used for
    // allocating or looping. The value count 0x40000000 is chosen for its product: times four
    // bytes it is 2 to the power 32, which is 0 in 32 bits and would pass a narrow size check. In
    // the last case Gain's 5 is readable but must not be stored, since the entry after it has no
    // value.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"huge parameter count", Bytes().i32(852174).i32(0x7FFFFFFF).b},
        {"negative parameter count", Bytes().i32(852174).i32(-1).b},
        {"huge name count", Bytes().i32(852174).i32(0).i32(0x7FFFFFF0).b},
        {"negative name count", Bytes().i32(852174).i32(0).i32(-5).b},
        {"huge value count", Names(Bytes().i32(852174).i32(1).i32(100), 1).i32(8).i32(0x40000000).b},
        {"negative value count", Names(Bytes().i32(852174).i32(1).i32(100), 1).i32(8).i32(-2).b},
        {"blob longer than the block",
         Names(Bytes().i32(852174).i32(1).i32(999), 1).i32(10).i32(1).i32(1000).u8(1).b},
        {"text longer than the block", Bytes().i32(852174).i32(0).i32(1).u8(0xFF).u8(0xFE).u8(0xFF).u8(50).b},
        {"an unknown datatype cannot be skipped",
         Names(Bytes().i32(852174).i32(1).i32(999), 1).i32(3).i32(1).i32(0).i32(-1).text(L"").b},
        {"value block cut after a good entry", Names(Bytes().i32(852174).i32(2).i32(100).i32(101), 1)
                                                   .i32(8)
                                                   .i32(1)
                                                   .i32(5)
                                                   .i32(-1)
                                                   .text(L"")
                                                   .i32(6)
                                                   .i32(1)
                                                   .b},
    };
    for (const auto& [what, chunk] : cases)
    {
        SCOPED_TRACE(what);
        LegacyRig rig;
        const std::vector<uint8_t> before = rig.state();
        const HostChunkResult r = Read(rig, chunk, false);
        EXPECT_EQ(r.status, HostChunkResult::Status::Damaged);
        EXPECT_EQ(rig.state(), before);
        EXPECT_TRUE(rig.sent.empty());
    }
}

TEST(HostChunkRefused, OldBlockNamingAMissingParameterReportsAndChangesNothing)
{
    LegacyRig rig;
    const std::vector<uint8_t> before = rig.state();
    // Number 7 is Gain and comes with the value 50; 1234 belongs to no parameter. Entries of this
    // version have no datatype, so nothing tells how to skip the unknown one, and the whole block
    // is refused, Gain's 50 included.
    const std::vector<uint8_t> chunk =
        Names(Bytes().i32(852171).i32(0).i32(2).i32(7).i32(1234), 2).i32(1).i32(50).i32(1).i32(0).b;
    const HostChunkResult r = Read(rig, chunk, false);
    EXPECT_EQ(r.status, HostChunkResult::Status::MissingParameters);
    EXPECT_EQ(r.message, L"Parameters could not be loaded (old file version)");
    EXPECT_EQ(rig.state(), before);
}

// --- through a container ---------------------------------------------------------------

namespace {

struct RecordingDoc : CQuillexDocBase
{
    std::vector<std::pair<int32_t, int32_t>> sent; // handle, id
    int copyAsked = 0;
    bool SendToDsp(int32_t handle, int32_t id, const void*, int32_t) override
    {
        sent.emplace_back(handle, id);
        return true;
    }
    // Returning false with both arguments untouched gives the caller no range to copy; the counter
    // shows that the question was asked.
    bool AskProgramCopyRange(int32_t&, int32_t&) override
    {
        ++copyAsked;
        return false;
    }
};

struct ContainerRig
{
    // Declared before the container so that it is destroyed after it, since the container is given
    // a pointer to it.
    RecordingDoc doc;
    CContainer container;
    // Initialised after the container because its constructor takes the container's address. The
    // constructor body then makes it the container's manager, in place of any other.
    CPatchManager* pm = new CPatchManager(&container);
    ContainerRig()
    {
        container.setDocument(&doc);
        container.setPatchManager(pm);
    }
    template <typename P> P& add(int32_t handle)
    {
        ParameterDescription d;
        d.flags = ParameterDescription::kStored;
        auto p = std::make_unique<P>(nullptr, d);
        p->setHandle(handle);
        // A chunk's values are held to their parameter's range: these tests
        // are about the block's forms, so the range holds whatever they write.
        if constexpr (std::is_same_v<P, PatchParameter_int>)
        {
            p->metadata().minimum = std::numeric_limits<int32_t>::min();
            p->metadata().maximum = std::numeric_limits<int32_t>::max();
        }
        else if constexpr (std::is_same_v<P, PatchParameter_float>)
        {
            p->metadata().minimum = -std::numeric_limits<float>::infinity();
            p->metadata().maximum = std::numeric_limits<float>::infinity();
        }
        P& ref = *p;
        pm->AddParameter(std::move(p));
        ref.CreateStores(true);
        return ref;
    }
};

} // namespace

TEST(HostChunkContainer, ChunksProgramsAndCommandsThroughTheContainer)
{
    ContainerRig a;
    auto& gain = a.add<PatchParameter_int>(11);
    gain.setValue(5, 0, 0);
    a.container.setProgram(2);
    // Goes to program 2, the current one, while the 5 written before stays in program 0. The copy
    // then fills 3 and 4, both ends included, and leaves 2 selected.
    gain.setValue(6);
    a.pm->CopyCurrentProgram(3, 4);
    EXPECT_EQ(gain.getValue(0, 4), 6);
    EXPECT_EQ(a.pm->getProgram(), 2);
    const std::vector<uint8_t> bank = a.container.getChunk(false);

    ContainerRig b;
    auto& gainB = b.add<PatchParameter_int>(11);
    ASSERT_TRUE(b.container.setChunk(bank.data(), (int32_t)bank.size(), false));
    for (int32_t prog : {0, 2, 3, 4})
        EXPECT_EQ(gainB.getValue(0, prog), gain.getValue(0, prog));
    // ppc messages went to the parameter's handle through the document.
    EXPECT_FALSE(b.doc.sent.empty());
    EXPECT_EQ(b.doc.sent.front().first, 11);

    // A damaged chunk is refused and changes nothing.
    const std::vector<uint8_t> cut(bank.begin(), bank.end() - 3);
    // The bank holds 5 for program 0, so a 99 that survives proves that no value was stored from
    // the cut block.
    gainB.setValue(99, 0, 0);
    EXPECT_FALSE(b.container.setChunk(cut.data(), (int32_t)cut.size(), false));
    EXPECT_EQ(gainB.getValue(0, 0), 99);

    // An old block naming a missing parameter shows its message.
    MessageCapture capture;
    Bytes old;
    // One entry with legacy number 4242, which no parameter here has, one name and one value.
    old.i32(852171).i32(0).i32(1).i32(4242).i32(1).text(L"x").i32(1).i32(0);
    EXPECT_FALSE(b.container.setChunk(old.b.data(), (int32_t)old.b.size(), true));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, L"Parameters could not be loaded (old file version)");

    // Host-bound parameters reach the container: channel and patch commands.
    auto channel = CreateHostBoundParameter(HC_MIDI_CHANNEL_IN, &b.container, L"MidiChannelIn");
    auto commands = CreateHostBoundParameter(HC_PATCH_COMMANDS, &b.container, L"PatchCommands");
    channel->setHost(b.pm);
    commands->setHost(b.pm);
    // Cleared so that the size check below covers only the two calls on the channel.
    b.doc.sent.clear();
    channel->setNormalized(0.0f); // nothing: no normalised road for the channel
    const int32_t three = 3, one = 1;
    static_cast<IGuiHostParameter&>(*channel).setValueRaw(PF_VALUE, 0, &three, 4);
    EXPECT_EQ(b.pm->getMidiChannel(), 3);
    // Exactly one message: the normalised call before it sent nothing, and the raw value sent one.
    ASSERT_EQ(b.doc.sent.size(), 1u);
    EXPECT_EQ(b.doc.sent[0].second, FourCC("setc"));
    // The value 1 selects the copy command, which asks the document for a range and gets a
    // refusal.
    static_cast<IGuiHostParameter&>(*commands).setValueRaw(PF_VALUE, 0, &one, 4);
    EXPECT_EQ(b.doc.copyAsked, 1);
}

// A block from outside may carry anything: ranged values are stored held to
// their parameter's range, NaN as its minimum; the rest of the block applies.
TEST(HostChunkRanges, ValuesOutsideTheRangeAreStoredClamped)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value;
        float stored;
    };
    const Case floats[] = {{-3.0f, -1.0f}, {7.5f, 5.0f},           {inf, 5.0f},
                           {-inf, -1.0f},  {std::nanf(""), -1.0f}, {2.5f, 2.5f}};
    // Each pair is the value written and the value expected for a range of 1 to 32: both extremes,
    // one step outside each end, and 9, which is inside.
    const int32_t ints[][2] = {{INT32_MIN, 1}, {0, 1}, {33, 32}, {INT32_MAX, 32}, {9, 9}};
    for (size_t k = 0; k < std::size(floats); ++k)
    {
        SCOPED_TRACE(k);
        Rig source;
        // The source rig's ranges are as wide as the types allow, so values far outside the
        // target's range can get into the block.
        auto& f = source.add<PatchParameter_float>(1);
        auto& n = source.add<PatchParameter_int>(2);
        f.setValue(floats[k].value, 0, 0);
        // There are six floats and five integers; the remainder wraps around, so the last round
        // uses INT32_MIN again.
        n.setValue(ints[k % std::size(ints)][0], 0, 0);
        const std::vector<uint8_t> preset = WriteHostChunk(source, true);

        Rig fresh;
        auto& g = fresh.add<PatchParameter_float>(1);
        auto& m = fresh.add<PatchParameter_int>(2);
        // Narrowed after add(), which sets the widest range, and before the read, which is where
        // the values are clamped.
        g.metadata().minimum = -1.0f;
        g.metadata().maximum = 5.0f;
        m.metadata().minimum = 1;
        m.metadata().maximum = 32;
        ASSERT_TRUE(Read(fresh, preset, true).applied());
        EXPECT_EQ(g.getValue(0, 0), floats[k].stored);
        EXPECT_EQ(m.getValue(0, 0), ints[k % std::size(ints)][1]);
    }
}
