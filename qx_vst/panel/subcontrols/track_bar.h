#pragma once
// The vertical track-bar slider of a panel control: positions 0 (top) to
// 100 (bottom) with a tick every 10; the watched parameter's normalised
// value is 1 at the top. Dragging the thumb, clicking the channel (a page
// of 20) and the keys move it. GUI thread only.
#include <cstdint>

#include "qx_vst/panel/frames/param_watcher.h"
#include "qx_vst/panel/subcontrols/sub_control.h"

namespace qx {

// The position a normalised value shows: (int)(100 - 100 x + 0.5), kept in
// 0..100 (a value that is not a number shows 100, the bottom).
int32_t TrackBarPositionOf(double normalised);

// Geometry of the vertical track bar in a client rect.
struct TrackBarLayout
{
    static constexpr int32_t kMargin = 8; // channel ends from the top and bottom
    static constexpr int32_t kThumbHeight = 10;
    static constexpr int32_t kThumbWidth = 18;

    explicit TrackBarLayout(const Rect& client) : client(client) {}
    // The y of position `pos`'s centre line.
    int32_t yOf(int32_t pos) const;
    // The position nearest a y (clamped to 0..100).
    int32_t positionAt(int32_t y) const;
    Rect channel() const;
    Rect thumb(int32_t pos) const;

    Rect client;
};

class CMySliderCtrl : public CSubControl, public ParamWatcher
{
public:
    static constexpr int32_t kRangeMax = 100;
    static constexpr int32_t kTickFrequency = 10;
    static constexpr int32_t kPageSize = 20;

    CMySliderCtrl();

    int32_t getPos() const { return pos_; }
    // Moves the thumb as the user does (with the scroll notification).
    void MoveTo(int32_t pos);
    bool isDragging() const { return dragging_; }

    // --- CVisualOb ---
    void Open() override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    Size getMinimumSize() override { return {30, 56}; }

    // --- ParamWatcher ---
    void OnValueChanged() override;

protected:
    void OnMessage(platform::WindowMessage& msg) override;

private:
    // The reflected scroll notification: the parameter takes (max - pos) / 100.
    void OnScroll();
    void paint(platform::DeviceContext& dc);

    int32_t pos_ = 0;
    bool dragging_ = false;
    int32_t grabOffset_ = 0; // from the thumb's centre line to the press
};

} // namespace qx
