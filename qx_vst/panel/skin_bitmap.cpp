/*
 * Keeps one skin image as 32-bit colour pixels or 8-bit coverage and blends it into a device
 * context's surface with integer arithmetic. Pixels come from a file through Load, from an archive
 * record through Serialize, or from a caller, and all go through setColourPixels or
 * setCoveragePixels, which drop what was there before. An archived PNG is only checked and stored
 * at first; settle(), called before pixels are read or drawn, decodes it on first use. The draw
 * methods share Clip and DestRow, and the gamma ones also the tables that Tables() builds once.
 */
#include "qx_vst/panel/skin_bitmap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <new>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/panel/png_image.h"
#include "qx_vst/panel/skin_paths.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/image/image_decode.h"

namespace qx {

using platform::Point;
using platform::Rect;

namespace {

// Declared ahead because the GammaTables constructor calls it. It takes the midpoints as an
// argument, since calling Tables() from inside that constructor would re-enter the static's own
// initialisation.
inline int32_t ToLevel(const int32_t* mid, int32_t l);

struct GammaTables
{
    // Levels 0..255 raised to the power 2.2 and scaled to 16384; the three darkest, 0 to 2, all
    // round to 0.
    int32_t linear[256];
    // midpoint[j] is the border between level j - 1 and level j.
    int32_t midpoint[256];
    // The eight-step search's answer for every blend result 0..16384 (a
    // blend of two linear values never leaves that range): one lookup per
    // channel in place of the search, the same levels.
    uint8_t level[16385];
    GammaTables()
    {
        // Single-precision constants, the power in double precision.
        const float k = 1.0f / 255.0f;
        const float g = 2.2f;
        for (int i = 0; i < 256; ++i)
            linear[i] = static_cast<int32_t>(
                std::floor(16384.0 * std::pow(static_cast<double>(i * k), static_cast<double>(g)) + 0.5));
        midpoint[0] = 0;
        for (int j = 1; j < 256; ++j)
            midpoint[j] = (linear[j - 1] + linear[j]) / 2;
        // Searches midpoint, so that table has to be complete by now.
        for (int32_t l = 0; l <= 16384; ++l)
            level[l] = static_cast<uint8_t>(ToLevel(midpoint, l));
    }
};

// Built on the first call; C++ runs the initialisation of a local static once, even when threads
// race to it.
const GammaTables& Tables()
{
    static const GammaTables tables;
    return tables;
}

// Finds the largest j with l > mid[j], or 0, by halving steps; a value equal to a midpoint goes to
// the lower level. For l = 1 the steps 64 to 4 fail (mid[4] is 1), then 2 and 1 succeed (mid[2]
// and mid[3] are 0), giving 3, whose linear value is 1.
inline int32_t ToLevel(const int32_t* mid, int32_t l)
{
    int32_t j = l > mid[128] ? 128 : 0;
    for (int32_t step = 64; step > 0; step >>= 1)
        if (l > mid[j + step])
            j += step;
    return j;
}

// A draw call's rectangle after clipping to the context and to the image:
// destination (x, y) and source (sx, sy), w x h pixels; false when empty.
struct Span
{
    int32_t x, y, w, h, sx, sy;
};

// s holds the request on entry and the visible part on success; on false it is left as it was.
// What is cut from the left or top of the destination is added to the source offset, so pixels
// keep their pairing: x = -5, w = 20, sx = 0 against clip.left = 0 gives x = 0, w = 15, sx = 5.
bool Clip(const platform::DeviceContext& dc, int32_t imageW, int32_t imageH, Span& s)
{
    const Rect clip = dc.getClipBox();
    // Work in 64 bits: callers may pass any coordinates.
    int64_t x = s.x, y = s.y, w = s.w, h = s.h, sx = s.sx, sy = s.sy;
    h = std::min<int64_t>(h, int64_t{clip.bottom} - y);
    w = std::min<int64_t>(w, int64_t{clip.right} - x);
    if (w <= 0 || h <= 0)
        return false;
    if (x < clip.left)
    {
        // The minimum stops a span wholly left of the clip at its own right edge, so w becomes
        // exactly 0.
        const int64_t nx = std::min<int64_t>(x + w, clip.left);
        const int64_t d = nx - x;
        w -= d;
        sx += d;
        x = nx;
        if (w <= 0)
            return false;
    }
    if (y < clip.top)
    {
        const int64_t ny = std::min<int64_t>(y + h, clip.top);
        const int64_t d = ny - y;
        h -= d;
        sy += d;
        y = ny;
        if (h <= 0)
            return false;
    }
    // The source stays inside the image.
    if (sx < 0)
    {
        // sx = -3 moves the destination right by 3 and narrows the span by 3, so its right edge
        // stays in place.
        x -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0)
    {
        y -= sy;
        h += sy;
        sy = 0;
    }
    // Comes after the last change to sx and sy. A source start beyond the image makes w or h zero
    // or negative, which the next test catches.
    w = std::min<int64_t>(w, imageW - sx);
    h = std::min<int64_t>(h, imageH - sy);
    if (w <= 0 || h <= 0)
        return false;
    // The casts lose nothing: the span now lies inside both the clip box and the image.
    s = {static_cast<int32_t>(x), static_cast<int32_t>(y),  static_cast<int32_t>(w),
         static_cast<int32_t>(h), static_cast<int32_t>(sx), static_cast<int32_t>(sy)};
    return true;
}

// The first destination pixel of row j of the span on the context's surface.
inline uint32_t* DestRow(const platform::DeviceContext& dc, const Span& s, int32_t j)
{
    // Clip works in coordinates relative to the viewport origin; the origin is added only here, to
    // reach the surface's own rows and columns.
    const Point o = dc.getViewportOrg();
    return dc.surface().row(o.y + s.y + j) + (o.x + s.x);
}

} // namespace

void InitGammaTables() { (void)Tables(); }
const int32_t* GammaLinearTable() { return Tables().linear; }
const int32_t* GammaMidpointTable() { return Tables().midpoint; }
int32_t GammaToLevel(int32_t linear) { return ToLevel(Tables().midpoint, linear); }

const ArchiveClass CSkinBitmap::kArchiveClass("CSkinBitmap", 1, nullptr);

CSkinBitmap::CSkinBitmap(std::wstring name, int32_t kind) : kind_(kind), name_(std::move(name)) {}

CSkinBitmap::~CSkinBitmap() = default;

// Empties every pixel store, the undecoded PNG bytes and the masked copy included, but leaves
// width_ and height_ alone; callers set those themselves.
void CSkinBitmap::clearPixels()
{
    pending_.store(false, std::memory_order_relaxed);
    pendingPng_.clear();
    // clear() alone would keep the capacity; this asks for the memory back.
    pendingPng_.shrink_to_fit();
    colour_.clear();
    colour_.shrink_to_fit();
    coverage_.clear();
    coverage_.shrink_to_fit();
    masked_.clear();
    masked_.shrink_to_fit();
}

// The sides are tested before the multiplication, since a negative one cast to size_t would turn
// huge. A mismatch, such as 4 x 4 with 15 pixels, leaves size 0 and no pixels; the old ones are
// gone either way. kind_ is not changed.
void CSkinBitmap::setColourPixels(int32_t width, int32_t height, std::vector<uint32_t> pixels)
{
    clearPixels();
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    {
        width_ = height_ = 0;
        return;
    }
    width_ = width;
    height_ = height;
    colour_ = std::move(pixels);
}

// Follows the same rule as setColourPixels, with one byte per pixel.
void CSkinBitmap::setCoveragePixels(int32_t width, int32_t height, std::vector<uint8_t> pixels)
{
    clearPixels();
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    {
        width_ = height_ = 0;
        return;
    }
    width_ = width;
    height_ = height;
    coverage_ = std::move(pixels);
}

namespace {
// One lock shared by all images, so deferred PNGs are decoded one at a time.
std::mutex& decodeLock()
{
    static std::mutex m;
    return m;
}

// Eight bytes a step (slicing by eight): every load checks the skins' PNG bytes.
uint32_t Crc32(const uint8_t* p, size_t n)
{
    // t[0] is the usual byte table of the reflected CRC-32 polynomial; t[k][i] is the effect of
    // byte i followed by k zero bytes.
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    // Puts the word together byte by byte, so the result does not depend on the host's byte order.
    const auto le32 = [](const uint8_t* b) {
        return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    };
    uint32_t c = 0xFFFFFFFFu;
    for (; n >= 8; p += 8, n -= 8)
    {
        const uint32_t lo = le32(p) ^ c, hi = le32(p + 4);
        // The first of the eight bytes has seven more after it, hence table 7, and the last uses
        // table 0. The running value overlaps only the first four bytes, so hi is not mixed with
        // c.
        c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
            tables[4][lo >> 24] ^ tables[3][hi & 0xFF] ^ tables[2][(hi >> 8) & 0xFF] ^
            tables[1][(hi >> 16) & 0xFF] ^ tables[0][hi >> 24];
    }
    // The 0 to 7 bytes left over. The nine ASCII digits "123456789" take one step of eight and one
    // here, and give 0xCBF43926.
    for (; n > 0; ++p, --n)
        c = tables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// A PNG's size from its header, when its chunks are whole: the signature,
// IHDR first, every chunk inside the bytes (a critical one with a matching
// checksum), up to IEND. What the decoder would refuse before its pixel data (a cut or
// damaged file, a size beyond the limits) is refused here, without it.
bool PngHeaderSize(const std::vector<uint8_t>& png, int32_t& width, int32_t& height)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the signature (8) and a whole IHDR chunk: length 4, type 4, data 13, checksum
    // 4. This minimum also keeps the reads at 16 and 20 inside the buffer.
    if (png.size() < 33 || !std::equal(kSignature, kSignature + 8, png.begin()) ||
        !std::equal(png.begin() + 12, png.begin() + 16, "IHDR"))
        return false;
    const auto be32 = [&](size_t at) {
        return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) |
               uint32_t{png[at + 3]};
    };
    // `at` never passes png.size(), so the subtractions cannot wrap. A file that stops without
    // IEND brings `at` to the end and fails the 12-byte test.
    for (size_t at = 8;;)
    {
        if (png.size() - at < 12)
            return false;
        const uint32_t length = be32(at);
        // Compared by subtraction, because at + 12 + length could overflow where size_t has 32
        // bits.
        if (length > png.size() - at - 12)
            return false;
        // The decoder refuses a damaged critical chunk and drops an ancillary one.
        const bool critical = (png[at + 4] & 0x20) == 0;
        // Bit 0x20 makes the type's first letter lower case, PNG's mark of an ancillary chunk. The
        // checksum covers type and data, hence length + 4 bytes from at + 4, and is stored right
        // behind them.
        if (critical && Crc32(png.data() + at + 4, (size_t)length + 4) != be32(at + 8 + length))
            return false;
        const bool end =
            std::equal(png.begin() + (std::ptrdiff_t)at + 4, png.begin() + (std::ptrdiff_t)at + 8, "IEND");
        at += 12 + (size_t)length;
        if (end)
            break;
    }
    // Read after the loop, when IHDR has passed its checksum. Width and height are left untouched
    // on every false answer.
    const uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0 || w > (uint32_t)platform::kMaxImageSide || h > (uint32_t)platform::kMaxImageSide ||
        int64_t{w} * h > platform::kMaxImagePixels)
        return false;
    width = (int32_t)w;
    height = (int32_t)h;
    return true;
}
} // namespace

void CSkinBitmap::decodePending() const
{
    std::lock_guard<std::mutex> hold(decodeLock());
    // Tested again under the lock: a caller that waited while another one decoded finds the flag
    // down and leaves.
    if (!pending_.load(std::memory_order_relaxed))
        return;
    // The image stays the same image: only its pixels are filled in.
    auto* self = const_cast<CSkinBitmap*>(this);
    // Moved out first, because the setters below call clearPixels, which empties pendingPng_.
    std::vector<uint8_t> png = std::move(self->pendingPng_);
    int32_t pw = 0, ph = 0;
    if (kind_ == kImageCoverage)
    {
        std::vector<uint8_t> px;
        // The result is not looked at: when size and pixel count disagree, the setter puts 0 in
        // place of the size taken from the header.
        PngReadMemory(png.data(), png.size(), pw, ph, px);
        self->setCoveragePixels(pw, ph, std::move(px));
    }
    else
    {
        std::vector<uint32_t> px;
        PngReadMemory(png.data(), png.size(), pw, ph, px);
        self->setColourPixels(pw, ph, std::move(px));
    }
    self->pending_.store(false, std::memory_order_release);
}

uint32_t CSkinBitmap::getPixel(int32_t column, int32_t row) const
{
    settle();
    // The 0 answered outside the image equals an opaque black pixel, so a caller cannot tell the
    // two apart.
    if (colour_.empty() || column < 0 || row < 0 || column >= width_ || row >= height_)
        return 0;
    return colour_[static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(column)];
}

uint8_t CSkinBitmap::getCoverage(int32_t column, int32_t row) const
{
    settle();
    if (coverage_.empty() || column < 0 || row < 0 || column >= width_ || row >= height_)
        return 0;
    return coverage_[static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(column)];
}

bool CSkinBitmap::Load(const std::wstring& path, int32_t transparentX, int32_t transparentY)
{
    clearPixels();
    width_ = height_ = 0;
    // A missing file counts as failure, and the former image is already gone by then.
    if (!FileExists(path))
        return true;
    if (GetExtension(path) == L"png")
    {
        if (kind_ == kImageCoverage)
        {
            std::vector<uint8_t> px;
            int32_t w = 0, h = 0;
            // Only the answer 1 is a failure; after any other the setter decides whether there are
            // pixels to keep.
            if (PngReadFile(path, w, h, px) == 1)
                return true;
            setCoveragePixels(w, h, std::move(px));
        }
        else
        {
            std::vector<uint32_t> px;
            int32_t w = 0, h = 0;
            if (PngReadFile(path, w, h, px) == 1)
                return true;
            setColourPixels(w, h, std::move(px));
        }
        return false; // a PNG that does not decode is no failure here
    }
    std::vector<uint32_t> image;
    int32_t w = 0, h = 0;
    if (!platform::DecodeBmpFile(WStringToUtf8(path), image, w, h))
        return true;
    // A coverage image uses neither the mask file nor the colour key.
    if (kind_ == kImageCoverage)
    {
        std::vector<uint8_t> cov(image.size());
        for (size_t i = 0; i < image.size(); ++i)
        {
            // The plain mean of the three channels: pure red gives 255 / 3 = 85.
            const uint32_t p = image[i];
            cov[i] = static_cast<uint8_t>((((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3);
        }
        setCoveragePixels(w, h, std::move(cov));
        return false;
    }
    // The mask beside the image: white transparent, black opaque; a mask
    // that does not load counts as none.
    std::vector<uint32_t> mask;
    int32_t mw = 0, mh = 0;
    // For knob.bmp this looks for knob_mask.bmp in the same folder, whatever its case.
    const std::wstring maskPath = FindSiblingFile(path, StripPath(StripExtension(path)) + L"_mask.bmp");
    const bool masked = !maskPath.empty() && platform::DecodeBmpFile(WStringToUtf8(maskPath), mask, mw, mh);
    if (masked)
    {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                // The mask's red byte becomes T, so 255 hides the pixel and 0 shows it fully. When
                // a mask loads, the colour key is not looked at.
                uint32_t& p = image[static_cast<size_t>(y) * w + x];
                // Beyond the mask's size: transparent.
                const uint32_t t =
                    (x < mw && y < mh) ? (mask[static_cast<size_t>(y) * mw + x] >> 16) & 0xFF : 0xFF;
                p = (t << 24) | (p & 0x00FFFFFFu);
            }
    }
    else if (transparentX >= 0)
    {
        const bool inside = transparentX < w && transparentY >= 0 && transparentY < h;
        // A key outside the image matches nothing.
        const uint64_t key =
            inside ? image[static_cast<size_t>(transparentY) * w + transparentX] : 0x100000000ull;
        // Key pixels become fully transparent black, and the others get T = 0 whatever their top
        // byte was. The value 0x100000000 is above any 32-bit pixel, so it never compares equal.
        for (uint32_t& p : image)
            p = (p == key) ? 0xFF000000u : (p & 0x00FFFFFFu);
    }
    setColourPixels(w, h, std::move(image));
    return false;
}

void CSkinBitmap::Serialize(Archive& ar)
{
    if (ar.IsStoring())
        throw ArchiveException(ArchiveException::Cause::ReadOnly, "skin images are only read");
    clearPixels();
    const int32_t v = ar.getDocumentVersion();
    int32_t h = 0, w = 0;
    // The record holds the height before the width.
    ar >> h >> w;
    name_ = ar.ReadString();
    kind_ = kImageColour;
    // Records up to 95162 have no kind field and stay colour; in later ones any value but
    // kImageCoverage is read as colour.
    if (v > 95162)
    {
        ar >> kind_;
        if (kind_ != kImageCoverage)
            kind_ = kImageColour;
    }
    // Set before the branches, so each early return below leaves an image of size 0.
    width_ = height_ = 0;
    // Up to 94960 the pixels are stored raw, with their count in front; later records hold a PNG.
    if (v <= 94960)
    {
        int32_t n = 0, ignored = 0;
        ar >> n >> ignored;
        if (n <= 0)
            return;
        // The pixels are checked against the bytes left before any memory is taken.
        ar.RequireBytes(uint64_t{static_cast<uint32_t>(n)} * 4);
        const bool fits = w > 0 && h > 0 && w <= platform::kMaxImageSide && h <= platform::kMaxImageSide &&
                          int64_t{w} * h == n && n <= platform::kMaxImagePixels;
        if (!fits)
        {
            // Skipped in step, kept nowhere.
            std::vector<uint8_t> skip(65536);
            // The bytes must still be consumed, or the next read would start in the middle of the
            // pixels. 100000 pixels are 400000 bytes: six chunks of 65536 and one of 6784.
            for (uint64_t left = uint64_t{static_cast<uint32_t>(n)} * 4; left > 0;)
            {
                const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, skip.size()));
                ar.Read(skip.data(), chunk);
                left -= chunk;
            }
            return;
        }
        std::vector<uint32_t> px(static_cast<size_t>(n));
        ar.Read(px.data(), px.size() * 4); // little-endian, as the values are
        setColourPixels(w, h, std::move(px));
        return;
    }
    int32_t length = 0;
    ar >> length;
    if (length <= 0)
        return;
    ar.RequireBytes(static_cast<uint32_t>(length));
    std::vector<uint8_t> png(static_cast<size_t>(length));
    ar.Read(png.data(), png.size());
    int32_t pw = 0, ph = 0;
    if (!PngHeaderSize(png, pw, ph))
    {
        width_ = height_ = 0; // as a PNG that does not decode
        return;
    }
    // The PNG's own size replaces the record's w and h, so getWidth and getHeight can answer
    // without decoding.
    width_ = pw;
    height_ = ph;
    pendingPng_ = std::move(png);
    // Raised last: a thread that sees the flag in settle() then also sees the bytes and the size
    // stored before it.
    pending_.store(true, std::memory_order_release);
}

void CSkinBitmap::DrawFrame(platform::DeviceContext& dc, int32_t x, int32_t y, int32_t w, int32_t h,
                            int32_t sx, int32_t sy) const
{
    settle();
    if (colour_.empty() || dc.surface().isNull())
        return;
    Span s{x, y, w, h, sx, sy};
    if (!Clip(dc, width_, height_, s))
        return;
    for (int32_t j = 0; j < s.h; ++j)
    {
        const uint32_t* src = colour_.data() + static_cast<size_t>(s.sy + j) * width_ + s.sx;
        uint32_t* d = DestRow(dc, s, j);
        for (int32_t i = 0; i < s.w; ++i)
        {
            const uint32_t p = src[i];
            const int32_t t = static_cast<int32_t>(p >> 24);
            if (t == 0)
            {
                // T is 0 here, so the whole value can be stored and the top byte stays 0.
                d[i] = p;
                continue;
            }
            // Needed because the blend divides by 256: source 0 over 255 with t = 255 would give
            // 254 instead of leaving the surface alone.
            if (t == 255)
                continue;
            const uint32_t q = d[i];
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8)
            {
                // t is the surface's share. Source 200 over 100 with t = 128: (-100 * 128) >> 8 =
                // -50, giving 150.
                const int32_t sc = static_cast<int32_t>((p >> shift) & 0xFF);
                const int32_t dcv = static_cast<int32_t>((q >> shift) & 0xFF);
                // The product shifted arithmetically: floor for negative values.
                const int32_t r = (sc + (((dcv - sc) * t) >> 8)) & 0xFF;
                out |= static_cast<uint32_t>(r) << shift;
            }
            d[i] = out;
        }
    }
}

// Takes the same path as DrawFrame but mixes linear values: white over black at t = 128 gives 186
// here and 127 there.
void CSkinBitmap::DrawFrameGamma(platform::DeviceContext& dc, int32_t x, int32_t y, int32_t w, int32_t h,
                                 int32_t sx, int32_t sy) const
{
    settle();
    if (colour_.empty() || dc.surface().isNull())
        return;
    Span s{x, y, w, h, sx, sy};
    if (!Clip(dc, width_, height_, s))
        return;
    const GammaTables& g = Tables();
    for (int32_t j = 0; j < s.h; ++j)
    {
        const uint32_t* src = colour_.data() + static_cast<size_t>(s.sy + j) * width_ + s.sx;
        uint32_t* d = DestRow(dc, s, j);
        for (int32_t i = 0; i < s.w; ++i)
        {
            const uint32_t p = src[i];
            const int32_t t = static_cast<int32_t>(p >> 24);
            if (t == 0)
            {
                d[i] = p;
                continue;
            }
            if (t == 255)
                continue;
            // Rescales t from 0..255 to 0..16384; 128 becomes 8224.
            const int32_t wt = (t * 16384 + 127) / 255;
            const uint32_t q = d[i];
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8)
            {
                const int32_t ls = g.linear[(p >> shift) & 0xFF];
                const int32_t ld = g.linear[(q >> shift) & 0xFF];
                // wt stays below 16384 and the division truncates toward zero, so l lies between
                // ls and ld and is a valid index into level. With ls = 16384, ld = 0 and wt = 8224
                // it is 8160, which is level 186.
                const int32_t l = ls + (ld - ls) * wt / 16384;
                out |= static_cast<uint32_t>(g.level[l]) << shift;
            }
            d[i] = out;
        }
    }
}

void CSkinBitmap::DrawTinted(platform::DeviceContext& dc, int32_t x, int32_t y, int32_t w, int32_t h,
                             int32_t sx, int32_t sy, uint32_t colorRef) const
{
    settle();
    if (coverage_.empty() || dc.surface().isNull())
        return;
    Span s{x, y, w, h, sx, sy};
    if (!Clip(dc, width_, height_, s))
        return;
    const GammaTables& g = Tables();
    const uint32_t c = platform::PixelFromColorRef(colorRef & 0x00FFFFFFu);
    int32_t lc[3];
    // The tint is the same for the whole call, so its channels are made linear once, outside the
    // pixel loops.
    for (int k = 0; k < 3; ++k)
        lc[k] = g.linear[(c >> (8 * k)) & 0xFF];
    for (int32_t j = 0; j < s.h; ++j)
    {
        const uint8_t* src = coverage_.data() + static_cast<size_t>(s.sy + j) * width_ + s.sx;
        uint32_t* d = DestRow(dc, s, j);
        for (int32_t i = 0; i < s.w; ++i)
        {
            const int32_t cov = src[i];
            if (cov == 255)
            {
                d[i] = c;
                continue;
            }
            if (cov == 0)
                continue;
            // Coverage is the tint's share, the reverse of T, so the surface's weight comes from
            // 255 - cov: cov = 127 gives 8224.
            const int32_t wt = ((255 - cov) * 16384 + 127) / 255;
            const uint32_t q = d[i];
            uint32_t out = 0;
            for (int k = 0; k < 3; ++k)
            {
                const int32_t ld = g.linear[(q >> (8 * k)) & 0xFF];
                const int32_t l = lc[k] + (ld - lc[k]) * wt / 16384;
                out |= static_cast<uint32_t>(g.level[l]) << (8 * k);
            }
            d[i] = out;
        }
    }
}

void CSkinBitmap::CreateMaskedBitmap()
{
    // Has to precede the test: decoding fills colour_, and its clearPixels drops any masked copy.
    settle();
    if (!masked_.empty() || colour_.empty())
        return;
    try
    {
        masked_.resize(colour_.size());
    }
    catch (const std::bad_alloc&)
    {
        // Without memory the copy stays empty, so getMaskedBitmap answers a null surface and a
        // later call tries again.
        masked_.clear();
        return;
    }
    // Even T = 1 turns the pixel black; only T = 0 keeps its colour.
    for (size_t i = 0; i < colour_.size(); ++i)
        masked_[i] = (colour_[i] >> 24) != 0 ? 0u : colour_[i];
}

// The surface points into masked_, so it must not be used after Load, Serialize, a setter or
// clearPixels has replaced the pixels.
platform::PixelSurface CSkinBitmap::getMaskedBitmap() const
{
    settle();
    if (masked_.empty())
        return {};
    return {const_cast<uint32_t*>(masked_.data()), width_, height_, width_};
}

} // namespace qx
