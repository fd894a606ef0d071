// Headless stand-in until the Windows build draws through GDI: faces carry
// the metrics their pixel height gives and no glyphs (see device_context_win.cpp).
#include "qx_vst/platform/font/font_face.h"

#include <algorithm>
#include <cmath>

namespace qx::platform {

std::shared_ptr<FontFace> FontFace::Create(const FaceRequest& request)
{
    std::shared_ptr<FontFace> face(new FontFace());
    face->family_ = request.family.empty() ? "Arial" : request.family;
    face->pixelHeight_ = std::clamp(request.pixelHeight, 1, 1024);
    face->ascent_ = (int32_t)std::ceil(face->pixelHeight_ * 0.8);
    face->descent_ = std::max(1, face->pixelHeight_ - face->ascent_);
    face->underline_ = request.underline;
    return face;
}

FontFace::~FontFace() = default;

TextMetrics FontFace::measure(const std::wstring& text) const
{
    return TextMetrics{(int32_t)std::ceil(pixelHeight_ * 0.55 * (double)text.size()), ascent_, descent_};
}

std::vector<std::string> InstalledFontFamilies() { return {}; }

std::string FontconfigFamilyFor(const std::string& face) { return face; }

} // namespace qx::platform
