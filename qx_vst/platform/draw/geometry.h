#pragma once
// Integer points, sizes and rectangles of the drawing and window layers.
// A rectangle holds [left, right) x [top, bottom); one whose right is not
// above its left, or bottom not below its top, is empty.
#include <algorithm>
#include <cstdint>

namespace qx::platform {

struct Point
{
    int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size
{
    int32_t cx = 0, cy = 0;
    bool operator==(const Size&) const = default;
};

struct Rect
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    bool operator==(const Rect&) const = default;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    Size size() const { return {width(), height()}; }
    Point topLeft() const { return {left, top}; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    Rect offset(int32_t dx, int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    Rect inflate(int32_t dx, int32_t dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
    Rect movedTo(int32_t x, int32_t y) const { return {x, y, x + width(), y + height()}; }
    // Empty (all zero) when the two do not overlap.
    Rect intersect(const Rect& o) const
    {
        Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
               std::min(bottom, o.bottom)};
        return r.isEmpty() ? Rect{} : r;
    }
    bool intersects(const Rect& o) const { return !intersect(o).isEmpty(); }
    // Empty rectangles take no part in a union.
    Rect unite(const Rect& o) const
    {
        if (o.isEmpty())
            return isEmpty() ? Rect{} : *this;
        if (isEmpty())
            return o;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    // Left/right and top/bottom put in order.
    Rect normalized() const
    {
        return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    }
};

} // namespace qx::platform
