#pragma once
// Binds GUI pins to fields of patch parameters on the GUI side. One output
// "link" pin per (parameter handle, field) is filled from the parameter;
// every pin that asks for that field attaches to it. Pin changes are written
// into the field, field changes from the host move the link pin. GUI thread
// only; a busy flag per link ends the echo of a change within one call.
#include <cstdint>
#include <map>
#include <utility>

#include "qx_vst/document/parameters/gui_host.h"
#include "qx_vst/document/gui/gui_pins.h"

namespace qx {

class generic_control;
class GuiPatchAutomator;

// A scalar link pin changed: tells the automator which field.
class GuiPinUpdateDelegate_B : public IGuiPinUpdateDelegate
{
public:
    GuiPinUpdateDelegate_B(GuiPatchAutomator* automator, int32_t handle, int32_t field)
        : automator_(automator), handle_(handle), field_(field)
    {
    }
    void OnUpdate(int voice) override;
    bool OnDisconnect() override { return false; }

private:
    GuiPatchAutomator* automator_;
    int32_t handle_;
    int32_t field_;
};

// An array link pin changed for one voice.
class GuiPinUpdateDelegate_D : public IGuiPinUpdateDelegate
{
public:
    GuiPinUpdateDelegate_D(GuiPatchAutomator* automator, int32_t handle, int32_t field)
        : automator_(automator), handle_(handle), field_(field)
    {
    }
    void OnUpdate(int voice) override;
    bool OnDisconnect() override { return false; }

private:
    GuiPatchAutomator* automator_;
    int32_t handle_;
    int32_t field_;
};

class GuiPatchAutomator : public IPluginGui, public HasGuiPins
{
public:
    // Registers with the host at once (a null host: nothing is ever linked).
    explicit GuiPatchAutomator(IGuiHost* host);
    // Unregisters, then deletes the link pins from the last made to the
    // first: attached controls fall back to their dummies.
    ~GuiPatchAutomator() override;
    GuiPatchAutomator(const GuiPatchAutomator&) = delete;
    GuiPatchAutomator& operator=(const GuiPatchAutomator&) = delete;

    // Binds an input pin (scalar or array) to field `field` of the parameter
    // with that handle and shows the field's value in it at once. An output
    // pin, an unknown handle or a field without datatype links nothing.
    void ConnectPin(int32_t handle, int32_t field, IGuiPin* pin, bool polyphonic);
    // The same for any control (the patch manager's document plugs).
    void Link(int32_t handle, int32_t field, generic_control* control, bool polyphonic);

    // --- IPluginGui ---
    int32_t OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                               int32_t size) override;

    // From the link pins' delegates.
    void OnPinChanged(int32_t handle, int32_t field);
    void OnPolyPinChanged(int32_t handle, int32_t field, int32_t voice);

    // Forgets the links (their pins stay until the destructor) and moves to
    // another host.
    void setHost(IGuiHost* host);
    IGuiHost* getHost() const { return host_; }

    // The link pin of a field, or null.
    IGuiPin* findLinkPin(int32_t handle, int32_t field) const;
    size_t getLinkCount() const { return links_.size(); }
    int getPinCount() const { return pinCount_; }

private:
    struct LinkRecord
    {
        IGuiPin* pin = nullptr;
        bool array = false;
        bool busy = false;
    };
    // Reads the field of voice from the parameter into the pin.
    void fill(IGuiHostParameter* parameter, int32_t field, IGuiPin* pin, bool array);
    void writeBack(int32_t handle, int32_t field, int32_t voice);

    std::map<std::pair<int32_t, int32_t>, LinkRecord> links_;
    IGuiHost* host_ = nullptr;
    int pinCount_ = 0;
};

} // namespace qx
