// The SoundFont panel control in written projects loaded into a document:
// the value text (file name and channel settings), reloads, the bank and
// patch commands and plugs, the popups and hot spots, the player's switch,
// unload, the bank shared with the generated graph, the value kept by the
// "File Name" plug's patch parameter (stored projects with and without it,
// a value arriving there from elsewhere), and files that do not load (cut
// short, garbled, a size far past the file's end, gone since).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/controls/editors/soundfont_control.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/modules/synth/ug_sample_player2.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "support/activate_root.h"
#include "support/project_builder.h"
#include "support/sf2_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = kSelfDrawingRectVersion - 1; // records without a panel rectangle
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, ENUM = DT_ENUM, MIDI = DT_MIDI,
                  TEXT = DT_TEXT, INT = DT_INT, BOOL = DT_BOOL;

struct BankFile
{
    std::filesystem::path path;
    explicit BankFile(const std::vector<uint8_t>& bytes)
    {
        static int n = 0;
        path = std::filesystem::temp_directory_path() /
               ("qx_sfc_" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".sf2");
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }
    ~BankFile() { std::filesystem::remove(path); }
    std::wstring name() const { return path.wstring(); }
};

// The sine bank's presets 0..2 in bank 0, and "Far" as preset 5 of bank 1
// and preset 7 of bank 0.
Sf2Bank TwoBanks()
{
    Sf2Bank b = SineBank(4);
    Sf2Preset far;
    far.name = "Far";
    far.bank = 1;
    far.preset = 5;
    far.zones.push_back({{}, 0});
    b.presets.push_back(far);
    far.bank = 0;
    far.preset = 7;
    far.name = "Seven";
    b.presets.push_back(far);
    return b;
}

struct Panel : LoadedProject
{
    Ctl_Soundfont_base* control = nullptr;
    explicit Panel(const std::wstring& value, bool player = true)
        : LoadedProject(Project(value, player).bytes(kVersion), kVersion)
    {
        find();
    }
    // A current project whose patch manager stores `stored` as the player's
    // "File Name" parameter, beside `value` in the plug.
    Panel(const std::wstring& value, const std::wstring& stored)
        : LoadedProject(StoredProject(value, stored).bytes(kCurrentProjectVersion), kCurrentProjectVersion)
    {
        find();
    }
    void find()
    {
        for (CDocOb* c : root->getChildren())
            if (auto* s = dynamic_cast<Ctl_Soundfont_base*>(c))
                control = s;
    }
    static ProjectBuilder StoredProject(const std::wstring& value, const std::wstring& stored)
    {
        ProjectBuilder p = Project(value, true);
        p.modules[1].tail = [](ProjectWriter& w) {
            for (int32_t v : {0, 0, 100, 56})
                w.archive() << v;
        };
        p.bindTextParameter(1, 7, L"File Name", stored, L"sf2");
        return p;
    }
    std::wstring parameterText() const
    {
        std::vector<uint8_t> bytes;
        if (PatchParameter_base* v = control->valueParameter())
            v->getValueRaw(PF_VALUE, 0, -1, bytes);
        return FromUtf16LeBytes(bytes.data(), bytes.size());
    }
    static ProjectBuilder Project(const std::wstring& value, bool player)
    {
        ProjectBuilder p;
        if (player)
            p.add(L"Soundfont Player", SoundfontPlayerPins(value), 0, "Ctl_SamplePlay2");
        else
            p.add(L"Soundfont Oscillator", SoundfontOscillatorPins(value), 0, "Cosc_sf");
        return p;
    }
    CPlug4* plug(const wchar_t* name) const { return control->findPlugByName(name); }
    void command(int32_t mode, int32_t c)
    {
        control->BuildPopup(mode); // the popup sets the mode, as a click on its arrow
        control->OnCommand(0, kSoundfontCmdFirst + c, -1, -1);
    }
};

std::wstring Settings(int32_t bank0, int32_t patch0, bool on0)
{
    SoundfontChannelTable t;
    ParseChannelSettings(L"", t);
    t[0] = {(uint8_t)patch0, (uint8_t)bank0, (uint8_t)(on0 ? 1 : 0)};
    return FormatChannelSettings(t);
}

} // namespace

TEST(SoundfontControl, AValueWithoutSettingsLoadsTheFileWithTheDefaultChannels)
{
    BankFile file(TwoBanks().Bytes());
    Panel p(file.name());
    ASSERT_NE(p.control, nullptr);
    SoundfontBank* bank = p.control->getBank();
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(p.control->getFileName(), file.name());
    for (int32_t c = 0; c < 16; ++c)
    {
        EXPECT_EQ(bank->getChannelBank(c), c == 9 ? 128 : 0) << c;
        EXPECT_EQ(bank->getChannelPatch(c), 0);
        EXPECT_TRUE(bank->isChannelEnabled(c));
        EXPECT_EQ(p.control->getTable()[(size_t)c].bank, c == 9 ? 128 : 0);
    }
    Size s;
    p.control->getPreferredSize(s);
    EXPECT_EQ(s, (Size{100, 56}));
    EXPECT_EQ(p.control->getDatatype(), DT_TEXT);
}

TEST(SoundfontControl, TheSameFileAgainOnlyAppliesTheNewSettings)
{
    BankFile file(TwoBanks().Bytes());
    Panel p(file.name() + Settings(0, 2, false));
    SoundfontBank* bank = p.control->getBank();
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->getChannelPatch(0), 2);
    EXPECT_FALSE(bank->isChannelEnabled(0));
    p.control->setValueFromText(-1, file.name() + Settings(1, 5, true));
    EXPECT_EQ(p.control->getBank(), bank); // not loaded again
    EXPECT_EQ(bank->getChannelBank(0), 1);
    EXPECT_EQ(bank->getChannelPatch(0), 5);
    EXPECT_TRUE(bank->isChannelEnabled(0));
    // The plugs follow the selected channel.
    EXPECT_EQ(p.plug(L"Bank")->getDefault(), L"1");
    EXPECT_EQ(p.plug(L"Patch")->getDefault(), L"5");
    // Another name typed into the module's properties loads that file.
    BankFile other(SineBank(4).Bytes());
    p.plug(L"File Name")->setValueText(other.name());
    EXPECT_EQ(p.control->getFileName(), other.name());
    ASSERT_NE(p.control->getBank(), nullptr);
    EXPECT_EQ(p.control->getBank()->getChannelBank(9), 128);
}

TEST(SoundfontControl, BankAndPatchCommandsAndPlugs)
{
    BankFile file(TwoBanks().Bytes());
    Panel p(file.name());
    SoundfontBank* bank = p.control->getBank();
    ASSERT_NE(bank, nullptr);
    // Bank 1 has no patch 0: the first playable one, 5, is taken with it.
    p.command(1, 1);
    EXPECT_EQ(p.control->getTable()[0].bank, 1);
    EXPECT_EQ(p.control->getTable()[0].patch, 5);
    EXPECT_EQ(bank->getChannelBank(0), 1);
    EXPECT_EQ(bank->getChannelPatch(0), 5);
    EXPECT_EQ(p.plug(L"Patch")->getDefault(), L"5");
    EXPECT_EQ(p.control->getValueAsText(-1), file.name() + Settings(1, 5, true));
    EXPECT_EQ(p.control->getPlugNameList(p.plug(L"Patch"), L""), L"  6 - Far=5");
    EXPECT_EQ(p.control->getPlugNameList(p.plug(L"Bank"), L""), L"Bank   0=0,Bank   1=1");
    // A setting of "Patch" from outside: patch 7 of the channel's bank.
    p.command(1, 0);
    p.plug(L"Patch")->setValueText(L"7");
    EXPECT_EQ(p.control->getMenuMode(), 2);
    EXPECT_EQ(bank->getChannelPatch(0), 7);
    EXPECT_EQ(p.control->getValueAsText(-1), file.name() + Settings(0, 7, true));
    // Channel 3, then its patch: channel 0 keeps its own.
    p.command(0, 3);
    p.command(2, 1);
    EXPECT_EQ(p.control->getSelectedChannel(), 3);
    EXPECT_EQ(bank->getChannelPatch(3), 1);
    EXPECT_EQ(bank->getChannelPatch(0), 7);
}

TEST(SoundfontControl, CommandsOutOfRangeChangeNothing)
{
    BankFile file(TwoBanks().Bytes());
    Panel p(file.name());
    const std::wstring before = p.control->getValueAsText(-1);
    struct Case
    {
        int32_t mode, c;
    };
    // Channels past 15 would index past the 16-entry table.
    for (const Case& k : {Case{0, 16}, Case{0, 128}, Case{2, 128}, Case{1, -1}, Case{1, 129}})
    {
        p.control->BuildPopup(k.mode);
        p.control->OnCommand(0, kSoundfontCmdFirst + k.c, -1, -1);
        EXPECT_EQ(p.control->getSelectedChannel(), 0) << k.mode << " " << k.c;
        EXPECT_EQ(p.control->getTable()[0].patch, 0);
        EXPECT_EQ(p.control->getTable()[0].bank, 0);
    }
    for (const wchar_t* v : {L"200", L"-3", L"x", L""})
        p.plug(L"Patch")->setValueText(v);
    EXPECT_EQ(p.control->getTable()[0].patch, 0);
    EXPECT_EQ(p.control->getValueAsText(-1), before);
}

TEST(SoundfontControl, PopupsHotSpotsAndThePlayersSwitch)
{
    BankFile file(TwoBanks().Bytes());
    Panel p(file.name());
    ContextMenuBuilder& menu = getContextMenuBuilder();
    // The bank arrow at (96, 16): the banks with a playable preset.
    p.control->OnLButtonUp(nullptr, 0, 96, 16);
    EXPECT_EQ(p.control->getMenuMode(), 1);
    menu.BuildPopup();
    ASSERT_EQ(menu.entries().size(), 2u);
    EXPECT_EQ(menu.entries()[1].text, L"Bank   1");
    EXPECT_EQ(menu.entries()[1].id, kSoundfontCmdFirst + 1);
    // The patch arrow: the names after their 1-based numbers.
    p.control->OnLButtonUp(nullptr, 0, 95, 27);
    menu.BuildPopup();
    ASSERT_EQ(menu.entries().size(), 4u);
    EXPECT_EQ(menu.entries()[0].text, L"  1 - Sine Loop");
    EXPECT_EQ(menu.entries()[3].text, L"  8 - Seven");
    // The channel arrow: 16 channels; choosing one goes through the builder.
    p.control->OnLButtonUp(nullptr, 0, 100, 3);
    menu.BuildPopup();
    ASSERT_EQ(menu.entries().size(), 16u);
    EXPECT_EQ(menu.entries()[15].text, L"Chan 16");
    menu.Dispatch(4, -1, -1);
    EXPECT_EQ(p.control->getSelectedChannel(), 4);
    // The switch turns channel 5 off and writes it down.
    p.control->OnLButtonUp(nullptr, 0, 50, 6);
    EXPECT_FALSE(p.control->getBank()->isChannelEnabled(4));
    EXPECT_EQ(p.control->getTable()[4].on, 0);
    EXPECT_NE(p.control->getValueAsText(-1).find(L",  0   0 0,"), std::wstring::npos);
    // Off the hot spots nothing opens.
    menu.Clear();
    p.control->OnLButtonUp(nullptr, 0, 70, 40);
    menu.BuildPopup();
    EXPECT_TRUE(menu.entries().empty());
}

TEST(SoundfontControl, TheOscillatorHasOneChannelAndNoSwitch)
{
    BankFile file(TwoBanks().Bytes());
    Panel p(file.name() + Settings(0, 1, true), false);
    ASSERT_NE(p.control, nullptr);
    EXPECT_FALSE(p.control->isMultiChannel());
    EXPECT_EQ(p.control->getBank()->getChannelPatch(0), 1);
    ContextMenuBuilder& menu = getContextMenuBuilder();
    menu.Clear();
    p.control->OnLButtonUp(nullptr, 0, 96, 3); // no channel row
    menu.BuildPopup();
    EXPECT_TRUE(menu.entries().empty());
    p.control->OnLButtonUp(nullptr, 0, 50, 6); // no switch
    EXPECT_TRUE(p.control->getBank()->isChannelEnabled(0));
}

TEST(SoundfontControl, UnloadLetsTheBankGoAndEmptiesTheValue)
{
    BankFile file(TwoBanks().Bytes());
    Panel p(file.name());
    ContextMenuBuilder& menu = getContextMenuBuilder();
    menu.Clear();
    p.control->AddContextMenuItems(nullptr, menu, 0, 0);
    menu.BuildPopup();
    ASSERT_EQ(menu.entries().size(), 1u);
    EXPECT_EQ(menu.entries()[0].text, L"Unload Soundfont");
    menu.Dispatch(0, -1, -1);
    EXPECT_EQ(p.control->getBank(), nullptr);
    EXPECT_EQ(p.control->getValueAsText(-1), L"");
    EXPECT_EQ(p.control->getFileName(), L"");
    EXPECT_EQ(p.control->getPlugNameList(p.plug(L"Bank"), L""), L"<none>");
    menu.Clear();
    p.control->AddContextMenuItems(nullptr, menu, 0, 0);
    menu.BuildPopup();
    EXPECT_TRUE(menu.entries().empty());
    // Without a bank the arrows do nothing.
    p.control->OnLButtonUp(nullptr, 0, 96, 16);
    menu.BuildPopup();
    EXPECT_TRUE(menu.entries().empty());
}

TEST(SoundfontControl, TheGraphSharesTheControlsBank)
{
    BankFile file(TwoBanks().Bytes());
    Panel p(file.name() + Settings(0, 2, true));
    ASSERT_NE(GenerateDspGraph(*p.root, *p.master), nullptr);
    auto* twin = dynamic_cast<ug_sample_player2*>(p.control->getDspObject());
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->documentBank, p.control->getBank());
    EXPECT_EQ(twin->source, static_cast<SoundfontBankSource*>(p.control));
    int32_t b = -1, patch = -1;
    bool on = false;
    p.control->readChannel(0, b, patch, on);
    EXPECT_EQ(patch, 2);
    EXPECT_TRUE(on);
}

TEST(SoundfontControl, FilesThatDoNotLoadAreAMessageAndNoBank)
{
    const std::vector<uint8_t> good = TwoBanks().Bytes();
    std::vector<uint8_t> cut(good.begin(), good.begin() + (std::ptrdiff_t)(good.size() / 2));
    std::vector<uint8_t> garbled = good;
    for (size_t i = 12; i < garbled.size(); i += 7)
        garbled[i] ^= 0x5A;
    // A form that claims almost 4 GB.
    std::vector<uint8_t> huge = good;
    huge[4] = huge[5] = huge[6] = 0xFF;
    huge[7] = 0xFF;
    for (const std::vector<uint8_t>* bytes : {&cut, &garbled, &huge})
    {
        BankFile file(*bytes);
        MessageCapture messages;
        Panel p(file.name());
        ASSERT_NE(p.control, nullptr);
        EXPECT_EQ(p.control->getBank(), nullptr);
        ASSERT_GE(messages.messages().size(), 1u);
        EXPECT_NE(messages.messages()[0].text.find(L": Can't load file: " + file.name()), std::wstring::npos);
        EXPECT_EQ(p.control->getValueAsText(-1), file.name()); // the name stays
        EXPECT_EQ(p.control->getPlugNameList(p.plug(L"Patch"), L""), L"<none>");
    }
    MessageCapture messages;
    Panel missing(L"/nonexistent/qx/none.sf2");
    EXPECT_EQ(missing.control->getBank(), nullptr);
    EXPECT_EQ(messages.messages().size(), 1u);
}

TEST(SoundfontControl, TheValueIsKeptByTheFileNameParameter)
{
    BankFile a(TwoBanks().Bytes()), b(SineBank(4).Bytes()), c(SineBank(4).Bytes());
    {
        // A project stored before the value had its parameter: the plug's name.
        Panel p(a.name());
        ASSERT_NE(p.control->valueParameter(), nullptr);
        EXPECT_EQ(p.parameterText(), L"");
        EXPECT_EQ(p.control->getFileName(), a.name());
        // A value chosen goes to the parameter (what the host chunk carries).
        p.control->setValueFromText(-1, b.name());
        EXPECT_EQ(p.control->getFileName(), b.name());
        EXPECT_EQ(p.parameterText(), b.name() + Settings(0, 0, true)); // the settings written after the load
    }
    // A project whose parameter stores a value: that bank, not the plug's.
    Panel p(a.name(), b.name() + Settings(0, 2, true));
    ASSERT_NE(p.control->getBank(), nullptr);
    EXPECT_EQ(p.control->getFileName(), b.name());
    EXPECT_EQ(p.control->getBank()->getChannelPatch(0), 2);
    // A value arriving in the parameter from elsewhere (a host chunk) loads.
    PatchParameter_base* v = p.control->valueParameter();
    ASSERT_NE(v, nullptr);
    const std::vector<uint8_t> bytes = ToUtf16LeBytes(c.name() + Settings(0, 1, false));
    v->setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), 0, -1);
    EXPECT_EQ(p.control->getFileName(), c.name());
    ASSERT_NE(p.control->getBank(), nullptr);
    EXPECT_EQ(p.control->getBank()->getChannelPatch(0), 1);
    EXPECT_FALSE(p.control->getBank()->isChannelEnabled(0));
    // A name typed into the module's properties reaches the parameter too.
    p.plug(L"File Name")->setValueText(a.name());
    EXPECT_EQ(p.control->getFileName(), a.name());
    EXPECT_EQ(p.parameterText(), a.name() + Settings(0, 0, true));
    // Unloaded: the empty value, and the plug's old name does not come back.
    p.control->OnCommand(0, kSoundfontCmdUnload, -1, -1);
    EXPECT_EQ(p.parameterText(), L"");
    EXPECT_EQ(p.control->getValueAsText(-1), L"");
    EXPECT_EQ(p.control->getBank(), nullptr);
}

TEST(SoundfontControl, ABankGoneSinceItWasStoredIsOneMessageAndNoBank)
{
    BankFile a(TwoBanks().Bytes());
    Panel p(a.name());
    ASSERT_NE(GenerateDspGraph(*p.root, *p.master), nullptr);
    ASSERT_NE(p.control->getBank(), nullptr);
    const std::wstring gone = a.name() + L".gone.sf2";
    MessageCapture messages;
    const std::vector<uint8_t> bytes = ToUtf16LeBytes(gone);
    p.control->valueParameter()->setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), 0, -1);
    EXPECT_EQ(p.control->getBank(), nullptr);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_NE(messages.messages()[0].text.find(L": Can't load file: " + gone), std::wstring::npos);
    EXPECT_EQ(p.control->getValueAsText(-1), gone); // the name stays
}
