/*
 * Puts a soundfont player's panel on screen and ties its text value, a file name followed by
 * channel settings, to a loaded bank. A new value, whether from the patch parameter, the plug or
 * the file chooser, ends in NotifyValueChanged, which splits the text, loads the file and then
 * applies the settings to the bank. The channel table belongs to the GUI side; PublishTable copies
 * it into atomic words that readChannel decodes, and the bank itself is swapped through an atomic
 * pointer. Edits made by menu, click or plug travel the other way: they change the table and
 * WriteSettings turns it back into text. Flags mark the control's own writes, so their echoes are
 * not taken for new input.
 */
#include "qx_vst/controls/editors/soundfont_control.h"

#include <cstdio>

#include "qx_vst/controls/editors/self_drawn_face.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/generation/soundfont_doc.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/sampling/soundfont_bank.h"
#include "qx_vst/modules/synth/ug_soundfont_user.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/font/font_face.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass Ctl_Soundfont_base::kArchiveClass("Ctl_Soundfont_base", 1,
                                                     &Ctl_Soundfont_base::CreateObject);
const ArchiveClass Cosc_sf::kArchiveClass("Cosc_sf", 1, &Cosc_sf::CreateObject);
const ArchiveClass Ctl_SamplePlay2::kArchiveClass("Ctl_SamplePlay2", 1, &Ctl_SamplePlay2::CreateObject);

namespace {
CDocOb* makeOscillatorFace(Module_Info* description) { return new Cosc_sf(description); }
CDocOb* makePlayerFace(Module_Info* description) { return new Ctl_SamplePlay2(description); }

// The lambda runs during static initialisation; the bool is there only to give it a place to run.
const bool installed = [] {
    ModuleRegistry& r = ModuleRegistry::instance();
    r.getOrCreateModuleInfo(L"Soundfont Oscillator")->installDocFactory(&makeOscillatorFace);
    r.getOrCreateModuleInfo(L"Soundfont Player")->installDocFactory(&makePlayerFace);
    return true;
}();

constexpr uint32_t kOffColour = platform::Rgb(220, 80, 50);
constexpr uint32_t kStatusColour = platform::Rgb(240, 0, 0);
// Top of each row's triangle, 3 pixels below the top of the row's text (0, 12, 24). paintAt draws
// with these values and OnLButtonUp tests clicks with them, so both move together.
constexpr int32_t kRowChannel = 3, kRowBank = 15, kRowPatch = 27;

// Pads with spaces on the left: 7 at width 3 gives two spaces and "7". A number wider than the
// width is printed in full.
std::wstring RightAligned(int32_t v, int width)
{
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"%*d", width, v);
    return buffer;
}

// All four edges count as inside, so 0..33 covers 34 pixels.
bool Inside(int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return x >= left && x <= right && y >= top && y <= bottom;
}

// File name and settings text: split at the first ","; the settings keep it.
void SplitValue(const std::wstring& value, std::wstring& name, std::wstring& settings)
{
    const size_t comma = value.find(L',');
    // Without a comma find gives npos, so substr takes the whole text as the name. "a.sf2,1" gives
    // "a.sf2" and ",1"; as the comma stays with the settings, name + settings gives the value
    // back.
    name = value.substr(0, comma);
    settings = comma == std::wstring::npos ? std::wstring() : value.substr(comma);
}
} // namespace

Ctl_Soundfont_base::Ctl_Soundfont_base() { init(); }

Ctl_Soundfont_base::Ctl_Soundfont_base(Module_Info* description) : Ctl_SelfDrawing(description) { init(); }

Ctl_Soundfont_base::~Ctl_Soundfont_base()
{
    // Leaving the client list comes first, so the patch manager keeps no pointer to a control that
    // is going away.
    if (listening_)
        listening_->UnRegisterGui(this);
    ReleaseBank();
}

void Ctl_Soundfont_base::init()
{
    setDatatype(DT_TEXT);
    // Table and shared words agree from the start, before any file has been named.
    ParseChannelSettings(L"", table_);
    PublishTable();
}

void Ctl_Soundfont_base::ReleaseBank()
{
    // The exchange takes the pointer and leaves null in one step, so the control's reference is
    // given back once; a second call finds null and does nothing.
    if (SoundfontBank* old = bank_.exchange(nullptr, std::memory_order_acq_rel))
        old->Release();
}

// --- value ---

PatchParameter_base* Ctl_Soundfont_base::valueParameter() const
{
    CPatchManager* pm = getPatchManager();
    if (!pm)
        return nullptr;
    // The plug names its parameter by id; a missing plug or a negative id falls back to parameter
    // 0. Callers must expect null, which is the result without a patch manager.
    CPlug4* plug = findPlugByName(L"File Name");
    const int32_t id = plug ? plug->getParameterId() : -1;
    return pm->getParameter(this, id >= 0 ? id : 0);
}

std::wstring Ctl_Soundfont_base::parameterText(int32_t patch) const
{
    PatchParameter_base* p = valueParameter();
    if (!p)
        return {};
    std::vector<uint8_t> bytes;
    // A negative patch means the current one. The result is empty both when there is no parameter
    // and when nothing is stored, and getValueAsText treats the two alike.
    p->getValueRaw(PF_VALUE, 0, patch < 0 ? getCurrentPatch() : patch, bytes);
    return FromUtf16LeBytes(bytes.data(), bytes.size());
}

void Ctl_Soundfont_base::writeParameter(int32_t patch, const std::wstring& text)
{
    PatchParameter_base* p = valueParameter();
    if (!p)
        return;
    const std::vector<uint8_t> bytes = ToUtf16LeBytes(text);
    // While this is set OnParameterChanged returns at once, so a callback made during setValueRaw
    // is not handled as a change from elsewhere.
    writingParameter_ = true;
    p->setValueRaw(PF_VALUE, bytes.data(), (int32_t)bytes.size(), 0, patch < 0 ? getCurrentPatch() : patch);
    writingParameter_ = false;
}

std::wstring Ctl_Soundfont_base::getValueAsText(int32_t patch) const
{
    // Projects stored before the value had its parameter keep it in the plug.
    std::wstring text = parameterText(patch);
    if (!text.empty())
        return text;
    CPlug4* plug = findPlugByName(L"File Name");
    // The plug holds a single text, so this fallback is the same for whichever patch was asked
    // for.
    return plug ? plug->getDefault() : std::wstring();
}

void Ctl_Soundfont_base::setValueFromText(int32_t patch, const std::wstring& text)
{
    CPlug4* plug = findPlugByName(L"File Name");
    // The equality test also ends a loop: applying settings refreshes the plugs, which writes the
    // settings and comes back here with a text that is already stored.
    if (!plug || getValueAsText(patch) == text)
        return;
    // Both, so that an empty value (unloaded) does not fall back to the plug.
    writingPlugs_ = true;
    // Under the flag OnPropertyChanged still tells the base class but does not load the file a
    // second time.
    plug->setDefault(text);
    writingPlugs_ = false;
    writeParameter(patch, text);
    NotifyValueChanged(true);
}

int32_t Ctl_Soundfont_base::OnParameterChanged(int32_t handle, int32_t field, int32_t, const void*, int32_t)
{
    if (writingParameter_ || field != PF_VALUE)
        return 0;
    PatchParameter_base* p = valueParameter();
    CPlug4* plug = findPlugByName(L"File Name");
    // Only a change of this control's own value parameter passes.
    if (!p || !plug || p->getHandle() != handle)
        return 0;
    // The plug follows, so a value told twice is handled once; an empty one
    // (an older chunk) leaves the plug's name in charge.
    const std::wstring text = parameterText(-1);
    if (text.empty() || text == plug->getDefault())
        return 0;
    writingPlugs_ = true;
    plug->setDefault(text);
    writingPlugs_ = false;
    NotifyValueChanged(true);
    return 0;
}

void Ctl_Soundfont_base::listen()
{
    CPatchManager* pm = getPatchManager();
    // Activating again under the same manager must not register twice. The manager is remembered
    // so that the later UnRegisterGui goes to the one that was joined.
    if (pm == listening_)
        return;
    if (listening_)
        listening_->UnRegisterGui(this);
    listening_ = pm;
    if (pm)
        pm->RegisterGui(this);
}

void Ctl_Soundfont_base::Activate(bool fromArchive)
{
    activating_ = true;
    // The module's parameters exist from here on.
    Ctl_SelfDrawing::Activate(fromArchive);
    listen();
    // Must be set before the call below, as NotifyValueChanged does nothing until the control is
    // active.
    active_ = true;
    if (fromArchive)
        NotifyValueChanged(false);
    activating_ = false;
}

void Ctl_Soundfont_base::NotifyValueChanged(bool byChange)
{
    if (!active_)
        return;
    Ctl_SelfDrawing::NotifyValueChanged(byChange);
    std::wstring name, settings;
    SplitValue(getValueAsText(-1), name, settings);
    // An empty name leaves the loaded bank alone; the unload command drops the bank itself.
    if (name.empty())
        return;
    // The file goes first: ApplySettings needs a bank to write to, and a load resets settings_ so
    // that the new bank gets its settings even if their text is the same as before.
    LoadFile(name);
    ApplySettings(settings);
}

void Ctl_Soundfont_base::LoadFile(const std::wstring& name)
{
    // A value that differs only in its settings keeps the bank and goes straight on to
    // ApplySettings.
    if (name == fileName_)
        return;
    // Banks the audio thread let go of last are freed here, off it.
    SoundfontBank::FreeRetired();
    // Cleared before loading, so after a failed load the same name can be tried again.
    fileName_.clear();
    // No settings text can equal "x", since SplitValue yields either nothing or a text starting
    // with a comma; the next ApplySettings therefore always sees a difference.
    settings_ = L"x";
    SoundfontBank* loaded = LoadSoundfontBank(getName(), getDocument(), name);
    // Published whole; a twin that still plays the old bank holds its own
    // reference, so the release below never frees what it reads.
    SoundfontBank* old = bank_.exchange(loaded, std::memory_order_acq_rel);
    if (old)
        old->Release();
    if (loaded)
        fileName_ = name;
    // A bank that failed to load leaves no bank: the twin lets go of the
    // old one too, so it goes silent instead of playing what was replaced.
    if (loaded || old)
        SendNotifyToDsp(kSoundfontNotifyBank, 0);
    repaint();
}

void Ctl_Soundfont_base::ApplySettings(const std::wstring& text)
{
    SoundfontBank* bank = getSharedBank();
    // Without a bank settings_ stays as it is, so the text still counts as new once a bank is
    // there.
    if (!bank || text == settings_)
        return;
    settings_ = text;
    const bool full = ParseChannelSettings(text, table_);
    PublishTable();
    for (int32_t c = 0; c < channelCount(); ++c)
    {
        bank->setChannelBank(c, table_[(size_t)c].bank);
        bank->setChannelPatch(c, table_[(size_t)c].patch);
        bank->setChannelEnabled(c, table_[(size_t)c].on != 0);
    }
    if (!full)
    {
        // Channel 9, counted from 0, is the General MIDI drum channel, and bank 128 is where
        // SoundFont files keep percussion. The table is then read back from the bank, so that it
        // shows this choice too.
        bank->setChannelBank(9, 128);
        FollowBankTable();
    }
    // Both calls write the settings back into the value, which Activate does not want while it is
    // still reading that value.
    if (!activating_)
    {
        RefreshBankPlug();
        RefreshPatchPlug();
    }
}

// A channel outside 0..15 leaves the three outputs untouched, so the caller must set them
// beforehand.
void Ctl_Soundfont_base::readChannel(int32_t c, int32_t& bank, int32_t& patch, bool& on) const
{
    if (c < 0 || c >= 16)
        return;
    // Bank, patch and on flag come from a single load, so they belong together; two channels read
    // one after the other may stem from different publishes.
    const uint32_t w = shared_[(size_t)c].load(std::memory_order_acquire);
    bank = (int32_t)(w & 0xFF);
    patch = (int32_t)((w >> 8) & 0xFF);
    on = ((w >> 16) & 1) != 0;
}

void Ctl_Soundfont_base::PublishTable()
{
    for (size_t c = 0; c < 16; ++c)
    {
        const SoundfontChannelEntry& e = table_[c];
        // Bits 0-7 hold the bank, 8-15 the patch and 16 the on flag: bank 128, patch 5, on gives
        // 0x80 + 0x500 + 0x10000 = 0x10580. readChannel must unpack the same layout.
        shared_[c].store((uint32_t)e.bank | (uint32_t)e.patch << 8 | (uint32_t)(e.on ? 1 : 0) << 16,
                         std::memory_order_release);
    }
}

// --- plugs ---

std::wstring Ctl_Soundfont_base::getPlugNameList(CPlug4* plug, const std::wstring& fallback)
{
    if (!plug)
        return fallback;
    const std::wstring name = plug->getName();
    // An empty value counts as no bank even while one is still held, as happens in the middle of
    // an unload.
    SoundfontBank* bank = getValueAsText(-1).empty() ? nullptr : getSharedBank();
    if (name == L"Bank")
        return SoundfontBankList(bank);
    if (name == L"Patch")
        return SoundfontPatchList(bank, table_[(size_t)channel_].bank);
    return Ctl_SelfDrawing::getPlugNameList(plug, fallback);
}

void Ctl_Soundfont_base::OnPropertyChanged(CPlug4* plug)
{
    Ctl_SelfDrawing::OnPropertyChanged(plug);
    if (!plug || writingPlugs_)
        return;
    const std::wstring name = plug->getName();
    // A name typed into the module's properties loads like any value change.
    if (name == L"File Name")
    {
        // getValueAsText prefers the parameter, so without this write the old name would win over
        // the typed one.
        writeParameter(-1, plug->getDefault());
        NotifyValueChanged(true);
        return;
    }
    // The numbers are those of menuMode_: 0 channel, 1 bank, 2 patch.
    const int32_t mode = name == L"Bank" ? 1 : name == L"Patch" ? 2 : -1;
    if (mode < 0)
        return;
    // A value that is not a number in range is no command.
    const std::wstring text = plug->getDefault();
    wchar_t* end = nullptr;
    const long v = std::wcstol(text.c_str(), &end, 10);
    // wcstol stops at the first character it cannot use: "12a" leaves end on the "a" and is
    // refused, and an empty text leaves end at the start. The limit is 128 for the banks; patch
    // 128 is turned down later by OnCommand.
    if (end == text.c_str() || *end != 0 || v < 0 || v > 128)
        return;
    menuMode_ = mode;
    // Takes the same path as a popup entry: "3" typed into Bank becomes kSoundfontCmdFirst + 3
    // with menuMode_ 1.
    OnCommand(0, kSoundfontCmdFirst + (int32_t)v, -1, -1);
}

void Ctl_Soundfont_base::RefreshBankPlug()
{
    if (CPlug4* plug = findPlugByName(L"Bank"))
    {
        writingPlugs_ = true;
        plug->setDefault(std::to_wstring(table_[(size_t)channel_].bank));
        writingPlugs_ = false;
    }
    // The patch list depends on the bank.
    RefreshEnumPlugs();
    WriteSettings();
}

void Ctl_Soundfont_base::RefreshPatchPlug()
{
    if (CPlug4* plug = findPlugByName(L"Patch"))
    {
        writingPlugs_ = true;
        plug->setDefault(std::to_wstring(table_[(size_t)channel_].patch));
        writingPlugs_ = false;
    }
    WriteSettings();
}

void Ctl_Soundfont_base::WriteSettings()
{
    // Comes before the name test, so the shared words follow the table even when there is no file
    // name to attach settings to.
    PublishTable();
    std::wstring name, settings;
    SplitValue(getValueAsText(-1), name, settings);
    if (name.empty())
        return;
    // Stored first, so the value change does not apply it again.
    settings_ = FormatChannelSettings(table_);
    setValueFromText(-1, name + settings_);
}

void Ctl_Soundfont_base::FollowBankTable()
{
    SoundfontBank* bank = getSharedBank();
    if (!bank)
        return;
    // A copy, not a reference, because the loop overwrites the entry it is compared with.
    const SoundfontChannelEntry before = table_[(size_t)channel_];
    for (int32_t c = 0; c < 16; ++c)
    {
        // Only patch and bank are taken from the bank; the on flags in the table stay as they are.
        table_[(size_t)c].patch = (uint8_t)bank->getChannelPatch(c);
        table_[(size_t)c].bank = (uint8_t)bank->getChannelBank(c);
    }
    PublishTable();
    const SoundfontChannelEntry& now = table_[(size_t)channel_];
    // The plugs show the selected channel alone, so changes on other channels reach the table and
    // the shared words but do not rewrite the value here.
    if (now.bank != before.bank)
        RefreshBankPlug();
    if (now.patch != before.patch)
        RefreshPatchPlug();
}

void Ctl_Soundfont_base::Refresh()
{
    if (!followsTwin())
        return;
    auto* twin = dynamic_cast<ug_soundfont_user*>(getDspObject());
    if (!twin)
        return;
    repaint();
    // Kept here for paintAt, which draws a status text whenever it is not 0.
    dspStatus_ = twin->romFlag;
    FollowBankTable();
}

// --- commands ---

bool Ctl_Soundfont_base::hasPlayablePreset(int32_t bank, int32_t patch) const
{
    SoundfontBank* b = getSharedBank();
    return b && b->getPresetStatus(bank, patch) == 0;
}

void Ctl_Soundfont_base::OnCommand(int32_t view, int32_t command, int32_t x, int32_t y)
{
    if (command == kSoundfontCmdUnload)
    {
        // The value goes first, while its notification still ends at the empty name. Clearing
        // fileName_ afterwards lets the same file be loaded again, and the twin is told last, when
        // bank_ is already null.
        setValueFromText(-1, L"");
        ReleaseBank();
        fileName_.clear();
        repaint();
        RefreshBankPlug();
        RefreshPatchPlug();
        SendNotifyToDsp(kSoundfontNotifyBank, 0);
        return;
    }
    if (command < kSoundfontCmdFirst || command > kSoundfontCmdFirst + 128)
    {
        Ctl_SelfDrawing::OnCommand(view, command, x, y);
        return;
    }
    // The number alone does not say what was chosen; menuMode_, set by BuildPopup or
    // OnPropertyChanged, decides whether it is a channel, a bank or a patch.
    int32_t c = command - kSoundfontCmdFirst;
    // Channels 0..15 and patches 0..127 only: the table has 16 entries.
    if (!SoundfontCommandInRange(menuMode_, c))
        return;
    SoundfontBank* bank = getSharedBank();
    SoundfontChannelEntry& entry = table_[(size_t)channel_];
    const bool twin = getDspObject() != nullptr;
    bool changed = false;
    int32_t mode = menuMode_;
    // Changes only which channel the panel shows and edits; changed stays false, so the twin is
    // not notified.
    if (mode == 0)
        channel_ = c;
    if (mode == 1 && c != entry.bank)
    {
        entry.bank = (uint8_t)c;
        // With a twin the bank's channel table is not written here; the twin gets a notification
        // at the end instead.
        if (!twin && bank)
            bank->setChannelBank(channel_, c);
        RefreshBankPlug();
        changed = true;
        // If the current patch cannot be played in the new bank, the first playable one is chosen
        // by turning the command into a patch command for the block below. With patch 5 set and
        // presets only at 10 and 12, c becomes 10. If the bank has none, the patch stays.
        if (bank && !hasPlayablePreset(c, entry.patch))
            for (int32_t p = 0; p < 128; ++p)
                if (hasPlayablePreset(c, p))
                {
                    mode = 2;
                    c = p;
                    break;
                }
    }
    if (mode == 2 && c != entry.patch)
    {
        entry.patch = (uint8_t)c;
        if (!twin && bank)
            bank->setChannelPatch(channel_, c);
        RefreshPatchPlug();
        changed = true;
    }
    // Published before the notification, so a twin that reads the channels in answer finds the new
    // values.
    PublishTable();
    if (twin && changed)
        SendNotifyToDsp(kSoundfontNotifyChannels, 0);
    repaint();
}

// --- clicks and popups ---

void Ctl_Soundfont_base::OnLButtonDown(CVisualOb* visual, uint32_t, int32_t, int32_t)
{
    if (visual)
        visual->setSelected(true);
}

void Ctl_Soundfont_base::OnLButtonUp(CVisualOb* visual, uint32_t, int32_t x, int32_t y)
{
    // The [LOAD] label is tested before the bank is looked at, as it has to work with nothing
    // loaded.
    if (Inside(x, y, 0, 44, 33, 55))
    {
        std::wstring name, settings;
        SplitValue(getValueAsText(-1), name, settings);
        CQuillexDocBase* doc = getDocument();
        if (!doc)
            return;
        // The chooser answers when the user is done: the control is found
        // again by its handle, as it may be gone by then.
        const int32_t handle = getHandle();
        doc->BrowseForFileLater(true, L"sf2", name, [doc, handle](bool chosen, const std::wstring& file) {
            if (!chosen || file.empty())
                return;
            // The cast gives null if the handle no longer leads to a soundfont control, and the
            // answer is then dropped.
            if (auto* control = dynamic_cast<Ctl_Soundfont_base*>(doc->getRegistry().findObject(handle)))
                control->setValueFromText(-1, file); // the settings go with the old bank
        });
        return;
    }
    SoundfontBank* bank = getSharedBank();
    if (!bank)
        return;
    if (isMultiChannel() && Inside(x, y, 40, 0, 62, 12))
    {
        SoundfontChannelEntry& entry = table_[(size_t)channel_];
        // Starts from the bank's flag, the one paintAt shows, so a click flips what the user sees.
        // The table entry follows, because WriteSettings builds the text from the table.
        const bool on = !bank->isChannelEnabled(channel_);
        bank->setChannelEnabled(channel_, on);
        entry.on = on ? 1 : 0;
        WriteSettings();
        repaint();
        return;
    }
    const int32_t rows[3] = {kRowChannel, kRowBank, kRowPatch};
    // Single-channel modules draw no channel row, so their test starts at the bank row.
    for (int32_t mode = isMultiChannel() ? 0 : 1; mode < 3; ++mode)
    {
        const int32_t y0 = rows[mode];
        // Slightly larger than the triangle: for the patch row (27) it is drawn over x 92..100, y
        // 27..31 and accepts clicks over x 91..101, y 26..33.
        if (Inside(x, y, 91, y0 - 1, 101, y0 + 6))
        {
            OpenPopup(visual, mode, y0);
            return;
        }
    }
}

void Ctl_Soundfont_base::BuildPopup(int32_t mode)
{
    menuMode_ = mode;
    ContextMenuBuilder& builder = getContextMenuBuilder();
    // Emptied before the bank test, so without a bank no entries of an earlier popup remain.
    builder.Clear();
    SoundfontBank* bank = getSharedBank();
    if (!bank)
        return;
    if (mode == 0)
        for (int32_t n = 1; n <= 16; ++n)
            builder.AddDocCommand(this, kSoundfontCmdFirst + n - 1, L"Chan " + RightAligned(n, 2), 100,
                                  MENU_ITEM);
    else if (mode == 1)
    {
        for (int32_t b = 0; b <= 128; ++b)
            if (!bank->isBankRomOnly(b))
                builder.AddDocCommand(this, kSoundfontCmdFirst + b, L"Bank " + RightAligned(b, 3), 100,
                                      MENU_ITEM);
    }
    else
    {
        const int32_t b = table_[(size_t)channel_].bank;
        // Lists only presets with status 0, for the bank of the selected channel; patch 0 is
        // labelled 1, as on the panel.
        for (int32_t p = 0; p < 128; ++p)
            if (bank->getPresetStatus(b, p) == 0)
                builder.AddDocCommand(this, kSoundfontCmdFirst + p,
                                      RightAligned(p + 1, 3) + L" - " + bank->getPresetName(b, p), 100,
                                      MENU_ITEM);
    }
}

void Ctl_Soundfont_base::OpenPopup(CVisualOb* visual, int32_t mode, int32_t y0)
{
    BuildPopup(mode);
    platform::Window* window = visual ? visual->getHostWnd() : nullptr;
    if (!window)
        return; // no window to show it in
    // The view hands the chosen entry back through the menu's target.
    CVisualOb::setContextMenuTarget(visual);
    // The popup needs window coordinates; x 96 is the middle of the row's triangle.
    const Point at = visual->mapToWindow(96, y0);
    getContextMenuBuilder().Show(at.x, at.y, window);
}

void Ctl_Soundfont_base::AddContextMenuItems(CVisualOb* visual, ContextMenuBuilder& builder, int32_t x,
                                             int32_t y)
{
    Ctl_SelfDrawing::AddContextMenuItems(visual, builder, x, y);
    if (getSharedBank())
        builder.AddDocCommand(this, kSoundfontCmdUnload, L"Unload Soundfont", 100, MENU_ITEM);
}

// --- drawing ---

void Ctl_Soundfont_base::paint(CVisualOb* visual, platform::DeviceContext& dc)
{
    PaintFace(*this, visual, dc);
}

void Ctl_Soundfont_base::paintAt(platform::DeviceContext& dc, int32_t, int32_t, SkinInfo* skin)
{
    const SkinFontSelector font(skin, L"tty");
    const uint32_t ink = platform::PixelFromColorRef(font.textColour);
    // Without a font the texts are skipped, while the triangles below are still drawn.
    auto text = [&](const std::wstring& s, int32_t x, int32_t y, uint32_t colour) {
        if (font.font)
            dc.drawTextLine(s, {x, y}, *font.font, colour, platform::TextAlign::Left);
    };
    SoundfontBank* bank = getSharedBank();
    const bool multi = isMultiChannel();
    if (bank)
    {
        const SoundfontChannelEntry& e = table_[(size_t)channel_];
        if (multi)
        {
            text(L"CH " + RightAligned(channel_ + 1, 2), 0, 0, ink);
            if (bank->isChannelEnabled(channel_))
                text(L"[ON ]", 40, 0, ink);
            else
                text(L"[OFF]", 40, 0, kOffColour);
        }
        text(L"BNK " + RightAligned(e.bank, 3), 0, 12, ink);
        std::wstring patch = RightAligned(e.patch + 1, 3) + L" - ";
        const int32_t status = bank->getPresetStatus(e.bank, e.patch);
        if (status == 1)
            patch += L"EMPTY";
        else if (status == 2)
            patch += L"ROM SAMPLE NA";
        else
            patch += bank->getPresetName(e.bank, e.patch);
        text(patch, 0, 24, ink);
        if (dspStatus_ != 0)
            text(dspStatus_ == 3 ? L"EMPTY PATCH" : L"ROM SAMPLE", 50, 12, kStatusColour);
    }
    else
        text(L"NOT LOADED", 0, 0, ink);
    text(L"[LOAD]", 1, 44, ink);
    // Halves the three colour bytes in one shift; the mask removes the bit each byte receives from
    // its neighbour. 0xFF8040 shifts to 0x7FC020 and masks to 0x7F4020.
    const uint32_t half = (ink >> 1) & 0x7F7F7F;
    for (int32_t y0 : {kRowChannel, kRowBank, kRowPatch})
    {
        if (y0 == kRowChannel && !multi)
            continue;
        const std::vector<platform::PointF> triangle = {
            {92.0, (double)y0}, {100.0, (double)y0}, {96.0, (double)y0 + 4.0}};
        dc.fillPolygon(triangle, half);
        dc.strokePolyline(triangle, 1.0, ink);
    }
}

} // namespace qx
