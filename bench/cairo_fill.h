#pragma once
// The panel benchmarks' baseline: a plain cairo fill of a whole window
// image, two colours in turn so no pass writes what is there already.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>

namespace qx::bench {

class CairoFill
{
public:
    CairoFill(int32_t width, int32_t height)
        : width_(width), height_(height),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), cr_(cairo_create(surface_))
    {
    }
    ~CairoFill()
    {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    CairoFill(const CairoFill&) = delete;
    CairoFill& operator=(const CairoFill&) = delete;

    void run()
    {
        cairo_set_source_rgb(cr_, 1.0, (++flip_ & 1) ? 1.0 : 0.9, 1.0);
        cairo_rectangle(cr_, 0, 0, width_, height_);
        cairo_fill(cr_);
        cairo_surface_flush(surface_);
        benchmark::ClobberMemory();
    }

private:
    int32_t width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    int flip_ = 0;
};

} // namespace qx::bench
