/*
 * Stores a chain of points, fits a rect around them and draws or hit-tests the segments between
 * neighbours. Points are first given with MoveTo and LineTo in the coordinates of the
 * surroundings; Open makes them relative to the new rect, which painting and hit testing rely on.
 */
#include "qx_vst/panel/frames/multi_line.h"

#include <algorithm>
#include <cmath>

namespace qx {

MultiLine::MultiLine() { flags_ = VF_OWNED; }

MultiLine::~MultiLine() { Invalidate(); }

void MultiLine::MoveTo(int32_t x, int32_t y)
{
    points_.clear();
    points_.push_back({x, y});
}

void MultiLine::LineTo(int32_t x, int32_t y) { points_.push_back({x, y}); }

void MultiLine::setColour(uint8_t red, uint8_t green, uint8_t blue)
{
    colour_[0] = red;
    colour_[1] = green;
    colour_[2] = blue;
}

void MultiLine::Open()
{
    if (!points_.empty())
    {
        int32_t minX = points_[0].x, maxX = minX, minY = points_[0].y, maxY = minY;
        for (const Point& p : points_)
        {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        // Points (10, 20) and (50, 40) give the box {7, 13, 53, 47} and become (3, 7) and (43,
        // 27). The old rect's corner is added as their origin. A repeated Open changes nothing, as
        // the smallest point then lies at (3, 7) and the box starts at (0, 0).
        const Rect box{minX - 3, minY - 7, maxX + 3, maxY + 7};
        for (Point& p : points_)
            p = {p.x - box.left, p.y - box.top};
        setRect(box.offset(rect_.left, rect_.top));
    }
    CPaintObject::Open();
}

bool MultiLine::ContainsPoint(int32_t x, int32_t y)
{
    if (!getClientRect().contains({x, y}))
        return false;
    // The reach in whole pixels: width 1 gives 1, width 4 gives 3.
    const int32_t t = std::max(1, (width_ + 2) / 2);
    for (size_t i = 1; i < points_.size(); ++i)
    {
        const Point a = points_[i - 1], b = points_[i];
        // The distance below is measured to an endless line, so this box keeps hits close to the
        // segment's ends.
        if (x < std::min(a.x, b.x) - t || x > std::max(a.x, b.x) + t || y < std::min(a.y, b.y) - t ||
            y > std::max(a.y, b.y) + t)
            continue;
        const double vx = b.x - a.x, vy = b.y - a.y;
        const double vv = vx * vx + vy * vy;
        if (vv == 0)
            continue; // no direction to measure from
        const double wx = x - a.x, wy = y - a.y;
        // k is the position along the segment, and removing that part leaves the perpendicular.
        // From (0, 0) to (10, 0), the point (4, 1) gives k = 0.4 and a distance of 1, a hit at
        // width 1.
        const double k = (wx * vx + wy * vy) / vv;
        const double dx = wx - vx * k, dy = wy - vy * k;
        if (std::sqrt(dx * dx + dy * dy) <= t)
            return true;
    }
    return false;
}

void MultiLine::paint(platform::DeviceContext& dc)
{
    // A single point has a rect after Open but no segment to draw.
    if (points_.size() < 2)
        return;
    double alpha = 143.0 / 255.0;
    double width = width_;
    if (isSelected())
    {
        alpha = 1.0;
        width *= 2;
    }
    std::vector<platform::PointF> path;
    path.reserve(points_.size());
    for (auto it = points_.rbegin(); it != points_.rend(); ++it)
        path.push_back({(double)it->x, (double)it->y});
    dc.strokePolyline(path, width, platform::Rgb(colour_[0], colour_[1], colour_[2]), alpha);
}

} // namespace qx
