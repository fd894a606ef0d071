// The Windows form: faces are GDI fonts (the system's font mapper picks the
// face, falling back on the generic kind), drawn by device_context_win.cpp.
#include "qx_vst/platform/font/font_face.h"

#include "qx_vst/platform/archive/text_encoding.h"

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/font/gdi_font_win.h"

#include <algorithm>
#include <set>

namespace qx::platform {

namespace {

// The mapper weighs this byte when the named face is missing. Modern also asks for a fixed pitch,
// so that a monospaced face is preferred.
BYTE PitchAndFamily(FontGeneric g)
{
    switch (g)
    {
    case FontGeneric::Roman: return DEFAULT_PITCH | FF_ROMAN;
    case FontGeneric::Swiss: return DEFAULT_PITCH | FF_SWISS;
    case FontGeneric::Script: return DEFAULT_PITCH | FF_SCRIPT;
    case FontGeneric::Decorative: return DEFAULT_PITCH | FF_DECORATIVE;
    case FontGeneric::Modern: return FIXED_PITCH | FF_MODERN;
    case FontGeneric::None: break;
    }
    return DEFAULT_PITCH | FF_DONTCARE;
}

int CALLBACK CollectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM into)
{
    // '@' names are the vertical forms of East Asian faces.
    if (font && font->lfFaceName[0] && font->lfFaceName[0] != L'@')
        reinterpret_cast<std::set<std::string>*>(into)->insert(file_io::Utf8FromWide(font->lfFaceName));
    // Returning 0 would end the enumeration early.
    return 1;
}

} // namespace

// No replacement is needed here, as the name goes to GDI unchanged and the font mapper does the
// rest.
std::string FontconfigFamilyFor(const std::string& face) { return face; }

std::shared_ptr<FontFace> FontFace::Create(const FaceRequest& request)
{
    gdi::FontWanted wanted;
    wanted.face = DecodeUtf8(request.family.data(), request.family.size());
    wanted.pixelHeight = std::clamp(request.pixelHeight, 1, 1024);
    wanted.weight = request.bold ? FW_BOLD : request.light ? FW_LIGHT : FW_NORMAL;
    wanted.italic = request.italic;
    wanted.underline = request.underline;
    wanted.pitchAndFamily = PitchAndFamily(request.generic);
    HFONT font = gdi::MakeFont(wanted);
    if (!font)
        return nullptr;
    std::shared_ptr<FontFace> out(new FontFace());
    // From here on the destructor of out deletes the font, on the early return below as well.
    out->scaled_ = font;
    out->pixelHeight_ = wanted.pixelHeight;
    out->underline_ = request.underline;
    // Declared after out and therefore destroyed before it: the font is deselected before it can
    // be deleted, which GDI requires.
    gdi::MeasureDc dc(font);
    TEXTMETRICW tm{};
    if (!dc.dc() || !GetTextMetricsW(dc.dc(), &tm))
        return nullptr;
    out->ascent_ = std::max<int32_t>(0, tm.tmAscent);
    out->descent_ = std::max<int32_t>(0, tm.tmDescent);
    wchar_t name[LF_FACESIZE] = {};
    // This is the face the mapper really chose, which may differ from the requested one. file_
    // stays empty in this form.
    if (GetTextFaceW(dc.dc(), LF_FACESIZE, name) > 0)
        out->family_ = file_io::Utf8FromWide(name);
    // Only TrueType and OpenType faces carry the underline's place; GDI
    // draws the underline itself either way.
    const UINT size = GetOutlineTextMetricsW(dc.dc(), 0, nullptr);
    // The first call only asks for the size, which is 0 for faces without outline metrics; the
    // defaults of 1 then remain. The buffer is larger than the structure because its name strings
    // follow it.
    if (size >= sizeof(OUTLINETEXTMETRICW))
    {
        std::vector<uint8_t> buffer(size);
        auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
        if (GetOutlineTextMetricsW(dc.dc(), size, otm))
        {
            // The position is negative below the baseline, so -2 gives an offset of 2, while 0 is
            // raised to 1.
            out->underlineOffset_ = std::max(1, -otm->otmsUnderscorePosition);
            out->underlineThickness_ = std::max<int32_t>(1, otm->otmsUnderscoreSize);
        }
    }
    return out;
}

FontFace::~FontFace()
{
    if (scaled_)
        DeleteObject(static_cast<HFONT>(scaled_));
}

TextMetrics FontFace::measure(const std::wstring& text) const
{
    TextMetrics m;
    m.ascent = ascent_;
    m.descent = descent_;
    // The temporary context lasts until the end of this statement, so the font is selected only
    // while it is measured.
    if (!text.empty())
        m.width = gdi::MeasureDc(static_cast<HFONT>(scaled_)).advance(text);
    return m;
}

std::vector<std::string> InstalledFontFamilies()
{
    std::set<std::string> names;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return {};
    LOGFONTW all{};
    // This character set with an empty face name lists the families of all character sets. A
    // family is reported once for each set it supports, and the std::set folds those repeats.
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(dc, &all, &CollectFamily, reinterpret_cast<LPARAM>(&names), 0);
    DeleteDC(dc);
    return {names.begin(), names.end()};
}

} // namespace qx::platform
