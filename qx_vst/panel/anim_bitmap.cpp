/*
 * Fills an image's frame layout and control geometry from a text description or an archive record.
 * For a file, LoadAnimation feeds lines to ApplyDescriptionLine, which splits them with Tokenise
 * and converts values with Number, and then loads the image. The description has to come first
 * because it can name the transparent pixel that Load takes. Both routes end by fitting the frame
 * to the image, which needs the image size to be known by then.
 */
#include "qx_vst/panel/anim_bitmap.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/panel/skin_paths.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/image/image_decode.h"

namespace qx {

namespace {

// The count starts at 0, so an AddRef must come before a Release can delete the object.
ArchiveObject* CreateAnimBitmap() { return new CAnimBitmap(); }

// Descriptions are a few lines; anything longer is not one.
constexpr size_t kMaxDescriptionBytes = 1u << 20;

bool IsSeparator(char c) { return c == ' ' || c == ','; }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The tokens are views into the caller's text, which must outlive them. A gap is one space or
// comma plus any white space after it, so "1, 2" gives two tokens, while "1,,2" gives an empty one
// in the middle. A tab alone does not separate.
std::vector<std::string_view> Tokenise(std::string_view rest)
{
    std::vector<std::string_view> tokens;
    while (!rest.empty())
    {
        size_t sep = 0;
        while (sep < rest.size() && !IsSeparator(rest[sep]))
            ++sep;
        if (sep == rest.size())
        {
            tokens.push_back(rest); // the last token, whatever it begins with
            break;
        }
        const std::string_view token = rest.substr(0, sep);
        // Tested at the start of a token: "10;x" stays one token, which Number reads as 10.
        if (!token.empty() && token.front() == ';')
            break; // a comment up to the end of the line
        tokens.push_back(token);
        rest.remove_prefix(sep + 1);
        while (!rest.empty() && IsWhite(rest.front()))
            rest.remove_prefix(1);
    }
    return tokens;
}

// Decimal with an optional sign up to the first other character; not a
// number reads 0; beyond int32 saturates.
int32_t Number(std::string_view s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t v = 0;
    // Capping at 2^32 on each digit keeps v * 10 inside int64_t however long the text is, yet
    // stays beyond int32 for either sign: "99999999999" ends as 2147483647.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t{1} << 32);
    if (negative)
        v = -v;
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

const ArchiveClass CAnimBitmap::kArchiveClass("CAnimBitmap", ArchiveClass::kVersionableSchema | 1,
                                              &CreateAnimBitmap);

CAnimBitmap::CAnimBitmap(std::wstring name, int32_t kind) : CSkinBitmap(std::move(name), kind) {}

void CAnimBitmap::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other holders' earlier writes visible before the delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

Size CAnimBitmap::getFrameSizeWithPadding() const
{
    // A description may give paddings up to the int32 limits: the sum is
    // held there too.
    auto sum = [](int64_t a, int64_t b, int64_t c) {
        return static_cast<int32_t>(std::clamp<int64_t>(a + b + c, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    };
    return {sum(frameWidth_, padLeft_, padRight_), sum(frameHeight_, padTop_, padBottom_)};
}

// A line with an unknown key or too few values changes nothing; extra values are ignored. When a
// key is repeated, the later line wins.
void CAnimBitmap::ApplyDescriptionLine(std::string_view line, Point& transparent)
{
    const std::vector<std::string_view> t = Tokenise(line);
    if (t.empty())
        return;
    const std::string_view key = t[0];
    const size_t values = t.size() - 1;
    // An empty token, as from two commas in a row, has no front(), so it yields '\0' and matches
    // no case.
    auto letter = [&](size_t k) { return t[k].empty() ? '\0' : t[k].front(); };
    if (key == "type" && values >= 1)
    {
        const std::string_view w = t[1];
        if (w == "slider")
            type_ = kAnimSlider;
        else if (w == "knob" || w == "animated")
            type_ = kAnimKnob;
        else if (w == "button")
            type_ = kAnimButton;
        else if (w == "bargraph")
            type_ = kAnimBarGraph;
    }
    else if (key == "frame_size" && values >= 2)
    {
        frameWidth_ = Number(t[1]);
        frameHeight_ = Number(t[2]);
        // Tells LoadAnimation to keep this size and derive the last frame from it, instead of
        // taking the whole image as one frame.
        frameSizeSet_ = true;
    }
    else if (key == "padding" && values >= 4)
    {
        // The text order is top, bottom, left, right; the archive record stores left, right, top,
        // bottom.
        padTop_ = Number(t[1]);
        padBottom_ = Number(t[2]);
        padLeft_ = Number(t[3]);
        padRight_ = Number(t[4]);
    }
    else if (key == "handle_rect" && values >= 4)
        handleRect_ = {Number(t[1]), Number(t[2]), Number(t[3]), Number(t[4])};
    else if ((key == "handle_range" || key == "segment") && values >= 2)
    {
        // Both keys share these two fields, so a file holding both keeps the values of the later
        // line.
        rangeStart_ = Number(t[1]);
        rangeEnd_ = Number(t[2]);
    }
    else if ((key == "orientation" || key == "tiled" || key == "mouse_response") && values >= 1)
    {
        // The first letter decides, so "vertical" and "true" both give kMouseVertical,
        // "horizontal" and "false" kMouseHorizontal. Other letters leave the response as it was.
        switch (letter(1))
        {
        case 't':
        case 'v': mouseResponse_ = kMouseVertical; break;
        case 'f':
        case 'h': mouseResponse_ = kMouseHorizontal; break;
        case 'c': mouseResponse_ = kMousePushButton; break;
        case 'r': mouseResponse_ = kMouseRotary; break;
        case 's': mouseResponse_ = kMouseStep; break;
        default: break;
        }
    }
    else if ((key == "line_end_length" || key == "segment_count") && values >= 1)
        segmentCount_ = Number(t[1]);
    else if (key == "transparent_pixel" && values >= 2)
        transparent = {Number(t[1]), Number(t[2])};
}

bool CAnimBitmap::LoadAnimation(const std::wstring& path)
{
    // Handed to Load unchanged when no line names a transparent pixel.
    Point transparent{-1, -1};
    const std::wstring description = FindSiblingFile(path, ImageBaseName(StripPath(path)) + L".txt");
    std::vector<uint8_t> bytes;
    if (!description.empty() &&
        platform::ReadWholeFile(WStringToUtf8(description), bytes, kMaxDescriptionBytes))
    {
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        while (!text.empty())
        {
            const size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            // The last line may lack a newline; then the whole rest is consumed, which ends the
            // loop.
            text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ApplyDescriptionLine(line, transparent);
        }
    }
    // On failure the frame fields keep what the description gave, not fitted to any image.
    if (Load(path, transparent.x, transparent.y))
        return true;
    if (frameSizeSet_)
    {
        // Never below 0 nor beyond the image, so users draw inside it.
        frameWidth_ = std::clamp(frameWidth_, 0, width_);
        frameHeight_ = std::clamp(frameHeight_, 0, height_);
        // An image 100 high with frames of 30 gives 100 / 30 - 1 = 2, so frames 0 to 2 and ten
        // unused rows. The test avoids dividing by zero.
        lastFrame_ = frameHeight_ < 1 ? 0 : height_ / frameHeight_ - 1;
    }
    else
    {
        frameWidth_ = width_;
        frameHeight_ = height_;
        lastFrame_ = 0;
    }
    return false;
}

void CAnimBitmap::Serialize(Archive& ar)
{
    // The base record comes first in the stream, and the clamps below need the image size.
    CSkinBitmap::Serialize(ar);
    // The reading order is the record's layout: the range end precedes its start, and changing the
    // order would shift the values that follow.
    ar >> segmentCount_ >> mouseResponse_ >> rangeEnd_ >> rangeStart_;
    ar >> handleRect_.left >> handleRect_.top >> handleRect_.right >> handleRect_.bottom;
    ar >> frameWidth_ >> frameHeight_ >> lastFrame_ >> type_;
    // Earlier documents carry no paddings; reading them would consume the data that follows.
    if (ar.getDocumentVersion() >= 95061)
        ar >> padLeft_ >> padRight_ >> padTop_ >> padBottom_;
    else
        padLeft_ = padRight_ = padTop_ = padBottom_ = 0;
    // Taken as stored, but never beyond the image, so users draw inside it.
    frameWidth_ = std::clamp(frameWidth_, 0, width_);
    frameHeight_ = std::clamp(frameHeight_, 0, height_);
    const int32_t frames = frameHeight_ > 0 ? height_ / frameHeight_ : 1;
    // A stored last frame may be lower than the image allows, but not higher: height 640 with
    // frames of 64 turns a stored 60 into 9.
    lastFrame_ = std::clamp(lastFrame_, 0, std::max(0, frames - 1));
}

} // namespace qx
