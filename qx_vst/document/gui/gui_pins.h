/*
 * Carries a value from a writer to the owners that watch it. A single-value input writes into the
 * variable it is attached to, and OnValueChanged or OnChanged then runs the delegates of the pin
 * concerned. Array pins take their own path: setValueAt stores one voice and runs the delegates of
 * the attached inputs for that voice. Code that knows just a datatype code gets a factory from
 * getClassFactory, creates a pin and works through IGuiPin, with HasGuiPins keeping pins by index.
 * Delegates belong to their pin, while pins belong to a HasGuiPins only when entered as owned.
 */
#pragma once
// GUI pins: typed value end points through which panel objects, GUI modules
// and dialogs exchange values without the DSP. Output pins hold a value,
// input pins read and write through the output they are attached to; array
// pins hold one value per voice (128). Owners hear changes through update
// delegates. GUI thread only; notification is synchronous and depth-first.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qx_vst/document/gui/features.h"
#include "qx_vst/engine/values/engine_types.h"

namespace qx {

class HasGuiPins;

constexpr int kGuiPinVoices = 128;

// The pin a delegate is added to calls Release once, from its destructor. With the default Release
// a delegate must therefore be made with new and be added to one pin only.
class IGuiPinUpdateDelegate
{
public:
    virtual void Release() { delete this; }
    virtual void OnUpdate(int voice) = 0;
    // True when the disconnection was handled (stops the others).
    virtual bool OnDisconnect() = 0;
    virtual ~IGuiPinUpdateDelegate() = default;
};

// Calls a member without arguments on every update.
template <typename C> class GuiPinUpdateDelegate_A : public IGuiPinUpdateDelegate
{
public:
    GuiPinUpdateDelegate_A(C* object, void (C::*callback)()) : object_(object), callback_(callback) {}
    void OnUpdate(int) override { (object_->*callback_)(); }
    bool OnDisconnect() override { return false; }

private:
    // Neither owned nor checked, so the object must outlive every notification of the pin.
    C* object_;
    void (C::*callback_)();
};

// Tells the owner of a pin map which pin changed, with the voice.
class GuiPinUpdateDelegate_C : public IGuiPinUpdateDelegate
{
public:
    // A null owner is accepted; OnUpdate then does nothing.
    GuiPinUpdateDelegate_C(HasGuiPins* owner, int index) : owner_(owner), index_(index) {}
    void OnUpdate(int voice) override;
    bool OnDisconnect() override { return false; }

private:
    HasGuiPins* owner_;
    int index_;
};

// Ignores value changes and reacts to a disconnection alone. The callback's answer decides the
// rest: true ends the round, false lets the next delegate be asked.
template <typename C> class GuiPinDisconnectDelegate : public IGuiPinUpdateDelegate
{
public:
    GuiPinDisconnectDelegate(C* object, bool (C::*callback)()) : object_(object), callback_(callback) {}
    void OnUpdate(int) override {}
    bool OnDisconnect() override { return (object_->*callback_)(); }

private:
    C* object_;
    bool (C::*callback_)();
};

// The face of a pin without its value type, so that code holding just a datatype code can move
// values as raw bytes or text.
class IGuiPin
{
public:
    virtual ~IGuiPin() = default;
    virtual void setDefault(const std::wstring& text) = 0;
    // Single-value pins ignore the voice; array pins use it to choose one of the 128 values.
    virtual void setValueRaw(const void* data, int32_t size, int voice) = 0;
    // A new buffer from malloc that the caller frees, and its byte size.
    virtual void getValueRaw(void** data, int32_t* size, int voice) = 0;
    virtual void Connect(HasGuiPins* owner, int index, IGuiPinUpdateDelegate* delegate) = 0;
    virtual int32_t getDatatype() const = 0;
    // 1 for an output, 0 for an input; ClassFactory::create takes 1 for an output too.
    virtual int32_t getDirection() const = 0;
};

// Owns the delegates and calls them by index, so one added during a round of updates is still
// reached in that round.
class GuiPin : public IGuiPin
{
public:
    GuiPin() = default;
    // A copy would hold the same delegate pointers, and both destructors would release them.
    GuiPin(const GuiPin&) = delete;
    GuiPin& operator=(const GuiPin&) = delete;
    ~GuiPin() override;
    virtual void AddDelegate(IGuiPinUpdateDelegate* delegate);
    virtual void NotifyDelegates();
    virtual void NotifyDelegatesUntilHandled();
    void NotifyDelegatesForVoice(int voice);
    void Connect(HasGuiPins* owner, int index, IGuiPinUpdateDelegate* delegate) override;
    size_t getDelegateCount() const { return delegates_.size(); }

private:
    std::vector<IGuiPinUpdateDelegate*> delegates_;
};

// Datatype codes and raw forms of the six value types.
template <typename T> struct GuiValueTraits;
// A value type without a specialisation fails to compile where a pin's getDatatype reads
// kDatatype.
template <> struct GuiValueTraits<int32_t>
{
    static constexpr int32_t kDatatype = DT_INT;
};
template <> struct GuiValueTraits<float>
{
    static constexpr int32_t kDatatype = DT_FLOAT;
};
template <> struct GuiValueTraits<double>
{
    static constexpr int32_t kDatatype = DT_DOUBLE;
};
template <> struct GuiValueTraits<bool>
{
    static constexpr int32_t kDatatype = DT_BOOL;
};
template <> struct GuiValueTraits<std::wstring>
{
    static constexpr int32_t kDatatype = DT_TEXT;
};
template <> struct GuiValueTraits<MpBlob>
{
    static constexpr int32_t kDatatype = DT_BLOB;
};

// Raw bytes to a value. Fixed-size values shorter than their size are
// zero-filled; text takes size / 2 UTF-16 units (an odd byte is dropped).
template <typename T> T GuiRawToValue(const void* data, int32_t size);
// A value to a new malloc buffer (at least one byte allocated) and its size.
template <typename T> void GuiValueToRaw(const T& value, void** data, int32_t* size);
// A default text to a value; a blob has no text form (always empty).
template <typename T> T GuiTextToValue(const std::wstring& text);

// A specialisation must be declared before anything uses it, so these stand ahead of the pin
// templates. The semicolons are inside the macro, which is why its uses have none.
#define QX_GUI_VALUE_FORMS(T)                                                                                \
    template <> T GuiRawToValue<T>(const void* data, int32_t size);                                          \
    template <> void GuiValueToRaw<T>(const T& value, void** data, int32_t* size);                           \
    extern template T GuiTextToValue<T>(const std::wstring& text);
QX_GUI_VALUE_FORMS(int32_t)
QX_GUI_VALUE_FORMS(float)
QX_GUI_VALUE_FORMS(double)
QX_GUI_VALUE_FORMS(bool)
QX_GUI_VALUE_FORMS(std::wstring)
QX_GUI_VALUE_FORMS(MpBlob)
#undef QX_GUI_VALUE_FORMS

template <typename T> class GuiPinIn : public control_std<T, MetaData_none>, public GuiPin
{
public:
    using Control = control_std<T, MetaData_none>;

    void setDefault(const std::wstring& text) override
    {
        // An attached pin hands the default to the variable it shares with others; an unattached
        // one gets a variable of its own to hold it.
        const T value = GuiTextToValue<T>(text);
        if (this->isAttached())
        {
            this->getTypedVariable()->setValue(value, this);
            // The pin names itself as originator above, so its own delegates are run directly
            // here, even when the default equals the value already held.
            OnValueChanged();
            return;
        }
        auto* v = new gui_default_variable<T, MetaData_none>();
        // The value goes in before the attach, so the pin never sees the variable without its
        // default.
        v->setValueSilently(value);
        Control::AttachTo(v);
    }
    void setValueRaw(const void* data, int32_t size, int) override
    {
        // The write goes into the variable, not the pin, so the pin must be attached first. The
        // null originator names no control as the sender.
        this->getTypedVariable()->setValue(GuiRawToValue<T>(data, size), nullptr);
    }
    void getValueRaw(void** data, int32_t* size, int) override
    {
        GuiValueToRaw<T>(this->getValue(), data, size);
    }
    int32_t getDatatype() const override { return GuiValueTraits<T>::kDatatype; }
    int32_t getDirection() const override { return 0; }

    void OnValueChanged() override { NotifyDelegates(); }
    void OnVariableGone() override
    {
        // The base class deals with the lost variable first, so the disconnect delegates run after
        // that and may act on the pin's new state.
        Control::OnVariableGone();
        NotifyDelegatesUntilHandled();
    }
};

template <typename T> class GuiPinOut : public variable<T, MetaData_none>, public GuiPin
{
public:
    using Variable = variable<T, MetaData_none>;

    // A default takes the same path as any other write, so one given while busy_ is set is
    // dropped.
    void setDefault(const std::wstring& text) override { setValue(GuiTextToValue<T>(text), nullptr); }
    void setValueRaw(const void* data, int32_t size, int) override
    {
        setValueFromOwner(GuiRawToValue<T>(data, size));
    }
    void getValueRaw(void** data, int32_t* size, int) override
    {
        GuiValueToRaw<T>(this->getValue(), data, size);
    }
    int32_t getDatatype() const override { return GuiValueTraits<T>::kDatatype; }
    int32_t getDirection() const override { return 1; }

    // An echo from inside the notifications is dropped.
    void setValue(const T& value, generic_control* originator) override
    {
        // If setValue(5) leads a delegate to write 6 back to this pin, the inner call returns
        // before storing anything and the pin keeps 5. This also ends loops that run through
        // several pins.
        if (busy_)
            return;
        busy_ = true;
        Variable::setValue(value, originator);
        busy_ = false;
    }
    void setValueFromOwner(const T& value) override
    {
        // Both setters share the flag, so a setValue made from inside this one is dropped too.
        if (busy_)
            return;
        busy_ = true;
        Variable::setValueFromOwner(value);
        busy_ = false;
    }
    void OnChanged() override { NotifyDelegates(); }
    void Detach(generic_control* control) override
    {
        Variable::Detach(control);
        // Asked each time a control leaves, not just after the last one, and after the base class
        // has handled the detach.
        NotifyDelegatesUntilHandled();
    }

private:
    bool busy_ = false;
};

template <typename T> class StoragePolicyInput;

// 128 values by voice and the array inputs attached to them.
template <typename T> class StoragePolicyOutput : public generic_feature
{
public:
    // The explicit values_() clears the array: numbers start at 0, bools at false and texts empty.
    // Without it the numbers would be indeterminate.
    StoragePolicyOutput() : values_() {}
    // This call carries no voice, so it does nothing here; setValueAt tells the attached pins
    // itself.
    void NotifyControls(generic_control*) override {}
    void OnChanged() override {}
    // Voices outside 0..127 are ignored.
    void setValueAt(int voice, const T& value);
    // A voice out of range yields a shared zero value. Otherwise the reference points into the
    // array and shows later writes, so copy the value if it must stay the same.
    const T& getValueAt(int voice) const
    {
        static const T zero{};
        return voice >= 0 && voice < kGuiPinVoices ? values_[voice] : zero;
    }

private:
    std::array<T, kGuiPinVoices> values_;
};

template <typename T> class StoragePolicyInput : public generic_control
{
public:
    ~StoragePolicyInput() override
    {
        // Leaving the output's list keeps it from notifying a destroyed control.
        if (output_)
            output_->Detach(this);
    }
    bool AttachTo(generic_feature* feature) override
    {
        // The cast fails for null, for a single-value pin and for an array output of another T;
        // the present attachment then stays as it was.
        auto* out = dynamic_cast<StoragePolicyOutput<T>*>(feature);
        if (!out)
            return false;
        // Set before OnAttached, because the delegates run from there may read values through
        // getOutput().
        output_ = out;
        out->Attach(this);
        OnAttached();
        return true;
    }
    // Clearing the pointer keeps the destructor from calling Detach on an output that is gone.
    void OnVariableGone() override { output_ = nullptr; }
    generic_feature* getVariable() const override { return output_; }
    StoragePolicyOutput<T>* getOutput() const { return output_; }
    virtual void OnAttached() {}

private:
    StoragePolicyOutput<T>* output_ = nullptr;
};

template <typename T> class GuiArrayPinOut : public GuiPin, public StoragePolicyOutput<T>
{
public:
    // Array pins take no default text; the voices simply start at T{}.
    void setDefault(const std::wstring&) override {}
    void setValueRaw(const void* data, int32_t size, int voice) override
    {
        // Attached array inputs hear of a differing value, but this pin's own delegates are not
        // run.
        this->setValueAt(voice, GuiRawToValue<T>(data, size));
    }
    void getValueRaw(void** data, int32_t* size, int voice) override
    {
        GuiValueToRaw<T>(this->getValueAt(voice), data, size);
    }
    int32_t getDatatype() const override { return GuiValueTraits<T>::kDatatype; }
    int32_t getDirection() const override { return 1; }
};

template <typename T> class GuiArrayPinIn : public GuiPin, public StoragePolicyInput<T>
{
public:
    void setDefault(const std::wstring&) override {}
    void setValueRaw(const void* data, int32_t size, int voice) override
    {
        StoragePolicyOutput<T>* out = this->getOutput();
        if (!out || voice < 0 || voice >= kGuiPinVoices)
            return;
        // The value is stored and the attached inputs told, this pin among them, before the
        // output's own delegates run, so those read the new value. They run even when the value
        // was the same.
        out->setValueAt(voice, GuiRawToValue<T>(data, size));
        if (auto* pin = dynamic_cast<GuiPin*>(out))
            pin->NotifyDelegatesForVoice(voice);
    }
    void getValueRaw(void** data, int32_t* size, int voice) override
    {
        StoragePolicyOutput<T>* out = this->getOutput();
        // An unattached pin reads as T{}, and so does a voice out of range. The caller gets a
        // buffer to free in each case.
        GuiValueToRaw<T>(out ? out->getValueAt(voice) : T{}, data, size);
    }
    int32_t getDatatype() const override { return GuiValueTraits<T>::kDatatype; }
    int32_t getDirection() const override { return 0; }
    void OnAttached() override
    {
        // The output may already hold values, so every voice is announced: each delegate gets 128
        // updates, from voice 0 to 127.
        for (int v = 0; v < kGuiPinVoices; ++v)
            NotifyDelegatesForVoice(v);
    }
};

template <typename T> void StoragePolicyOutput<T>::setValueAt(int voice, const T& value)
{
    // An equal value ends here in silence, which also stops an input that writes back what it was
    // just told. Writing 0.5 twice to voice 3 notifies once.
    if (voice < 0 || voice >= kGuiPinVoices || !ValuesDiffer(value, values_[voice]))
        return;
    values_[voice] = value;
    // The loop runs over a copy because a delegate may attach or detach inputs, which changes
    // controls_.
    const std::vector<generic_control*> list = controls_;
    for (generic_control* c : list)
        if (auto* pin = dynamic_cast<GuiPin*>(c))
            pin->NotifyDelegatesForVoice(voice);
}

// Hides the value type behind one call, so a single table can serve all datatypes. The pin
// returned is new and belongs to the caller until it is entered in a map as owned.
class ClassFactory
{
public:
    virtual ~ClassFactory() = default;
    virtual IGuiPin* create(int32_t direction, bool isArray) = 0;
};

template <typename T> class ClassFactoryImp : public ClassFactory
{
public:
    IGuiPin* create(int32_t direction, bool isArray) override
    {
        // Direction 1 makes an output and any other number an input. The casts give both arms of
        // the choice one common type.
        if (isArray)
            return direction == 1 ? static_cast<IGuiPin*>(new GuiArrayPinOut<T>())
                                  : static_cast<IGuiPin*>(new GuiArrayPinIn<T>());
        return direction == 1 ? static_cast<IGuiPin*>(new GuiPinOut<T>())
                              : static_cast<IGuiPin*>(new GuiPinIn<T>());
    }
};

// The pin factory of a plug datatype, or null (midi, audio and unused codes).
ClassFactory* getClassFactory(int32_t datatype);

// Keeps pins by index for one owner and receives their changes through GuiPinUpdateDelegate_C.
// Delegates hold a plain pointer to it, hence the ban on copying.
class HasGuiPins
{
public:
    HasGuiPins() = default;
    HasGuiPins(const HasGuiPins&) = delete;
    HasGuiPins& operator=(const HasGuiPins&) = delete;
    // By now the derived part is gone, so a change reported while pins are deleted reaches the
    // empty OnGuiPinValueChanged below. An owner that needs those calls must run DeleteOwnedPins
    // in its own destructor.
    virtual ~HasGuiPins() { DeleteOwnedPins(); }
    virtual void OnGuiPinValueChanged(int /*index*/, int /*voice*/) {}

    // False (nothing entered) when the index holds a pin already.
    bool AddPin(int index, IGuiPin* pin, bool owned);
    IGuiPin* findPin(int index) const;
    int32_t getPinCount() const { return (int32_t)pins_.size(); }
    void DeleteOwnedPins();

private:
    struct Entry
    {
        IGuiPin* pin;
        // True hands the pin to the map, which deletes it in DeleteOwnedPins; it must then have
        // been made with new.
        bool owned;
    };
    // Entries leave only through DeleteOwnedPins, all at once, so a pin that is not owned must
    // live as long as its entry is used.
    std::map<int, Entry> pins_;
};

} // namespace qx
