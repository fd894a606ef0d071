#pragma once
// The state and rules of the panel's dialogs "Assign Controller" and
// "Patch Copy": what their fields hold, what choosing a source or typing a
// number does, and what OK, "Copy" and Cancel apply. They are modal to the
// panel without a nested event loop: the result is applied when OK is
// chosen, and a dialog whose parameter or container is gone applies
// nothing. GUI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/gui/gui_pins.h"

namespace qx {

class CQuillexDocBase;
class CUG_with_patches;

// One row of the source list: its text and its source type.
struct AutomationSource
{
    const wchar_t* name;
    int32_t type;
};

class dlg_assign_controller : public HasGuiPins
{
public:
    static constexpr int32_t kSourceCount = 14;
    static const AutomationSource kSources[kSourceCount];

    // Binds the dialog's pins to fields 11 and 12 of the parameter with that
    // handle and keeps their values for Cancel.
    dlg_assign_controller(IGuiHost* host, int32_t handle);

    // The source list's selection (0..13); out of range: ignored. Shows the
    // fields of that source and applies the assignment.
    void SelectSource(int32_t index);
    // The number field (RPN, NRPN and the voice sources); applied at once,
    // kept within the spin's range.
    void SetNumber(int32_t number);
    // The controller list's selection (CC).
    void SelectController(int32_t controller);
    // The SysEx edit's text; applied on OK.
    void SetSysexText(const std::wstring& text) { sysexText_ = text; }
    // Applies and closes.
    void Ok();
    // Writes the values of the opening back, then closes.
    void Cancel();
    // Closed with the editor: nothing applied, nothing restored.
    void Abandon() { closed_ = true; }

    int32_t selectedSource() const { return selectedSource_; }
    int32_t number() const { return number_; }
    int32_t controller() const { return controller_; }
    const std::wstring& sysexText() const { return sysexText_; }
    bool numberShown() const;
    int32_t numberMaximum() const;
    bool controllersShown() const;
    bool sysexShown() const;
    bool isClosed() const { return closed_; }
    // The id the fields make now.
    int32_t MakeAutomationId() const;

    // Upper-case hex without spaces, the form stored.
    static std::wstring NormaliseSysex(const std::wstring& text);
    // A space after every second character, the form shown.
    static std::wstring SpacedSysex(const std::wstring& text);

private:
    void Apply();
    bool parameterExists() const;
    int32_t sourceType() const { return kSources[selectedSource_].type; }

    IGuiHost* host_;
    int32_t handle_;
    GuiPatchAutomator automator_;
    GuiPinIn<int32_t> automationPin_;
    GuiPinIn<std::wstring> sysexPin_;
    int32_t selectedSource_ = 0;
    int32_t number_ = 0;
    int32_t controller_ = 0;
    std::wstring sysexText_;
    int32_t savedAutomation_ = 0;
    std::wstring savedSysex_;
    bool closed_ = false;
};

// The 0-based ranges "Patch Copy" copies the current program into, from the
// range the user typed (counted from 1, either order): never the current
// program itself. Empty when nothing is to be copied.
std::vector<std::pair<int32_t, int32_t>> PatchCopyRanges(int32_t current, int32_t from, int32_t to);

class dlg_patch_mgr
{
public:
    static constexpr int32_t kFirst = 1, kLast = 128;

    // Both fields start at the program after the current one (counted from 1).
    explicit dlg_patch_mgr(CUG_with_patches& container);

    int32_t from() const { return from_; }
    int32_t to() const { return to_; }
    // The fields as typed; "Copy" validates them.
    void SetFrom(const std::wstring& text) { fromText_ = text; }
    void SetTo(const std::wstring& text) { toText_ = text; }
    // "Copy": false with the validation message (the dialog stays open) when
    // a field is not a number within 1..128; otherwise copies and closes.
    bool Copy(std::wstring* message = nullptr);
    void Cancel() { closed_ = true; }
    bool isClosed() const { return closed_; }

    static const wchar_t* const kRangeMessage;

private:
    CUG_with_patches* findContainer() const;

    CQuillexDocBase* doc_;
    int32_t handle_;
    CUG_with_patches* container_; // used only while the document's registry still has it
    int32_t from_, to_;
    std::wstring fromText_, toText_;
    bool closed_ = false;
};

} // namespace qx
