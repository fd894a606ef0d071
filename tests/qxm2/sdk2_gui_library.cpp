// An older-interface module library with a panel face, for the GUI host's
// tests: "QX Sdk2 Face". Its GUI object asks for a 40 x 30 face, adds two
// int pins ("Clicks", "Echo"), paints a box on a dark blue ground, counts
// clicks on "Clicks" and sends the count to its DSP object as an "sdk"
// message (user id 7). The DSP object sends the bytes back (user id 8), and
// the GUI object writes them to "Echo". The box is red before any click,
// yellow while the echo lags the count and green once it caught up.
#include "sdk/qx_sdk2/qx_gui_base.h"
#include "sdk/qx_sdk2/qx_module_base.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace qx::sdk2;

constexpr int32_t kWidth = 40;
constexpr int32_t kHeight = 30;
constexpr int32_t kToDsp = 7;
constexpr int32_t kToGui = 8;

class FaceDsp : public QXModule_base
{
public:
    using QXModule_base::QXModule_base;

    void open() override
    {
        setSubProcess(static_cast<ProcessFn>(&FaceDsp::idle));
        QXModule_base::open();
    }
    void OnGuiNotify(int32_t userId, int32_t size, void* data) override
    {
        if (userId == kToDsp)
            CallHost(QXH_MESSAGE_TO_GUI, size, kToGui, data);
    }

private:
    void idle(int32_t, int32_t) {}
};

// Fills the rectangle (visual coordinates) inside the surface's clip.
void Fill(const QXPixelSurface& s, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t rgb)
{
    const int32_t l = std::max(s.originX + left, s.clipLeft);
    const int32_t t = std::max(s.originY + top, s.clipTop);
    const int32_t r = std::min(s.originX + right, s.clipRight);
    const int32_t b = std::min(s.originY + bottom, s.clipBottom);
    for (int32_t y = t; y < b; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(s.pixels) + (intptr_t)y * s.stride);
        for (int32_t x = l; x < r; ++x)
            row[x] = rgb;
    }
}

class FaceGui : public QXGUI_base
{
public:
    using QXGUI_base::QXGUI_base;

    void Initialise(bool) override
    {
        // A project written without the pins gets them here.
        if (CallHost(QXGH_PIN_COUNT) == 0)
        {
            AddGuiPlug(DT_INT, DR_IN, "Clicks");
            AddGuiPlug(DT_INT, DR_IN, "Echo");
        }
        CallHost(QXGH_SET_SIZE, kWidth, kHeight);
    }

    void paint(QXPixelSurface* surface, QXWndInfo* info) override
    {
        if (!surface || !surface->pixels || !info)
            return;
        const int32_t clicks = getPin(0)->getValueInt();
        const int32_t echo = getPin(1)->getValueInt();
        const uint32_t box = clicks == 0 ? 0xC00000 : echo == clicks ? 0x00C000 : 0xC0C000;
        Fill(*surface, 0, 0, info->width, info->height, 0x000040);
        Fill(*surface, 10, 8, 30, 22, box);
    }

    void OnLButtonDown(QXWndInfo*, uint32_t, qxpoint) override
    {
        int32_t clicks = getPin(0)->getValueInt() + 1;
        getPin(0)->setValueInt(clicks);
        CallHost(QXGH_MESSAGE_TO_DSP, sizeof clicks, kToDsp, &clicks);
        CallHost(QXGH_REDRAW);
    }

    void OnModuleMsg(int32_t userId, int32_t size, void* data) override
    {
        int32_t value = 0;
        if (userId != kToGui || size != (int32_t)sizeof value || !data)
            return;
        std::memcpy(&value, data, sizeof value);
        getPin(1)->setValueInt(value);
        CallHost(QXGH_REDRAW);
    }
};

} // namespace

QX_SDK2_EXPORT int32_t getModuleProperties(int32_t index, QXModuleProperties* properties)
{
    if (index != 0 || !properties)
        return 0;
    properties->name = "QX Sdk2 Face";
    properties->id = "QX Sdk2 Face";
    properties->about = "Paints a box and counts clicks.";
    properties->flags = 0;
    properties->gui_flags = 0x180; // panel and structure
    properties->sdk_version = kSdkVersion;
    return 1;
}

QX_SDK2_EXPORT void* makeModule(int32_t index, int32_t kind, QXHostCallback callback, void* hostData)
{
    QX_SDK2_GUARD(nullptr, {
        if (index != 0)
            return nullptr;
        if (kind == kKindDsp)
            return (new FaceDsp(callback, hostData))->getBlock();
        if (kind == kKindGui)
            return (new FaceGui(callback, hostData))->getBlock();
        return nullptr;
    })
}
