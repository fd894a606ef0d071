#pragma once
// The panel side of newer-interface modules: CUG2, the document object of
// every such module type, and the two hosts of a module's GUI object on the
// panel. ui_plugin3 lets the module paint into the panel's pixels;
// ui_plugin3_hwnd gives it a real X11 child window of the editor's window
// to open its own window in. Both are the module's IMpUserInterfaceHost.
// GUI thread only (docs/module-interface-newer.md, "The GUI hosts").
#include <cstdint>
#include <memory>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/panel/paint_object.h"
#include "qx_vst/panel/wnd_ob.h"
#include "sdk/qx_sdk3/qx_sdk3.h"

namespace qx {

class Module_Info3_base;

namespace platform {
class NativeChildWindow;
}

// What NOTIFY_SDK_MESSAGE carries.
struct Sdk3Message
{
    int32_t id;
    int32_t size;
    const void* data;
};

// Command numbers of the module's own context-menu entries: first + index.
constexpr int32_t kSdk3MenuFirst = 41301;
constexpr int32_t kSdk3MenuIndexLimit = 1000; // indices 0..999
constexpr int32_t kSdk3MenuGroup = 100;
constexpr int32_t kSdk3GuiHostVersion = 121050;

// What both hosts share: the module's GUI object, its pins and the host
// operations it calls. The visual is the host object itself.
class Sdk3GuiHost : public gmpi::IMpUserInterfaceHost, public HasGuiPins
{
public:
    Sdk3GuiHost(CVisualOb& visual, Module_Info3_base* description);
    virtual ~Sdk3GuiHost();

    // Takes over the one reference of the module's object; false (object
    // released) when it is not an IMpUserInterface.
    bool Attach(gmpi::IMpUnknown* object);
    gmpi::IMpUserInterface* getGui() const { return gui_; }

    // --- gmpi::IMpUnknown: the panel owns the host, so nothing counts ---
    int32_t queryInterface(const gmpi::MpGuid* iid, void** result) noexcept override;
    int32_t addRef() noexcept override { return 0; }
    int32_t release() noexcept override { return 0; }

    // --- gmpi::IMpUserInterfaceHost ---
    int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) noexcept override;
    int32_t sendMessageToAudio(int32_t id, int32_t size, const void* data) noexcept override;
    int32_t reserved5(int32_t) noexcept override { return gmpi::MP_OK; }
    int32_t getHandle(int32_t* result) noexcept override;
    int32_t getHostId(int32_t maxChars, char16_t* result) noexcept override;
    int32_t getHostVersion(int32_t* result) noexcept override;
    int32_t reserved9(int32_t* result) noexcept override;
    int32_t resolveFilename(const char16_t* name, int32_t maxChars, char16_t* result) noexcept override;
    int32_t addContextMenuItem(const char16_t* text, int32_t index, int32_t kind) noexcept override;
    int32_t getPinCount(int32_t* result) noexcept override;
    int32_t openProtectedFile(const char16_t* name, gmpi::IProtectedFile** result) noexcept override;

    // --- HasGuiPins: a pin's value goes to the module ---
    void OnGuiPinValueChanged(int index, int voice) override;

protected:
    // The drawing-host part for that identifier, or null.
    virtual void* drawingHost(const gmpi::MpGuid& iid) = 0;
    // Asks the module for its drawing interface (one reference), or null.
    void* queryModule(const gmpi::MpGuid& iid);
    // The host's share of the visual operations.
    bool OnSdkNotify(Notifier* source, int code, void* data);
    void AddModuleMenuItems(ContextMenuBuilder& builder);
    bool OnModuleMenuCommand(int32_t id);
    void InitialiseModule();
    int32_t getFontInfoOf(const char16_t* category, int32_t info[5], gmpi::MpFontHandle* font) noexcept;

    CVisualOb& visual_;
    Module_Info3_base* description_;
    gmpi::IMpUserInterface* gui_ = nullptr;
    ContextMenuBuilder* menuBuilder_ = nullptr;
};

// What both hosts do alike over their visual base: the module's drawing
// part (Graphics, asked for by its identifier), notifications, menus and
// the preferred size.
template <class Base, class Graphics> class Sdk3Visual : public Base, public Sdk3GuiHost
{
public:
    Sdk3Visual(Module_Info3_base* description, const gmpi::MpGuid& graphicsIid)
        : Sdk3GuiHost(*this, description), graphicsIid_(graphicsIid)
    {
        this->setFlag(VF_KEEP_WIDTH | VF_FILL | VF_KEEP_HEIGHT | VF_FILL_ROW, true); // 0x832
    }
    ~Sdk3Visual() override { releaseGraphics(); }
    Graphics* getGraphics() const { return graphics_; }
    // After Attach: the module's drawing part, when it offers one.
    void AttachGraphics()
    {
        releaseGraphics();
        graphics_ = static_cast<Graphics*>(queryModule(graphicsIid_));
    }

    void OnNotify(Notifier* source, int code, void* data) override
    {
        if (!OnSdkNotify(source, code, data))
            Base::OnNotify(source, code, data);
    }
    // The module's measure; none, or a negative size, counts as 0.
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override
    {
        int32_t size[2] = {0, 0};
        if (graphics_)
            gmpi::Guarded([&] { return graphics_->measure(maxWidth, maxHeight, size); });
        this->storedSize_ = {size[0] > 0 ? size[0] : 0, size[1] > 0 ? size[1] : 0};
        return this->storedSize_;
    }
    void AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y) override
    {
        Base::AddContextMenuItems(builder, x, y);
        AddModuleMenuItems(builder);
    }
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override
    {
        if (!OnModuleMenuCommand(id))
            Base::OnContextMenuCommand(id, x, y);
    }

protected:
    void releaseGraphics()
    {
        if (graphics_)
            gmpi::Guarded([&] { return graphics_->release(); });
        graphics_ = nullptr;
    }
    Graphics* graphics_ = nullptr;

private:
    gmpi::MpGuid graphicsIid_;
};

// The module paints into the panel through the pixel surface.
class ui_plugin3 : public Sdk3Visual<CPaintObject, gmpi::IQxGraphicsComposited>,
                   public gmpi::IQxGraphicsHostComposited
{
public:
    explicit ui_plugin3(Module_Info3_base* description);
    ~ui_plugin3() override;

    // --- IMpUnknown (both interfaces give the same host) ---
    int32_t queryInterface(const gmpi::MpGuid* iid, void** result) noexcept override
    {
        return Sdk3GuiHost::queryInterface(iid, result);
    }
    int32_t addRef() noexcept override { return 0; }
    int32_t release() noexcept override { return 0; }

    // --- IQxGraphicsHostComposited ---
    int32_t setCapture() noexcept override;
    int32_t getCapture(int32_t* result) noexcept override;
    int32_t releaseCapture() noexcept override;
    int32_t invalidateRect(const gmpi::MpRect* rect) noexcept override;
    int32_t mapPointToWindow(gmpi::MpPoint* point) noexcept override;
    int32_t getFontInfo(const char16_t* category, int32_t info[5], gmpi::MpFontHandle* font) noexcept override
    {
        return getFontInfoOf(category, info, font);
    }

    // --- visual ---
    void Open() override;
    void Close() override;
    void setRect(const Rect& rect) override;
    void paint(platform::DeviceContext& dc) override;
    void DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) override;
    void DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y) override;
    bool wantsMouseClicks() override { return true; }

protected:
    void* drawingHost(const gmpi::MpGuid& iid) override;
};

// The module opens its own window inside a real X11 child window of the
// editor's window, made for it when the visual opens and destroyed when it
// closes; the child follows the visual's place and is shown and hidden
// with it.
class ui_plugin3_hwnd : public Sdk3Visual<WindowVisual<>, gmpi::IMpGraphicsWinGdi>,
                        public gmpi::IMpGraphicsHostWinGdi
{
public:
    explicit ui_plugin3_hwnd(Module_Info3_base* description);
    ~ui_plugin3_hwnd() override;
    // The real window made for the module (null while closed).
    platform::NativeChildWindow* getNativeChild() const { return native_.get(); }
    // The window the module opened in it (0 when none).
    gmpi::MpWindowHandle getModuleWindow() const { return moduleWindow_; }

    int32_t queryInterface(const gmpi::MpGuid* iid, void** result) noexcept override
    {
        return Sdk3GuiHost::queryInterface(iid, result);
    }
    int32_t addRef() noexcept override { return 0; }
    int32_t release() noexcept override { return 0; }
    int32_t getFontInfo(const char16_t* category, int32_t info[5], gmpi::MpFontHandle* font) noexcept override
    {
        return getFontInfoOf(category, info, font);
    }

    void Open() override;
    void Close() override;
    void setRect(const Rect& rect) override;
    // Sends the rectangle to the module and moves the real child there.
    void PositionWindow();

protected:
    void* drawingHost(const gmpi::MpGuid& iid) override;

private:
    std::unique_ptr<platform::NativeChildWindow> native_;
    gmpi::MpWindowHandle moduleWindow_ = 0;
};

// The document object of newer-interface module types: its GUI's rectangle
// on the panel, the placing of the GUI host, and "sdk" messages from the
// audio object handed to the hosts.
class CUG2 : public CUG
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CUG2(); }

    CUG2() = default;
    explicit CUG2(Module_Info* description) : CUG(description) {}
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // The module record, then the panel rectangle (loading only).
    void Serialize(Archive& ar) override;
    DocRect getRect(int32_t kind) const override;
    // An unchanged panel rectangle notifies nobody.
    void setRect(int32_t kind, const DocRect& rect) override;
    void CreateVisual(CVisualOb* target, GuiPinMap& pins) override;
    void OnGuiMessage(int32_t id, my_input_stream& payload) override;

private:
    DocRect guiRect_{};
};

} // namespace qx
