/*
 * Runs the GUI objects of newer-interface modules inside the host's panel and structure views.
 * Static initialisation registers two makers, one for the document object and one that picks a
 * host-drawn or a windowed visual from the description's graphics code. A visual passes itself to
 * the library as the host interface, takes the module's object through Attach, then forwards pin
 * values, menus, mouse input, painting and open or close to it. Calls into the module go through
 * gmpi::Guarded, and most calls from it that do real work run inside Contained. Messages travel
 * both ways as an id, a size and the bytes: sendMessageToAudio packs them for the document, and
 * CUG2 unpacks those arriving and notifies its visuals.
 */
#include "qx_vst/controls/hosts/sdk3_gui_host.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/document_panel.h"
#include "qx_vst/panel/frames/control_group_auto_size.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/panel/skin_font_info.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/sdk3_library_host.h"
#include "qx_vst/registry/ug_plugin3.h"

namespace qx {

const ArchiveClass CUG2::kArchiveClass("CUG2", 1, &CUG2::CreateObject);

namespace {

// Tags module messages in both directions: sendMessageToAudio sends under this id, and
// CUG2::OnGuiMessage unpacks only messages that carry it.
constexpr int32_t kSdkId = FourCC("sdk");

// For entry points the module calls. They are noexcept, so an exception leaving one would end the
// process; here it becomes MP_FAIL instead.
template <class Body> int32_t Contained(Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

// Null text becomes an empty string, so callers that must tell the two apart test the pointer
// first.
std::wstring FromModuleText(const char16_t* text)
{
    return text ? FromUtf16(std::u16string(text)) : std::wstring();
}

// Always returns null, so that "p = released(p)" drops the reference and clears the pointer in one
// step. A null pointer is accepted.
template <class I> I* released(I* p)
{
    if (p)
        gmpi::Guarded([&] { return p->release(); });
    return nullptr;
}

// The library's code must stay loaded while a GUI object of it lives.
const Module_Info* libraryOf(Module_Info3_base* d) { return dynamic_cast<Module_Info3*>(d); }

// Makes the host for the description's graphics interface and gives it the
// module's object.
template <class Host> CVisualOb* makeHost(Module_Info3_base& d, const sdk3::GuiObjectCreate& create)
{
    auto* host = new Host(&d);
    // The module receives the host before the host holds the module's object, so it may already
    // call back while gui_ is still null.
    gmpi::IMpUnknown* object = create(static_cast<gmpi::IMpUserInterfaceHost*>(host));
    // Attach gives up the reference to the object whether or not it succeeds, so on failure just
    // the host is left to delete.
    if (!object || !host->Attach(object))
    {
        delete host;
        return nullptr;
    }
    host->AttachGraphics();
    return host;
}

// None and composited are drawn by the host; every other interface (HWND,
// WPF-internal, a code the reader does not know) gets a window of its own.
CVisualOb* makeGuiHost(Module_Info3_base& d, const sdk3::GuiObjectCreate& create)
{
    if (d.graphicsApiCode == Module_Info3_base::kGraphicsNone ||
        d.graphicsApiCode == Module_Info3_base::kGraphicsComposited)
        return makeHost<ui_plugin3>(d, create);
    return makeHost<ui_plugin3_hwnd>(d, create);
}

CDocOb* makeCug2(Module_Info* d) { return new CUG2(d); }

// Evaluated during static initialisation, which registers both makers without an explicit call.
// The constructor of Sdk3GuiHost mentions the constant so that it counts as used.
const bool kInstalled = [] {
    sdk3::SetGuiHostMaker(&makeGuiHost);
    setCug2Maker(&makeCug2);
    return true;
}();

} // namespace

// --- Sdk3GuiHost ---

Sdk3GuiHost::Sdk3GuiHost(CVisualOb& visual, Module_Info3_base* description)
    : visual_(visual), description_(description)
{
    (void)kInstalled;
    // Paired with Sdk3ObjectGone in the destructor. Both pass the same libraryOf result, which is
    // null when the description is not a Module_Info3.
    Sdk3ObjectMade(libraryOf(description_));
}

Sdk3GuiHost::~Sdk3GuiHost()
{
    // The release runs library code, so it must come before the library is told that the object is
    // gone.
    gui_ = released(gui_);
    Sdk3ObjectGone(libraryOf(description_));
}

// Trades the caller's reference for the one queryInterface hands out. If the module lacks the user
// interface or the call fails, false is returned and an object attached earlier stays in place.
bool Sdk3GuiHost::Attach(gmpi::IMpUnknown* object)
{
    void* gui = nullptr;
    const int32_t r = gmpi::Guarded([&] {
        const int32_t answer = object->queryInterface(&gmpi::MP_IID_USER_INTERFACE, &gui);
        // Released only after the query: the caller's reference may be the last one, and dropping
        // it first could destroy the object being asked.
        object->release();
        return answer;
    });
    if (r != gmpi::MP_OK || !gui)
        return false;
    gui_ = released(gui_);
    gui_ = static_cast<gmpi::IMpUserInterface*>(gui);
    return true;
}

// Returns null without an attached object, and also when the module answers anything but MP_OK,
// even if it wrote a pointer.
void* Sdk3GuiHost::queryModule(const gmpi::MpGuid& iid)
{
    if (!gui_)
        return nullptr;
    void* part = nullptr;
    const int32_t r = gmpi::Guarded([&] { return gui_->queryInterface(&iid, &part); });
    return r == gmpi::MP_OK ? part : nullptr;
}

// The two general ids are answered here. Other ids go to the derived visual's drawingHost, so a
// module finds only the drawing host that fits the kind of visual it lives in.
int32_t Sdk3GuiHost::queryInterface(const gmpi::MpGuid* iid, void** result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = nullptr;
    if (!iid)
        return gmpi::MP_NOSUPPORT;
    if (gmpi::SameGuid(*iid, gmpi::MP_IID_UNKNOWN) || gmpi::SameGuid(*iid, gmpi::MP_IID_USER_INTERFACE_HOST))
        *result = static_cast<gmpi::IMpUserInterfaceHost*>(this);
    else
        *result = drawingHost(*iid);
    return *result ? gmpi::MP_OK : gmpi::MP_NOSUPPORT;
}

int32_t Sdk3GuiHost::pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) noexcept
{
    return Contained([&]() -> int32_t {
        IGuiPin* pin = findPin(pinId);
        // The bytes must be there and be a value of the pin's type.
        if (!pin || size < 0 || (size > 0 && !data) || voice < 0 || !Sdk3PayloadFits(pin->getDatatype(), size))
            return gmpi::MP_FAIL;
        pin->setValueRaw(data, size, voice);
        return gmpi::MP_OK;
    });
}

int32_t Sdk3GuiHost::sendMessageToAudio(int32_t id, int32_t size, const void* data) noexcept
{
    return Contained([&]() -> int32_t {
        // The upper bound leaves room for the 8 header bytes, so the total passed on below still
        // fits an int32_t.
        if (size < 0 || (size > 0 && !data) || size > INT32_MAX - 8)
            return gmpi::MP_FAIL;
        CDocOb* object = visual_.getDocObject();
        CQuillexDocBase* doc = visual_.getDocument();
        if (!object || !doc)
            return gmpi::MP_OK; // nowhere to go: dropped
        // Layout is id, size, then the bytes, which is also the order CUG2::OnGuiMessage reads. A
        // message of 3 bytes makes a payload of 11.
        std::vector<uint8_t> payload((size_t)size + 8);
        std::memcpy(payload.data(), &id, 4);
        std::memcpy(payload.data() + 4, &size, 4);
        if (size > 0)
            std::memcpy(payload.data() + 8, data, (size_t)size);
        // No running audio master: the message is dropped.
        doc->SendToDsp(object->getHandle(), kSdkId, payload.data(), (int32_t)payload.size());
        return gmpi::MP_OK;
    });
}

int32_t Sdk3GuiHost::getHandle(int32_t* result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = visual_.getParameterHandle();
    // A handle of -1 means the visual has none. The value is still written to the result, but the
    // answer is MP_FAIL.
    return *result == -1 ? gmpi::MP_FAIL : gmpi::MP_OK;
}

int32_t Sdk3GuiHost::getHostId(int32_t maxChars, char16_t* result) noexcept
{
    return Contained([&] { return CopyHostText(u"Quillex", maxChars, result); });
}

int32_t Sdk3GuiHost::getHostVersion(int32_t* result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = kSdk3GuiHostVersion;
    return gmpi::MP_OK;
}

// Answers zero and succeeds; unlike the other getters it accepts a null result.
int32_t Sdk3GuiHost::reserved9(int32_t* result) noexcept
{
    if (result)
        *result = 0;
    return gmpi::MP_OK;
}

int32_t Sdk3GuiHost::resolveFilename(const char16_t* name, int32_t maxChars, char16_t* result) noexcept
{
    return Contained([&]() -> int32_t {
        if (!name || !result || maxChars < 1)
            return gmpi::MP_FAIL;
        CQuillexDocBase* doc = visual_.getDocument();
        // Without a document the path is empty, and the copy below still runs, so the module's
        // buffer is handled the same way in both cases.
        const std::wstring path = doc ? doc->ResolveFileName(FromModuleText(name), L"") : std::wstring();
        return CopyHostText(ToUtf16(path), maxChars, result);
    });
}

int32_t Sdk3GuiHost::addContextMenuItem(const char16_t* text, int32_t index, int32_t kind) noexcept
{
    return Contained([&]() -> int32_t {
        // Outside 0..999 the command number would leave the menu's range.
        if (!menuBuilder_ || !text || index < 0 || index >= kSdk3MenuIndexLimit)
            return gmpi::MP_FAIL;
        // A visual's entry is delivered as command 41301 + its id.
        menuBuilder_->AddVisualItem(&visual_, index, FromModuleText(text), kSdk3MenuGroup, kind);
        return gmpi::MP_OK;
    });
}

int32_t Sdk3GuiHost::getPinCount(int32_t* result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = HasGuiPins::getPinCount();
    return gmpi::MP_OK;
}

int32_t Sdk3GuiHost::openProtectedFile(const char16_t* name, gmpi::IProtectedFile** result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = nullptr;
    return Contained([&]() -> int32_t {
        CQuillexDocBase* doc = visual_.getDocument();
        if (!name || !doc)
            return gmpi::MP_FAIL;
        std::unique_ptr<std::istream> file = doc->OpenFile(FromModuleText(name), L"");
        if (!file || !*file)
            return gmpi::MP_FAIL;
        *result = MakeProtectedFile(std::move(file));
        return *result ? gmpi::MP_OK : gmpi::MP_FAIL;
    });
}

// Pushes one pin's current value to the module. The buffer from getValueRaw belongs to this
// function and is freed after both calls, so the module may use the pointer only during setPin.
void Sdk3GuiHost::OnGuiPinValueChanged(int index, int voice)
{
    IGuiPin* pin = findPin(index);
    if (!pin || !gui_)
        return;
    void* data = nullptr;
    int32_t size = 0;
    pin->getValueRaw(&data, &size, voice);
    gmpi::Guarded([&] { return gui_->setPin(index, voice, size, data); });
    // Sent after setPin, so the module already holds the new value when it is told about the
    // change.
    gmpi::Guarded([&] { return gui_->notifyPin(index, voice); });
    std::free(data);
}

// Returns true for each SDK message, including one from another source or one arriving with no
// object attached; false means only that the code is a different one.
bool Sdk3GuiHost::OnSdkNotify(Notifier* source, int code, void* data)
{
    if (code != NOTIFY_SDK_MESSAGE)
        return false;
    // Only the messages of this module's own audio object.
    CDocOb* own = visual_.getDocObject();
    if (gui_ && data && own && source == static_cast<Notifier*>(own))
    {
        const auto* m = static_cast<const Sdk3Message*>(data);
        gmpi::Guarded([&] { return gui_->receiveMessageFromAudio(m->id, m->size, m->data); });
    }
    return true;
}

void Sdk3GuiHost::AddModuleMenuItems(ContextMenuBuilder& builder)
{
    if (!gui_)
        return;
    // Lent for the length of the call: the module adds its entries through addContextMenuItem from
    // within onCreateContextMenu. Clearing it afterwards keeps a later call from reaching a
    // builder that may be gone.
    menuBuilder_ = &builder;
    gmpi::Guarded([&] { return gui_->onCreateContextMenu(); });
    menuBuilder_ = nullptr;
}

// Turns a command id back into the index the module gave: kSdk3MenuFirst + 5 arrives as 5. An id
// in the range counts as handled even when no object is attached.
bool Sdk3GuiHost::OnModuleMenuCommand(int32_t id)
{
    if (id < kSdk3MenuFirst || id >= kSdk3MenuFirst + kSdk3MenuIndexLimit)
        return false;
    if (gui_)
        gmpi::Guarded([&] { return gui_->onContextMenu(id - kSdk3MenuFirst); });
    return true;
}

void Sdk3GuiHost::InitialiseModule()
{
    if (gui_)
        gmpi::Guarded([&] { return gui_->initialize(); });
}

int32_t Sdk3GuiHost::getFontInfoOf(const char16_t* category, int32_t info[5],
                                   gmpi::MpFontHandle* font) noexcept
{
    return Contained([&]() -> int32_t {
        if (!category || !info)
            return gmpi::MP_FAIL;
        if (font)
            *font = nullptr; // fonts are drawn by name here: no cached handle
        SkinInfo* skin = visual_.getSkin();
        const std::wstring name = FromModuleText(category);
        const SkinFontInfo* found = nullptr;
        // The first category with exactly this name wins. Without a skin the search is skipped and
        // the defaults below apply.
        if (skin)
            for (const auto& f : skin->getFontCategories())
                if (f && f->category == name)
                {
                    found = f.get();
                    break;
                }
        // An unknown category still fills info with the values of a default SkinFontInfo, but the
        // answer is MP_FAIL, so the module can use the numbers and still know they are not the
        // skin's.
        const SkinFontInfo fallback;
        const SkinFontInfo& f = found ? *found : fallback;
        info[0] = f.size;
        info[1] = f.textColour;
        info[2] = f.backgroundColour;
        info[3] = f.flags;
        info[4] = f.size;
        return found ? gmpi::MP_OK : gmpi::MP_FAIL;
    });
}

// --- ui_plugin3 ---

ui_plugin3::ui_plugin3(Module_Info3_base* description)
    : Sdk3Visual(description, gmpi::QX_IID_GRAPHICS_COMPOSITED)
{
}

// Covers a visual destroyed while still open, so that the module's close is matched to its open.
ui_plugin3::~ui_plugin3()
{
    if (isOpen() && graphics_)
        gmpi::Guarded([&] { return graphics_->close(); });
}

// The cast to the exact interface comes before the pointer turns into void*. With several base
// classes the addresses can differ, and the module would otherwise call through the wrong table.
void* ui_plugin3::drawingHost(const gmpi::MpGuid& iid)
{
    return gmpi::SameGuid(iid, gmpi::QX_IID_GRAPHICS_HOST_COMPOSITED)
               ? static_cast<gmpi::IQxGraphicsHostComposited*>(this)
               : nullptr;
}

int32_t ui_plugin3::setCapture() noexcept
{
    return Contained([&] {
        SetCapture();
        return gmpi::MP_OK;
    });
}

int32_t ui_plugin3::getCapture(int32_t* result) noexcept
{
    if (!result)
        return gmpi::MP_FAIL;
    *result = getCaptureObject() == this ? 1 : 0;
    return gmpi::MP_OK;
}

int32_t ui_plugin3::releaseCapture() noexcept
{
    return Contained([&] {
        // A module can give up only its own capture; one held by another visual is left alone.
        if (getCaptureObject() == this)
            ReleaseCapture();
        return gmpi::MP_OK;
    });
}

int32_t ui_plugin3::invalidateRect(const gmpi::MpRect* rect) noexcept
{
    // A null rectangle means the whole client area.
    return Contained([&] {
        if (rect)
            InvalidateRect(Rect{rect->left, rect->top, rect->right, rect->bottom});
        else
            InvalidateRect(getClientRect());
        return gmpi::MP_OK;
    });
}

int32_t ui_plugin3::mapPointToWindow(gmpi::MpPoint* point) noexcept
{
    if (!point)
        return gmpi::MP_FAIL;
    return Contained([&] {
        const Point p = mapToWindow(point->x, point->y);
        point->x = p.x;
        point->y = p.y;
        return gmpi::MP_OK;
    });
}

// The order is base visual, module initialisation, then graphics open, so the module is
// initialised before its drawing part starts. A second call while open does nothing.
void ui_plugin3::Open()
{
    if (isOpen())
        return;
    CPaintObject::Open();
    InitialiseModule();
    if (graphics_)
        gmpi::Guarded([&] { return graphics_->open(); });
}

void ui_plugin3::Close()
{
    if (!isOpen())
        return;
    CPaintObject::Close();
    if (graphics_)
        gmpi::Guarded([&] { return graphics_->close(); });
}

void ui_plugin3::setRect(const Rect& rect)
{
    CPaintObject::setRect(rect);
    // The interface takes top, bottom, left, right, which is not the order of Rect. The
    // coordinates are passed on as received, not shifted to zero.
    if (graphics_)
        gmpi::Guarded([&] { return graphics_->setRect(rect.top, rect.bottom, rect.left, rect.right); });
}

void ui_plugin3::paint(platform::DeviceContext& dc)
{
    if (!graphics_)
        return;
    const platform::PixelSurface& target = dc.surface();
    if (target.isNull())
        return;
    const Point origin = dc.getViewportOrg();
    const Rect saved = dc.getClipDevice();
    // Narrows the clip to this visual's area in device coordinates. With origin 10,20 and size 100
    // by 50 the area is 10,20 to 110,70; an existing clip of 0,0 to 60,60 leaves 10,20 to 60,60
    // for the module.
    dc.intersectClipDevice(Rect{origin.x, origin.y, origin.x + rect_.width(), origin.y + rect_.height()});
    const Rect clip = dc.getClipDevice();
    if (!clip.isEmpty())
    {
        // The module gets the raw pixels of the whole target, so it must apply the origin and keep
        // to the clip itself. The structure lives on the stack and is valid only during the paint
        // call.
        gmpi::MpPixelSurface s{};
        s.pixels = target.pixels;
        s.width = target.width;
        s.height = target.height;
        // Scaled by four bytes a pixel: a surface stride of 100 is passed as 400.
        s.stride = target.stride * 4;
        s.originX = origin.x;
        s.originY = origin.y;
        s.clipLeft = clip.left;
        s.clipTop = clip.top;
        s.clipRight = clip.right;
        s.clipBottom = clip.bottom;
        gmpi::Guarded([&] { return graphics_->paint(&s); });
    }
    // Restored whether or not the module painted, since the same device context may go on to serve
    // other drawing.
    dc.setClipDevice(saved);
}

void ui_plugin3::DoLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    // Focus is requested even when the module has no graphics object, and before the module sees
    // the click.
    RequestFocus(0);
    if (graphics_)
        gmpi::Guarded([&] { return graphics_->onLButtonDown((int32_t)keyFlags, x, y); });
}

void ui_plugin3::DoLButtonUp(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (graphics_)
        gmpi::Guarded([&] { return graphics_->onLButtonUp((int32_t)keyFlags, x, y); });
}

void ui_plugin3::DoMouseMove(uint32_t keyFlags, int32_t x, int32_t y)
{
    if (graphics_)
        gmpi::Guarded([&] { return graphics_->onMouseMove((int32_t)keyFlags, x, y); });
}

// --- ui_plugin3_hwnd ---

ui_plugin3_hwnd::ui_plugin3_hwnd(Module_Info3_base* description)
    : Sdk3Visual(description, gmpi::MP_IID_GRAPHICS_WIN_GDI)
{
}

ui_plugin3_hwnd::~ui_plugin3_hwnd()
{
    // The module's window goes before the real window it lives in.
    if (moduleWindow_ && graphics_)
        gmpi::Guarded([&] { return graphics_->closeWindow(); });
    moduleWindow_ = 0;
    native_.reset();
}

// Both ids lead to the same interface pointer, so a module may ask for either one.
void* ui_plugin3_hwnd::drawingHost(const gmpi::MpGuid& iid)
{
    return gmpi::SameGuid(iid, gmpi::MP_IID_GRAPHICS_HOST_WIN_GDI) ||
                   gmpi::SameGuid(iid, gmpi::QX_IID_GRAPHICS_HOST_WIN_GDI)
               ? static_cast<gmpi::IMpGraphicsHostWinGdi*>(this)
               : nullptr;
}

void ui_plugin3_hwnd::Open()
{
    if (isOpen())
        return;
    // Its virtual window inside the nearest windowed ancestor's; the real
    // child made for the module follows it.
    if (!hasWindow())
        if (CWndOb* parentWnd = findParentWnd(); parentWnd && parentWnd->hasWindow())
            Create(&parentWnd->getWnd(), getRectInHostWindow(), platform::WS_CHILD | platform::WS_VISIBLE, 0);
    CWndOb::Open();
    InitialiseModule();
    if (!graphics_ || !hasWindow())
        return;
    platform::WindowHost* host = getWnd().getHost();
    native_ = host ? host->CreateNativeChild(getWnd()) : nullptr;
    if (!native_)
        return; // no real window to open in (an off-screen editor)
    // Tells the module its size before openWindow, so it can create its window at the right size.
    PositionWindow();
    gmpi::MpWindowHandle child = 0;
    const int32_t r = gmpi::Guarded([&] { return graphics_->openWindow(native_->nativeId(), &child); });
    // A failed open leaves 0 here, which the destructor takes as no module window to close.
    moduleWindow_ = r == gmpi::MP_OK ? child : 0;
}

void ui_plugin3_hwnd::Close()
{
    if (!isOpen())
        return;
    CWndOb::Close();
    // The module closes its window while the real parent window still exists; native_ is dropped
    // only afterwards.
    if (graphics_ && native_)
        gmpi::Guarded([&] { return graphics_->closeWindow(); });
    moduleWindow_ = 0;
    native_.reset();
}

void ui_plugin3_hwnd::setRect(const Rect& rect)
{
    CWndOb::setRect(rect);
    // Before opening there is nothing to position; Open calls PositionWindow itself once the real
    // window is made.
    if (isOpen())
        PositionWindow();
}

void ui_plugin3_hwnd::PositionWindow()
{
    if (!graphics_)
        return;
    // The module's window fills the real window made for it, which follows
    // this visual's window.
    const Rect r = getClientRect();
    // Coordinates are relative to the real window, so they start at zero: a client area 200 wide
    // and 80 high is sent as top 0, bottom 80, left 0, right 200.
    gmpi::Guarded([&] { return graphics_->setRect(0, r.height(), 0, r.width()); });
    if (native_)
        native_->Sync();
}

// --- CUG2 ---

void CUG2::Serialize(Archive& ar)
{
    // The base record precedes the panel rectangle in the archive; swapping the two would misread
    // stored documents.
    CUG::Serialize(ar);
    guiRect_ = ReadPanelRect(ar, "newer-interface module");
}

// Only the panel rectangle is kept here; the other view kinds stay with the base class, and
// setRect splits them the same way.
DocRect CUG2::getRect(int32_t kind) const { return kind == kViewPanel ? guiRect_ : CUG::getRect(kind); }

void CUG2::setRect(int32_t kind, const DocRect& rect)
{
    if (kind == kViewPanel)
        ReplacePanelRect(*this, guiRect_, rect);
    else
        CUG::setRect(kind, rect);
}

// Makes the module's face, places it under a parent, then connects its pins and ties it to this
// document object. Without a target, a description or a visual it returns early and leaves the pin
// map untouched.
void CUG2::CreateVisual(CVisualOb* target, GuiPinMap& pins)
{
    Module_Info* d = getDescription();
    if (!target || !d)
        return;
    CVisualOb* visual = d->CreateGuiObject();
    if (!visual)
        return;
    const bool pinSwitch = (d->getFlags() & MI_PANEL_PIN_SWITCH) != 0;
    bool placed = false;
    // Only modules flagged as pin switches, in the panel view and not directly inside a frame
    // grab, look for an enclosing group. The rest become children of the target.
    if (pinSwitch && target->getViewKind() == kViewPanel && !dynamic_cast<control_frame_grab*>(target))
    {
        visual->setTabIndex(2);
        // The walk begins at the target itself and stops at the nearest group of either kind, so
        // with nested groups the inner one takes the switch.
        for (CVisualOb* p = target; p && !placed; p = p->getParent())
        {
            if (auto* group = dynamic_cast<CGroup*>(p))
            {
                // Owned like any other face: it goes with the panel.
                visual->setFlag(VF_OWNED, true);
                group->InsertItemFirst(visual);
                placed = true;
            }
            else if (auto* autoGroup = dynamic_cast<control_group_auto_size*>(p))
            {
                autoGroup->AddOwnedChild(visual);
                placed = true;
            }
        }
    }
    // Also reached by a pin switch that has no group around it, so each visual that was created
    // ends up with a parent.
    if (!placed)
        target->AddOwnedChild(visual);
    qx::AttachGuiPins(*this, target, visual, pins);
    CDocOb::Attach(visual);
    visual->setDocObject(this);
}

// Unpacks a module message from the queue and passes it to the attached listeners. Other ids go to
// the base class, with the payload still unread.
void CUG2::OnGuiMessage(int32_t id, my_input_stream& payload)
{
    if (id != kSdkId)
    {
        CUG::OnGuiMessage(id, payload);
        return;
    }
    int32_t messageId = 0, size = 0;
    // The header is two 4-byte integers; a shorter payload is dropped before anything is read.
    if (!payload.canRead(8))
        return;
    payload >> messageId >> size;
    // A size the queue message does not hold is no message.
    if (size < 0 || !payload.canRead(size))
        return;
    std::vector<uint8_t> data((size_t)size);
    if (size > 0)
        payload.Read(data.data(), size);
    // Points into the local buffer, which is freed on return, so a listener must copy whatever it
    // wants to keep. For size 0 the pointer may be null.
    Sdk3Message m{messageId, size, data.data()};
    CDocOb::NotifyAll(NOTIFY_SDK_MESSAGE, &m);
}

} // namespace qx
