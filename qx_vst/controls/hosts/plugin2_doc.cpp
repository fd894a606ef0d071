/*
 * Joins a plug-in library's GUI object to the document. Document events go out through
 * dispatchGui, and the library calls back through CallHost, often while an event is still running.
 * Both hold an Entered guard, so pins the library asks to remove stay until the outermost call has
 * ended. View handles coming from the library are matched against the open visuals by viewOf
 * before use. Pin values are kept as text on the plug for pins without a GUI side; GUI pins use a
 * variable, or the stored default while an input is unbound. Activate creates the GUI object,
 * initialises it and then reports the inputs, in that order.
 */
#include "qx_vst/controls/hosts/plugin2_doc.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/queue/inter_thread_que.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/visual_ob.h"
#include "qx_vst/panel/wnd_ob.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/registry/ug_plugin3.h"

namespace qx {

using namespace sdk2;

namespace {

constexpr int32_t kSdkMessage = FourCC("sdk");
// An "sdk" message carries user id and size before its bytes.
constexpr intptr_t kSdkHeader = 8;
// The header takes its share of the queue's payload limit, so header and bytes together still fit
// one message.
constexpr intptr_t kMaxSdkBytes = interThreadQue::kMaxPayload - kSdkHeader;

template <class T> CDocOb* makeDoc(Module_Info* description) { return new T(description); }

// The older interface's descriptions make these document objects.
const bool factoriesInstalled = [] {
    // The bool exists so that this registration runs during static initialisation, with no call
    // from elsewhere.
    Module_Info_Plugin::setDocFactories(&makeDoc<CPlugin>, &makeDoc<CPlugin2>);
    return true;
}();

Notifier* OwnNotifier(CDocOb* object) { return static_cast<Notifier*>(object); }

// A narrow library text, read up to kSdk2MaxText bytes.
std::wstring NarrowText(const char* text) { return Sdk2Text(text); }

// Stops at the first zero or at the limit, whichever comes first: with a limit of 4, "ab" and its
// zero give two units, while "abcdef" gives "abcd". A negative limit or a null text gives an empty
// string.
std::u16string WideText(const char16_t* text, intptr_t limit)
{
    std::u16string out;
    const size_t n = (size_t)std::clamp<intptr_t>(limit, 0, (intptr_t)kSdk2MaxText);
    for (size_t k = 0; text && k < n && text[k]; ++k)
        out.push_back(text[k]);
    return out;
}

using EnumValue = variable_base<short, MetaData_enum>;
using TextValue = variable_base<std::wstring, MetaData_filename>;
using BoolValue = variable_base<bool, MetaData_none>;
using FloatValue = variable_base<float, MetaData_ranged<float>>;
using IntValue = variable_base<int32_t, MetaData_none>;

// The variable a GUI pin's value lives in: its value object (outputs) or the
// variable its control is bound to (inputs); null when it has neither.
generic_feature* PinVariable(CPlug4* pin)
{
    if (pin->getDirection() == 1)
        return static_cast<generic_feature*>(pin->getVariable());
    auto* control = static_cast<generic_control*>(pin->getControl());
    // A control that exists but is not attached has no variable to offer, which is what
    // isUnboundInput detects.
    return control && control->isAttached() ? control->getVariable() : nullptr;
}

// A GUI input that no wire binds to a value: it reads the default the
// project stores for it (what the user typed into the module's properties).
bool isUnboundInput(CPlug4* pin) { return pin->getDirection() == 0 && !PinVariable(pin); }

// Writes through the variable as its control would (inputs) or as the
// module does (outputs); the watchers hear only of a change.
template <class V, class T> bool WriteVariable(CPlug4* pin, generic_feature* feature, const T& value)
{
    // A variable of another class is left alone and the answer is false, so a pin's datatype and
    // its variable's class must agree for a write to happen.
    auto* v = dynamic_cast<V*>(feature);
    if (!v)
        return false;
    auto* control = pin->getDirection() == 1 ? nullptr : static_cast<generic_control*>(pin->getControl());
    // The control is named as the originator of the write and is then told directly, provided the
    // variable holds exactly the value given. An output has no control to name, so it passes null.
    v->setValue(value, control);
    if (control && v->getValue() == value)
        control->OnValueChanged();
    return true;
}

} // namespace

const ArchiveClass CPlugin2::kArchiveClass("CPlugin2", 1, &CPlugin2::CreateObject);

CPlugin2::CPlugin2() : hasOwnerDrawn(OwnNotifier(this), false) {}

CPlugin2::CPlugin2(Module_Info* description) : CPlugin(description), hasOwnerDrawn(OwnNotifier(this), false)
{
}

CPlugin2::~CPlugin2()
{
    // The document must drop its pointer to this module before the module is gone.
    if (idling_)
        if (CQuillexDocBase* doc = getDocument())
            doc->RemoveIdleClient(this);
    // The library closes and deletes its GUI object.
    if (guiBlock_)
        dispatchGui(QXG_CLOSE, 0, 0, nullptr, 0.0f);
    // From here on dispatchGui returns 0 at once, so nothing more reaches the deleted GUI object.
    guiBlock_ = nullptr;
}

void CPlugin2::Serialize(Archive& ar)
{
    // The base class's data comes first and the panel rectangle after it. This order is the stored
    // layout, so changing it would misread existing projects.
    CPlugin::Serialize(ar);
    for (int32_t& v : panelRect_)
        ar >> v;
}

void CPlugin2::Activate(bool fromArchive)
{
    // A second activation keeps the GUI object it finds. If the library is not available none is
    // made, and the module goes on as a plain document object.
    CPlugin::Activate(fromArchive);
    auto* description = dynamic_cast<Module_Info_Plugin*>(getDescription());
    if (!guiBlock_ && description && description->isAvailable())
        description->CreateGuiInstance(this);
    if (!guiBlock_)
        return;
    dispatchGui(QXG_INITIALISE, fromArchive ? 1 : 0, 0, nullptr, 0.0f);
    // The inputs got their values (a default, a link made while the plugs
    // activated) before the GUI object existed; a GUI object that reads a
    // pin only when told of a change learns of them now.
    const std::vector<CPlug4*> plugs = getPlugs();
    // Inputs with neither a variable nor a default are passed over, as they have no value to
    // report.
    for (CPlug4* p : plugs)
        if (p->isGuiPlug() && p->getDirection() == 0 && (PinVariable(p) || !p->getDefault().empty()))
            if (const int32_t index = getPlugIndex(p); index >= 0)
                dispatchGui(QXG_PIN_CHANGED, index, 0, nullptr, 0.0f);
}

// --- panel ---

void CPlugin2::AddPanelVisuals(CVisualOb* parent, GuiPinMap& pins)
{
    // The width comes from QXGH_SET_SIZE, so a GUI object that has set no size by now puts nothing
    // on the panel.
    if (parent && parent->getViewKind() == kViewPanel && guiWidth_ == 0)
        return;
    CPlugin::AddPanelVisuals(parent, pins);
}

void CPlugin2::CreateVisual(CVisualOb* target, GuiPinMap&)
{
    // A negative width gets past the test for 0 in AddPanelVisuals and is stopped here.
    if (!target || !guiBlock_ || guiWidth_ <= 0)
        return;
    // This flag and the keep-size flag are read when the visual is made; setting them later does
    // not alter a visual that already exists.
    if (target->getViewKind() != kViewPanel && (guiFlags_ & kPlugin2PanelOnly))
        return;
    if (guiFlags_ & kPlugin2KeepSize)
        target->setFlag(VF_KEEP_WIDTH | VF_KEEP_HEIGHT, true);
    hasOwnerDrawn::CreateVisual(target);
}

DocRect CPlugin2::getRect(int32_t kind) const
{
    return kind == kViewPanel ? panelRect_ : CPlugin::getRect(kind);
}

void CPlugin2::setRect(int32_t kind, const DocRect& rect)
{
    if (kind != kViewPanel)
    {
        CPlugin::setRect(kind, rect);
        return;
    }
    // An unchanged rectangle returns without a notice, so a watcher that writes the same rectangle
    // back does not start a loop.
    if (rect == panelRect_)
        return;
    panelRect_ = rect;
    // The pointer argument carries the view kind as a number and must not be dereferenced.
    CDocOb::NotifyAll(NOTIFY_RECT, reinterpret_cast<void*>(intptr_t{kViewPanel}));
}

// The two coordinates and the window record use up the other arguments, so the flags travel as raw
// bits in the float. Flags of 1 arrive as about 1.4e-45 rather than 1.0, and the library has to
// copy the bits back out. A numeric cast here would break that.
void CPlugin2::sendMouse(int32_t opcode, CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    if (!guiBlock_ || !visual)
        return;
    const Rect r = visual->getRect();
    QXWndInfo info{r.width(), r.height(), visual};
    float rawFlags = 0.0f;
    static_assert(sizeof rawFlags == sizeof flags);
    std::memcpy(&rawFlags, &flags, sizeof flags);
    dispatchGui(opcode, x, y, &info, rawFlags);
}

void CPlugin2::OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    sendMouse(QXG_LBUTTON_DOWN, visual, flags, x, y);
}

void CPlugin2::OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    sendMouse(QXG_LBUTTON_UP, visual, flags, x, y);
}

void CPlugin2::OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    sendMouse(QXG_MOUSE_MOVE, visual, flags, x, y);
}

void CPlugin2::paint(CVisualOb* visual, platform::DeviceContext& dc)
{
    const platform::PixelSurface& target = dc.surface();
    if (!guiBlock_ || !visual || target.isNull())
        return;
    const Rect r = visual->getRect();
    const Point origin = dc.getViewportOrg();
    // The GUI object draws only where the visual is and the context may draw.
    const Rect face{origin.x, origin.y, origin.x + r.width(), origin.y + r.height()};
    // The clip is the overlap of the visual, the context's clip and the surface. A visual of 200 x
    // 80 at origin (100, 50) covers 100..300 across and 50..130 down; on a surface 256 wide the
    // right edge of the clip becomes 256.
    const Rect clip = dc.getClipDevice().intersect(face).intersect({0, 0, target.width, target.height});
    if (clip.isEmpty())
        return;
    // This record and the window record live on the stack, so the GUI object may use them during
    // the call but must not keep their addresses. The surface travels in the index argument
    // because ptr already carries the window record.
    QXPixelSurface surface{target.pixels, target.width, target.height, target.stride * 4, origin.x,
                           origin.y,      clip.left,    clip.top,      clip.right,        clip.bottom};
    QXWndInfo info{r.width(), r.height(), visual};
    dispatchGui(QXG_PAINT, reinterpret_cast<intptr_t>(&surface), 0, &info, 0.0f);
}

void CPlugin2::OnVisualOpened(CVisualOb* visual)
{
    if (!visual)
        return;
    // The visual is listed before the library hears of it, because the library may call back with
    // this handle during the open call and viewOf has to find it.
    if (std::find(views_.begin(), views_.end(), visual) == views_.end())
        views_.push_back(visual);
    QXWndInfo info{0, 0, visual};
    dispatchGui(QXG_WINDOW_OPEN, 0, 0, &info, 0.0f);
}

void CPlugin2::OnVisualClosed(CVisualOb* visual)
{
    if (!visual)
        return;
    QXWndInfo info{0, 0, visual};
    // The close call goes out while the visual is still listed, so its handle keeps working until
    // the library returns.
    dispatchGui(QXG_WINDOW_CLOSE, 0, 0, &info, 0.0f);
    views_.erase(std::remove(views_.begin(), views_.end(), visual), views_.end());
}

// --- document events ---

void CPlugin2::OnPlugConnected(CPlug4* plug)
{
    // The library knows pins by index, so a plug that is no longer in the module's list is not
    // reported.
    const int32_t index = getPlugIndex(plug);
    if (index >= 0)
        dispatchGui(QXG_CONNECTED, index, 0, nullptr, 0.0f);
}

void CPlugin2::OnPlugDisconnected(CPlug4* plug)
{
    const int32_t index = getPlugIndex(plug);
    if (index >= 0)
        dispatchGui(QXG_DISCONNECTED, index, 0, nullptr, 0.0f);
}

void CPlugin2::OnGuiMessage(int32_t id, my_input_stream& payload)
{
    CPlugin::OnGuiMessage(id, payload);
    // Other ids are left to the base class, and a message shorter than its 8-byte header is
    // dropped. The layout is the one sendToDsp writes: a user id, a size, then the bytes.
    if (id != kSdkMessage || !payload.canRead(kSdkHeader))
        return;
    int32_t userId = 0, size = 0;
    payload >> userId >> size;
    // A size the message's bytes do not cover is a lie: drop it.
    if (size < 0 || !payload.canRead(size))
        return;
    std::vector<uint8_t> bytes((size_t)size);
    if (size > 0)
        payload.Read(bytes.data(), size);
    // The size goes in the index argument and the user id in the value argument. An empty message
    // passes null instead of the address of an empty buffer.
    dispatchGui(QXG_DSP_MESSAGE, size, userId, size > 0 ? bytes.data() : nullptr, 0.0f);
}

bool CPlugin2::OnIdle()
{
    if (!idling_ || !guiBlock_)
        return idling_ = false;
    // The library's answer decides whether idle calls go on. When it is 0, idling_ has to be
    // cleared as well, or a later QXGH_IDLE_CALLS would think the module still registered and not
    // add it again.
    const bool more = dispatchGui(QXG_IDLE, 0, 0, nullptr, 0.0f) != 0;
    if (!more)
        idling_ = false;
    return more;
}

void CPlugin2::OnFeatureChanged(generic_feature* feature)
{
    CPlugin::OnFeatureChanged(feature);
    reportPinChange(feature);
}

void CPlugin2::OnControlValueChanged(generic_control* control)
{
    CPlugin::OnControlValueChanged(control);
    reportPinChange(control);
}

// Finds the pin by the address of its variable or control and reports the first match; an object
// that belongs to no pin is ignored. Addresses are compared as void pointers, so callers must pass
// the generic_feature or generic_control pointer itself, since another base of the same object may
// have a different address.
void CPlugin2::reportPinChange(const void* object)
{
    if (!object)
        return;
    for (int32_t i = 0; i < getPlugCount(); ++i)
    {
        CPlug4* p = getPlug(i);
        if (p->getVariable() == object || p->getControl() == object)
        {
            dispatchGui(QXG_PIN_CHANGED, i, 0, nullptr, 0.0f);
            return;
        }
    }
}

// --- host calls ---

CPlug4* CPlugin2::pinAt(intptr_t index) const
{
    // The range is tested at full width before the cast, so an index too large for 32 bits cannot
    // wrap round to a valid pin.
    return index >= 0 && index < getPlugCount() ? getPlug((int32_t)index) : nullptr;
}

CVisualOb* CPlugin2::viewOf(const void* handle) const
{
    if (!handle)
        return nullptr;
    // Only visuals still watching this module are alive: one deleted without
    // a close has left the watchers but may still be in the list.
    std::vector<CVisualOb*> live;
    for (Notifiable* w : CDocOb::getWatchers())
        if (auto* v = dynamic_cast<CVisualOb*>(w))
            if (std::find(views_.begin(), views_.end(), v) != views_.end())
                live.push_back(v);
    // Parents count as well, because QXGH_VIEW_PARENT hands them to the library, which may pass
    // them back. The handle is only compared, and the pointer returned comes from the walk.
    for (CVisualOb* v : live)
        for (CVisualOb* p = v; p; p = p->getParent())
            if (p == handle)
                return p;
    return nullptr;
}

CVisualOb* CPlugin2::viewOfInfo(const void* info) const
{
    return info ? viewOf(static_cast<const QXWndInfo*>(info)->view) : nullptr;
}

// Counts the nested calls between host and library and removes the waiting pins when the count
// returns to 0. For a mouse press that asks for a removal, the dispatch makes it 1 and CallHost 2;
// leaving CallHost gives 1 and removes nothing, and leaving the dispatch gives 0 and removes the
// pin.
class CPlugin2::Entered
{
public:
    explicit Entered(CPlugin2& module) : module_(module) { ++module_.entryDepth_; }
    ~Entered()
    {
        if (--module_.entryDepth_ == 0)
            module_.removePendingPins();
    }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    CPlugin2& module_;
};

void CPlugin2::removePendingPins()
{
    // A removal tells the GUI object, which may ask for more: those join the list.
    ++entryDepth_;
    // The depth raised above keeps the guards of calls made during a removal from reaching 0,
    // which would start this loop again inside itself. The front entry is taken off before it is
    // handled, so requests added meanwhile are reached in later rounds.
    while (!pendingRemovals_.empty())
    {
        CPlug4* pin = pendingRemovals_.front();
        pendingRemovals_.erase(pendingRemovals_.begin());
        // A pin that has already left the module by another way is passed over.
        if (getPlugIndex(pin) >= 0)
            removePin(pin);
    }
    --entryDepth_;
}

// The meaning of index, value and ptr changes with the opcode, and some opcodes carry a pointer in
// index or value. Unknown opcodes answer 0.
intptr_t CPlugin2::CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    // The guard is needed here as well as in dispatchGui, because the library may call when no
    // dispatch is running and its removals must still be carried out.
    const Entered entered(*this);
    CQuillexDocBase* doc = getDocument();
    switch (opcode)
    {
    case QXGH_REDRAW: RequestRedraw(); return 0;
    case QXGH_HANDLE: return getHandle();
    case QXGH_MESSAGE_TO_DSP: sendToDsp(index, value, ptr); return 0;
    case QXGH_SET_SIZE:
        guiWidth_ = (int32_t)std::clamp<intptr_t>(index, INT32_MIN, INT32_MAX);
        guiHeight_ = (int32_t)std::clamp<intptr_t>(value, INT32_MIN, INT32_MAX);
        return 0;
    case QXGH_SET_FLAG0:
        // Changes the one bit and keeps the others, while QXGH_SET_FLAGS replaces the whole word.
        // A later QXGH_SET_FLAGS therefore drops this bit unless its own value includes it.
        guiFlags_ = index > 0 ? guiFlags_ | kPlugin2KeepSize : guiFlags_ & ~kPlugin2KeepSize;
        return 0;
    case QXGH_PIN_COUNT: return getPlugCount();
    case QXGH_SET_PIN_TEXT: return setPinText(pinAt(index), static_cast<const char*>(ptr));
    case QXGH_GET_PIN_TEXT: return getPinText(pinAt(index));
    case QXGH_ADD_PIN:
        if (ptr)
            addPin(index, value, static_cast<const char*>(ptr));
        return 0;
    case QXGH_FONT:
        return font(viewOf(reinterpret_cast<void*>(index)), reinterpret_cast<const char*>(value),
                    static_cast<QXFontInfo*>(ptr));
    case QXGH_VISUAL_KIND: setWindowed(index != 0); return 0;
    case QXGH_VIEW_WINDOW:
    {
        // Child windows are virtual here: a windowed view answers the X11
        // window they live in.
        CVisualOb* view = viewOf(reinterpret_cast<void*>(index));
        platform::WindowHost* host = view && view->asWndOb() ? view->findWindowHost() : nullptr;
        return host ? (intptr_t)host->nativeId() : 0;
    }
    case QXGH_SET_FLAGS: guiFlags_ = (uint32_t)index; return 0;
    case QXGH_GET_PIN:
    {
        // An answer of 1 means there is no such pin. An answer of 0 does not mean that ptr was
        // written: a text pin leaves it as it was.
        CPlug4* pin = pinAt(index);
        if (!pin)
            return 1;
        readPin(pin, ptr);
        return 0;
    }
    case QXGH_SET_PIN: writePin(pinAt(index), value, opt); return 0;
    case QXGH_SET_PIN_EXTRA: setPinExtra(pinAt(index), static_cast<const char*>(ptr)); return 0;
    case QXGH_GET_PIN_EXTRA: return getPinExtra(pinAt(index), value, static_cast<char16_t*>(ptr));
    case QXGH_CAPTURE:
        if (CVisualOb* view = viewOfInfo(ptr))
            view->SetCapture();
        return 0;
    case QXGH_RELEASE:
        if (CVisualOb* view = viewOfInfo(ptr))
            view->ReleaseCapture();
        return 0;
    case QXGH_HAS_CAPTURE:
    {
        CVisualOb* view = viewOfInfo(ptr);
        return view && CVisualOb::getCaptureObject() == view ? 1 : 0;
    }
    case QXGH_CALL_HOST:
    {
        // The record holds a second opcode with its own arguments, which the document answers.
        // Without a record or a document the answer is 0.
        const auto* call = static_cast<const QXHostCall*>(ptr);
        return call && doc ? doc->CallPluginHost(call->opcode, call->index, call->value, call->ptr, call->opt)
                           : 0;
    }
    case QXGH_IDLE_CALLS:
        if (!doc)
            return 0;
        // The document is told only when the state changes, so repeated requests do not register
        // the module twice.
        if (index != 0 && !idling_)
            doc->AddIdleClient(this);
        else if (index == 0 && idling_)
            doc->RemoveIdleClient(this);
        idling_ = index != 0;
        return 0;
    case QXGH_LIBRARY_NAME:
    {
        auto* description = dynamic_cast<Module_Info_Plugin*>(getDescription());
        const std::wstring name = description ? description->getLibraryPath() : getFileName();
        if (value > 0 && value <= INT32_MAX)
            CopyHostText(ToUtf16(name), (int32_t)value, static_cast<char16_t*>(ptr));
        return 0;
    }
    case QXGH_RESOLVE_FILE:
    {
        auto* text = static_cast<char16_t*>(ptr);
        if (!text || value < 1 || value > INT32_MAX || !doc)
            return 0;
        // The same buffer brings the name in and takes the path out, so the name is copied before
        // anything is written over it. An empty name gives an empty path without asking the
        // document.
        const std::wstring name = FromUtf16(WideText(text, value));
        const std::wstring path = name.empty() ? std::wstring() : doc->ResolveFileName(name, std::wstring());
        CopyHostText(ToUtf16(path), (int32_t)value, text);
        return 0;
    }
    case QXGH_CONSTANT: return 2;
    // The pin is remembered by address because indices shift as other pins go. Asking twice for
    // the same pin lists it once.
    case QXGH_REMOVE_PIN:
        // Removed when this call (and any opcode around it) has returned.
        if (CPlug4* pin = pinAt(index))
            if (std::find(pendingRemovals_.begin(), pendingRemovals_.end(), pin) == pendingRemovals_.end())
                pendingRemovals_.push_back(pin);
        return 0;
    case QXGH_VIEW_PARENT:
    {
        CVisualOb* view = viewOf(reinterpret_cast<void*>(index));
        return view ? reinterpret_cast<intptr_t>(view->getParent()) : 0;
    }
    case QXGH_MAP_POINT:
    {
        // The point is given in the view named by value and replaced by its place in the view
        // named by index. If either view is unknown it keeps its old coordinates.
        CVisualOb* to = viewOf(reinterpret_cast<void*>(index));
        CVisualOb* from = viewOf(reinterpret_cast<void*>(value));
        auto* point = static_cast<qxpoint*>(ptr);
        if (!to || !from || !point)
            return 0;
        const Point p = from->mapPointTo(to, {point->x, point->y});
        *point = {p.x, p.y};
        return 0;
    }
    case QXGH_TO_SCREEN:
    {
        CVisualOb* view = viewOf(reinterpret_cast<void*>(index));
        auto* point = static_cast<qxpoint*>(ptr);
        if (!view || !point)
            return 0;
        const Point p = view->mapToWindow(point->x, point->y);
        *point = {p.x, p.y};
        return 0;
    }
    case QXGH_INVALIDATE:
    {
        CVisualOb* view = viewOf(reinterpret_cast<void*>(index));
        const auto* rect = static_cast<const QXRect*>(ptr);
        if (view && rect)
            view->InvalidateRect(Rect{rect->left, rect->top, rect->right, rect->bottom});
        return 0;
    }
    case QXGH_DOCUMENT_LOADED: return doc && doc->isLoaded() ? 1 : 0;
    case QXGH_PIN_REACHES_DSP:
    {
        CPlug4* pin = pinAt(index);
        return pin && pin->hasDspPeer() ? 1 : 0;
    }
    default: return 0;
    }
}

void CPlugin2::sendToDsp(intptr_t size, intptr_t userId, const void* bytes)
{
    // A size the queue cannot carry, or bytes that are not there, send nothing.
    if (size < 0 || size > kMaxSdkBytes || (size > 0 && !bytes))
        return;
    CQuillexDocBase* doc = getDocument();
    if (!doc)
        return;
    // The header holds the user id first and the size second, the reverse of this method's
    // arguments. Four bytes for user id 7 make a message of 12 bytes: 7, 4, then the data.
    std::vector<uint8_t> message((size_t)(size + kSdkHeader));
    const int32_t header[2] = {(int32_t)userId, (int32_t)size};
    std::memcpy(message.data(), header, sizeof header);
    if (size > 0)
        std::memcpy(message.data() + kSdkHeader, bytes, (size_t)size);
    doc->SendToDsp(getHandle(), kSdkMessage, message.data(), (int32_t)message.size());
}

intptr_t CPlugin2::setPinText(CPlug4* pin, const char* text)
{
    if (!pin || !text)
        return 0;
    const std::wstring wide = NarrowText(text);
    // A pin without a GUI side keeps its value as text whatever its datatype. A GUI pin takes text
    // only if it is of type text and has a variable; otherwise the call does nothing.
    if (!pin->isGuiPlug())
    {
        pin->setValueText(wide);
        return 0;
    }
    if (pin->getDatatype() == sdk2::DT_TEXT)
        if (generic_feature* v = PinVariable(pin))
            WriteVariable<TextValue>(pin, v, wide);
    return 0;
}

// The address returned points into textBuffer_ and holds until the next call for any pin of this
// module, so the library must copy the text. A missing pin answers 0, while a pin without a value
// answers the address of an empty string.
intptr_t CPlugin2::getPinText(CPlug4* pin)
{
    if (!pin)
        return 0;
    std::wstring text;
    if (!pin->isGuiPlug())
        text = pin->getValueText();
    else if (isUnboundInput(pin))
        text = pin->getDefault();
    else if (generic_feature* v = PinVariable(pin))
    {
        if (auto* e = dynamic_cast<EnumValue*>(v))
            text = std::to_wstring(e->getValue());
        else if (auto* t = dynamic_cast<TextValue*>(v))
            text = t->getValue();
        else if (auto* b = dynamic_cast<BoolValue*>(v))
            text = b->getValue() ? L"1" : L"0";
        else if (auto* f = dynamic_cast<FloatValue*>(v))
            text = FloatToString(f->getValue(), -1);
        else if (auto* i = dynamic_cast<IntValue*>(v))
            text = std::to_wstring(i->getValue());
    }
    // The previous answer's buffer is replaced.
    textBuffer_ = EncodeCp1252(text);
    return reinterpret_cast<intptr_t>(textBuffer_.c_str());
}

void CPlugin2::addPin(intptr_t datatype, intptr_t direction, const char* name)
{
    const int32_t id = getPlugCount();
    // The library's direction is recoded for the description: 0 gives 1 and false, 1 gives 0 and
    // false, and any other number gives 1 and true in the last two arguments.
    auto* description = new PlugDescriptionSelfContained(
        id, NarrowText(name), (int32_t)std::clamp<intptr_t>(datatype, INT32_MIN, INT32_MAX),
        direction == 1 ? 0 : 1, direction != 0 && direction != 1);
    auto* plug = new CPlugSdk2Dynamic(this, description);
    // The plug joins the module and gets its decorator before it is activated, so activation finds
    // both in place. The false says that it does not come from an archive.
    AddPlug(plug);
    plug->AddDecorator(new Plug_decorator_sdk2());
    plug->Activate(false);
}

// Writes four bytes or nothing. Enums and bools are widened to a 32-bit int, so the caller needs
// room for one even when the pin is a bool.
intptr_t CPlugin2::readPin(CPlug4* pin, void* out)
{
    if (!out)
        return 0;
    const int32_t datatype = pin->getDatatype();
    // These pins have only text, which is parsed by the pin's datatype: "2.5" on a float pin gives
    // 2.5, and int kinds are read in base 10.
    if (!pin->isGuiPlug() || isUnboundInput(pin))
    {
        const std::wstring text = pin->isGuiPlug() ? pin->getDefault() : pin->getValueText();
        if (datatype == sdk2::DT_FLOAT)
        {
            const float f = (float)StringToDouble(text);
            std::memcpy(out, &f, sizeof f);
        }
        else if (datatype == sdk2::DT_ENUM || datatype == sdk2::DT_BOOL || datatype == sdk2::DT_INT)
        {
            const int32_t i = StringToInt(text, 10);
            std::memcpy(out, &i, sizeof i);
        }
        return 0;
    }
    // A pin without a variable gives null here; each cast then fails and the last branch leaves
    // the caller's memory alone.
    generic_feature* v = PinVariable(pin);
    int32_t i = 0;
    if (auto* e = dynamic_cast<EnumValue*>(v))
        i = e->getValue();
    else if (auto* b = dynamic_cast<BoolValue*>(v))
        i = b->getValue() ? 1 : 0;
    else if (auto* n = dynamic_cast<IntValue*>(v))
        i = n->getValue();
    else if (auto* f = dynamic_cast<FloatValue*>(v))
    {
        const float x = f->getValue();
        std::memcpy(out, &x, sizeof x);
        return 0;
    }
    else
        return 0;
    std::memcpy(out, &i, sizeof i);
    return 0;
}

// Floats are taken from opt and the other kinds from value, so the argument that does not apply is
// ignored. An enum keeps the low 16 bits: 65535 is stored as -1.
void CPlugin2::writePin(CPlug4* pin, intptr_t value, float opt)
{
    if (!pin)
        return;
    const int32_t datatype = pin->getDatatype();
    if (!pin->isGuiPlug())
    {
        if (datatype == sdk2::DT_FLOAT)
            pin->setValueText(FloatToString(opt, -1));
        else if (datatype == sdk2::DT_ENUM || datatype == sdk2::DT_BOOL || datatype == sdk2::DT_INT)
            pin->setValueText(std::to_wstring((int32_t)value));
        return;
    }
    // An unbound input is not written, so the default that the project stores for it stays as it
    // is.
    generic_feature* v = PinVariable(pin);
    if (!v)
        return;
    switch (datatype)
    {
    case sdk2::DT_ENUM: WriteVariable<EnumValue>(pin, v, (short)value); break;
    case sdk2::DT_BOOL: WriteVariable<BoolValue>(pin, v, value != 0); break;
    case sdk2::DT_INT: WriteVariable<IntValue>(pin, v, (int32_t)value); break;
    case sdk2::DT_FLOAT: WriteVariable<FloatValue>(pin, v, opt); break;
    default: break;
    }
}

// The extra text is a file extension for a text pin and the item list for an enum pin. Outputs
// take both; an input takes only the list.
void CPlugin2::setPinExtra(CPlug4* pin, const char* text)
{
    if (!pin || !text || !pin->isGuiPlug())
        return;
    const std::wstring wide = NarrowText(text);
    const int32_t datatype = pin->getDatatype();
    if (pin->getDirection() == 1)
    {
        auto* value = static_cast<generic_feature*>(pin->getVariable());
        if (datatype == sdk2::DT_TEXT)
        {
            if (auto* t = dynamic_cast<variable<std::wstring, MetaData_filename>*>(value))
                t->setExtension(wide);
        }
        else if (datatype == sdk2::DT_ENUM)
            if (auto* e = dynamic_cast<variable<short, MetaData_enum>*>(value))
                e->setText(wide);
        return;
    }
    // The list is set on the variable the control is bound to, so other controls of that variable
    // share it. A missing control or variable makes one of the casts null and nothing happens.
    if (datatype == sdk2::DT_ENUM)
        if (auto* e = dynamic_cast<control_std<short, MetaData_enum>*>(
                static_cast<generic_control*>(pin->getControl())))
            if (auto* meta = dynamic_cast<MetaData_enum*>(e->getTypedVariable()))
                meta->setText(wide);
}

// Meant to be called twice: size 0 asks for the room needed, counted in UTF-16 units with the
// closing zero, and a positive size then copies. The list "a,b" answers 4, and a missing pin
// answers 1.
intptr_t CPlugin2::getPinExtra(CPlug4* pin, intptr_t size, char16_t* out)
{
    const std::u16string list = pin ? ToUtf16(pin->getEnumList()) : std::u16string();
    if (size == 0)
        return (intptr_t)list.size() + 1;
    if (size > 0 && size <= INT32_MAX)
        CopyHostText(list, (int32_t)size, out);
    return 0;
}

// An unknown view means a null skin for the lookup, not a failed call. The font returned is
// borrowed from a smart pointer, so the library must not free it.
intptr_t CPlugin2::font(CVisualOb* view, const char* category, QXFontInfo* info)
{
    SkinInfo* skin = view ? view->getSkin() : nullptr;
    const SkinFontInfo& f = FontInfoOf(skin, NarrowText(category));
    const FontCacheEntry entry = FontCache::Instance().find(f);
    if (info)
        *info = {f.size, f.textColour, f.backgroundColour, f.flags, entry.averageHeight};
    return reinterpret_cast<intptr_t>(entry.font.get());
}

void CPlugin2::removePin(CPlug4* pin)
{
    if (!pin)
        return;
    // Its wires go first, so nothing on the panel keeps a way to the plug.
    pin->DisconnectWires();
    // The pin must not be used after this line. The container is told last, so whoever reacts
    // already sees the module without it.
    RemovePlug(pin);
    if (CDocOb* container = getParent())
        container->NotifyAll(NOTIFY_CHILD_CHANGED, this);
}

// An exception that leaves the library stops here and becomes 0, which the caller cannot tell from
// an ordinary 0. The guard ends either way, so the depth stays right, and if this was the
// outermost call the waiting pins are gone before the caller goes on.
intptr_t CPlugin2::dispatchGui(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    if (!guiBlock_ || !guiBlock_->dispatcher)
        return 0;
    const Entered entered(*this);
    try
    {
        return guiBlock_->dispatcher(guiBlock_, opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        return 0;
    }
}

} // namespace qx
