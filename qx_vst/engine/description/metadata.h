#pragma once
// Metadata of patch parameters: range, enum list or file extension. Shared by
// the DSP-side parameters and their GUI twins.
#include <cstdint>
#include <string>
#include <type_traits>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/values/parameter_fields.h"

namespace qx {

// Datatype of a parameter field; -1 means the parameter's own datatype.
int32_t ParameterFieldDatatype(int32_t field);
// Byte size of a field in the newer module interface; -1 when variable or own.
int32_t ParameterFieldSdk2Size(int32_t field);

class MetaData_none
{
public:
    virtual ~MetaData_none() = default;
    virtual int32_t getFieldType(int32_t /*field*/) const { return -1; }

    void SetFieldRaw(int32_t /*field*/, const void* /*data*/, int32_t /*size*/) {}
    void GetFieldRaw(int32_t /*field*/, void** data, int32_t* size) const
    {
        *data = nullptr;
        *size = 0;
    }
};

template <typename T> class MetaData_ranged
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int32_t>);

public:
    MetaData_ranged(T minimum, T maximum) : maximum(maximum), minimum(minimum) {}
    virtual ~MetaData_ranged() = default;
    virtual void OnMetaDataChanged() {}
    virtual int32_t getFieldType(int32_t /*field*/) const
    {
        return std::is_same_v<T, float> ? DT_FLOAT : DT_INT;
    }

    T getMinimum() const { return minimum; }
    T getMaximum() const { return maximum; }

    T maximum;
    T minimum;
};

class MetaData_enum
{
public:
    virtual ~MetaData_enum() = default;
    virtual std::wstring getEnumList() const { return enumList; }
    virtual const std::wstring& getText() const { return enumList; }
    // Replaces the list when it differs, then notifies.
    virtual void setText(const std::wstring& text);
    virtual void OnMetaDataChanged() {}
    virtual int32_t getFieldType(int32_t field) const { return field == PF_ENUM_LIST ? DT_TEXT : -1; }

    void SetFieldRaw(int32_t field, const void* data, int32_t size);
    // Field 7 as UTF-16 bytes in a block from malloc that the caller frees.
    void GetFieldRaw(int32_t field, void** data, int32_t* size) const;
    void setEnumListText(const std::wstring& text) { setText(text); }
    int32_t NormalizedToValue(float normalised) const;
    float ValueToNormalized(int32_t value) const;
    // Smallest and largest value of the list (0 for an empty list).
    int32_t getMinimum() const;
    int32_t getMaximum() const;

protected:
    std::wstring enumList;
};

class MetaData_filename
{
public:
    virtual ~MetaData_filename() = default;
    virtual const std::wstring& getText() const { return extension; }
    virtual void OnMetaDataChanged() {}
    virtual int32_t getFieldType(int32_t /*field*/) const { return DT_TEXT; }

    void SetFieldRaw(int32_t field, const void* data, int32_t size);
    void GetFieldRaw(int32_t field, void** data, int32_t* size) const;
    void setExtension(const std::wstring& text);

protected:
    std::wstring extension;
};

} // namespace qx
