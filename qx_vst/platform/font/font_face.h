#pragma once
// Font faces for panel text: a face is found through fontconfig, opened
// with FreeType and drawn with cairo (DeviceContext::drawTextLine); on
// Windows it is a GDI font, found by the system's font mapper. Sizes
// are character (em) heights in pixels. Rendering options are fixed here,
// whatever the desktop's fontconfig settings say: grey anti-aliasing, slight
// hinting, hinted (whole-pixel) metrics. GUI thread; a face may be shared by
// every panel of the process and is freed with its last handle.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/draw/device_context.h"

namespace qx::platform {

// The kind of face to fall back on when the named family is not installed.
enum class FontGeneric
{
    None,       // the system's default face
    Roman,      // serif
    Swiss,      // sans-serif
    Script,     // cursive
    Decorative, // fantasy
    Modern,     // monospace
};

struct FaceRequest
{
    std::string family;       // UTF-8; empty: the generic (or default) face
    int32_t pixelHeight = 12; // character height; clamped to 1..1024
    FontGeneric generic = FontGeneric::None;
    bool bold = false;
    bool light = false; // weight 300; bold wins when both are set
    bool italic = false;
    bool underline = false;
};

class FontFace
{
public:
    // Null only when fontconfig has no face at all to offer.
    static std::shared_ptr<FontFace> Create(const FaceRequest& request);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // The family fontconfig chose ("Liberation Sans" for "Arial").
    const std::string& family() const { return family_; }
    const std::string& file() const { return file_; }
    int32_t pixelHeight() const { return pixelHeight_; }
    bool underline() const { return underline_; }
    int32_t ascent() const { return ascent_; }
    int32_t descent() const { return descent_; }
    // Cell height (ascent + descent): the height of a line of this face.
    int32_t height() const { return ascent_ + descent_; }

    // The advance of the text (rounded up) and the face's cell.
    TextMetrics measure(const std::wstring& text) const;

    // For the drawing layer: the cairo scaled font (the GDI font on
    // Windows), the underline's offset below the baseline and its thickness.
    void* scaledFont() const { return scaled_; }
    int32_t underlineOffset() const { return underlineOffset_; }
    int32_t underlineThickness() const { return underlineThickness_; }

private:
    FontFace() = default;

    void* scaled_ = nullptr; // cairo_scaled_font_t
    std::string family_;
    std::string file_;
    int32_t pixelHeight_ = 0;
    int32_t ascent_ = 0;
    int32_t descent_ = 0;
    bool underline_ = false;
    int32_t underlineOffset_ = 1;
    int32_t underlineThickness_ = 1;
};

// The family names fontconfig knows (every name a face answers to, in
// every language it lists), sorted, without duplicates.
std::vector<std::string> InstalledFontFamilies();

// The family asked of fontconfig for a face name: the metric-compatible
// Liberation family for Arial, Times New Roman and Courier New (any case),
// the name itself otherwise.
std::string FontconfigFamilyFor(const std::string& face);

} // namespace qx::platform
