/*
 * Implements what the pin templates share: delegate lists, conversion between values and raw bytes
 * or text, the factory table and the owner's pin map. A pin's change runs its delegates in the
 * order they were added, and a GuiPinUpdateDelegate_C passes the change on to the owner with the
 * pin's index. Raw buffers made here come from malloc and pass to the caller, while the factories
 * are shared statics that stay here.
 */
#include "qx_vst/document/gui/gui_pins.h"

#include <cstdlib>
#include <cstring>

#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

void GuiPinUpdateDelegate_C::OnUpdate(int voice)
{
    if (owner_)
        owner_->OnGuiPinValueChanged(index_, voice);
}

GuiPin::~GuiPin()
{
    // The list is emptied before the releases, so whatever a Release sets off finds a pin without
    // delegates.
    std::vector<IGuiPinUpdateDelegate*> list;
    list.swap(delegates_);
    for (IGuiPinUpdateDelegate* d : list)
        d->Release();
}

void GuiPin::AddDelegate(IGuiPinUpdateDelegate* delegate)
{
    if (delegate)
        delegates_.push_back(delegate);
}

void GuiPin::NotifyDelegates() { NotifyDelegatesForVoice(0); }

void GuiPin::NotifyDelegatesForVoice(int voice)
{
    // Index loop: a delegate may add another while it runs.
    for (size_t i = 0; i < delegates_.size(); ++i)
        delegates_[i]->OnUpdate(voice);
}

// The order of adding decides who is asked first; a delegate behind one that answers true hears
// nothing of the disconnection.
void GuiPin::NotifyDelegatesUntilHandled()
{
    for (size_t i = 0; i < delegates_.size(); ++i)
        if (delegates_[i]->OnDisconnect())
            return;
}

void GuiPin::Connect(HasGuiPins* owner, int index, IGuiPinUpdateDelegate* delegate)
{
    // The pin is entered as not owned, so the map will not delete it. If the index is taken, the
    // earlier pin stays in the map, yet the delegate is still added to this one.
    if (owner)
        owner->AddPin(index, this, false);
    AddDelegate(delegate);
}

// --- raw forms ---

namespace {
// malloc(0) may return null, so an empty value asks for one byte; the reported size stays 0.
void* allocRaw(size_t size) { return std::malloc(size ? size : 1); }
bool data_and_size(const void* d, int32_t s) { return d && s > 0; }

template <typename T> T fixedFromRaw(const void* data, int32_t size)
{
    T value{};
    // Bytes beyond sizeof(T) are ignored, and memcpy puts no alignment demand on the caller's
    // buffer. On a little-endian machine the two bytes 34 12 read as int32_t give 0x1234.
    if (data && size > 0)
        std::memcpy(&value, data, std::min((size_t)size, sizeof(T)));
    return value;
}
template <typename T> void fixedToRaw(const T& value, void** data, int32_t* size)
{
    *data = allocRaw(sizeof(T));
    std::memcpy(*data, &value, sizeof(T));
    *size = (int32_t)sizeof(T);
}
} // namespace

template <> int32_t GuiRawToValue<int32_t>(const void* d, int32_t s) { return fixedFromRaw<int32_t>(d, s); }
template <> float GuiRawToValue<float>(const void* d, int32_t s) { return fixedFromRaw<float>(d, s); }
template <> double GuiRawToValue<double>(const void* d, int32_t s) { return fixedFromRaw<double>(d, s); }
template <> bool GuiRawToValue<bool>(const void* d, int32_t s)
{
    // Just the first byte counts: 02 is true, while 00 01 is false.
    return data_and_size(d, s) && *static_cast<const uint8_t*>(d) != 0;
}
template <> std::wstring GuiRawToValue<std::wstring>(const void* d, int32_t s)
{
    if (!data_and_size(d, s))
        return {};
    const auto* p = static_cast<const uint8_t*>(d);
    // Five bytes make two units. Each unit is put together low byte first, whatever the machine's
    // byte order, so 41 00 is "A".
    std::u16string units((size_t)s / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = (char16_t)(p[2 * i] | (p[2 * i + 1] << 8));
    return FromUtf16(units);
}
template <> MpBlob GuiRawToValue<MpBlob>(const void* d, int32_t s)
{
    MpBlob blob;
    if (data_and_size(d, s))
        blob.setValueRaw(s, d);
    return blob;
}

template <> void GuiValueToRaw<int32_t>(const int32_t& v, void** d, int32_t* s) { fixedToRaw(v, d, s); }
template <> void GuiValueToRaw<float>(const float& v, void** d, int32_t* s) { fixedToRaw(v, d, s); }
template <> void GuiValueToRaw<double>(const double& v, void** d, int32_t* s) { fixedToRaw(v, d, s); }
template <> void GuiValueToRaw<bool>(const bool& v, void** d, int32_t* s)
{
    *d = allocRaw(1);
    *static_cast<uint8_t*>(*d) = v ? 1 : 0;
    *s = 1;
}
template <> void GuiValueToRaw<std::wstring>(const std::wstring& v, void** d, int32_t* s)
{
    // The size is counted in UTF-16 units times two, without a terminator: "A" becomes the bytes
    // 41 00 with size 2.
    const std::u16string units = ToUtf16(v);
    auto* p = static_cast<uint8_t*>(allocRaw(units.size() * 2));
    for (size_t i = 0; i < units.size(); ++i)
    {
        p[2 * i] = (uint8_t)(units[i] & 0xFF);
        p[2 * i + 1] = (uint8_t)(units[i] >> 8);
    }
    *d = p;
    *s = (int32_t)(units.size() * 2);
}
template <> void GuiValueToRaw<MpBlob>(const MpBlob& v, void** d, int32_t* s)
{
    *d = allocRaw((size_t)v.getSize());
    // An empty blob has nothing to copy; the caller still gets a buffer to free, with size 0.
    if (v.getSize() > 0)
        std::memcpy(*d, v.getData(), (size_t)v.getSize());
    *s = v.getSize();
}

template <typename T> T GuiTextToValue(const std::wstring& text)
{
    // Starting from T{} means that whatever TextToValue leaves unset reads as zero or empty.
    T value{};
    TextToValue(text, value);
    return value;
}
// The template's body is visible in this file alone and the header declares these instantiations
// extern, so a new value type needs a line here as well.
template int32_t GuiTextToValue<int32_t>(const std::wstring&);
template float GuiTextToValue<float>(const std::wstring&);
template double GuiTextToValue<double>(const std::wstring&);
template bool GuiTextToValue<bool>(const std::wstring&);
template std::wstring GuiTextToValue<std::wstring>(const std::wstring&);
template MpBlob GuiTextToValue<MpBlob>(const std::wstring&);

// --- factories and pin maps ---

ClassFactory* getClassFactory(int32_t datatype)
{
    // Built on the first call and shared by all callers, who must not delete them.
    static ClassFactoryImp<int32_t> intFactory;
    static ClassFactoryImp<std::wstring> textFactory;
    static ClassFactoryImp<double> doubleFactory;
    static ClassFactoryImp<bool> boolFactory;
    static ClassFactoryImp<float> floatFactory;
    static ClassFactoryImp<MpBlob> blobFactory;
    // Indexed by datatype code, so the order must follow the codes. Slots 0 and 8 share the int
    // factory, and pins made through either report DT_INT.
    static ClassFactory* const table[DT_BLOB + 1] = {
        &intFactory,   &textFactory, nullptr,     &doubleFactory, &boolFactory, nullptr,
        &floatFactory, nullptr,      &intFactory, nullptr,        &blobFactory};
    return datatype >= 0 && datatype <= DT_BLOB ? table[datatype] : nullptr;
}

bool HasGuiPins::AddPin(int index, IGuiPin* pin, bool owned)
{
    if (!pin)
        return false;
    // emplace leaves an existing entry alone. A refused pin stays with the caller, even when owned
    // was true.
    return pins_.emplace(index, Entry{pin, owned}).second;
}

IGuiPin* HasGuiPins::findPin(int index) const
{
    auto it = pins_.find(index);
    return it == pins_.end() ? nullptr : it->second.pin;
}

void HasGuiPins::DeleteOwnedPins()
{
    // The map is emptied first, so a callback set off by a pin's destruction finds no pins through
    // findPin. Pins that are not owned are merely forgotten, and a second call does nothing.
    std::map<int, Entry> pins;
    pins.swap(pins_);
    for (auto& [index, e] : pins)
        if (e.owned)
            delete e.pin;
}

} // namespace qx
