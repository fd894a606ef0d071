/*
 * Turns a skin's font file into category records, and records into cached faces ready for drawing.
 * LoadFontFile picks and reads the file, and ParseFontFile splits it into words and appends one
 * record per declared category. FindFontInfo looks a record up by name, with a shared fallback
 * when there is none, and SkinFontSelector joins that lookup with the face cache, the colours and
 * the alignment for one drawing. The cache and the fallback record are shared and changed without
 * a lock, so their use belongs on one thread.
 */
#include "qx_vst/panel/fonts/skin_fonts.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

// Counted from 0, the entries follow the numbers FontCategoryOfNumber takes: Normal is 0, Heading
// 1 is 1, User 3 is 6. Keep both in step.
const wchar_t* const kFontStyleList = L"Normal,Heading 1,Heading 2,Heading 3,User 1, User 2, User 3";

const SkinFontInfo& FallbackFontInfo()
{
    static SkinFontInfo fallback = [] {
        SkinFontInfo f;
        f.textColour = 0;
        return f;
    }();
    // Set again on each call, so a flag changed in the shared record does not outlast the next
    // lookup.
    fallback.flags = kFontNoBackground;
    return fallback;
}

std::wstring FontCategoryOfNumber(int32_t number)
{
    switch (number)
    {
    case 1: return L"heading 1";
    case 2: return L"heading 2";
    case 3: return L"heading 3";
    case 4: return L"user 1";
    case 5: return L"user 2";
    case 6: return L"user 3";
    default: return L"normal";
    }
}

// --- "global.txt" ---

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimView(std::string_view s)
{
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// The 0 for an empty word matches no letter, so a value of "" switches nothing on.
char FirstLetter(const std::string& word) { return word.empty() ? 0 : LowerAscii(word[0]); }

bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && ToLower(a) == ToLower(b);
}

// The installed family a face name from the file stands for, spelled as
// the system spells it; empty when none.
std::wstring InstalledFamily(const std::string& name, const std::vector<std::string>& families)
{
    // The file's bytes are code page 1252 and the system's names UTF-8; both become wide strings
    // before they are compared.
    const std::wstring wanted = DecodeCp1252(name.data(), name.size());
    for (const std::string& f : families)
    {
        const std::wstring family = Utf8ToWString(f);
        if (EqualsIgnoringCase(family, wanted))
            return family;
    }
    return {};
}

} // namespace

// Splits a line at spaces and commas; a tab is only trimmed at the ends of a word. A word that
// starts with a semicolon ends the line as a comment, while a semicolon inside a word or in quotes
// is kept. For example, font-family "Times New Roman", Arial ; note gives three words:
// font-family, Times New Roman and Arial.
std::vector<std::string> TokeniseFontLine(std::string_view line)
{
    std::vector<std::string> tokens;
    std::string_view rest = TrimView(line);
    while (!rest.empty())
    {
        size_t from = 0;
        if (rest[0] == '"' || rest[0] == '\'')
        {
            const size_t close = rest.find(rest[0], 1);
            // The search for a separator starts at the closing quote, so spaces and commas between
            // the quotes stay in the word. An unclosed quote takes the rest of the line.
            from = close == std::string_view::npos ? rest.size() : close;
        }
        size_t end = from;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != ',')
            ++end;
        std::string_view token = TrimView(rest.substr(0, end));
        if (!token.empty() && token[0] == ';')
            break;
        rest = end < rest.size() ? TrimView(rest.substr(end + 1)) : std::string_view{};
        if (token.empty())
            continue;
        if (token[0] == '"' || token[0] == '\'')
        {
            token.remove_prefix(1);
            if (!token.empty() && (token.back() == '"' || token.back() == '\''))
                token.remove_suffix(1);
        }
        tokens.emplace_back(token);
    }
    return tokens;
}

// Reads an optional sign, then hexadecimal after # or 0x, else decimal, and stops at the first
// character that is no digit: "12pt" gives 12, "#FF8000" gives 16744448, and text without digits
// gives 0.
int32_t ParseFontNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '#')
    {
        base = 16;
        ++i;
    }
    else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
    {
        base = 16;
        i += 2;
    }
    // Saturates instead of wrapping, so huge numbers stay huge.
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; i < text.size(); ++i)
    {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        // The limit is 2147483648, one above the largest int32_t, so that the smallest negative
        // number can still be reached. "4294967296" is held at the limit on its last digit and
        // comes out as 2147483647, with a minus sign as -2147483648. The product fits 64 bits
        // because the value is capped at each step.
        value = std::min(limit, value * base + digit);
    }
    if (negative)
        return (int32_t)std::max<int64_t>(-value, std::numeric_limits<int32_t>::min());
    return (int32_t)std::min<int64_t>(value, std::numeric_limits<int32_t>::max());
}

void ParseFontFile(std::string_view text, const std::vector<std::string>& families,
                   std::vector<std::unique_ptr<SkinFontInfo>>& out)
{
    // Statements before the first category change a record nobody keeps.
    SkinFontInfo scratch(L"", L"Arial", 12, 0xFFFFFF);
    SkinFontInfo* current = &scratch;
    size_t at = 0;
    // The test includes the end of the text, so a last line without a newline is read too; `at`
    // then moves past the end and stops the loop.
    while (at <= text.size())
    {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            nl = text.size();
        const std::vector<std::string> t = TokeniseFontLine(text.substr(at, nl - at));
        at = nl + 1;
        if (t.empty())
            continue;
        const std::string& key = t[0];
        const bool hasValue = t.size() > 1;
        if (key == "FONT_CATEGORY")
        {
            if (!hasValue)
                continue;
            // Declared categories start white on no background.
            auto category = std::make_unique<SkinFontInfo>(L"", L"Arial", 12, 0xFFFFFF);
            category->category = ToLower(DecodeCp1252(t[1].data(), t[1].size()));
            // The list holds pointers to the records, so `current` stays good when the vector
            // grows and moves its elements.
            current = category.get();
            out.push_back(std::move(category));
        }
        else if (!hasValue)
            continue;
        else if (key == "font-family")
        {
            // The first installed family of the list wins; when none is installed the record keeps
            // the face it had.
            for (size_t i = 1; i < t.size(); ++i)
            {
                const std::wstring family = InstalledFamily(t[i], families);
                if (!family.empty())
                {
                    current->face = family;
                    break;
                }
            }
        }
        else if (key == "font-size")
            current->size = ParseFontNumber(t[1]);
        else if (key == "font-color")
            current->textColour = ParseFontNumber(t[1]);
        else if (key == "background-color")
        {
            current->backgroundColour = ParseFontNumber(t[1]);
            current->flags &= ~kFontNoBackground;
        }
        else if (key == "text-align")
        {
            const char c = FirstLetter(t[1]);
            if (c == 'r')
                current->flags |= kFontRight;
            else if (c == 'c')
                current->flags |= kFontCentred;
        }
        else if (key == "text-decoration")
        {
            if (FirstLetter(t[1]) == 'u')
                current->flags |= kFontUnderline;
        }
        else if (key == "font-style")
        {
            if (FirstLetter(t[1]) == 'i')
                current->flags |= kFontItalic;
        }
        else if (key == "font-weight")
        {
            // Words are tried before numbers. Negative weights and 1 to 300 are light, above 550
            // is bold, and 0 or 301 to 550 set nothing: 400 changes no flag, 700 is bold, and
            // "normal" parses as 0.
            const char c = FirstLetter(t[1]);
            if (c == 'b')
                current->flags |= kFontBold;
            else if (c == 'l')
                current->flags |= kFontLight;
            else
            {
                const int32_t w = ParseFontNumber(t[1]);
                if (w < 0 || (w >= 1 && w <= 300))
                    current->flags |= kFontLight;
                else if (w > 550)
                    current->flags |= kFontBold;
            }
        }
    }
}

bool LoadFontFile(const std::wstring& first, const std::wstring& second, FontCategoryList& out)
{
    std::error_code ec;
    std::filesystem::path path;
    const auto exists = [&](const std::wstring& p) {
        return !p.empty() && std::filesystem::is_regular_file(file_io::SystemPath(WStringToUtf8(p)), ec);
    };
    if (exists(first))
        path = file_io::SystemPath(WStringToUtf8(first));
    else if (exists(second))
        path = file_io::SystemPath(WStringToUtf8(second));
    if (path.empty())
        return false;
    // The call sets `ec` anew, so an error left by the probe of the first path does not count
    // here.
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec || bytes > kMaxFontFileBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text((size_t)bytes, '\0');
    in.read(text.data(), (std::streamsize)bytes);
    // Cuts the text to what was really read, in case the file got shorter after its size was
    // taken.
    text.resize((size_t)std::max<std::streamsize>(0, in.gcount()));
    // One enumeration of the installed families per file.
    ParseFontFile(text, platform::InstalledFontFamilies(), out);
    return true;
}

const SkinFontInfo& FindFontInfo(const FontCategoryList& list, const std::wstring& name)
{
    // Both sides lower-cased: names from the file are, an archived name in
    // capitals would otherwise never be found.
    const std::wstring wanted = ToLower(name);
    // With two categories of one name the first declared wins. The result refers into the list and
    // is good only while the list keeps that record.
    for (const auto& c : list)
        if (c && ToLower(c->category) == wanted)
            return *c;
    return FallbackFontInfo();
}

// --- the face cache ---

platform::FaceRequest FaceRequestOf(const std::wstring& face, int32_t size, int32_t style)
{
    platform::FaceRequest r;
    std::wstring name = face;
    if (face == L"serif")
    {
        name = L"Times New Roman";
        r.generic = platform::FontGeneric::Roman;
    }
    else if (face == L"sans-serif")
    {
        name = L"Arial";
        r.generic = platform::FontGeneric::Swiss;
    }
    else if (face == L"cursive")
    {
        name = L"Zapf-Chancery";
        r.generic = platform::FontGeneric::Script;
    }
    else if (face == L"fantasy")
    {
        name = L"Western";
        r.generic = platform::FontGeneric::Decorative;
    }
    else if (face == L"monospace")
    {
        name = L"Courier New";
        r.generic = platform::FontGeneric::Modern;
    }
    // Cut before the conversion, so the 31 counts wide characters and not UTF-8 bytes.
    if (name.size() > 31)
        name.resize(31);
    r.family = WStringToUtf8(name);
    // A negative height asks for the cell height, 0 for the default size;
    // both are taken as a character height here.
    const int64_t magnitude = size < 0 ? -int64_t{size} : int64_t{size};
    // Sizes -15 and 15 both give 15, and 0 gives 12. The sign is dropped in 64 bits because
    // -2147483648 has no positive int32_t; it ends at the cap of 1024.
    r.pixelHeight = size == 0 ? 12 : (int32_t)std::min<int64_t>(magnitude, 1024);
    r.underline = (style & kFontUnderline) != 0;
    // Light wins when a record carries both weight bits.
    r.bold = (style & kFontBold) != 0 && (style & kFontLight) == 0;
    r.light = (style & kFontLight) != 0;
    r.italic = (style & kFontItalic) != 0;
    return r;
}

FontCache& FontCache::Instance()
{
    static FontCache cache;
    return cache;
}

// Finds an entry by face, size and the style bits of the mask, or makes one; colours are not part
// of the key, so categories that differ only in colour share a face. New entries go to the front
// and a hit moves nothing, so a full cache drops the entry made longest ago, not the one least
// used. The answer is a copy, which a later eviction cannot touch.
FontCacheEntry FontCache::find(const SkinFontInfo& info)
{
    const int32_t style = info.flags & kFontSelectMask;
    for (const FontCacheEntry& e : entries_)
        if (e.face == info.face && e.size == info.size && e.style == style)
            return e;
    if (entries_.size() >= kCapacity)
        entries_.pop_back(); // its face lives on with the users that hold it
    FontCacheEntry e;
    e.face = info.face;
    e.size = info.size;
    e.style = style;
    e.font = platform::FontFace::Create(FaceRequestOf(info.face, info.size, style));
    ++facesMade_;
    // A face that could not be made is stored as well, with a null font, so it is not tried again
    // until its entry is dropped.
    if (e.font)
    {
        const platform::TextMetrics eight = e.font->measure(L"8");
        const platform::TextMetrics em = e.font->measure(L"M");
        e.averageWidth = (eight.width + em.width) / 2;
        e.averageHeight = (eight.height() + em.height()) / 2;
    }
    entries_.push_front(e);
    return e;
}

std::shared_ptr<const platform::FontFace> FontCache::getFont(const SkinFontInfo& info)
{
    return find(info).font;
}

platform::Size FontCache::getTextSize(const SkinFontInfo& info)
{
    const FontCacheEntry e = find(info);
    return {e.averageWidth, e.averageHeight};
}

// --- selecting a category for one drawing ---

namespace {

// The system's text-alignment bits: left 0, right 2, centre 6.
platform::TextAlign AlignOf(int32_t alignment)
{
    // Both bits are compared together because centre (6) contains the bit of right (2). Other bits
    // are ignored: 10 & 6 is 2, which is right.
    if ((alignment & 6) == 6)
        return platform::TextAlign::Centre;
    if ((alignment & 6) == 2)
        return platform::TextAlign::Right;
    return platform::TextAlign::Left;
}

} // namespace

SkinFontSelector::SkinFontSelector(SkinInfo* skin, const std::wstring& category, int32_t alignment)
{
    info = &FontInfoOf(skin, category);
    font = FontCache::Instance().getFont(*info);
    textColour = (uint32_t)info->textColour & 0xFFFFFF;
    // -1 stands for no alignment given. It must be caught before AlignOf, which would see all its
    // bits set and answer centre.
    align = alignment == -1 ? platform::TextAlign::Left : AlignOf(alignment);
}

SkinFontSelector SkinFontSelector::SelectByNumber(SkinInfo* skin, int32_t number, int32_t alignment)
{
    SkinFontSelector s(skin, FontCategoryOfNumber(number), alignment);
    // Here -1 means the record's own alignment, replacing the left the constructor chose; centred
    // wins over right when both flags are set.
    if (alignment == -1)
        s.align = (s.info->flags & kFontCentred) ? platform::TextAlign::Centre
                  : (s.info->flags & kFontRight) ? platform::TextAlign::Right
                                                 : platform::TextAlign::Left;
    // A negative background colour means none: the text is drawn transparent, and the white is
    // only a filler value.
    if (s.info->backgroundColour < 0)
    {
        s.backgroundColour = 0xFFFFFF;
        s.opaque = false;
    }
    else
    {
        s.backgroundColour = (uint32_t)s.info->backgroundColour & 0xFFFFFF;
        s.opaque = true;
    }
    return s;
}

} // namespace qx
