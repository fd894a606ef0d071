/*
 * Decodes PNG data from a path or from memory into either colour values or coverage bytes. The
 * overload's vector type decides which form the decoder is asked for, and Finish then turns the
 * decoder's result into the return code and moves the matching array to the caller.
 */
#include "qx_vst/panel/png_image.h"

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/image/image_decode.h"

namespace qx {

namespace {

template <typename T>
int Finish(platform::PngResult r, platform::PngImage& img, int32_t& width, int32_t& height,
           std::vector<T>& out)
{
    // Outputs are cleared first, so a failed decode leaves 0 x 0 and no pixels, never the caller's
    // old ones.
    width = height = 0;
    out.clear();
    if (r != platform::PngResult::Ok)
        return r == platform::PngResult::OutOfMemory ? 1 : 0;
    width = img.width;
    height = img.height;
    // The choice is made at compile time because the two arrays differ in type: four-byte elements
    // take the colour array, bytes the coverage array.
    if constexpr (sizeof(T) == 4)
        out = std::move(img.colour);
    else
        out = std::move(img.coverage);
    return 0;
}

} // namespace

int PngReadFile(const std::wstring& path, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels)
{
    platform::PngImage img;
    const auto r = platform::DecodePngFile(WStringToUtf8(path), false, img);
    return Finish(r, img, width, height, pixels);
}

int PngReadFile(const std::wstring& path, int32_t& width, int32_t& height, std::vector<uint8_t>& coverage)
{
    platform::PngImage img;
    const auto r = platform::DecodePngFile(WStringToUtf8(path), true, img);
    return Finish(r, img, width, height, coverage);
}

int PngReadMemory(const uint8_t* bytes, size_t length, int32_t& width, int32_t& height,
                  std::vector<uint32_t>& pixels)
{
    platform::PngImage img;
    const auto r = platform::DecodePngMemory(bytes, length, false, img);
    return Finish(r, img, width, height, pixels);
}

int PngReadMemory(const uint8_t* bytes, size_t length, int32_t& width, int32_t& height,
                  std::vector<uint8_t>& coverage)
{
    platform::PngImage img;
    const auto r = platform::DecodePngMemory(bytes, length, true, img);
    return Finish(r, img, width, height, coverage);
}

} // namespace qx
