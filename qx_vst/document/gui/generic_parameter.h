#pragma once
// The value interface a panel control offers the widgets that show and edit
// it: its value as text, as a position between 0 and 1 and as display text,
// its datatype, list, name and hint, and change notifications. The value
// itself lives in the implementer and is exchanged as text; this class only
// converts, by datatype (DT_ENUM, DT_TEXT, DT_DOUBLE, DT_BOOL, DT_FLOAT, DT_INT).
// GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/engine/graph/notifier.h"

namespace qx {

class generic_parameter : public Notifier
{
public:
    generic_parameter() = default;
    // Watchers hear NOTIFY_GOING_AWAY until none is left.
    ~generic_parameter() override;

    // The parameter behind a watched notifier (the notifier of this part), or null.
    static generic_parameter* fromNotifier(Notifier* notifier)
    {
        return dynamic_cast<generic_parameter*>(notifier);
    }

    // --- the interface, in slot order; the reserved slots have fixed answers ---
    virtual bool reservedQueryA() const { return false; }
    virtual bool reservedQueryB() const { return false; }
    virtual int32_t reservedIntA() const { return -1; }
    virtual int32_t reservedIntB() const { return -1; }
    virtual void reservedSetA(int32_t) {}
    virtual void reservedSetB(int32_t) {}
    virtual int32_t reservedIntC() const { return 0; }
    // enum: the value's index / (count - 1); double: value text x 0.1;
    // bool: 1 for exactly "1"; others 0.
    virtual double getNormalized() const;
    // enum: entry floor((count - 0.00001) x); bool: "1" above 0.5; others nothing.
    virtual void setNormalized(double x);
    virtual std::wstring reservedTextA() const = 0;
    virtual bool isProgramDependent() const = 0;
    virtual bool reservedQueryC() const = 0;
    virtual bool isEditable() const = 0;
    virtual std::wstring getValueText() const = 0;
    // The text position x would show, the value untouched.
    virtual std::wstring normalizedToText(double x) const;
    virtual std::wstring getDisplayText() const;
    virtual void setValueText(const std::wstring& text) = 0;
    virtual std::wstring getName() const = 0;
    virtual void setName(const std::wstring& text) = 0;
    virtual int32_t getDatatype() const = 0;
    virtual std::wstring getEnumList() const = 0;
    virtual int32_t getEnumMinimum() const;
    virtual int32_t getEnumMaximum() const;
    virtual std::wstring getHint() const = 0;
    virtual std::wstring reservedTextB() const = 0;
    virtual bool reservedQueryD() const = 0;
    virtual int32_t reservedIntD() const { return 0; }

    // Code 31 with data 0 (a change) or 1 (a refresh); 38 for metadata.
    void NotifyValueChanged() { NotifyAll(NOTIFY_VALUE_CHANGED, nullptr); }
    void NotifyValueChangedFlag() { NotifyAll(NOTIFY_VALUE_CHANGED, reinterpret_cast<void*>(1)); }
    void NotifyMetaChanged() { NotifyAll(NOTIFY_METADATA_CHANGED, nullptr); }
};

} // namespace qx
