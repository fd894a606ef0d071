// Skin images drawn by the panel's own integer code. First, a 128 x 128
// image whose every pixel is half transparent (T = 128) blended into the
// 128 x 128 tile, plainly and gamma-correct, timed interleaved in one run,
// in ns per pixel. Second, the first paint of an 800 x 600 panel of 100
// visuals, each showing its own 64 x 48 PNG image from a skin folder:
// with a cold image cache (a fresh skin: every image found and decoded from
// disk) and a warm one (every lookup answered by the cache), interleaved.
// Both paints are checked first: every image drawn where it belongs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interleaved.h"
#include "qx_vst/panel/paint_object.h"
#include "qx_vst/panel/shared_tile.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/panel/wnd_ob.h"
#include "support/png_encode.h"

using namespace qx;
using platform::DeviceContext;

namespace {

constexpr int32_t kTile = 128;
constexpr int32_t kWidth = 800, kHeight = 600, kColumns = 10, kRows = 10;
// Each cell is 80 x 60 pixels, so a 64 x 48 image drawn at (8, 6) leaves a margin of 8 pixels left
// and right and 6 above and below. Mismatch relies on that margin.
constexpr int32_t kCellW = kWidth / kColumns, kCellH = kHeight / kRows;
constexpr int32_t kImageW = 64, kImageH = 48;

// ---- blending ----

std::optional<bench::Interleaved> blendTiming;

void BM_BlendIntoTile(benchmark::State& state)
{
    CSkinBitmap image(L"half");
    std::vector<uint32_t> px;
    // The product wraps modulo 2^32 and its upper 24 bits become the colour under a fixed alpha of
    // 0x80. For i = 1 it is 0x9E3779B1, which gives the pixel 0x809E3779.
    for (int32_t i = 0; i < kTile * kTile; ++i)
        px.push_back(0x80000000u | (uint32_t)(i * 2654435761u >> 8 & 0xFFFFFF));
    image.setColourPixels(kTile, kTile, px);
    platform::ImageSurface tile(kTile, kTile);
    DeviceContext dc(tile.pixels());
    // Blending writes into its own background, so both sides start from this same gradient. The
    // largest coordinate, 127, doubles to 254 and still fits its colour byte.
    auto refill = [&](int) {
        for (int32_t y = 0; y < kTile; ++y)
            for (int32_t x = 0; x < kTile; ++x)
                tile.pixels().row(y)[x] = (uint32_t)(x * 2 << 16 | y * 2 << 8 | 0x40);
    };
    // The single iteration holds the whole interleaved comparison, so the time the library reports
    // for it is not a per-image cost. The counters below take that from blendTiming, which main
    // also prints.
    for (auto _ : state)
        blendTiming.emplace(std::vector<bench::Side>{
            {"plain", refill,
             [&](int) {
                 image.DrawFrame(dc, 0, 0, kTile, kTile, 0, 0);
                 benchmark::ClobberMemory();
             }},
            {"gamma", refill,
             [&](int) {
                 image.DrawFrameGamma(dc, 0, 0, kTile, kTile, 0, 0);
                 benchmark::ClobberMemory();
             }},
        });
    state.counters["plain_ns_px"] = blendTiming->SecondsOf(0).median * 1e9 / (kTile * kTile);
    state.counters["gamma_ns_px"] = blendTiming->SecondsOf(1).median * 1e9 / (kTile * kTile);
}
BENCHMARK(BM_BlendIntoTile)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a skinned panel's first paint ----

// A visual showing its skin image: looked up on its first paint, as
// controls do when they open.
class Picture : public CPaintObject
{
public:
    // The name has to match a file that SkinFolder writes: index 7 looks up "img7", stored as
    // img7.png.
    explicit Picture(int index) : name_(L"img" + std::to_wstring(index)) {}
    // Dropping the reference makes the next paint look the image up again, even when the same skin
    // is set. The skin is only borrowed and must be set before the first paint, since skin_ starts
    // null.
    void setSkin(SkinInfo* skin)
    {
        skin_ = skin;
        image_.reset();
    }
    void paint(DeviceContext& dc) override
    {
        // Later paints reuse the reference, so a successful lookup happens once per setSkin. A
        // failed one draws nothing, which Mismatch then reports.
        if (!image_)
            image_ = skin_->getImageRef(name_);
        if (image_)
            image_->DrawFrame(dc, 8, 6, kImageW, kImageH, 0, 0);
    }
    Rect getClientRect() override { return rect_.movedTo(0, 0); }

private:
    std::wstring name_;
    SkinInfo* skin_ = nullptr;
    ImageRef image_;
};

class Fill : public CPaintObject
{
public:
    // Zeroes whatever the pictures leave uncovered, the value Mismatch expects in the margins.
    void paint(DeviceContext& dc) override { dc.fillRect(dc.getClipBox(), 0); }
};

// The window part stays uncreated: PaintTiled needs only the tile.
class Panel : public WindowVisual<>
{
public:
    Panel()
    {
        setRect({0, 0, kWidth, kHeight});
        fill_.setRect({0, 0, kWidth, kHeight});
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            pictures_.push_back(std::make_unique<Picture>(i));
            // Cells fill row by row: picture 37 is in column 7, row 3, so its corner is (560,
            // 180).
            const int32_t x = (i % kColumns) * kCellW, y = (i / kColumns) * kCellH;
            pictures_.back()->setRect({x, y, x + kCellW, y + kCellH});
            kids_.push_back(pictures_.back().get());
        }
        // The fill covers the whole panel and Mismatch expects the pictures on top of it, so its
        // place at the end of the list matters.
        kids_.push_back(&fill_);
        Open();
    }
    // The list only borrows its pointers; pictures_ and fill_ own the visuals.
    ~Panel() override { kids_.clear(); }
    it_visual_ob* createChildIterator() override { return new it_visual_ob_list(kids_); }
    void useSkin(SkinInfo* skin)
    {
        for (auto& p : pictures_)
            p->setSkin(skin);
    }

private:
    Fill fill_;
    std::vector<std::unique_ptr<Picture>> pictures_;
    std::list<CVisualOb*> kids_;
};

// Gives each index its own colour, so an image in the wrong cell is noticed. Index 10 gives
// 0x28EB55; at 99 red is 218 and green 57, so neither leaves its byte.
uint32_t ColourOf(int i) { return (uint32_t)(i * 2 + 20) << 16 | (uint32_t)(255 - i * 2) << 8 | 0x55; }

struct SkinFolder
{
    SkinFolder()
    {
        // The process id keeps simultaneous runs out of each other's folders.
        path = std::filesystem::temp_directory_path() / ("qx_skin_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "bench");
        for (int i = 0; i < kColumns * kRows; ++i)
            test::WriteFileBytes(
                (path / "bench" / ("img" + std::to_string(i) + ".png")).string(),
                test::EncodeArgbPng(kImageW, kImageH,
                                    std::vector<uint32_t>(kImageW * kImageH, 0xFF000000u | ColourOf(i))));
    }
    ~SkinFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// Tests the image's first and last pixels and one margin pixel per cell, and returns an empty
// string if all agree. Image 11 has its cell at (80, 60), so it reads (88, 66), (151, 113) and
// (82, 62). Whole 32-bit values are compared, so the top byte must be 0.
std::string Mismatch(const platform::ImageSurface& window)
{
    for (int i = 0; i < kColumns * kRows; ++i)
    {
        const int32_t x = (i % kColumns) * kCellW, y = (i / kColumns) * kCellH;
        if (window.pixels().row(y + 6)[x + 8] != ColourOf(i) ||
            window.pixels().row(y + 6 + kImageH - 1)[x + 8 + kImageW - 1] != ColourOf(i) ||
            window.pixels().row(y + 2)[x + 2] != 0)
            return "image " + std::to_string(i) + " is not where it belongs";
    }
    return {};
}

std::optional<bench::Interleaved> paintTiming;
std::string paintError;

void BM_SkinnedPanelFirstPaint(benchmark::State& state)
{
    SkinFolder folder;
    SkinList& list = SkinList::instance();
    list.Clear();
    list.setSkinsFolder(folder.path.wstring() + L"/");
    Panel panel;
    platform::ImageSurface window(kWidth, kHeight);
    DeviceContext target(window.pixels());
    SkinInfo warm(&list, L"bench");
    panel.useSkin(&warm);
    // This untimed paint fills the warm skin's cache and gives Mismatch its first picture to
    // check.
    panel.PaintTiled(target);
    paintError = Mismatch(window);
    std::vector<std::unique_ptr<SkinInfo>> cold;
    for (auto _ : state)
        paintTiming.emplace(std::vector<bench::Side>{
            {"cold cache",
             [&](int units) {
                 // Every timed cold paint needs a skin no paint has used, so one is made per unit:
                 // three units fill cold[0] to cold[2], which the body picks by its unit number.
                 cold.clear();
                 for (int k = 0; k < units; ++k)
                     cold.push_back(std::make_unique<SkinInfo>(&list, L"bench"));
             },
             [&](int unit) {
                 panel.useSkin(cold[(size_t)unit].get());
                 panel.PaintTiled(target);
                 benchmark::ClobberMemory();
             }},
            {"warm cache", nullptr,
             [&](int) {
                 // Setting the same skin again clears the pictures' references, so the 100 lookups
                 // are still part of the warm time.
                 panel.useSkin(&warm);
                 panel.PaintTiled(target);
                 benchmark::ClobberMemory();
             }},
        });
    // The pictures may still point at a cold skin, so they are moved to the warm one before the
    // cold skins are destroyed.
    panel.useSkin(&warm);
    cold.clear();
    // Checks what the last timed paint left in the window, keeping an earlier error if there is
    // one.
    if (paintError.empty())
        paintError = Mismatch(window);
    if (!paintError.empty())
        state.SkipWithError(paintError.c_str());
    state.counters["cold_ms"] = paintTiming->SecondsOf(0).median * 1e3;
    state.counters["warm_ms"] = paintTiming->SecondsOf(1).median * 1e3;
    // The skin list outlives this function, so it lets go of the folder before SkinFolder's
    // destructor deletes it.
    list.setSkinsFolder(L"");
}
BENCHMARK(BM_SkinnedPanelFirstPaint)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The optional stays empty when a command-line filter leaves the benchmark out, and its lines
    // are then not printed.
    if (blendTiming)
    {
        const bench::Interleaved& t = *blendTiming;
        // Turns seconds per image into nanoseconds per pixel: 16.384 microseconds over 16384
        // pixels is 1 ns.
        const double perPixel = 1e9 / (kTile * kTile);
        std::printf("128 x 128 half-transparent image into the tile, plain: %s ns per pixel\n",
                    t.Describe(t.SecondsOf(0), perPixel, "%.2f").c_str());
        std::printf("128 x 128 half-transparent image into the tile, gamma-correct: %s ns per pixel\n",
                    t.Describe(t.SecondsOf(1), perPixel, "%.2f").c_str());
        std::printf("gamma / plain: %s\n", t.Describe(t.Ratio(1, 0)).c_str());
    }
    if (paintTiming)
    {
        const bench::Interleaved& t = *paintTiming;
        std::printf("first paint, 800 x 600, 100 skin images, cold cache (found and decoded): %s ms\n",
                    t.Describe(t.SecondsOf(0), 1e3).c_str());
        std::printf("first paint, 800 x 600, 100 skin images, warm cache: %s ms\n",
                    t.Describe(t.SecondsOf(1), 1e3).c_str());
        // A placement error is appended in brackets, so the ratio is not read without it.
        std::printf("cold / warm: %s%s\n", t.Describe(t.Ratio(0, 1)).c_str(),
                    paintError.empty() ? "" : (" [" + paintError + "]").c_str());
    }
    benchmark::Shutdown();
    return 0;
}
