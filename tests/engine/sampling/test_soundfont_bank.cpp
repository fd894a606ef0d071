// SoundFont 2 banks from the fixture writer: zones resolved at load (global
// instrument zones, preset ranges narrowing instrument ranges), channel
// slots selecting tables, names, status and ROM; every index of a damaged
// file checked, the zone dropped with a message naming the preset, nothing
// read out of bounds; the real GM bank against FluidSynth's preset list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "support/sf2_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

// The preset list test at the end skips itself when this file is absent, so the other tests need
// no installed bank.
constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A bank held for one test, released at the end.
struct Held
{
    SoundfontBank* bank = new SoundfontBank();
    // The tests expect 0 for a loaded bank and 1 for a refused one, so -1 can't pass for either.
    int32_t result = -1;
    explicit Held(const std::vector<uint8_t>& bytes)
    {
        // A new bank starts with a count of zero, so this takes the first share and the destructor
        // gives it back. Deleting the bank directly would bypass the count.
        bank->AddRef();
        result = bank->LoadMemory(bytes.data(), bytes.size());
    }
    ~Held() { bank->Release(); }
    SoundfontBank* operator->() { return bank; }
};

// Cuts each wide character down to one byte, which is exact for ASCII text such as the fixture's
// names.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The message has to begin with the quoted name, not just contain it. The closing quote keeps
// "Whole" from matching a longer name that starts the same way.
bool AnyMessageNames(const SoundfontBank& b, const std::wstring& preset)
{
    for (const std::wstring& m : b.getLoadMessages())
        if (m.find(L"Preset \"" + preset + L"\"") == 0)
            return true;
    return false;
}

// Two samples, an instrument with a global zone then zones 0..63 and 64..127.
Sf2Bank SplitBank()
{
    // Tests address these parts by position: samples 0 and 1, instrument 0, and presets 0 "Whole",
    // 1 "Narrow" and 2 "Apart". Reordering the pushes, or adding a generator, also moves the
    // records that the damage cases overwrite.
    Sf2Bank b;
    for (int k = 0; k < 2; ++k)
    {
        Sf2Sample s;
        s.points = SinePoints(4, 100);
        s.rootKey = (uint8_t)(60 + k);
        b.samples.push_back(s);
    }
    Sf2Instrument in;
    // Sample -1 marks a zone without a sample. It comes first because the format only treats an
    // instrument's first zone as global.
    in.zones.push_back({{{SFG_ATTACK_VOL_ENV, -1000}, {SFG_FINE_TUNE, 7}}, -1}); // global
    // Sets its own fine tune of 3 over the global 7, while the next zone sets none and so inherits
    // 7.
    in.zones.push_back({{Sf2Range(SFG_KEY_RANGE, 0, 63), {SFG_FINE_TUNE, 3}}, 0});
    in.zones.push_back({{Sf2Range(SFG_KEY_RANGE, 64, 127)}, 1});
    b.instruments.push_back(in);
    Sf2Preset whole;
    whole.name = "Whole";
    // No generators of its own, so both zones of instrument 0 come through with their full key
    // ranges.
    whole.zones.push_back({{}, 0});
    Sf2Preset narrow;
    narrow.name = "Narrow";
    narrow.preset = 1;
    narrow.zones.push_back({{Sf2Range(SFG_KEY_RANGE, 60, 72)}, 0});
    Sf2Preset apart;
    apart.name = "Apart";
    apart.preset = 2;
    // Overlaps only the upper instrument zone, which leaves the lower one with an impossible
    // range.
    apart.zones.push_back({{Sf2Range(SFG_KEY_RANGE, 100, 110)}, 0});
    b.presets = {whole, narrow, apart};
    return b;
}

} // namespace

TEST(SoundfontBank, ResolvesGlobalZonesAndPresetRangesAtLoad)
{
    // The byte vector is a temporary that is gone after this statement, yet the bank is queried
    // until the end of the test. Loading must not leave it pointing into the caller's buffer.
    Held h(SplitBank().Bytes());
    ASSERT_EQ(h.result, 0) << Narrow(h->getLoadError());
    EXPECT_TRUE(h->getLoadMessages().empty());
    ASSERT_EQ(h->getPresetCount(), 3);

    // Both sample zones carry the global zone's values where they set none.
    const auto& whole = h->getPresetZones(0);
    // Stops the test here on a wrong count, because the next lines index both zones.
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].generators[SFG_ATTACK_VOL_ENV], -1000);
    EXPECT_EQ(whole[1].generators[SFG_ATTACK_VOL_ENV], -1000);
    EXPECT_EQ(whole[0].generators[SFG_FINE_TUNE], 3);
    EXPECT_EQ(whole[1].generators[SFG_FINE_TUNE], 7);
    // The unit is the timecent, 1200 to a doubling, so -12000 is 2 to the power -10, or about 1
    // ms.
    EXPECT_EQ(whole[0].generators[SFG_DECAY_VOL_ENV], -12000) << "the standard's default";
    // -1 means no override, so the root key in the sample header applies.
    EXPECT_EQ(whole[0].generators[SFG_OVERRIDING_ROOT_KEY], -1);

    // 60..72 over 0..63 and 64..127: 60..63 and 64..72.
    const auto& narrow = h->getPresetZones(1);
    // The higher of the two low limits and the lower of the two high ones win. The first zone gets
    // max(60, 0) = 60 and min(72, 63) = 63, the second max(60, 64) = 64 and min(72, 127) = 72.
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[0].low(SFG_KEY_RANGE), 60);
    EXPECT_EQ(narrow[0].high(SFG_KEY_RANGE), 63);
    EXPECT_EQ(narrow[1].low(SFG_KEY_RANGE), 64);
    EXPECT_EQ(narrow[1].high(SFG_KEY_RANGE), 72);

    h->setChannelBank(0, 0);
    h->setChannelPatch(0, 1);
    EXPECT_EQ(h->findZone(0, 59, 100), nullptr);
    // Compares addresses, not contents: the lookup has to return an element of the very table that
    // getPresetZones exposes.
    EXPECT_EQ(h->findZone(0, 60, 100), &narrow[0]);
    // No zone here sets a velocity range, so velocity 0 matches as well as 100 does.
    EXPECT_EQ(h->findZone(0, 72, 0), &narrow[1]);
    EXPECT_EQ(h->findZone(0, 73, 127), nullptr);
    EXPECT_EQ(h->findZone(1, 60, 100), nullptr) << "another channel has no preset";
    // 16 and -1 lie just outside the MIDI channels 0 to 15, and must give null instead of indexing
    // a slot.
    EXPECT_EQ(h->findZone(16, 60, 100), nullptr);
    EXPECT_EQ(h->findZone(-1, 60, 100), nullptr);

    // Ranges that do not overlap leave a zone whose low limit exceeds its
    // high one: it never matches (100..110 over 0..63).
    h->setChannelPatch(0, 2);
    const auto& apart = h->getPresetZones(2);
    // The impossible zone stays in the table, so the count is still two. Its limits are max(100,
    // 0) = 100 and min(110, 63) = 63.
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_GT(apart[0].low(SFG_KEY_RANGE), apart[0].high(SFG_KEY_RANGE));
    for (int key = 0; key < 128; ++key)
        EXPECT_EQ(h->findZone(0, key, 64), key >= 100 && key <= 110 ? &apart[1] : nullptr) << key;
}

TEST(SoundfontBank, ChannelSlotsSelectTables)
{
    Sf2Bank b = SplitBank();
    // "Apart" becomes bank 5, preset 2, which leaves bank 0 without a preset 2.
    b.presets[2].bank = 5;
    Held h(b.Bytes());
    ASSERT_EQ(h.result, 0);
    // An untouched channel reports patch -1 and bank 255 and is enabled.
    EXPECT_EQ(h->getChannelPatch(3), -1);
    EXPECT_EQ(h->getChannelBank(3), 255);
    EXPECT_TRUE(h->isChannelEnabled(3));

    // A bank set while the channel has no patch is only stored.
    h->setChannelBank(3, 5);
    EXPECT_EQ(h->getChannelBank(3), 5);
    EXPECT_EQ(h->findZone(3, 105, 64), nullptr);
    // Setting the patch makes the stored bank count: 5 and 2 select "Apart", whose usable keys are
    // 100 to 110.
    h->setChannelPatch(3, 2);
    EXPECT_NE(h->findZone(3, 105, 64), nullptr);
    EXPECT_EQ(h->findZone(3, 99, 64), nullptr);
    // Other channels keep theirs while one changes.
    h->setChannelBank(4, 0);
    h->setChannelPatch(4, 0);
    const SoundfontZone* before = h->findZone(4, 10, 10);
    // For a moment channel 3 pairs bank 0 with patch 2, which no preset has. The patch set next
    // completes the move to "Whole".
    h->setChannelBank(3, 0);
    h->setChannelPatch(3, 0);
    EXPECT_EQ(h->findZone(4, 10, 10), before);
    h->setChannelPatch(3, 0); // again: nothing changes
    // Two channels on the same preset get the same zone address, so they look into one shared
    // table.
    EXPECT_EQ(h->findZone(3, 10, 10), before);
    // The channel has a patch by now, so a bank change alone takes effect at once, unlike the
    // first one above.
    h->setChannelBank(3, 7);
    EXPECT_EQ(h->findZone(3, 10, 10), nullptr) << "no preset 0 in bank 7";
    h->setChannelEnabled(3, false);
    EXPECT_FALSE(h->isChannelEnabled(3));
}

TEST(SoundfontBank, NamesStatusAndRom)
{
    Sf2Bank b = SplitBank();
    // The name field of a preset record is 20 bytes wide, so the reader has to stop at the width
    // and not search for a terminator.
    b.presets[0].name = "ExactlyTwentyChars!!"; // 20 characters, no zero after them
    Sf2Sample rom;
    // The ROM flag says the points live in a sound chip and not in the file, so this sample has
    // nothing to play from.
    rom.type = kSampleMono | kSampleRom;
    b.samples.push_back(rom); // sample 2
    Sf2Instrument romInst;
    romInst.zones.push_back({{}, 2});
    b.instruments.push_back(romInst); // instrument 1
    Sf2Preset romPreset;
    romPreset.name = "Rom";
    romPreset.bank = 9;
    romPreset.zones.push_back({{}, 1});
    b.presets.push_back(romPreset);
    Sf2Preset empty;
    empty.name = "Empty";
    empty.preset = 3;
    b.presets.push_back(empty);
    Held h(b.Bytes());
    ASSERT_EQ(h.result, 0);
    EXPECT_EQ(h->getPresetName(0, 0), L"ExactlyTwentyChars!!");
    EXPECT_EQ(h->getPresetName(0, 1), L"Narrow");
    EXPECT_EQ(h->getPresetName(0, 99), L"");
    EXPECT_EQ(h->getPresetStatus(0, 0), 0);
    // Status 0 is a preset with playable zones and 2 one that rests on ROM samples alone. Status 1
    // covers both a preset without zones and a number that doesn't exist.
    EXPECT_EQ(h->getPresetStatus(9, 0), 2);
    EXPECT_EQ(h->getPresetStatus(0, 3), 1);
    EXPECT_EQ(h->getPresetStatus(0, 99), 1);
    EXPECT_TRUE(h->isBankRomOnly(9));
    EXPECT_FALSE(h->isBankRomOnly(0));
    // True because nothing in bank 77 contradicts it. Callers can't use this answer to tell
    // whether a bank exists.
    EXPECT_TRUE(h->isBankRomOnly(77)) << "no preset there at all";
}

TEST(SoundfontBank, DamagedIndicesDropTheirZoneWithAMessageNamingThePreset)
{
    struct Case
    {
        const char* name;
        // The damage is done to the built records, after the writer has laid out the indices, so
        // nothing recomputes them. Lambdas without captures convert to this plain function
        // pointer.
        void (*damage)(Sf2Records&);
        size_t zonesLeft; // of preset "Whole"
    };
    // Instrument generators run in zone order: 0 and 1 are global, 2 to 4 the lower zone, 5 and 6
    // the upper. Number 4 is therefore the lower zone's sample index, and spoiling it leaves one
    // zone. A record's list ends where the next record's begins, so damage to inst[1], phdr[1] or
    // pbag[1] breaks the end of entry 0. Likewise ibag[2] ends the lower zone and starts the
    // upper, so both go.
    const Case cases[] = {
        {"a sample index past the headers", [](Sf2Records& r) { r.igen[4].amount = 999; }, 1},
        {"a sample past the sample data", [](Sf2Records& r) { r.shdr[1].end = 1u << 30; }, 1},
        {"a sample whose start lies after its end",
         [](Sf2Records& r) { std::swap(r.shdr[0].start, r.shdr[0].end); }, 1},
        {"an instrument index past the instruments", [](Sf2Records& r) { r.pgen[0].amount = 50; }, 0},
        {"instrument bags past the bag list", [](Sf2Records& r) { r.inst[1].bag = 900; }, 0},
        {"generators of an instrument bag past the list", [](Sf2Records& r) { r.ibag[2].gen = 4000; }, 0},
        {"preset bags past the bag list", [](Sf2Records& r) { r.phdr[1].bag = 700; }, 0},
        {"preset generators past the list", [](Sf2Records& r) { r.pbag[1].gen = 3000; }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that damage doesn't add up.
        Sf2Records r = SplitBank().Build();
        c.damage(r);
        Held h(r.Bytes());
        // A bad index costs zones, not the bank: the load still succeeds.
        ASSERT_EQ(h.result, 0) << Narrow(h->getLoadError());
        EXPECT_EQ(h->getPresetZones(0).size(), c.zonesLeft);
        EXPECT_TRUE(AnyMessageNames(*h.bank, L"Whole"))
            << (h->getLoadMessages().empty() ? std::string("no message") : Narrow(h->getLoadMessages()[0]));
        // Whatever is left is safe to look up and its sample lies in the data.
        h->setChannelBank(0, 0);
        h->setChannelPatch(0, 0);
        // Steps of 7 from 0 to 126 reach both halves of the split, so a surviving zone is met
        // whichever half was dropped.
        for (int key = 0; key < 128; key += 7)
            if (const SoundfontZone* z = h->findZone(0, key, 100))
            {
                const SoundfontSampleHeader* s = h->getSampleHeader((uint16_t)z->generators[SFG_SAMPLE_ID]);
                ASSERT_NE(s, nullptr);
                // The end is one past the last point, so it may equal the point count.
                EXPECT_LE(s->end, h->getSamplePointCount());
            }
    }
    // A broken stereo link is played as mono, and said so; a sample of no
    // known type never reads its link.
    Sf2Bank b = SplitBank();
    b.samples[0].type = kSampleLeft;
    // Only samples 0 and 1 exist, so link 77 leads nowhere.
    b.samples[0].link = 77;
    b.samples[1].type = 0;
    b.samples[1].link = 0;
    Held h(b.Bytes());
    ASSERT_EQ(h.result, 0);
    EXPECT_EQ(h->getSampleHeader(0)->type, kSampleMono);
    EXPECT_EQ(h->getSampleHeader(1)->type, kSampleMono);
    EXPECT_FALSE(h->getLoadMessages().empty());
}

TEST(SoundfontBank, RefusesFilesWithoutSampleDataOrOfAnotherForm)
{
    Sf2Records noSmpl = SplitBank().Build();
    // Leaves the chunk out altogether, while the next case keeps it with no points in it. Both are
    // refused.
    noSmpl.withSmpl = false;
    Sf2Records emptySmpl = SplitBank().Build();
    emptySmpl.smpl.clear();
    const std::vector<uint8_t> wave =
        RiffList("RIFF", "WAVE", {RiffChunk("fmt ", std::vector<uint8_t>(16, 0))});
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"no smpl chunk", noSmpl.Bytes()},
        {"an empty smpl chunk", emptySmpl.Bytes()},
        {"a WAVE form", wave},
        {"not RIFF", std::vector<uint8_t>(100, 'x')},
        {"a damaged chunk",
         [] {
             auto b = SplitBank().Bytes();
             b.resize(b.size() - 10); // the form now runs past the file
             return b;
         }()},
    };
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE(name);
        Held h(bytes);
        // A refused bank must still answer queries as an empty one, hence the lookups after the
        // failure.
        EXPECT_EQ(h.result, 1);
        EXPECT_FALSE(h->getLoadError().empty());
        EXPECT_EQ(h->getPresetCount(), 0);
        EXPECT_EQ(h->findZone(0, 60, 60), nullptr);
    }
    // Without preset headers the bank loads, and nothing is ever found.
    Sf2Records noPhdr = SplitBank().Build();
    noPhdr.withPhdr = false;
    Held h(noPhdr.Bytes());
    EXPECT_EQ(h.result, 0);
    h->setChannelBank(0, 0);
    h->setChannelPatch(0, 0);
    EXPECT_EQ(h->findZone(0, 60, 60), nullptr);
    EXPECT_EQ(h->getPresetName(0, 0), L"");
    // Differs from bank 77 in the test above: with no preset headers at all, a bank is not
    // reported as ROM only.
    EXPECT_FALSE(h->isBankRomOnly(0));
}

TEST(SoundfontBank, StreamAndPathLoadTheSameBank)
{
    const std::vector<uint8_t> bytes = SplitBank().Bytes();
    // The process id keeps test processes that run side by side from overwriting each other's
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qx_sf_" + std::to_string(getpid()) + ".sf2");
    // The stream is a temporary, so the file is flushed and closed before LoadFile opens it.
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    SoundfontBank* a = new SoundfontBank();
    SoundfontBank* b = new SoundfontBank();
    a->AddRef();
    b->AddRef();
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(a->Load(stream), 0);
    EXPECT_EQ(b->LoadFile(path.wstring()), 0);
    // Has to hold before the comparison below, which takes its length from the first bank and
    // reads that far into the second.
    ASSERT_EQ(a->getSamplePointCount(), b->getSamplePointCount());
    // Covers the guard points on both sides too, so the length is the point count plus twice
    // kGuardPoints.
    EXPECT_TRUE(std::equal(a->getSampleData() - SoundfontBank::kGuardPoints,
                           a->getSampleData() + a->getSamplePointCount() + SoundfontBank::kGuardPoints,
                           b->getSampleData() - SoundfontBank::kGuardPoints));
    EXPECT_EQ(a->getSampleData()[-1], 0) << "guard points";
    EXPECT_EQ(a->getPresetZones(1).size(), b->getPresetZones(1).size());
    a->Release();
    b->Release();
    std::filesystem::remove(path);
}

TEST(SoundfontBank, TheAudioThreadNeverFreesABank)
{
    SoundfontBank* bank = new SoundfontBank();
    bank->AddRef(); // the document's share
    ASSERT_EQ(bank->LoadMemory(SplitBank().Bytes().data(), SplitBank().Bytes().size()), 0);
    bank->AddRef();  // a voice's
    bank->Release(); // the document lets go (GUI thread)
    EXPECT_EQ(bank->getRefCount(), 1);
    // Takes the count to zero without deleting, since freeing memory could stall audio. The bank
    // is parked until FreeRetired runs.
    bank->ReleaseFromAudio(); // the last one goes on the audio thread
    // Still readable: it waits on the retired list (the sanitizer build
    // would flag a read of freed memory here).
    EXPECT_EQ(bank->getRefCount(), 0);
    EXPECT_EQ(bank->getPresetCount(), 3);
    SoundfontBank::FreeRetired(); // GUI thread: now it goes (a leak otherwise)
    // A second call finds the list already emptied and must not free the bank again.
    SoundfontBank::FreeRetired();
}

TEST(SoundfontBank, TimGm6mbPresetsAreFluidSynthsList)
{
    if (!std::filesystem::exists(kTimGm))
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "fluidsynth is not installed";
    const std::filesystem::path cmds =
        std::filesystem::temp_directory_path() / ("qx_fs_" + std::to_string(getpid()));
    std::ofstream(cmds) << "inst 1\n";
    // Output goes to a file driver writing to /dev/null and MIDI input is off, so no sound or MIDI
    // device is needed. The command file holds the request for the preset list.
    const std::string command = "fluidsynth -n -q -i -a file -o audio.file.name=/dev/null -f " +
                                cmds.string() + " " + kTimGm + " 2>/dev/null";
    std::map<std::pair<int, int>, std::string> theirs;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char line[256];
        while (fgets(line, sizeof line, p))
        {
            int bank = 0, preset = 0, used = 0;
            // %n stores the characters read so far and doesn't count towards the result, hence 2.
            // For "000-005 Name" it stores 8, the offset of the name, because the blank before it
            // skips the space.
            if (std::sscanf(line, "%d-%d %n", &bank, &preset, &used) == 2)
            {
                std::string name = line + used;
                while (!name.empty() && std::isspace((unsigned char)name.back()))
                    name.pop_back();
                theirs[{bank, preset}] = name;
            }
        }
        pclose(p);
    }
    std::filesystem::remove(cmds);
    // Catches a run that printed nothing usable, which would otherwise show up as a confusing
    // mismatch of the maps.
    ASSERT_GT(theirs.size(), 100u);

    SoundfontBank* bank = new SoundfontBank();
    bank->AddRef();
    ASSERT_EQ(bank->LoadFile(std::filesystem::path(kTimGm).wstring()), 0) << Narrow(bank->getLoadError());
    // The streamed text is evaluated only when the check fails, so element 0 is not touched while
    // the list is empty.
    EXPECT_TRUE(bank->getLoadMessages().empty()) << Narrow(bank->getLoadMessages()[0]);
    std::map<std::pair<int, int>, std::string> ours;
    for (int i = 0; i < bank->getPresetCount(); ++i)
    {
        const int b = bank->getPresetBank(i), p = bank->getPresetNumber(i);
        std::string name = Narrow(bank->getPresetName(b, p));
        // Trailing blanks were cut from the other list as well, so padding can't make equal names
        // differ.
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        ours[{b, p}] = name;
        EXPECT_EQ(bank->getPresetStatus(b, p), 0) << name;
        EXPECT_FALSE(bank->getPresetZones(i).empty()) << name;
    }
    // Comparing whole maps catches presets missing on either side as well as differing names.
    EXPECT_EQ(ours, theirs);
    bank->Release();
}
