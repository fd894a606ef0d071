/*
 * Turns values into flat byte vectors and back. The free helpers do the raw conversions, and one
 * traits specialization per value type wraps them in the same three operations: encode, decode and
 * parse from text. Templated code picks the conversion by value type, while code that only knows a
 * datatype number can call the helpers directly. Decoding checks the size before it touches the
 * data, so missing or short input gives zero, false or an empty value.
 */
#pragma once
// What the patch parameter's files share inside this folder: values as the
// bytes the field protocol, the stores, the host chunk and the DSP messages
// carry (int and float 4 bytes, bool 1, text UTF-16LE, blobs as they
// are), and the value traits of the typed parameters over them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/engine/values/mp_blob.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

namespace parameter_bytes {

// The shift works on the unsigned value, so the low byte comes first on any host and negative
// numbers keep their two's complement bits: -2 becomes FE FF FF FF.
inline void PutInt(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

inline void PutBytes(std::vector<uint8_t>& out, const void* data, int32_t size)
{
    if (size > 0 && data)
        out.insert(out.end(), (const uint8_t*)data, (const uint8_t*)data + size);
}

inline std::vector<uint8_t> TextBytes(const std::wstring& text) { return ToUtf16LeBytes(text); }

inline std::wstring TextFromBytes(const void* data, int32_t size)
{
    // The size test also keeps a negative size from turning into a huge size_t.
    return size > 0 ? FromUtf16LeBytes(data, (size_t)size) : std::wstring();
}

inline std::vector<uint8_t> IntBytes(int32_t v)
{
    std::vector<uint8_t> out;
    PutInt(out, v);
    return out;
}

inline std::vector<uint8_t> FloatBytes(float v)
{
    std::vector<uint8_t> out(4);
    // Copies the exact bit pattern, in the host's byte order, with no rounding.
    std::memcpy(out.data(), &v, 4);
    return out;
}

inline int32_t IntFrom(const void* data, int32_t size, int32_t fallback = 0)
{
    // Bytes past the fourth are ignored; fewer than four give the fallback.
    if (!data || size < 4)
        return fallback;
    int32_t v;
    std::memcpy(&v, data, 4);
    return v;
}

} // namespace parameter_bytes

template <> struct ParameterValueTraits<int32_t>
{
    static std::vector<uint8_t> bytes(int32_t v) { return parameter_bytes::IntBytes(v); }
    static int32_t from(const void* d, int32_t s) { return parameter_bytes::IntFrom(d, s); }
    static int32_t parse(const std::wstring& t) { return StringToInt(t); }
};
template <> struct ParameterValueTraits<float>
{
    static std::vector<uint8_t> bytes(float v) { return parameter_bytes::FloatBytes(v); }
    static float from(const void* d, int32_t s)
    {
        float v = 0.0f;
        if (d && s >= 4)
            std::memcpy(&v, d, 4);
        return v;
    }
    static float parse(const std::wstring& t) { return (float)StringToFloat(t); }
};
template <> struct ParameterValueTraits<bool>
{
    static std::vector<uint8_t> bytes(bool v) { return {(uint8_t)(v ? 1 : 0)}; }
    // Any nonzero byte counts as true, while bytes() writes only 0 or 1, so a 02 that is read and
    // written again becomes 01.
    static bool from(const void* d, int32_t s) { return d && s >= 1 && *(const uint8_t*)d != 0; }
    static bool parse(const std::wstring& t) { return StringToInt(t) != 0; }
};
template <> struct ParameterValueTraits<std::wstring>
{
    static std::vector<uint8_t> bytes(const std::wstring& v) { return parameter_bytes::TextBytes(v); }
    static std::wstring from(const void* d, int32_t s) { return parameter_bytes::TextFromBytes(d, s); }
    static std::wstring parse(const std::wstring& t) { return t; }
};
template <> struct ParameterValueTraits<MpBlob>
{
    static std::vector<uint8_t> bytes(const MpBlob& v)
    {
        std::vector<uint8_t> out;
        parameter_bytes::PutBytes(out, v.getData(), v.getSize());
        return out;
    }
    static MpBlob from(const void* d, int32_t s)
    {
        MpBlob b;
        if (d && s > 0)
            b.setValueRaw(s, d);
        return b;
    }
    // Text is ignored for a blob: the result is an empty one.
    static MpBlob parse(const std::wstring&) { return {}; }
};

} // namespace qx
