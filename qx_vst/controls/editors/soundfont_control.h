#pragma once
// The panel face of the SoundFont modules: loads the bank "File Name"
// names, shows and chooses the channel, bank and patch, loads and unloads
// the file. The control owns the bank and the channel table; its DSP twin
// shares both (SoundfontBankSource) and hears of changes by notification.
// The value (file name and channel settings) is kept by the "File Name"
// plug's patch parameter, so the project and the host chunk carry the bank
// a user picked; the control hears that parameter change as one of the
// patch manager's GUI clients. Cosc_sf is the oscillator's face (one
// channel), Ctl_SamplePlay2 the player's (16 channels with on switches).
// GUI thread only.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "qx_vst/controls/editors/self_drawing.h"
#include "qx_vst/controls/editors/soundfont_lists.h"
#include "qx_vst/document/parameters/gui_host.h"
#include "qx_vst/engine/sampling/soundfont_source.h"

namespace qx {

class CPatchManager;
class PatchParameter_base;
class SkinInfo;

constexpr int32_t kSoundfontCmdUnload = 34924;
constexpr int32_t kSoundfontCmdFirst = 34927;
// Notification codes to the twin.
constexpr int32_t kSoundfontNotifyChannels = 1;
constexpr int32_t kSoundfontNotifyBank = 9;

class Ctl_Soundfont_base : public Ctl_SelfDrawing, public SoundfontBankSource, public IPluginGui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_Soundfont_base(); }

    Ctl_Soundfont_base();
    explicit Ctl_Soundfont_base(Module_Info* description);
    ~Ctl_Soundfont_base() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- document ---
    void Activate(bool fromArchive) override;
    void NotifyValueChanged(bool byChange) override;
    using CControl::NotifyValueChanged;
    // The value parameter's text; while it is empty (a project stored
    // without it, an older chunk) the "File Name" plug's text. A new value
    // goes to both.
    std::wstring getValueAsText(int32_t patch) const override;
    void setValueFromText(int32_t patch, const std::wstring& text) override;
    // A value from elsewhere (a host chunk, a stored project) is taken as a
    // value change; the control's own writes are not.
    int32_t OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                               int32_t size) override;
    // The "File Name" plug's patch parameter, or null outside a program store.
    PatchParameter_base* valueParameter() const;
    void OnPropertyChanged(CPlug4* plug) override;
    std::wstring getPlugNameList(CPlug4* plug, const std::wstring& fallback) override;
    void OnCommand(int32_t view, int32_t command, int32_t x, int32_t y) override;
    void Refresh() override;

    // --- owner of the visual ---
    void paint(CVisualOb* visual, platform::DeviceContext& dc) override;
    void paintAt(platform::DeviceContext& dc, int32_t w, int32_t h, SkinInfo* skin);
    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void AddContextMenuItems(CVisualOb* visual, ContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void getPreferredSize(Size& out) override { out = {100, 56}; }

    // --- SoundfontBankSource (the twin, audio thread) ---
    SoundfontBank* getSharedBank() const override { return bank_.load(std::memory_order_acquire); }
    void readChannel(int32_t c, int32_t& bank, int32_t& patch, bool& on) const override;

    virtual bool isMultiChannel() const { return false; }

    // The popup of a row (0 channel, 1 bank, 2 patch) filled into the
    // process-wide builder, without showing it.
    void BuildPopup(int32_t mode);

    SoundfontBank* getBank() const { return getSharedBank(); }
    const std::wstring& getFileName() const { return fileName_; }
    const SoundfontChannelTable& getTable() const { return table_; }
    int32_t getSelectedChannel() const { return channel_; }
    int32_t getMenuMode() const { return menuMode_; }
    int32_t getDspStatus() const { return dspStatus_; }

protected:
    // Refreshes from the twin: the derived classes only.
    virtual bool followsTwin() const { return false; }

private:
    void init();
    void listen();
    std::wstring parameterText(int32_t patch) const;
    void writeParameter(int32_t patch, const std::wstring& text);
    void LoadFile(const std::wstring& name);
    void ApplySettings(const std::wstring& text);
    void ReleaseBank();
    void RefreshBankPlug();
    void RefreshPatchPlug();
    void WriteSettings();
    void FollowBankTable();
    void OpenPopup(CVisualOb* visual, int32_t mode, int32_t y0);
    int32_t channelCount() const { return isMultiChannel() ? 16 : 1; }
    bool hasPlayablePreset(int32_t bank, int32_t patch) const;
    void repaint() { RequestRedraw(); }
    // The table as the twin reads it: one word per channel, written whole.
    void PublishTable();

    std::atomic<SoundfontBank*> bank_{nullptr};
    int32_t dspStatus_ = 0;
    int32_t channel_ = 0;
    int32_t menuMode_ = 0;
    std::wstring fileName_;
    std::wstring settings_;
    SoundfontChannelTable table_{};
    std::array<std::atomic<uint32_t>, 16> shared_{}; // bank | patch << 8 | on << 16
    bool activating_ = false;
    bool active_ = false;
    bool writingPlugs_ = false;     // our own plug writes are no property change
    bool writingParameter_ = false; // nor are our own parameter writes a change from elsewhere
    CPatchManager* listening_ = nullptr;
};

class Cosc_sf : public Ctl_Soundfont_base
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Cosc_sf(); }
    Cosc_sf() = default;
    explicit Cosc_sf(Module_Info* description) : Ctl_Soundfont_base(description) {}
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

protected:
    bool followsTwin() const override { return true; }
};

class Ctl_SamplePlay2 : public Ctl_Soundfont_base
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new Ctl_SamplePlay2(); }
    Ctl_SamplePlay2() { setPatchSlotCount(1); }
    explicit Ctl_SamplePlay2(Module_Info* description) : Ctl_Soundfont_base(description)
    {
        setPatchSlotCount(1);
    }
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    bool isMultiChannel() const override { return true; }

protected:
    bool followsTwin() const override { return true; }
};

} // namespace qx
