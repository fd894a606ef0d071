#pragma once
// Font categories of a skin ("normal", "heading 1", "control_label", ...):
// a face, a size, colours, alignment and style bits per category, read from
// the project archive and from the skin's "global.txt"; and the process-wide
// cache of the faces made for them (at most 11). GUI thread only.
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qx_vst/panel/skin_font_info.h"
#include "qx_vst/platform/draw/geometry.h"
#include "qx_vst/platform/font/font_face.h"

namespace qx {

class SkinInfo;

// Archive versions up to this one store no background colour and flags.
constexpr int32_t kLastVersionWithoutFontFlags = 95129;

// The record answered for a category a skin does not have: empty name,
// Arial 12, black, no background, flags 1 (set back on every answer).
const SkinFontInfo& FallbackFontInfo();

// Category names of the style numbers: 1 "heading 1", 2 "heading 2",
// 3 "heading 3", 4 "user 1", 5 "user 2", 6 "user 3", others "normal".
std::wstring FontCategoryOfNumber(int32_t number);
// The style list of choice controls, index 0 to 6.
extern const wchar_t* const kFontStyleList;

// --- "global.txt" ---

// The tokens of one line: quoted runs, split at spaces and commas, ended by
// a token starting with ';'.
std::vector<std::string> TokeniseFontLine(std::string_view line);
// A number in decimal or hexadecimal ("0x", or a leading '#' for colours)
// with an optional sign, read up to the first character that does not
// belong; 0 when there is none; saturated to the int32 range.
int32_t ParseFontNumber(std::string_view text);
// Applies a whole file's statements (8-bit text, Windows-1252), appending
// the categories it declares. `families` is the installed family list (as
// InstalledFontFamilies gives it) that "font-family" names are matched with.
void ParseFontFile(std::string_view text, const std::vector<std::string>& families,
                   std::vector<std::unique_ptr<SkinFontInfo>>& out);

using FontCategoryList = std::vector<std::unique_ptr<SkinFontInfo>>;

// Files above this size are not read.
constexpr std::uintmax_t kMaxFontFileBytes = 1 << 20;

// Reads the first of the two files that exists ("global.txt" of the skin,
// then of "default"; an empty path is skipped), appending its categories.
// False when neither could be read (nothing appended then).
bool LoadFontFile(const std::wstring& first, const std::wstring& second, FontCategoryList& out);

// The first category of that name (both compared lower-cased), else the fallback.
const SkinFontInfo& FindFontInfo(const FontCategoryList& list, const std::wstring& name);

// A skin's category (SkinInfo::getFontInfo), or the fallback record when
// there is no skin; by style number as the list above maps it.
const SkinFontInfo& FontInfoOf(SkinInfo* skin, const std::wstring& category);
const SkinFontInfo& FontInfoByNumber(SkinInfo* skin, int32_t number);
// The face of a skin's category through the cache.
std::shared_ptr<const platform::FontFace> FontOf(SkinInfo* skin, const std::wstring& category);

// --- the face cache ---

struct FontCacheEntry
{
    std::wstring face;
    int32_t size = 0;
    int32_t style = 0; // flags & kFontSelectMask
    // Shared with every user: an evicted entry's face lives on until its
    // last user lets it go.
    std::shared_ptr<const platform::FontFace> font;
    int32_t averageWidth = 0;  // mean of the advances of "8" and "M"
    int32_t averageHeight = 0; // mean of their heights
};

// The face request of a category: the generic names mapped ("serif" to
// Times New Roman, roman; "sans-serif" to Arial, swiss; "cursive" to
// Zapf-Chancery, script; "fantasy" to Western, decorative; "monospace" to
// Courier New, modern; exact comparison), the face cut to 31 characters,
// the size as a character height, the style bits.
platform::FaceRequest FaceRequestOf(const std::wstring& face, int32_t size, int32_t style);

class FontCache
{
public:
    static constexpr size_t kCapacity = 11;

    // The process's cache (lives until the library unloads).
    static FontCache& Instance();

    // The entry of (face, size, flags & 0x3c0): found from the newest, or
    // made and put first, the oldest dropped when 11 are held already. A
    // hit does not move an entry.
    FontCacheEntry find(const SkinFontInfo& info);
    std::shared_ptr<const platform::FontFace> getFont(const SkinFontInfo& info);
    // (average character width, height).
    platform::Size getTextSize(const SkinFontInfo& info);

    size_t size() const { return entries_.size(); }
    // Newest first.
    const std::list<FontCacheEntry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }
    // Faces made so far (each miss makes one).
    uint64_t facesMade() const { return facesMade_; }

private:
    std::list<FontCacheEntry> entries_;
    uint64_t facesMade_ = 0;
};

// A category's drawing settings, resolved once for one drawing (the
// device context keeps no selected font, so nothing needs restoring).
struct SkinFontSelector
{
    // Category by name; alignment -1 means left.
    SkinFontSelector(SkinInfo* skin, const std::wstring& category, int32_t alignment = -1);
    // Category by style number; alignment -1 means the category's own
    // (centred with 0x8, else right with 0x10, else left). A background
    // colour makes the text opaque; without one the background is white
    // and transparent.
    static SkinFontSelector SelectByNumber(SkinInfo* skin, int32_t number, int32_t alignment = -1);

    const SkinFontInfo* info = nullptr;
    std::shared_ptr<const platform::FontFace> font; // null: draw nothing
    uint32_t textColour = 0;                        // 0x00BBGGRR
    uint32_t backgroundColour = 0xFFFFFF;           // 0x00BBGGRR
    bool opaque = false;
    platform::TextAlign align = platform::TextAlign::Left;

private:
    SkinFontSelector() = default;
};

} // namespace qx
