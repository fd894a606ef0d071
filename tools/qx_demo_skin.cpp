// qx_demo_skin: draws the demo synth's skin into a folder as PNG files, for
// tools/demo/demo.qxpatch: the panel's background (sections, headings, knob
// wells, the keyboard's bed), the knob strip "knob_med", the LED "led".
// Everything is drawn here with cairo; the text through fontconfig's faces
// of Debian's fonts-liberation2.
//   qx_demo_skin OUTDIR      (--help: the usage)
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/platform/font/font_face.h"
#include "tools/demo/demo_layout.h"
#include "tools/png_io.h"

namespace {

using namespace qx::demo;
constexpr double kPi = std::numbers::pi;

// Colour channels from 0 to 1, the range cairo takes.
struct Rgb
{
    double r, g, b;
};
// Splits 0xRRGGBB into channels and ignores the top byte: 0xF0A030 gives 240/255, 160/255 and
// 48/255, about 0.94, 0.63 and 0.19.
constexpr Rgb Hex(uint32_t v)
{
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}
void Source(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

constexpr Rgb kAccent = Hex(0xF0A030);

// Adds the outline to the path and leaves filling or stroking to the caller. The arcs run
// clockwise from the top right corner, y pointing down, and cairo joins each to the one before
// with a straight line, which makes the sides. The new sub-path keeps a line from being drawn from
// an earlier current point. `r` should not exceed half the shorter side.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 1.5 * kPi);
    cairo_close_path(cr);
}

// A cairo surface's pixels (premultiplied ARGB) as straight 0xAARRGGBB
// words; an opaque picture's as they are (text drawn into it leaves no alpha).
std::vector<uint32_t> Unpremultiplied(cairo_surface_t* s, bool alpha)
{
    // Cairo may hold back drawing; the flush brings it into the memory read below.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    std::vector<uint32_t> out((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The stride is in bytes and may include padding, so rows are found through it and not
            // through the width. Cairo stores each pixel as a native-endian word, which lets the
            // shifts below work in either byte order.
            const uint32_t p = *reinterpret_cast<const uint32_t*>(data + (size_t)y * stride + 4 * (size_t)x);
            if (!alpha)
            {
                out[(size_t)y * w + x] = 0xFF000000u | (p & 0xFFFFFFu);
                continue;
            }
            const uint32_t a = p >> 24;
            // Divides the alpha out again, rounding to nearest: c = 64 at a = 128 gives (64 * 255
            // + 64) / 128 = 128. A fully transparent pixel gives 0 instead of a division by zero,
            // and the minimum keeps a channel larger than its alpha from spilling into its
            // neighbour.
            auto un = [&](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
            out[(size_t)y * w + x] =
                a << 24 | un((p >> 16) & 0xFF) << 16 | un((p >> 8) & 0xFF) << 8 | un(p & 0xFF);
        }
    return out;
}

bool Save(const std::string& path, cairo_surface_t* s, bool alpha)
{
    std::vector<uint32_t> px = Unpremultiplied(s, alpha);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Only points into `px`, which therefore has to live until the write is done. The copy has no
    // row padding, so its stride equals its width.
    const qx::platform::PixelSurface image{px.data(), w, h, w};
    std::string error;
    const bool ok =
        alpha ? qx::png::WriteArgbPng(path, image, &error) : qx::png::WritePng(path, image, &error);
    if (!ok)
        std::cerr << "qx_demo_skin: " << error << "\n";
    return ok;
}

// --- the knob strip: a dark cap with a pointer inside a ring that lights up to the value

void DrawKnob(cairo_t* cr, double cx, double cy, double value)
{
    // Angles grow clockwise because y points down. The ring starts at 135 degrees, lower left, and
    // sweeps 270 degrees to the lower right, leaving the gap at the bottom. A value of 0.5 gives
    // 135 + 135 = 270 degrees, straight up.
    const double a0 = 0.75 * kPi, sweep = 1.5 * kPi, a = a0 + sweep * value;
    // The 3 pixel stroke reaches 1.5 beyond this radius, so an inset of 2.5 leaves one clear pixel
    // at the frame's edge and neighbouring frames do not touch.
    const double ring = kKnobSize / 2.0 - 2.5;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The ring: its track, then the value.
    cairo_set_line_width(cr, 3.0);
    Source(cr, Hex(0x101317));
    cairo_arc(cr, cx, cy, ring, a0, a0 + sweep);
    cairo_stroke(cr);
    // With round caps even an arc of no length would leave a dot, so at zero only the track is
    // drawn.
    if (value > 0.0)
    {
        Source(cr, kAccent);
        cairo_arc(cr, cx, cy, ring, a0, a);
        cairo_stroke(cr);
    }
    // Shadow, then the cap with light from the upper left.
    const double cap = ring - 5.0;
    // The gradient ends at the same radius as the disc filled with it, so the shadow fades to
    // nothing without a hard edge. It sits 1.5 pixels low, and the cap drawn next covers its
    // middle.
    cairo_pattern_t* shadow = cairo_pattern_create_radial(cx, cy + 1.5, cap * 0.6, cx, cy + 1.5, cap + 3.0);
    cairo_pattern_add_color_stop_rgba(shadow, 0.0, 0, 0, 0, 0.55);
    cairo_pattern_add_color_stop_rgba(shadow, 1.0, 0, 0, 0, 0.0);
    cairo_set_source(cr, shadow);
    cairo_arc(cr, cx, cy + 1.5, cap + 3.0, 0, 2 * kPi);
    cairo_fill(cr);
    // cairo_set_source holds a reference of its own, so this gives up only the one from creating
    // the pattern. The other patterns in these drawing functions are released the same way.
    cairo_pattern_destroy(shadow);
    cairo_pattern_t* body = cairo_pattern_create_linear(cx - cap, cy - cap, cx + cap, cy + cap);
    cairo_pattern_add_color_stop_rgb(body, 0.0, 0.45, 0.48, 0.53);
    cairo_pattern_add_color_stop_rgb(body, 1.0, 0.13, 0.14, 0.17);
    cairo_set_source(cr, body);
    cairo_arc(cr, cx, cy, cap, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    // The face is 1.5 pixels smaller than the body, which stays visible around it as a bevelled
    // rim. The gradient's inner circle is shifted up and left to match the body's light.
    cairo_pattern_t* top =
        cairo_pattern_create_radial(cx - cap * 0.3, cy - cap * 0.35, 0.5, cx, cy, cap - 1.5);
    cairo_pattern_add_color_stop_rgb(top, 0.0, 0.36, 0.38, 0.42);
    cairo_pattern_add_color_stop_rgb(top, 1.0, 0.19, 0.21, 0.24);
    cairo_set_source(cr, top);
    cairo_arc(cr, cx, cy, cap - 1.5, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(top);
    // The pointer.
    cairo_set_line_width(cr, 2.4);
    Source(cr, Hex(0xF4F4F0));
    // Runs along the value's angle from 3.5 pixels off the centre to 2.5 short of the cap's edge.
    // The round line cap set for the ring still applies.
    cairo_move_to(cr, cx + std::cos(a) * 3.5, cy + std::sin(a) * 3.5);
    cairo_line_to(cr, cx + std::cos(a) * (cap - 2.5), cy + std::sin(a) * (cap - 2.5));
    cairo_stroke(cr);
}

// Stacks the frames from top to bottom, value 0 first and value 1 last. Dividing by kKnobFrames -
// 1 makes the last frame reach exactly 1: five frames would show 0, 0.25, 0.5, 0.75 and 1. At
// least two frames are needed. A new ARGB surface starts transparent, so the corners around the
// knob stay clear and the strip is saved with alpha.
bool KnobStrip(const std::string& path)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kKnobSize, kKnobSize * kKnobFrames);
    cairo_t* cr = cairo_create(s);
    for (int f = 0; f < kKnobFrames; ++f)
        DrawKnob(cr, kKnobSize / 2.0, kKnobSize * f + kKnobSize / 2.0, f / double(kKnobFrames - 1));
    cairo_destroy(cr);
    const bool ok = Save(path, s, true);
    cairo_surface_destroy(s);
    return ok;
}

// --- the LED: off, then lit

bool Led(const std::string& path)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLedSize, kLedSize * 2);
    cairo_t* cr = cairo_create(s);
    for (int f = 0; f < 2; ++f)
    {
        // Centres frame f in its own square and keeps one pixel free around the disc.
        const double cx = kLedSize / 2.0, cy = kLedSize * f + kLedSize / 2.0, r = kLedSize / 2.0 - 1.0;
        Source(cr, Hex(0x0C0D0F));
        cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
        cairo_fill(cr);
        // The lens is 1.2 pixels smaller than the dark disc beneath, which remains as a rim. The
        // off-centre inner circle puts the brightest spot at the upper left.
        cairo_pattern_t* lens = cairo_pattern_create_radial(cx - r * 0.3, cy - r * 0.3, 0.5, cx, cy, r - 1.2);
        if (f)
        {
            cairo_pattern_add_color_stop_rgb(lens, 0.0, 1.0, 0.92, 0.75);
            cairo_pattern_add_color_stop_rgb(lens, 0.45, 1.0, 0.35, 0.18);
            cairo_pattern_add_color_stop_rgb(lens, 1.0, 0.75, 0.10, 0.05);
        }
        else
        {
            cairo_pattern_add_color_stop_rgb(lens, 0.0, 0.42, 0.16, 0.14);
            cairo_pattern_add_color_stop_rgb(lens, 1.0, 0.20, 0.05, 0.05);
        }
        cairo_set_source(cr, lens);
        cairo_arc(cr, cx, cy, r - 1.2, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_pattern_destroy(lens);
    }
    cairo_destroy(cr);
    const bool ok = Save(path, s, true);
    cairo_surface_destroy(s);
    return ok;
}

// --- the background

// Text through the platform's faces (fontconfig), drawn into the surface.
void Text(cairo_surface_t* s, const std::wstring& text, int x, int y, int size, bool bold, uint32_t rgb,
          qx::platform::TextAlign align = qx::platform::TextAlign::Left)
{
    // The text goes straight into the surface's memory, past cairo. The flush finishes cairo's
    // pending drawing first, and cairo_surface_mark_dirty below tells it the pixels have changed;
    // without the pair, either side could work from stale pixels.
    cairo_surface_flush(s);
    // Cairo's stride is in bytes, PixelSurface's in 4-byte words.
    const qx::platform::PixelSurface px{reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s)),
                                        cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                                        cairo_image_surface_get_stride(s) / 4};
    qx::platform::FaceRequest request;
    request.family = "Liberation Sans";
    request.pixelHeight = size;
    request.bold = bold;
    const std::shared_ptr<qx::platform::FontFace> face = qx::platform::FontFace::Create(request);
    // Without a face the text is left out and the rest of the picture is still drawn.
    if (face)
    {
        qx::platform::DeviceContext dc(px);
        dc.drawTextLine(text, {x, y}, *face, rgb, align);
    }
    cairo_surface_mark_dirty(s);
}

// Fine vertical brushing: a few grey levels either side of the plate's colour.
void Brushed(cairo_t* cr, double x, double y, double w, double h)
{
    // A fixed seed, so each run draws the same pattern.
    uint32_t seed = 12345;
    for (int i = 0; i < (int)w; ++i)
    {
        // A linear congruential step; unsigned arithmetic wraps at 32 bits by definition. Bits 16
        // to 23 are used because the low bits of such a generator repeat quickly. The first step
        // gives 220, so v is about 0.86 and the stripe's alpha about 0.029.
        seed = seed * 1103515245u + 12345u;
        const double v = ((seed >> 16) & 0xFF) / 255.0;
        cairo_set_source_rgba(cr, 1, 1, 1, 0.012 + 0.02 * v);
        cairo_rectangle(cr, x + i, y, 1, h);
        cairo_fill(cr);
    }
}

// Shapes go through the context and the heading through the surface, onto the same pixels, so the
// order of calls decides what lies on top. The half-pixel offsets put one-pixel lines on pixel
// centres; on whole coordinates they would blur over two rows.
void Section(cairo_t* cr, cairo_surface_t* s, const SectionBox& box)
{
    RoundedRect(cr, box.x + 0.5, box.y + 0.5, box.w - 1, box.h - 1, 6);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, box.y, 0, box.y + box.h);
    cairo_pattern_add_color_stop_rgb(fill, 0.0, 0.19, 0.21, 0.24);
    cairo_pattern_add_color_stop_rgb(fill, 1.0, 0.14, 0.155, 0.175);
    cairo_set_source(cr, fill);
    // Keeps the path, so the border stroked below follows the same outline.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    Source(cr, Hex(0x0B0C0E));
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    // A lit top edge.
    Source(cr, Hex(0xFFFFFF), 0.08);
    // Starts and stops 6 pixels in, the corner radius, so that the highlight stays on the straight
    // part of the edge.
    cairo_move_to(cr, box.x + 6, box.y + 1.5);
    cairo_line_to(cr, box.x + box.w - 6, box.y + 1.5);
    cairo_stroke(cr);
    // The heading, on a rule.
    Source(cr, kAccent, 0.35);
    cairo_move_to(cr, box.x + 10, box.y + 22.5);
    cairo_line_to(cr, box.x + box.w - 10, box.y + 22.5);
    cairo_stroke(cr);
    Text(s, box.title, box.x + 10, box.y + 6, 11, true, 0xF0A030);
}

// The keyboard's bed: wooden cheeks either side of the keys, a felt strip above.
void Keybed(cairo_t* cr, cairo_surface_t* s)
{
    const double x = kKeybed.x, y = kKeybed.y, w = kKeybed.w, h = kKeybed.h;
    RoundedRect(cr, x, y, w, h, 5);
    Source(cr, Hex(0x0D0E10));
    cairo_fill(cr);
    const double cheek = 16;
    for (int side = 0; side < 2; ++side)
    {
        // The cheeks mirror each other, each 3 pixels in from its end of the bed.
        const double cx = side ? x + w - cheek - 3 : x + 3;
        // Gradient coordinates are the panel's, not the shape's, so each cheek needs a pattern at
        // its own position.
        cairo_pattern_t* wood = cairo_pattern_create_linear(cx, 0, cx + cheek, 0);
        cairo_pattern_add_color_stop_rgb(wood, 0.0, 0.36, 0.22, 0.12);
        cairo_pattern_add_color_stop_rgb(wood, 0.5, 0.50, 0.32, 0.18);
        cairo_pattern_add_color_stop_rgb(wood, 1.0, 0.30, 0.18, 0.10);
        cairo_set_source(cr, wood);
        RoundedRect(cr, cx, y + 3, cheek, h - 6, 3);
        cairo_fill(cr);
        cairo_pattern_destroy(wood);
        for (int g = 0; g < 5; ++g)
        {
            Source(cr, Hex(0x2A170B), 0.5);
            cairo_set_line_width(cr, 0.8);
            cairo_move_to(cr, cx + 3 + g * 2.6, y + 5);
            cairo_curve_to(cr, cx + 5 + g * 2.6, y + h * 0.4, cx + 1 + g * 2.6, y + h * 0.6, cx + 3 + g * 2.6,
                           y + h - 5);
            cairo_stroke(cr);
        }
    }
    // Felt above the keys (below their title), and the slot they sit in.
    Source(cr, Hex(0x6A1A1A));
    // Covers the rows from 4 to 2 pixels above the keys. The slot begins 1 pixel above them, so
    // one row of the bed shows between the two.
    cairo_rectangle(cr, kKeys.x - 2, kKeys.y - 4, kKeys.w + 4, 2);
    cairo_fill(cr);
    Source(cr, Hex(0x000000));
    // One pixel larger than the keys on each side, which leaves a black outline around them.
    cairo_rectangle(cr, kKeys.x - 1, kKeys.y - 1, kKeys.w + 2, kKeys.h + 2);
    cairo_fill(cr);
    Text(s, L"click, or play Z S X D C ...", (int)(x + w / 2), (int)(kKeys.y + kKeys.h + 6), 10, false,
         0x8C949E, qx::platform::TextAlign::Centre);
}

// Paints from back to front: plate, title bar, program box, sections, keyboard bed, help and the
// LED's bezel. Later shapes cover earlier ones, so moving a step changes the picture.
bool Background(const std::string& path)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPanelWidth, kPanelHeight);
    cairo_t* cr = cairo_create(s);
    // The plate: a dark gradient, brushed.
    cairo_pattern_t* plate = cairo_pattern_create_linear(0, 0, 0, kPanelHeight);
    cairo_pattern_add_color_stop_rgb(plate, 0.0, 0.17, 0.19, 0.22);
    cairo_pattern_add_color_stop_rgb(plate, 1.0, 0.09, 0.10, 0.12);
    cairo_set_source(cr, plate);
    // Covers the whole surface with opaque colour, which is why the picture can be saved without
    // alpha at the end.
    cairo_paint(cr);
    cairo_pattern_destroy(plate);
    Brushed(cr, 0, 0, kPanelWidth, kPanelHeight);
    // The title bar.
    cairo_pattern_t* bar = cairo_pattern_create_linear(0, 0, 0, kTitleBarHeight);
    cairo_pattern_add_color_stop_rgb(bar, 0.0, 0.10, 0.11, 0.13);
    cairo_pattern_add_color_stop_rgb(bar, 1.0, 0.06, 0.065, 0.075);
    cairo_set_source(cr, bar);
    // Drawn after the brushing and opaque, so the title bar stays smooth.
    cairo_rectangle(cr, 0, 0, kPanelWidth, kTitleBarHeight);
    cairo_fill(cr);
    cairo_pattern_destroy(bar);
    Source(cr, kAccent);
    cairo_rectangle(cr, 0, kTitleBarHeight - 2, kPanelWidth, 2);
    cairo_fill(cr);
    Text(s, L"qx_vst Demo Synth", 16, 8, 20, true, 0xECECEC);
    Text(s, L"8 voices \u00B7 two saws \u00B7 ladder filter \u00B7 echo", 18, 31, 10, false, 0x9AA3AD);
    Text(s, L"PROGRAM", kProgramList.x - 8, kProgramList.y + 3, 10, true, 0x9AA3AD,
         qx::platform::TextAlign::Right);
    // The program list's box.
    RoundedRect(cr, kProgramList.x - 3.5, kProgramList.y - 2.5, kProgramList.w + 7, kProgramList.h + 5, 3);
    Source(cr, Hex(0x050607));
    cairo_fill_preserve(cr);
    Source(cr, kAccent, 0.6);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);

    for (const SectionBox& box : kSections)
        Section(cr, s, box);
    Keybed(cr, s);
    // How to play it, in a plate of its own.
    Section(cr, s, {kHelp.x, kHelp.y, kHelp.w, kHelp.h, L"PLAYING"});
    const wchar_t* help[] = {L"Drag a knob up or down, or type a value into its box.",
                             L"Choose one of the eight programs from the list at the top.",
                             L"Every knob is a host parameter: a host can automate it."};
    // The count has to match the array above. The lines sit 13 pixels apart, at 30, 43 and 56
    // below the plate's top.
    for (int i = 0; i < 3; ++i)
        Text(s, help[i], kHelp.x + 12, kHelp.y + 30 + 13 * i, 10, false, 0xB4BCC6);
    // The LED's bezel.
    Source(cr, Hex(0x050607));
    // Reaches 2.5 pixels beyond the LED's frame, so a dark ring shows around the LED image placed
    // on this centre.
    cairo_arc(cr, kLedCentre.x, kLedCentre.y, kLedSize / 2.0 + 2.5, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_destroy(cr);
    const bool ok = Save(path, s, false);
    cairo_surface_destroy(s);
    return ok;
}

} // namespace

// Exits with 0 on success or when help is asked for, 1 when a picture cannot be saved and 2 on
// wrong usage.
int main(int argc, char** argv)
{
    const char* usage = "usage: qx_demo_skin OUTDIR\n"
                        "  draws background.png, knob_med.png and led.png into OUTDIR\n";
    // Stays empty when the argument count is wrong, so the help test below can read it without
    // checking argc.
    const std::string arg = argc == 2 ? argv[1] : "";
    if (arg == "--help" || arg == "-h")
    {
        std::cout << usage;
        return 0;
    }
    // An option it does not know is not a folder name.
    if (argc != 2 || arg.empty() || arg[0] == '-')
    {
        std::cerr << usage;
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    // An existing folder is no error. If the folder cannot be made, the first save fails and
    // prints the reason.
    std::filesystem::create_directories(dir, ec);
    // Stops at the first picture that fails; those already written stay in the folder.
    const bool ok = Background((dir / "background.png").string()) &&
                    KnobStrip((dir / "knob_med.png").string()) && Led((dir / "led.png").string());
    if (!ok)
        return 1;
    std::cout << "qx_demo_skin: background, knob_med and led -> " << dir.string() << "\n";
    return 0;
}
