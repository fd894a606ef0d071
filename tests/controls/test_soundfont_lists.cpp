// The SoundFont control's texts over small banks written here: the channel
// settings text both ways (every length from 0 to 300, cut and garbled
// fields), the "Bank" and "Patch" lists, and the popup commands' range.
#include <gtest/gtest.h>

#include <string>

#include "qx_vst/controls/editors/soundfont_lists.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "support/sf2_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

// Holds a loaded bank for one test.
struct LoadedBank
{
    SoundfontBank* bank = new SoundfontBank();
    explicit LoadedBank(const Sf2Bank& b)
    {
        bank->AddRef();
        const std::vector<uint8_t> bytes = b.Bytes();
        EXPECT_EQ(bank->LoadMemory(bytes.data(), bytes.size()), 0) << WStringToUtf8Lossy(bank->getLoadError());
    }
    ~LoadedBank() { bank->Release(); }
    static std::string WStringToUtf8Lossy(const std::wstring& w) { return std::string(w.begin(), w.end()); }
};

// Presets at the given (bank, number) pairs, all on the one sine sample.
Sf2Bank BankWith(std::vector<std::pair<uint16_t, uint16_t>> presets, uint16_t sampleType = 1)
{
    Sf2Bank b = SineBank();
    b.samples[0].type = sampleType;
    b.presets.clear();
    for (const auto& [bank, number] : presets)
    {
        Sf2Preset p;
        p.name = "P" + std::to_string(bank) + "_" + std::to_string(number);
        p.bank = bank;
        p.preset = number;
        p.zones.push_back({{}, 0});
        b.presets.push_back(p);
    }
    return b;
}

} // namespace

TEST(SoundfontSettings, WrittenTextReadsBackAndShortTextsMeanTheDefaults)
{
    SoundfontChannelTable table;
    for (int i = 0; i < 16; ++i)
        table[(size_t)i] = {(uint8_t)(i * 8), (uint8_t)(i == 3 ? 128 : i), (uint8_t)(i % 3 != 0)};
    const std::wstring text = FormatChannelSettings(table);
    EXPECT_EQ(text.size(), 161u);
    EXPECT_EQ(text.substr(0, 21), L",  0   0 0,  1   8 1,");
    SoundfontChannelTable back;
    EXPECT_TRUE(ParseChannelSettings(text, back));
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(back[(size_t)i].bank, table[(size_t)i].bank) << i;
        EXPECT_EQ(back[(size_t)i].patch, table[(size_t)i].patch) << i;
        EXPECT_EQ(back[(size_t)i].on, table[(size_t)i].on) << i;
    }

    // Every length: below 128 the defaults, from there whatever is present,
    // and never a read past the text.
    for (size_t n = 0; n <= 300; ++n)
    {
        std::wstring cut = (text + text).substr(0, n);
        SoundfontChannelTable t;
        t.fill({9, 9, 0});
        const bool read = ParseChannelSettings(cut, t);
        EXPECT_EQ(read, n >= 128) << n;
        if (!read)
        {
            EXPECT_EQ(t[0].bank, 0);
            EXPECT_EQ(t[9].bank, 128) << n;
            EXPECT_EQ(t[15].on, 1);
        }
        for (const SoundfontChannelEntry& e : t)
        {
            EXPECT_LE(e.bank, 128);
            EXPECT_LE(e.patch, 127);
        }
    }
}

TEST(SoundfontSettings, GarbledFieldsReadAsZeroAndAMissingFlagFollowsTheChannelBefore)
{
    // Channel 0 without its flag (on, the first's default), channel 1 off,
    // channel 2 without a flag (off, as the one before), then huge numbers
    // and letters.
    std::wstring text = L",  5  10,  1   2 0,  3   4,999 999 1,abc def 1,";
    while (text.size() < 200)
        text += L"  0   0 1,";
    SoundfontChannelTable t;
    ASSERT_TRUE(ParseChannelSettings(text, t));
    EXPECT_EQ((int)t[0].bank, 5);
    EXPECT_EQ((int)t[0].patch, 10);
    EXPECT_EQ((int)t[0].on, 1);
    EXPECT_EQ((int)t[1].on, 0);
    EXPECT_EQ((int)t[2].bank, 3);
    EXPECT_EQ((int)t[2].on, 0);
    EXPECT_EQ((int)t[3].bank, 128);
    EXPECT_EQ((int)t[3].patch, 127);
    EXPECT_EQ((int)t[4].bank, 0);
    EXPECT_EQ((int)t[4].patch, 0);

    // No commas at all after the first: one long field, read where it is.
    SoundfontChannelTable u;
    ASSERT_TRUE(ParseChannelSettings(L"," + std::wstring(300, L'7'), u));
    EXPECT_EQ((int)u[0].bank, 128);
    EXPECT_EQ((int)u[15].bank, 0);
}

TEST(SoundfontLists, BanksAndPatchesWithPlayablePresets)
{
    LoadedBank b(BankWith({{0, 0}, {0, 1}, {0, 5}, {128, 0}}));
    EXPECT_EQ(SoundfontBankList(b.bank), L"Bank   0=0,Bank 128=128");
    EXPECT_EQ(SoundfontPatchList(b.bank, 0), L"  1 - P0_0,  2 - P0_1,  6 - P0_5=5");
    EXPECT_EQ(SoundfontPatchList(b.bank, 128), L"  1 - P128_0");
    EXPECT_EQ(SoundfontPatchList(b.bank, 7), L"<none>");
    EXPECT_EQ(SoundfontBankList(nullptr), L"<none>");
    EXPECT_EQ(SoundfontPatchList(nullptr, 0), L"<none>");

    LoadedBank rom(BankWith({{0, 0}, {3, 1}}, 0x8001)); // ROM samples only
    EXPECT_EQ(SoundfontBankList(rom.bank), L"Bank 0");
    EXPECT_EQ(SoundfontPatchList(rom.bank, 0), L"<none>");
}

TEST(SoundfontLists, CommandsTakeOnlyTheirModesRange)
{
    struct Case
    {
        int32_t mode, value;
        bool ok;
    };
    for (const Case& c : {Case{0, 0, true}, Case{0, 15, true}, Case{0, 16, false}, Case{0, 128, false},
                          Case{1, 128, true}, Case{1, 129, false}, Case{2, 127, true}, Case{2, 128, false},
                          Case{1, -1, false}, Case{3, 0, false}, Case{-1, 0, false}})
        EXPECT_EQ(SoundfontCommandInRange(c.mode, c.value), c.ok) << c.mode << " " << c.value;
}
