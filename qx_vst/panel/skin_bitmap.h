#pragma once
// Skin images in memory and their drawing into the shared tile. A colour
// pixel is one 32-bit value: bits 24-31 transparency T (255 - alpha, so 0 is
// opaque), then red, green, blue; a coverage pixel is one byte saying how
// much of a tint colour covers it. Rows run from the top. Blending is the
// panel's own integer code, clipped to the device context. GUI thread only.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/platform/archive/archive_object.h"
#include "qx_vst/platform/draw/device_context.h"

namespace qx {

constexpr int32_t kImageColour = 0;
constexpr int32_t kImageCoverage = 1;

// The gamma tables: 256 linear values (16384 is full scale) and the
// midpoints between neighbouring levels. Built once; only read afterwards.
void InitGammaTables();
const int32_t* GammaLinearTable();
const int32_t* GammaMidpointTable();
// The level 0..255 whose linear value is nearest `linear` (an eight-step
// search of the midpoints).
int32_t GammaToLevel(int32_t linear);

class CSkinBitmap : public ArchiveObject
{
public:
    static const ArchiveClass kArchiveClass;

    explicit CSkinBitmap(std::wstring name = {}, int32_t kind = kImageColour);
    ~CSkinBitmap() override;

    // Loads a PNG or Windows bitmap file, replacing any earlier pixels.
    // Answers true when it failed. transparentX < 0: no colour key. A PNG
    // that does not decode still answers false, with no pixels.
    bool Load(const std::wstring& path, int32_t transparentX = -1, int32_t transparentY = -1);

    // Reads the image record of the project archive (storing is refused).
    // A PNG record keeps its bytes and its header's size: it is decoded when
    // its pixels are first asked for (a host that never opens the editor
    // never decodes a skin, nor loads the PNG library). One that does not
    // decode then has no pixels and a size of 0.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // Copies a (w x h) rectangle from (sx, sy) of a colour image to (x, y)
    // of dc: plain transparency blending, gamma-correct blending, and a
    // coverage image drawn in `colorRef` (0x00BBGGRR).
    void DrawFrame(platform::DeviceContext& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                   int32_t sy) const;
    void DrawFrameGamma(platform::DeviceContext& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                        int32_t sy) const;
    void DrawTinted(platform::DeviceContext& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                    int32_t sy, uint32_t colorRef) const;

    // 0 without pixels; the caller keeps column and row inside the image.
    uint32_t getPixel(int32_t column, int32_t row) const;
    uint8_t getCoverage(int32_t column, int32_t row) const;

    // The opaque copy the view background blits: every pixel that is not
    // fully opaque is black. Made once.
    void CreateMaskedBitmap();
    // Null until CreateMaskedBitmap made it (or without pixels).
    platform::PixelSurface getMaskedBitmap() const;

    bool hasPixels() const
    {
        settle();
        return !colour_.empty() || !coverage_.empty();
    }
    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }
    int32_t getKind() const { return kind_; }
    const std::wstring& getName() const { return name_; }
    const std::vector<uint32_t>& colourPixels() const
    {
        settle();
        return colour_;
    }
    const std::vector<uint8_t>& coveragePixels() const
    {
        settle();
        return coverage_;
    }

    // Takes the pixels as they are (sizes must match, else nothing is kept).
    void setColourPixels(int32_t width, int32_t height, std::vector<uint32_t> pixels);
    void setCoveragePixels(int32_t width, int32_t height, std::vector<uint8_t> pixels);
    void clearPixels();

protected:
    // Decodes the PNG bytes Serialize kept, once, on whichever thread asks
    // first.
    void settle() const
    {
        if (pending_.load(std::memory_order_acquire))
            decodePending();
    }
    void decodePending() const;

    int32_t height_ = 0;
    int32_t width_ = 0;
    int32_t kind_ = kImageColour;
    std::vector<uint32_t> colour_;
    std::vector<uint8_t> coverage_;
    std::wstring name_;
    std::vector<uint32_t> masked_;
    std::vector<uint8_t> pendingPng_;
    std::atomic<bool> pending_{false};
};

} // namespace qx
