#pragma once
// The parameters a hosted VST 2 plug-in module offers the GUI objects of its
// panel (parameter table, patch bar, "Assign Controller"): one parameter_vst
// per plug-in parameter (handle = its index), five VstHostParameter for the
// program functions (handles 10000..10004), and the iterator over both.
// Watchers are kept by the owner, not by the records. GUI thread, except
// parameter_vst::ApplyMidiValue (audio thread).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/document/parameters/gui_host.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/registry/vst_plugin_link.h"

namespace qx {

class Ctl_VST_Plugin;

// Handles of the host parameters of a hosted plug-in.
enum VstHostHandle : int32_t
{
    VST_HANDLE_PROGRAM = 10000,
    VST_HANDLE_PROGRAM_NAME = 10001,
    VST_HANDLE_PROGRAM_NAMES_LIST = 10002,
    VST_HANDLE_MIDI_CHANNEL_IN = 10003,
    VST_HANDLE_PATCH_COMMANDS = 10004,
};
constexpr int32_t kVstHostHandleFirst = VST_HANDLE_PROGRAM;
constexpr int32_t kVstHostHandleLast = VST_HANDLE_PATCH_COMMANDS;

// What both kinds share: never polyphonic, sizes read from the field's
// bytes, and watchers kept by the owner (registration keeps nothing).
class VstParameterBase : public IGuiHostParameter
{
public:
    int32_t getIsPolyphonic(bool& out) override { return out = false, 0; }
    int32_t getReportsHostSetChanges(bool& out) override { return out = false, 0; }
    int32_t getSize(int32_t field, int32_t voice, int32_t& out) override;
    int32_t RegisterWatcher(int32_t) override { return 1; }
    int32_t UnRegisterWatcher(int32_t) override { return 1; }
};

class VstHostParameter : public VstParameterBase
{
public:
    VstHostParameter(int32_t handle, Ctl_VST_Plugin* owner) : handle_(handle), owner_(owner) {}

    int32_t getIsAutomatable(bool& out) override { return out = false, 0; }
    int32_t getIsPrivate(bool& out) override { return out = true, 0; }
    int32_t getStoredFlag(bool& out) override { return out = false, 0; }
    int32_t getHandle(int32_t& out) override { return out = handle_, 0; }
    int32_t getFieldDatatype(int32_t field, int32_t& out) override;
    int32_t setValueRaw(int32_t field, int32_t voice, const void* data, int32_t size) override;
    int32_t getValueRaw(int32_t field, int32_t voice, std::vector<uint8_t>& out) override;

    const wchar_t* getName() const;
    // Tells the owner's watchers the field's current bytes.
    void TellWatchers(int32_t field);

private:
    int32_t handle_;
    Ctl_VST_Plugin* owner_;
};

class parameter_vst : public VstParameterBase, public IVstAutomatedParameter
{
public:
    parameter_vst(Ctl_VST_Plugin* owner, int32_t index) : owner_(owner), index_(index) {}

    int32_t getIsAutomatable(bool& out) override;
    int32_t getIsPrivate(bool& out) override { return out = false, 0; }
    int32_t getStoredFlag(bool& out) override { return out = true, 0; }
    int32_t getHandle(int32_t& out) override { return out = index_, 0; }
    int32_t getFieldDatatype(int32_t field, int32_t& out) override;
    int32_t setValueRaw(int32_t field, int32_t voice, const void* data, int32_t size) override;
    int32_t getValueRaw(int32_t field, int32_t voice, std::vector<uint8_t>& out) override;

    // The value as text, read as a number and set.
    void setValueText(const std::wstring& text);
    // Watchers get field 15 (the plug-in's value) and field 0 (its display).
    void NotifyValue();
    // True (and cleared) when the value changed off the GUI thread since the last call.
    bool takeChanged() { return changed_.exchange(false); }
    void markChanged() { changed_.store(true); }
    int32_t getIndex() const { return index_; }

    // --- IVstAutomatedParameter ---
    int32_t getAutomationSource() const override { return automation_.load(std::memory_order_relaxed); }
    void setAutomationSource(int32_t source);
    int16_t getMidiValue() const override { return midiValue_; }
    void setMidiValue(int16_t value) override { midiValue_ = value; }
    void ApplyMidiValue() override;

private:
    Ctl_VST_Plugin* owner_;
    int32_t index_;
    int16_t midiValue_ = 0;
    std::atomic<bool> changed_{false};
    std::atomic<int32_t> automation_{-1};
};

class VstParameterIterator : public IGuiHostParameterIterator
{
public:
    explicit VstParameterIterator(Ctl_VST_Plugin* owner) : owner_(owner) {}

    int32_t First() override;
    int32_t Next() override;
    int32_t IsDone(bool& done) override { return done = position_ == -1, 0; }
    int32_t getCurrent(IGuiHostParameter*& parameter) override;
    int32_t Release() override
    {
        delete this;
        return 0;
    }
    int32_t getPosition() const { return position_; }

private:
    Ctl_VST_Plugin* owner_;
    int32_t position_ = -1;
};

} // namespace qx
