#pragma once
// A polyline on a panel or structure view, anti-aliased and half
// transparent (opaque and twice as wide while selected), hit within half
// its width. GUI thread only.
#include <cstdint>
#include <vector>

#include "qx_vst/panel/paint_object.h"

namespace qx {

class MultiLine : public CPaintObject
{
public:
    MultiLine();
    // Repaints its area through the parent before the points go.
    ~MultiLine() override;

    // Clears the points and stores the first one.
    void MoveTo(int32_t x, int32_t y);
    void LineTo(int32_t x, int32_t y);
    void setColour(uint8_t red, uint8_t green, uint8_t blue);
    void setWidth(int32_t width) { width_ = width; }

    // Fits the rect around the points (3 pixels left and right, 7 above and
    // below) and moves the points into it.
    void Open() override;
    bool ContainsPoint(int32_t x, int32_t y) override;
    void paint(platform::DeviceContext& dc) override;

    const std::vector<Point>& getPoints() const { return points_; }
    int32_t getWidth() const { return width_; }

private:
    std::vector<Point> points_;
    uint8_t colour_[3] = {0, 0, 0}; // red, green, blue
    int32_t width_ = 1;
};

} // namespace qx
