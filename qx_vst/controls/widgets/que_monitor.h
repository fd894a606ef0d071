#pragma once
// "QX Que Monitor": two bars showing how full the editor-to-audio (left) and
// audio-to-editor (right) queues have been since the last paint, with a red
// band on top while a queue spilled into its overflow. Repaints on every
// tick of the editor's timer while open. GUI thread only.
#include <cstdint>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/panel/paint_object.h"

namespace qx {

struct QueueStats;

class ui_que_monitor : public CPaintObject, public HasGuiPins, public IdleClient
{
public:
    ui_que_monitor();
    ~ui_que_monitor() override;

    void Open() override;
    void Close() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void paint(platform::DeviceContext& dc) override;
    bool OnIdle() override;

    // The bars of one paint, drawn from the statistics given (each paint
    // takes fresh ones from the document).
    static void PaintBars(platform::DeviceContext& dc, int32_t width, int32_t height, const QueueStats& stats);

private:
    CQuillexDocBase* registeredWith_ = nullptr;
};

} // namespace qx
