#pragma once
// The push button of a panel control (momentary: 1 while pressed, 0 when
// released, written to the watched parameter and to its "Position"
// feature) and the file-browse button whose two text pins carry a file
// name and its extension. Both are window sub-controls. GUI thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "qx_vst/document/gui/features.h"
#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/frames/param_watcher.h"
#include "qx_vst/panel/subcontrols/sub_control.h"

namespace qx {

// What both buttons do with the mouse: a press takes the focus and the
// capture and draws the button pushed while the pointer stays over it.
class CPressedLook : public CSubControl
{
protected:
    void BeginMousePress();
    void TrackMousePress(const platform::Point& p);
    // False without a mouse press; else it ends (capture released).
    bool EndMousePress();
    // The release went to another window: false without a mouse press.
    bool LoseMousePress();

    bool mouseDown_ = false; // the press came from the mouse (it holds the capture)
    bool sunken_ = false;    // drawn pushed
};

class CMyButton : public CPressedLook,
                  public ParamWatcher,
                  public control_std<float, MetaData_none>,
                  public has_features
{
public:
    explicit CMyButton(const std::wstring& caption);
    ~CMyButton() override;

    const std::wstring& getCaption() const { return caption_; }
    bool isPressed() const { return pressed_; }
    // The "Position" control (the button's feature 0).
    control_std<float, MetaData_none>& getPositionControl() { return *this; }

    // --- CVisualOb ---
    void Open() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    // 20 x 15 without a caption, else its extent in "control_edit" plus 8 x 4.
    Size getMinimumSize() override;

    // --- ParamWatcher and the "Position" control: the look never follows the value ---
    void OnValueChanged() override {}

    // --- has_features ---
    bool getFeatureInfo(int32_t index, FeatureInfo& info) override;

protected:
    void OnMessage(platform::WindowMessage& msg) override;

private:
    void Press();
    void Release();
    void paint(platform::DeviceContext& dc);

    std::wstring caption_;
    bool pressed_ = false; // a press was written and its release not yet
};

class CMyBrowseButton2 : public CPressedLook, public HasGuiPins
{
public:
    static constexpr int kPinFileName = 0;
    static constexpr int kPinExtension = 1;

    CMyBrowseButton2();
    ~CMyBrowseButton2() override;

    GuiPinIn<std::wstring>& getFileNamePin() { return fileName_; }
    GuiPinIn<std::wstring>& getExtensionPin() { return extension_; }
    bool isBusy() const { return busy_; }
    // What a click does: the application's file dialog for the pins' name.
    void Browse();

    // --- CVisualOb ---
    void Open() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;

protected:
    void OnMessage(platform::WindowMessage& msg) override;

private:
    GuiPinIn<std::wstring> fileName_;
    GuiPinIn<std::wstring> extension_;
    bool busy_ = false;
    bool spaceDown_ = false;
    // False once the button is gone (the file dialog may outlive it).
    std::shared_ptr<bool> alive_;
};

// The browse button's faces (21 x 21, 0x00RRGGBB): 171 up (and focused), 172 down.
constexpr int32_t kBrowseFaceSize = 21;
const uint32_t* BrowseButtonFace(int32_t resourceId);

} // namespace qx
