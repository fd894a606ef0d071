#include "qx_vst/document/parameters/gui_patch_automator.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"

namespace qx {

void GuiPinUpdateDelegate_B::OnUpdate(int)
{
    if (automator_)
        automator_->OnPinChanged(handle_, field_);
}

void GuiPinUpdateDelegate_D::OnUpdate(int voice)
{
    if (automator_)
        automator_->OnPolyPinChanged(handle_, field_, voice);
}

GuiPatchAutomator::GuiPatchAutomator(IGuiHost* host) : host_(host)
{
    if (host_)
        host_->RegisterGui(this);
}

GuiPatchAutomator::~GuiPatchAutomator()
{
    if (host_)
        host_->UnRegisterGui(this);
    links_.clear();
    for (int i = pinCount_ - 1; i >= 0; --i)
        delete findPin(i);
    pinCount_ = 0;
    DeleteOwnedPins(); // only clears the map: every entry is a link pin, not owned
}

void GuiPatchAutomator::ConnectPin(int32_t handle, int32_t field, IGuiPin* pin, bool polyphonic)
{
    if (!pin || pin->getDirection() != 0)
        return;
    Link(handle, field, dynamic_cast<generic_control*>(pin), polyphonic);
}

void GuiPatchAutomator::fill(IGuiHostParameter* parameter, int32_t field, IGuiPin* pin, bool array)
{
    bool poly = false;
    parameter->getIsPolyphonic(poly);
    // A scalar link shows voice 0, the voice its writes go to.
    const int32_t voices = poly && array ? kGuiPinVoices : 1;
    std::vector<uint8_t> bytes;
    for (int32_t v = 0; v < voices; ++v)
    {
        bytes.clear();
        parameter->getValueRaw(field, v, bytes);
        pin->setValueRaw(bytes.data(), (int32_t)bytes.size(), v);
    }
}

void GuiPatchAutomator::Link(int32_t handle, int32_t field, generic_control* control, bool polyphonic)
{
    if (!host_)
        return;
    auto key = std::make_pair(handle, field);
    auto it = links_.find(key);
    if (it == links_.end())
    {
        IGuiHostParameter* parameter = nullptr;
        host_->getHostParameter(handle, parameter);
        if (!parameter)
            return;
        int32_t datatype = -1;
        if (parameter->getFieldDatatype(field, datatype) != 0)
            return;
        ClassFactory* factory = getClassFactory(datatype);
        if (!factory)
            return;
        IGuiPin* pin = factory->create(1, polyphonic);
        if (!pin)
            return;
        it = links_.emplace(key, LinkRecord{pin, polyphonic, false}).first;
        it->second.busy = true; // filling is not a change to write back
        fill(parameter, field, pin, polyphonic);
        it->second.busy = false;
        IGuiPinUpdateDelegate* delegate =
            polyphonic ? static_cast<IGuiPinUpdateDelegate*>(new GuiPinUpdateDelegate_D(this, handle, field))
                       : new GuiPinUpdateDelegate_B(this, handle, field);
        if (auto* gp = dynamic_cast<GuiPin*>(pin))
            gp->Connect(this, pinCount_, delegate);
        else
            delegate->Release();
        ++pinCount_;
    }
    if (control)
        if (auto* feature = dynamic_cast<generic_feature*>(it->second.pin))
            control->AttachTo(feature);
}

int32_t GuiPatchAutomator::OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                                              int32_t size)
{
    auto it = links_.find({handle, field});
    if (it == links_.end() || it->second.busy)
        return 0;
    // A scalar link shows voice 0 only; -1 is a host whose parameters have
    // no voices (a hosted plug-in's records), shown there too.
    if (!it->second.array && voice != 0 && voice != -1)
        return 0;
    if (voice == -1)
    {
        if (it->second.array)
            return 0;
        voice = 0;
    }
    it->second.busy = true;
    it->second.pin->setValueRaw(data, size, voice);
    // The pin may be gone with the links when a control changed hosts meanwhile.
    auto again = links_.find({handle, field});
    if (again != links_.end())
        again->second.busy = false;
    return 0;
}

namespace {
// A scalar link pin takes the value without telling anyone: it is in the
// middle of telling its controls about the value being replaced.
template <typename T> bool StoreSilently(IGuiPin* pin, const std::vector<uint8_t>& bytes)
{
    auto* out = dynamic_cast<GuiPinOut<T>*>(pin);
    if (out)
        out->setValueSilently(GuiRawToValue<T>(bytes.data(), (int32_t)bytes.size()));
    return out != nullptr;
}
void StoreSilently(IGuiPin* pin, const std::vector<uint8_t>& bytes)
{
    StoreSilently<int32_t>(pin, bytes) || StoreSilently<float>(pin, bytes) ||
        StoreSilently<bool>(pin, bytes) || StoreSilently<std::wstring>(pin, bytes) ||
        StoreSilently<double>(pin, bytes) || StoreSilently<MpBlob>(pin, bytes);
}
} // namespace

void GuiPatchAutomator::writeBack(int32_t handle, int32_t field, int32_t voice)
{
    auto it = links_.find({handle, field});
    if (it == links_.end() || it->second.busy || !host_)
        return;
    void* data = nullptr;
    int32_t size = 0;
    it->second.pin->getValueRaw(&data, &size, voice);
    IGuiHostParameter* parameter = nullptr;
    host_->getHostParameter(handle, parameter);
    if (parameter)
        parameter->setValueRaw(field, voice, data, size);
    // A value the parameter refused (a program the host does not offer, a
    // name it cleaned): the link holds what was kept, so the controls it
    // tells next, and the pin that wrote, read that rather than the refused
    // one. The parameter's own news of it was an echo the busy pin dropped.
    // Whole values and texts only: a float read back may differ in its last
    // bit from the one written, and is no refusal.
    auto again = links_.find({handle, field});
    int32_t datatype = -1;
    if (parameter)
        parameter->getFieldDatatype(field, datatype);
    const bool exact = datatype == DT_ENUM || datatype == DT_TEXT || datatype == DT_BOOL || datatype == DT_INT;
    if (parameter && exact && again != links_.end() && !again->second.array)
    {
        std::vector<uint8_t> kept;
        if (parameter->getValueRaw(field, voice, kept) == 0 && !kept.empty() &&
            (kept.size() != (size_t)size || (size > 0 && std::memcmp(kept.data(), data, (size_t)size) != 0)))
            StoreSilently(again->second.pin, kept);
    }
    std::free(data);
}

void GuiPatchAutomator::OnPinChanged(int32_t handle, int32_t field) { writeBack(handle, field, 0); }

void GuiPatchAutomator::OnPolyPinChanged(int32_t handle, int32_t field, int32_t voice)
{
    if (voice < 0 || voice >= kGuiPinVoices)
        return;
    writeBack(handle, field, voice);
}

void GuiPatchAutomator::setHost(IGuiHost* host)
{
    links_.clear();
    if (host == host_)
        return;
    if (host_)
        host_->UnRegisterGui(this);
    host_ = host;
    if (host_)
        host_->RegisterGui(this);
}

IGuiPin* GuiPatchAutomator::findLinkPin(int32_t handle, int32_t field) const
{
    auto it = links_.find({handle, field});
    return it == links_.end() ? nullptr : it->second.pin;
}

} // namespace qx
