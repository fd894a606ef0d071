/*
 * Turns a face request into a cairo scaled font and answers metrics and text widths from it.
 * Create asks fontconfig for the closest installed face, hands only that face's file and a fixed
 * set of options to cairo, and stores the scaled font, which measure then uses and the destructor
 * releases. A face whose scaled font is in error is not handed out, so measure uses it without a
 * check. FcInit has to succeed before the other fontconfig calls, and the patterns and sets taken
 * from fontconfig are destroyed before the functions return.
 */
#include "qx_vst/platform/font/font_face.h"

#include "qx_vst/platform/archive/text_encoding.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "qx_vst/platform/gui_libraries/cairo_api_posix.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace qx::platform {

namespace {

// Whole names are compared, not prefixes: "arial" equals "Arial", but for "Arial Black" the loop
// stops at index 5 of 11 and the last test fails. The casts matter because tolower is undefined
// for negative values, which UTF-8 bytes above 127 can be.
bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return i == a.size() && b[i] == 0;
}

const char* GenericName(FontGeneric g)
{
    switch (g)
    {
    case FontGeneric::Roman: return "serif";
    case FontGeneric::Swiss: return "sans-serif";
    case FontGeneric::Script: return "cursive";
    case FontGeneric::Decorative: return "fantasy";
    case FontGeneric::Modern: return "monospace";
    case FontGeneric::None: break;
    }
    // None ends up here too, so the search pattern in Create has a generic family to fall back on
    // in each case.
    return "sans-serif";
}

// The options every face is drawn with, whatever the desktop asks for.
cairo_font_options_t* FixedOptions()
{
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    return options;
}

} // namespace

std::string FontconfigFamilyFor(const std::string& face)
{
    // The metric-compatible families: text laid out for these faces keeps
    // its widths.
    if (EqualsIgnoringCase(face, "Arial"))
        return "Liberation Sans";
    if (EqualsIgnoringCase(face, "Times New Roman"))
        return "Liberation Serif";
    if (EqualsIgnoringCase(face, "Courier New"))
        return "Liberation Mono";
    return face;
}

std::shared_ptr<FontFace> FontFace::Create(const FaceRequest& request)
{
    if (!FcInit())
        return nullptr;
    // Zero and negative heights become 1, and 5000 becomes 1024, so the font matrix below is never
    // singular.
    const int32_t px = std::clamp(request.pixelHeight, 1, 1024);
    FcPattern* want = FcPatternCreate();
    if (!want)
        return nullptr;
    const std::string family = FontconfigFamilyFor(request.family);
    // fontconfig prefers families in the order they were added, so the requested name has to go in
    // before the generic one.
    if (!family.empty())
        FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // A face that is not installed falls back on its kind, as the system's
    // font mapper does with the pitch-and-family byte.
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(GenericName(request.generic)));
    FcPatternAddDouble(want, FC_PIXEL_SIZE, px);
    const int weight = request.bold ? FC_WEIGHT_BOLD : request.light ? FC_WEIGHT_LIGHT : FC_WEIGHT_REGULAR;
    FcPatternAddInteger(want, FC_WEIGHT, weight);
    FcPatternAddInteger(want, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions must come before the match: the first applies the configuration's rules,
    // the second fills in the properties still unset.
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, want, &result);
    FcPatternDestroy(want);
    if (!match)
        return nullptr;

    FcChar8* file = nullptr;
    FcChar8* matchedFamily = nullptr;
    int index = 0;
    // The strings read here and below point into match, so they are valid only until it is
    // destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch || !file)
    {
        FcPatternDestroy(match);
        return nullptr;
    }
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily);

    // Only the file, its synthetic styles and our fixed rendering options go
    // to cairo: settings of the desktop's configuration (sub-pixel order,
    // hinting, the LCD filter) do not reach our renders.
    FcPattern* face = FcPatternCreate();
    FcPatternAddString(face, FC_FILE, file);
    FcPatternAddInteger(face, FC_INDEX, index);
    // Set when fontconfig has to imitate a bold the family lacks; without it such a request would
    // be drawn in the regular weight. The matrix below does the same for a missing italic.
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
        FcPatternAddBool(face, FC_EMBOLDEN, embolden);
    FcMatrix* matrix = nullptr;
    if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix)
        FcPatternAddMatrix(face, FC_MATRIX, matrix);
    FcPatternAddBool(face, FC_ANTIALIAS, FcTrue);
    FcPatternAddBool(face, FC_HINTING, FcTrue);
    FcPatternAddInteger(face, FC_HINT_STYLE, FC_HINT_SLIGHT);
    FcPatternAddBool(face, FC_AUTOHINT, FcFalse);
    FcPatternAddInteger(face, FC_RGBA, FC_RGBA_NONE);
    FcPatternAddInteger(face, FC_LCD_FILTER, FC_LCD_NONE);

    std::shared_ptr<FontFace> out(new FontFace());
    // These copies must be taken before match goes. The new pattern already holds its own copies
    // of the file name and the matrix.
    out->file_ = reinterpret_cast<const char*>(file);
    out->family_ = matchedFamily ? reinterpret_cast<const char*>(matchedFamily) : "";
    out->pixelHeight_ = px;
    out->underline_ = request.underline;
    FcPatternDestroy(match);

    cairo_font_face_t* cface = cairo_ft_font_face_create_for_pattern(face);
    FcPatternDestroy(face);
    cairo_matrix_t fontMatrix, ctm;
    // With an em of px units and an identity transform, the extents cairo reports are already
    // pixels.
    cairo_matrix_init_scale(&fontMatrix, px, px);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* options = FixedOptions();
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(cface, &fontMatrix, &ctm, options);
    cairo_font_options_destroy(options);
    cairo_font_face_destroy(cface); // the scaled font keeps its own reference
    // cairo reports failure through the object's status, not by null. scaled_ is still null here,
    // so the destructor of out does not release the font a second time.
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS)
    {
        cairo_scaled_font_destroy(scaled);
        return nullptr;
    }
    out->scaled_ = scaled;
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(scaled, &fe);
    out->ascent_ = (int32_t)std::ceil(fe.ascent);
    out->descent_ = (int32_t)std::ceil(fe.descent);
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled))
    {
        if (ft->units_per_EM > 0)
        {
            const double scale = (double)px / ft->units_per_EM;
            // FreeType gives the underline's place in font units with y upwards, hence the minus
            // sign. At 16 pixels and 2048 units per em the scale is 1/128: a position of -217
            // gives 1.7, rounded to 2, and a thickness of 150 gives 1.2, rounded to 1.
            out->underlineOffset_ = std::max(1, (int32_t)std::lround(-ft->underline_position * scale));
            out->underlineThickness_ = std::max(1, (int32_t)std::lround(ft->underline_thickness * scale));
        }
        cairo_ft_scaled_font_unlock_face(scaled);
    }
    return out;
}

FontFace::~FontFace()
{
    if (scaled_)
        cairo_scaled_font_destroy(static_cast<cairo_scaled_font_t*>(scaled_));
}

TextMetrics FontFace::measure(const std::wstring& text) const
{
    TextMetrics m;
    m.ascent = ascent_;
    m.descent = descent_;
    if (!text.empty())
    {
        const std::string utf8 = EncodeUtf8(text);
        cairo_text_extents_t te{};
        cairo_scaled_font_text_extents(static_cast<cairo_scaled_font_t*>(scaled_), utf8.c_str(), &te);
        // A negative advance counts as 0, and 10.1 becomes 11 so that the text fits its width.
        m.width = (int32_t)std::ceil(std::max(0.0, te.x_advance));
    }
    return m;
}

std::vector<std::string> InstalledFontFamilies()
{
    std::set<std::string> names;
    if (!FcInit())
        return {};
    FcPattern* all = FcPatternCreate();
    FcObjectSet* os = FcObjectSetCreate();
    if (os)
        FcObjectSetAdd(os, FC_FAMILY);
    FcFontSet* set = FcFontList(nullptr, all, os);
    if (set)
    {
        for (int i = 0; i < set->nfont; ++i)
        {
            FcChar8* name = nullptr;
            // One font can carry several family names; n walks through them until fontconfig
            // reports no further value.
            for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
                if (name && *name)
                    names.insert(reinterpret_cast<const char*>(name));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(all);
    return {names.begin(), names.end()};
}

} // namespace qx::platform
