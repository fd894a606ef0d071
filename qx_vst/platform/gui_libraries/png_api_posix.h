#pragma once
// PNG files: libpng (reading for skins, writing for the tools), reached
// through the table of lazy_call.h.
#include <png.h>

#include "qx_vst/platform/gui_libraries/lazy_call.h"

namespace qx::platform::gui {

// X is applied to each name in turn, so one entry here becomes a slot, a lookup and a store. A new
// function needs its entry here and its own define at the end of the file; without the define, a
// call would refer to libpng's symbol directly and need it at link time. A name the installed
// libpng lacks makes the whole load fail, for cairo and Xlib too.
#define QX_PNG_FUNCTIONS(X)                                                                                  \
    X(png_create_info_struct)                                                                                \
    X(png_create_read_struct)                                                                                \
    X(png_destroy_read_struct)                                                                               \
    X(png_error)                                                                                             \
    X(png_get_IHDR)                                                                                          \
    X(png_get_color_type)                                                                                    \
    X(png_init_io)                                                                                           \
    X(png_set_strip_16)                                                                                      \
    X(png_create_write_struct)                                                                               \
    X(png_destroy_write_struct)                                                                              \
    X(png_get_error_ptr)                                                                                     \
    X(png_set_IHDR)                                                                                          \
    X(png_set_gray_to_rgb)                                                                                   \
    X(png_set_strip_alpha)                                                                                   \
    X(png_write_end)                                                                                         \
    X(png_write_info)                                                                                        \
    X(png_write_row)                                                                                         \
    X(png_get_image_height)                                                                                  \
    X(png_get_image_width)                                                                                   \
    X(png_get_io_ptr)                                                                                        \
    X(png_get_rowbytes)                                                                                      \
    X(png_set_longjmp_fn)                                                                                    \
    X(png_longjmp)                                                                                           \
    X(png_read_end)                                                                                          \
    X(png_read_image)                                                                                        \
    X(png_read_info)                                                                                         \
    X(png_read_update_info)                                                                                  \
    X(png_set_bgr)                                                                                           \
    X(png_set_chunk_malloc_max)                                                                              \
    X(png_set_expand)                                                                                        \
    X(png_set_interlace_handling)                                                                            \
    X(png_set_invert_alpha)                                                                                  \
    X(png_set_packing)                                                                                       \
    X(png_set_read_fn)                                                                                       \
    X(png_set_sig_bytes)                                                                                     \
    X(png_set_user_limits)                                                                                   \
    X(png_sig_cmp)

// QX_GUI_SLOT refers to the enclosing struct as Self, so the alias has to exist under that name
// before the slots. StandIn and QX_GUI_CALL reach the one instance through table().
struct PngApi
{
    using Self = PngApi;
    // A slot takes its type from decltype of the function's declaration in png.h. That is an
    // unevaluated use, so it creates no link dependency on libpng.
    QX_PNG_FUNCTIONS(QX_GUI_SLOT)
    static PngApi& table();
};

inline constinit PngApi pngApi;
// Defined after the variable because the body names it; inside the struct there is only the
// declaration.
inline PngApi& PngApi::table() { return pngApi; }

} // namespace qx::platform::gui

// Every call below goes through the table (gui_libraries_posix.cpp loads it).
#ifndef QX_GUI_LIBRARIES_LOADER
#define png_create_info_struct QX_GUI_CALL(PngApi, png_create_info_struct)
// The name inside its own expansion is not expanded again, so it ends up as the member name of the
// slot. The macro takes no parameters, so the name used without a call also works: it gives the
// pointer held at that moment.
#define png_create_read_struct QX_GUI_CALL(PngApi, png_create_read_struct)
#define png_destroy_read_struct QX_GUI_CALL(PngApi, png_destroy_read_struct)
// The slot's plain pointer type does not carry noreturn, so the compiler treats the code after a
// call as reachable, though libpng does not come back from it.
#define png_error QX_GUI_CALL(PngApi, png_error)
#define png_get_IHDR QX_GUI_CALL(PngApi, png_get_IHDR)
#define png_get_color_type QX_GUI_CALL(PngApi, png_get_color_type)
#define png_init_io QX_GUI_CALL(PngApi, png_init_io)
// The png_set_ calls that convert pixels on reading only record a request; they have to come
// before png_read_update_info to show in the row layout.
#define png_set_strip_16 QX_GUI_CALL(PngApi, png_set_strip_16)
#define png_create_write_struct QX_GUI_CALL(PngApi, png_create_write_struct)
#define png_destroy_write_struct QX_GUI_CALL(PngApi, png_destroy_write_struct)
#define png_get_error_ptr QX_GUI_CALL(PngApi, png_get_error_ptr)
#define png_set_IHDR QX_GUI_CALL(PngApi, png_set_IHDR)
#define png_set_gray_to_rgb QX_GUI_CALL(PngApi, png_set_gray_to_rgb)
#define png_set_strip_alpha QX_GUI_CALL(PngApi, png_set_strip_alpha)
#define png_write_end QX_GUI_CALL(PngApi, png_write_end)
#define png_write_info QX_GUI_CALL(PngApi, png_write_info)
#define png_write_row QX_GUI_CALL(PngApi, png_write_row)
#define png_get_image_height QX_GUI_CALL(PngApi, png_get_image_height)
#define png_get_image_width QX_GUI_CALL(PngApi, png_get_image_width)
#define png_get_io_ptr QX_GUI_CALL(PngApi, png_get_io_ptr)
// Changes with the conversions requested, so a row buffer is sized from the value given after
// png_read_update_info.
#define png_get_rowbytes QX_GUI_CALL(PngApi, png_get_rowbytes)
// The png_jmpbuf macro of png.h expands to a call of this function, so a setjmp on it goes through
// the table as well.
#define png_set_longjmp_fn QX_GUI_CALL(PngApi, png_set_longjmp_fn)
#define png_longjmp QX_GUI_CALL(PngApi, png_longjmp)
#define png_read_end QX_GUI_CALL(PngApi, png_read_end)
#define png_read_image QX_GUI_CALL(PngApi, png_read_image)
#define png_read_info QX_GUI_CALL(PngApi, png_read_info)
#define png_read_update_info QX_GUI_CALL(PngApi, png_read_update_info)
#define png_set_bgr QX_GUI_CALL(PngApi, png_set_bgr)
#define png_set_chunk_malloc_max QX_GUI_CALL(PngApi, png_set_chunk_malloc_max)
#define png_set_expand QX_GUI_CALL(PngApi, png_set_expand)
#define png_set_interlace_handling QX_GUI_CALL(PngApi, png_set_interlace_handling)
#define png_set_invert_alpha QX_GUI_CALL(PngApi, png_set_invert_alpha)
#define png_set_packing QX_GUI_CALL(PngApi, png_set_packing)
#define png_set_read_fn QX_GUI_CALL(PngApi, png_set_read_fn)
// Tells libpng how many signature bytes were already taken from the input, as when png_sig_cmp has
// checked them first.
#define png_set_sig_bytes QX_GUI_CALL(PngApi, png_set_sig_bytes)
#define png_set_user_limits QX_GUI_CALL(PngApi, png_set_user_limits)
// Returns 0 when the bytes match the PNG signature, so the result reads the opposite way to a
// yes-or-no test.
#define png_sig_cmp QX_GUI_CALL(PngApi, png_sig_cmp)
#endif
