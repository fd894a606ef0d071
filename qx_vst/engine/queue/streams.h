#pragma once
// Byte streams through which queue messages are written and read. Payloads are
// native little-endian; wide text is an int32 count then UTF-16 units.
#include <cstdint>
#include <string>

#include "qx_vst/platform/archive/text_encoding.h" // ToUtf16, FromUtf16

namespace qx {

class MpBlob;

class my_output_stream
{
public:
    virtual ~my_output_stream() = default;
    virtual void Write(const void* data, int size) = 0;

    void WriteText(const std::wstring& text);
    void WriteBlob(const MpBlob& blob);
    my_output_stream& operator<<(int32_t v)
    {
        Write(&v, sizeof v);
        return *this;
    }
    my_output_stream& operator<<(float v)
    {
        Write(&v, sizeof v);
        return *this;
    }
    my_output_stream& operator<<(double v)
    {
        Write(&v, sizeof v);
        return *this;
    }
    my_output_stream& operator<<(bool v)
    {
        uint8_t b = v ? 1 : 0;
        Write(&b, 1);
        return *this;
    }
    my_output_stream& operator<<(const std::wstring& v)
    {
        WriteText(v);
        return *this;
    }
};

class my_input_stream
{
public:
    virtual ~my_input_stream() = default;
    virtual void Read(void* data, int size) = 0;
    // False when fewer than bytes are left; checked before sizing a buffer
    // from a count read off the stream. Unbounded streams always say yes.
    virtual bool canRead(int64_t /*bytes*/) { return true; }

    my_input_stream& operator>>(int32_t& v)
    {
        Read(&v, sizeof v);
        return *this;
    }
    my_input_stream& operator>>(float& v)
    {
        Read(&v, sizeof v);
        return *this;
    }
    my_input_stream& operator>>(double& v)
    {
        Read(&v, sizeof v);
        return *this;
    }
    my_input_stream& operator>>(bool& v)
    {
        uint8_t b = 0;
        Read(&b, 1);
        v = b != 0;
        return *this;
    }
    my_input_stream& operator>>(std::wstring& v);
    my_input_stream& operator>>(MpBlob& v);
};

} // namespace qx
