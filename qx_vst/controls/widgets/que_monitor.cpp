/*
 * Draws two queue-load bars for the document the object belongs to. Open registers it as an idle
 * client, each idle call then invalidates the object, and the paint that follows takes the queue
 * statistics and scales them into bars. Close or the destructor ends the registration, with
 * registeredWith_ naming the document to be told.
 */
#include "qx_vst/controls/widgets/que_monitor.h"

#include "qx_vst/document/project/document_base.h"
#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

namespace {
constexpr uint32_t kMonitorFlags = 0x8C404;
constexpr uint32_t kBlack = platform::Rgb(0, 0, 0);
constexpr uint32_t kRed = platform::Rgb(255, 0, 0);
constexpr uint32_t kCyan = platform::Rgb(0, 255, 255);

CVisualOb* makeMonitor(Module_Info*) { return new ui_que_monitor(); }

const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"QX Que Monitor")->setGuiFactory(&makeMonitor);
    return true;
}();

// The top quarter is kept for the overflow band and the rest is scaled so that a peak of ringSize
// - 1 just reaches it. At height 80 and ring size 401, a peak of 100 gives 60 * 100 / 400 = 15, a
// bar from 65 to 80.
void PaintBar(platform::DeviceContext& dc, int32_t left, int32_t right, int32_t height, int32_t peak,
              int32_t ringSize, bool overflow)
{
    const int32_t q = height / 4;
    if (overflow)
        dc.fillRect({left, 0, right, q}, kRed);
    if (ringSize < 2 || peak <= 0)
        return;
    // 64-bit: a peak counting the overflow storage can be far above the ring.
    const int64_t f = (int64_t)(height - q) * peak / (ringSize - 1);
    int64_t top = height - f;
    if (f == 0)
        top = height - 1; // one pixel shows any traffic
    if (top < 0)
        top = 0; // the part above the object is clipped anyway
    dc.fillRect({left, (int32_t)top, right, height}, kCyan);
}
} // namespace

ui_que_monitor::ui_que_monitor() { setFlag(kMonitorFlags, true); }

ui_que_monitor::~ui_que_monitor()
{
    // A panel closes its nodes before deleting them; this covers one that did not.
    if (registeredWith_)
        registeredWith_->RemoveIdleClient(this);
}

void ui_que_monitor::Open()
{
    CQuillexDocBase* doc = getDocument();
    if (doc && !registeredWith_)
    {
        registeredWith_ = doc;
        doc->AddIdleClient(this);
    }
    CPaintObject::Open();
}

void ui_que_monitor::Close()
{
    if (registeredWith_)
    {
        registeredWith_->RemoveIdleClient(this);
        // Cleared so that the destructor does not unregister a second time and a later Open can
        // register again.
        registeredWith_ = nullptr;
    }
    CPaintObject::Close();
}

Size ui_que_monitor::getPreferredSize(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    storedSize_ = {20, 80};
    return storedSize_;
}

bool ui_que_monitor::OnIdle()
{
    Invalidate();
    return true;
}

void ui_que_monitor::paint(platform::DeviceContext& dc)
{
    CQuillexDocBase* doc = getDocument();
    const QueueStats stats = doc ? doc->TakeQueueStats() : QueueStats{};
    const Rect r = getClientRect();
    PaintBars(dc, r.width(), r.height(), stats);
}

void ui_que_monitor::PaintBars(platform::DeviceContext& dc, int32_t width, int32_t height,
                               const QueueStats& stats)
{
    dc.fillRect({0, 0, width, height}, kBlack);
    // With an odd width the right bar gets the spare pixel: 21 splits into 10 and 11.
    const int32_t half = width / 2;
    PaintBar(dc, 0, half, height, stats.peakGuiToDsp, stats.guiToDspSize, stats.guiToDspOverflow);
    PaintBar(dc, half, width, height, stats.peakDspToGui, stats.dspToGuiSize, stats.overflowSeen);
}

} // namespace qx
