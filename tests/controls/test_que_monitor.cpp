// "QX Que Monitor": the bars drawn from the statistics of one look, and the
// monitor on a panel taking them from its document, which resets them, and
// registering with the timer only while open.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "controls/top_view_rig.h"
#include "qx_vst/controls/widgets/que_monitor.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;

namespace {

constexpr uint32_t kBlack = platform::Rgb(0, 0, 0), kRed = platform::Rgb(255, 0, 0),
                   kCyan = platform::Rgb(0, 255, 255);

struct Canvas
{
    int32_t w, h;
    std::vector<uint32_t> pixels;
    platform::PixelSurface surface;
    platform::DeviceContext dc;
    Canvas(int32_t width, int32_t height)
        : w(width), h(height), pixels((size_t)(w * h), 0x123456), surface{pixels.data(), w, h, w}, dc(surface)
    {
    }
    uint32_t at(int32_t x, int32_t y) const { return pixels[(size_t)(y * w + x)] & 0xFFFFFF; }
    // Rows of column x that hold `colour`, as (first, end); (0, 0) when none.
    std::pair<int32_t, int32_t> run(int32_t x, uint32_t colour) const
    {
        int32_t first = -1, end = 0;
        for (int32_t y = 0; y < h; ++y)
            if (at(x, y) == colour)
            {
                if (first < 0)
                    first = y;
                end = y + 1;
            }
        return first < 0 ? std::pair<int32_t, int32_t>{0, 0} : std::pair<int32_t, int32_t>{first, end};
    }
};

QueueStats Stats(int32_t toDsp, int32_t toGui, bool guiOverflow = false, bool dspOverflowNow = false)
{
    QueueStats s;
    s.peakGuiToDsp = toDsp;
    s.peakDspToGui = toGui;
    s.overflowSeen = guiOverflow;
    s.guiToDspOverflow = dspOverflowNow;
    s.guiToDspSize = 32768;
    s.dspToGuiSize = 10000;
    return s;
}

} // namespace

TEST(QueMonitor, BarsFollowThePeaksAndOverflows)
{
    using Run = std::pair<int32_t, int32_t>;
    struct Case
    {
        const char* what;
        QueueStats stats;
        Run leftCyan, rightCyan, leftRed, rightRed;
    };
    // 20 x 80: q = 20, a full ring fills 60 rows.
    const Case cases[] = {
        {"idle", Stats(0, 0), {0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {"one small message each", Stats(16, 16), {79, 80}, {79, 80}, {0, 0}, {0, 0}},
        {"half the rings", Stats(16384, 5000), {50, 80}, {50, 80}, {0, 0}, {0, 0}},
        {"full rings", Stats(32767, 9999), {20, 80}, {20, 80}, {0, 0}, {0, 0}},
        {"overflowed", Stats(0, 0, true, true), {0, 0}, {0, 0}, {0, 20}, {0, 20}},
        // Counting the overflow storage: higher than the lower three quarters,
        // over the red band, and cut at the top.
        {"far past the ring", Stats(0, 1 << 30, true), {0, 0}, {0, 80}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Canvas canvas(20, 80);
        ui_que_monitor::PaintBars(canvas.dc, 20, 80, c.stats);
        for (int32_t x : {0, 9})
        {
            EXPECT_EQ(canvas.run(x, kCyan), c.leftCyan);
            EXPECT_EQ(canvas.run(x, kRed), c.leftRed);
        }
        for (int32_t x : {10, 19})
        {
            EXPECT_EQ(canvas.run(x, kCyan), c.rightCyan);
            EXPECT_EQ(canvas.run(x, kRed), c.rightRed);
        }
        // Everything else black, nothing left of the old surface.
        for (int32_t y = 0; y < 80; ++y)
            for (int32_t x = 0; x < 20; ++x)
                EXPECT_TRUE(canvas.at(x, y) == kBlack || canvas.at(x, y) == kCyan || canvas.at(x, y) == kRed);
    }
}

namespace {

class StatsDoc : public CQuillexDocBase
{
public:
    QueueStats pending = Stats(0, 0);
    std::vector<IdleClient*> idle;
    QueueStats TakeQueueStats() override
    {
        QueueStats s = pending;
        pending = Stats(0, 0);
        return s;
    }
    void AddIdleClient(IdleClient* c) override { idle.push_back(c); }
    void RemoveIdleClient(IdleClient* c) override
    {
        idle.erase(std::remove(idle.begin(), idle.end(), c), idle.end());
    }
};

using TopMonitor = qx::test::OnTopView<ui_que_monitor>;

} // namespace

TEST(QueMonitor, OnAPanelEachPaintConsumesTheStatisticsWhileOpen)
{
    CVisualOb* made = ModuleRegistry::instance().getModuleInfo(L"QX Que Monitor")->CreateGuiObject();
    ASSERT_NE(dynamic_cast<ui_que_monitor*>(made), nullptr);
    delete made;

    StatsDoc doc;
    {
        TopMonitor monitor(doc);
        EXPECT_EQ(monitor.getPreferredSize(5, 5), (Size{20, 80}));
        EXPECT_EQ(monitor.getPreferredSize(1000, 1000), (Size{20, 80}));
        monitor.setRect({0, 0, 20, 80});
        monitor.Open();
        ASSERT_EQ(doc.idle.size(), 1u);
        EXPECT_TRUE(doc.idle[0]->OnIdle());

        doc.pending = Stats(0, 0, true);
        Canvas first(20, 80), second(20, 80);
        monitor.paint(first.dc);
        monitor.paint(second.dc);
        EXPECT_EQ(first.run(15, kRed), (std::pair<int32_t, int32_t>{0, 20}));
        EXPECT_EQ(second.run(15, kRed), (std::pair<int32_t, int32_t>{0, 0})); // seen once only

        monitor.Close();
        EXPECT_TRUE(doc.idle.empty());
        monitor.Open();
        EXPECT_EQ(doc.idle.size(), 1u);
    }
    EXPECT_TRUE(doc.idle.empty()); // deleted while open: gone from the timer too
}
