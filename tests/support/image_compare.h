#pragma once
// Comparing rendered images with each other and with reference PNGs. A
// render that does not match (or has no reference yet) is written to
// <build>/image_diffs/<name>.png, so it can be looked at or, once checked by
// eye, copied in as the new reference. Needs qx_png_io.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qx_vst/platform/draw/device_context.h"
#include "tools/png_io.h"

#ifndef QX_IMAGE_DIFF_DIR
#define QX_IMAGE_DIFF_DIR "image_diffs"
#endif

namespace qx::test {

struct ImageDifference
{
    bool sameSize = false;
    int64_t pixels = 0;        // pixels compared
    int64_t differing = 0;     // pixels with any channel different
    int32_t largest = 0;       // largest difference of one channel, 0..255
    int64_t overTolerance = 0; // pixels whose largest channel difference exceeds the tolerance
    double shareOverTolerance() const { return pixels ? double(overTolerance) / pixels : 0; }
};

// A view of a packed buffer (stride = width) as a surface.
inline platform::PixelSurface SurfaceOf(const std::vector<uint32_t>& pixels, int32_t width, int32_t height)
{
    return {const_cast<uint32_t*>(pixels.data()), width, height, width};
}

// The unused high byte takes no part.
inline ImageDifference CompareImages(const platform::PixelSurface& a, const platform::PixelSurface& b,
                                     int32_t tolerance = 0)
{
    ImageDifference d;
    d.sameSize = a.width == b.width && a.height == b.height;
    if (!d.sameSize || a.isNull() || b.isNull())
        return d;
    d.pixels = int64_t{a.width} * a.height;
    for (int32_t y = 0; y < a.height; ++y)
    {
        const uint32_t* pa = a.row(y);
        const uint32_t* pb = b.row(y);
        for (int32_t x = 0; x < a.width; ++x)
        {
            int32_t most = 0;
            for (int shift = 0; shift <= 16; shift += 8)
                most = std::max(
                    most, std::abs(int32_t((pa[x] >> shift) & 0xFF) - int32_t((pb[x] >> shift) & 0xFF)));
            d.differing += most > 0;
            d.overTolerance += most > tolerance;
            d.largest = std::max(d.largest, most);
        }
    }
    return d;
}

// How close a render must be to its reference. The defaults ask for an exact
// match; anti-aliased text gets a tolerance and a small share.
struct ImageTolerance
{
    int32_t channel = 0;      // differences up to this count as equal
    double maxShare = 0.0;    // share of pixels allowed beyond `channel`
    int32_t maxLargest = 255; // no channel may differ by more
};

// Cairo's reference pictures on Windows: GDI's glyphs and Wine's GDI+ edges
// (drawn without anti-aliasing there) against FreeType's and cairo's. There a
// picture may have `windowsShare` of its pixels off by more than 32 levels in
// a channel, a bound measured per picture that a missing image, a wrong
// colour or a shifted control still passes; elsewhere `tolerance` holds.
inline ImageTolerance SystemTolerance([[maybe_unused]] const ImageTolerance& tolerance,
                                      [[maybe_unused]] double windowsShare)
{
#ifdef _WIN32
    return ImageTolerance{32, windowsShare, 255};
#else
    return tolerance;
#endif
}

inline std::string ImageDiffPath(const std::string& name)
{
    return std::string(QX_IMAGE_DIFF_DIR) + "/" + name + ".png";
}

// Writes `actual` to the diff folder; the path written, or why not.
inline std::string SaveImageForInspection(const std::string& name, const platform::PixelSurface& actual)
{
    std::error_code ec;
    std::filesystem::create_directories(QX_IMAGE_DIFF_DIR, ec);
    const std::string path = ImageDiffPath(name);
    std::string error;
    return png::WritePng(path, actual, &error) ? path : "(not written: " + error + ")";
}

// Compares `actual` with the PNG at `referencePath`. On a mismatch or a
// missing reference the actual image is saved for inspection and the
// failure says where; a matching render removes an old saved copy.
inline ::testing::AssertionResult MatchesReference(const std::string& name,
                                                   const platform::PixelSurface& actual,
                                                   const std::string& referencePath,
                                                   const ImageTolerance& tolerance = {})
{
    std::vector<uint32_t> ref;
    int32_t w = 0, h = 0;
    std::string error;
    if (!png::ReadPng(referencePath, ref, w, h, &error))
        return ::testing::AssertionFailure()
               << "no reference for " << name << " (" << error << "); the render is in "
               << SaveImageForInspection(name, actual);
    const ImageDifference d = CompareImages(actual, SurfaceOf(ref, w, h), tolerance.channel);
    if (!d.sameSize)
        return ::testing::AssertionFailure()
               << name << ": render is " << actual.width << " x " << actual.height << ", reference " << w
               << " x " << h << "; the render is in " << SaveImageForInspection(name, actual);
    if (d.shareOverTolerance() > tolerance.maxShare || d.largest > tolerance.maxLargest)
        return ::testing::AssertionFailure()
               << name << ": " << d.differing << " of " << d.pixels << " pixels differ, " << d.overTolerance
               << " by more than " << tolerance.channel << " (share " << d.shareOverTolerance()
               << ", allowed " << tolerance.maxShare << "), largest channel difference " << d.largest
               << "; the render is in " << SaveImageForInspection(name, actual);
    std::error_code ec;
    std::filesystem::remove(ImageDiffPath(name), ec);
    return ::testing::AssertionSuccess();
}

} // namespace qx::test
