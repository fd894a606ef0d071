/*
 * Lets drawing and font code call cairo and fontconfig by their usual names while the calls go
 * through one table, cairoApi. Two lists name the functions; they are expanded to give CairoApi
 * its slots, and a macro for each function then turns its name into a QX_GUI_CALL on the table.
 * The order matters: the library headers are read first, with the plain names, then the struct is
 * built, and the renaming macros come last. A file that defines QX_GUI_LIBRARIES_LOADER before
 * including this header keeps the plain names.
 */
#pragma once
// Drawing and fonts: cairo (with its FreeType side) and fontconfig, reached
// through the table of lazy_call.h. Include after nothing else that
// names these functions.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "qx_vst/platform/gui_libraries/lazy_call.h"

namespace qx::platform::gui {

// X is a macro chosen by whoever expands the list and is applied to one name after another.
// Nothing separates the entries, so X has to bring whatever punctuation its expansion needs. A
// backslash must be the last character of its line, and the final entry has none; a name added
// after it needs one put there first.
#define QX_CAIRO_FUNCTIONS(X)                                                                                \
    X(cairo_clip)                                                                                            \
    X(cairo_close_path)                                                                                      \
    X(cairo_create)                                                                                          \
    X(cairo_destroy)                                                                                         \
    X(cairo_fill)                                                                                            \
    X(cairo_fill_extents)                                                                                    \
    X(cairo_font_extents)                                                                                    \
    X(cairo_font_face_destroy)                                                                               \
    X(cairo_font_options_create)                                                                             \
    X(cairo_font_options_destroy)                                                                            \
    X(cairo_font_options_set_antialias)                                                                      \
    X(cairo_font_options_set_hint_metrics)                                                                   \
    X(cairo_font_options_set_hint_style)                                                                     \
    X(cairo_font_options_set_subpixel_order)                                                                 \
    X(cairo_ft_font_face_create_for_pattern)                                                                 \
    X(cairo_ft_scaled_font_lock_face)                                                                        \
    X(cairo_ft_scaled_font_unlock_face)                                                                      \
    X(cairo_identity_matrix)                                                                                 \
    X(cairo_image_surface_create)                                                                            \
    X(cairo_image_surface_create_for_data)                                                                   \
    X(cairo_image_surface_get_data)                                                                          \
    X(cairo_image_surface_get_stride)                                                                        \
    X(cairo_line_to)                                                                                         \
    X(cairo_matrix_init_identity)                                                                            \
    X(cairo_matrix_init_scale)                                                                               \
    X(cairo_move_to)                                                                                         \
    X(cairo_new_path)                                                                                        \
    X(cairo_rectangle)                                                                                       \
    X(cairo_reset_clip)                                                                                      \
    X(cairo_scaled_font_create)                                                                              \
    X(cairo_scaled_font_destroy)                                                                             \
    X(cairo_scaled_font_extents)                                                                             \
    X(cairo_scaled_font_status)                                                                              \
    X(cairo_scaled_font_text_extents)                                                                        \
    X(cairo_select_font_face)                                                                                \
    X(cairo_set_fill_rule)                                                                                   \
    X(cairo_set_font_options)                                                                                \
    X(cairo_set_font_size)                                                                                   \
    X(cairo_set_line_cap)                                                                                    \
    X(cairo_set_line_join)                                                                                   \
    X(cairo_set_line_width)                                                                                  \
    X(cairo_set_scaled_font)                                                                                 \
    X(cairo_set_source_rgba)                                                                                 \
    X(cairo_show_text)                                                                                       \
    X(cairo_stroke)                                                                                          \
    X(cairo_stroke_extents)                                                                                  \
    X(cairo_surface_destroy)                                                                                 \
    X(cairo_surface_flush)                                                                                   \
    X(cairo_surface_mark_dirty)                                                                              \
    X(cairo_surface_status)                                                                                  \
    X(cairo_text_extents)                                                                                    \
    X(cairo_translate)                                                                                       \
    X(cairo_user_to_device)

// The same scheme for fontconfig, kept as a list of its own so that either library can be expanded
// alone. CairoApi expands both with the same slot macro, so a name may occur only once across the
// two lists.
#define QX_FONTCONFIG_FUNCTIONS(X)                                                                           \
    X(FcConfigSubstitute)                                                                                    \
    X(FcDefaultSubstitute)                                                                                   \
    X(FcFontList)                                                                                            \
    X(FcFontMatch)                                                                                           \
    X(FcFontSetDestroy)                                                                                      \
    X(FcInit)                                                                                                \
    X(FcObjectSetCreate)                                                                                     \
    X(FcObjectSetAdd)                                                                                        \
    X(FcObjectSetDestroy)                                                                                    \
    X(FcPatternAddBool)                                                                                      \
    X(FcPatternAddDouble)                                                                                    \
    X(FcPatternAddInteger)                                                                                   \
    X(FcPatternAddMatrix)                                                                                    \
    X(FcPatternAddString)                                                                                    \
    X(FcPatternCreate)                                                                                       \
    X(FcPatternDestroy)                                                                                      \
    X(FcPatternGetBool)                                                                                      \
    X(FcPatternGetInteger)                                                                                   \
    X(FcPatternGetMatrix)                                                                                    \
    X(FcPatternGetString)

// One struct holds the slots of both libraries, so a single table serves all the macros below. Its
// members carry the functions' own names, which is possible because those names are not yet macros
// at this point.
struct CairoApi
{
    using Self = CairoApi;
    // No semicolons stand between the two expansions and the declaration of table, so each slot
    // has to expand to a complete member declaration. Adding a name to a list is enough to add its
    // slot here.
    QX_CAIRO_FUNCTIONS(QX_GUI_SLOT) QX_FONTCONFIG_FUNCTIONS(QX_GUI_SLOT) static CairoApi& table();
};

// constinit makes the compiler reject an initialiser that would have to run at start-up, so the
// table is usable even from the constructors of other static objects. inline lets many source
// files include this header and still share one table.
inline constinit CairoApi cairoApi;
// Defined outside the struct because it returns cairoApi, which can be declared only once the
// struct is complete.
inline CairoApi& CairoApi::table() { return cairoApi; }

} // namespace qx::platform::gui

// Every call below goes through the table (gui_libraries_posix.cpp loads it).
#ifndef QX_GUI_LIBRARIES_LOADER
#define cairo_clip QX_GUI_CALL(CairoApi, cairo_clip)
// A macro is not expanded again inside its own replacement, so the name reaches QX_GUI_CALL
// unchanged and selects the slot. A function listed above but given no macro here would still
// compile, yet a call to it would refer to the library's symbol directly and bypass the table.
#define cairo_close_path QX_GUI_CALL(CairoApi, cairo_close_path)
#define cairo_create QX_GUI_CALL(CairoApi, cairo_create)
#define cairo_destroy QX_GUI_CALL(CairoApi, cairo_destroy)
#define cairo_fill QX_GUI_CALL(CairoApi, cairo_fill)
// The extents calls leave the current path in place, whereas cairo_fill and cairo_stroke clear it.
// Bounds therefore have to be asked for before the path is painted.
#define cairo_fill_extents QX_GUI_CALL(CairoApi, cairo_fill_extents)
#define cairo_font_extents QX_GUI_CALL(CairoApi, cairo_font_extents)
// FontFace::Create calls this as soon as the scaled font exists, whether or not that succeeded,
// because the scaled font holds its own reference to the face.
#define cairo_font_face_destroy QX_GUI_CALL(CairoApi, cairo_font_face_destroy)
// An options object belongs to its maker. cairo_scaled_font_create copies it, so FontFace::Create
// can destroy it straight after that call.
#define cairo_font_options_create QX_GUI_CALL(CairoApi, cairo_font_options_create)
#define cairo_font_options_destroy QX_GUI_CALL(CairoApi, cairo_font_options_destroy)
#define cairo_font_options_set_antialias QX_GUI_CALL(CairoApi, cairo_font_options_set_antialias)
#define cairo_font_options_set_hint_metrics QX_GUI_CALL(CairoApi, cairo_font_options_set_hint_metrics)
#define cairo_font_options_set_hint_style QX_GUI_CALL(CairoApi, cairo_font_options_set_hint_style)
#define cairo_font_options_set_subpixel_order QX_GUI_CALL(CairoApi, cairo_font_options_set_subpixel_order)
// The pattern given to this call should name a font file, as the one from FontFace::Create does.
// Without a file cairo would run its own fontconfig search, and the desktop's settings could come
// back in.
#define cairo_ft_font_face_create_for_pattern QX_GUI_CALL(CairoApi, cairo_ft_font_face_create_for_pattern)
// The lock can give null, and then there is nothing to unlock. Otherwise the FreeType face may be
// used only until the matching unlock, which is why FontFace::Create copies the underline numbers
// out in between.
#define cairo_ft_scaled_font_lock_face QX_GUI_CALL(CairoApi, cairo_ft_scaled_font_lock_face)
#define cairo_ft_scaled_font_unlock_face QX_GUI_CALL(CairoApi, cairo_ft_scaled_font_unlock_face)
// The table has no cairo_save or cairo_restore. A translation is therefore undone by going back to
// the identity matrix, and a clip by cairo_reset_clip.
#define cairo_identity_matrix QX_GUI_CALL(CairoApi, cairo_identity_matrix)
#define cairo_image_surface_create QX_GUI_CALL(CairoApi, cairo_image_surface_create)
// The surface draws straight into the caller's memory and does not copy it, so that memory has to
// outlive the surface, and the stride passed in has to match its rows.
#define cairo_image_surface_create_for_data QX_GUI_CALL(CairoApi, cairo_image_surface_create_for_data)
#define cairo_image_surface_get_data QX_GUI_CALL(CairoApi, cairo_image_surface_get_data)
#define cairo_image_surface_get_stride QX_GUI_CALL(CairoApi, cairo_image_surface_get_stride)
#define cairo_line_to QX_GUI_CALL(CairoApi, cairo_line_to)
#define cairo_matrix_init_identity QX_GUI_CALL(CairoApi, cairo_matrix_init_identity)
#define cairo_matrix_init_scale QX_GUI_CALL(CairoApi, cairo_matrix_init_scale)
#define cairo_move_to QX_GUI_CALL(CairoApi, cairo_move_to)
#define cairo_new_path QX_GUI_CALL(CairoApi, cairo_new_path)
#define cairo_rectangle QX_GUI_CALL(CairoApi, cairo_rectangle)
// cairo_clip can only make the clip region smaller, so a larger region has to start from this
// call.
#define cairo_reset_clip QX_GUI_CALL(CairoApi, cairo_reset_clip)
#define cairo_scaled_font_create QX_GUI_CALL(CairoApi, cairo_scaled_font_create)
// The destructor of FontFace checks for null first, so a face that never got a scaled font makes
// no call through the table.
#define cairo_scaled_font_destroy QX_GUI_CALL(CairoApi, cairo_scaled_font_destroy)
#define cairo_scaled_font_extents QX_GUI_CALL(CairoApi, cairo_scaled_font_extents)
#define cairo_scaled_font_status QX_GUI_CALL(CairoApi, cairo_scaled_font_status)
// Works on the scaled font alone, so FontFace::measure needs no surface or drawing context.
// cairo_text_extents below measures with the font currently set in a context. Both take UTF-8 text
// ending in a zero byte.
#define cairo_scaled_font_text_extents QX_GUI_CALL(CairoApi, cairo_scaled_font_text_extents)
#define cairo_select_font_face QX_GUI_CALL(CairoApi, cairo_select_font_face)
#define cairo_set_fill_rule QX_GUI_CALL(CairoApi, cairo_set_fill_rule)
#define cairo_set_font_options QX_GUI_CALL(CairoApi, cairo_set_font_options)
#define cairo_set_font_size QX_GUI_CALL(CairoApi, cairo_set_font_size)
#define cairo_set_line_cap QX_GUI_CALL(CairoApi, cairo_set_line_cap)
#define cairo_set_line_join QX_GUI_CALL(CairoApi, cairo_set_line_join)
#define cairo_set_line_width QX_GUI_CALL(CairoApi, cairo_set_line_width)
// Replaces the face, size and options of the context in one step, so values set earlier by
// cairo_select_font_face, cairo_set_font_size or cairo_set_font_options no longer apply.
#define cairo_set_scaled_font QX_GUI_CALL(CairoApi, cairo_set_scaled_font)
// The components run from 0 to 1 and are not multiplied by alpha, unlike the pixels of an ARGB
// image surface: half-transparent red is 1, 0, 0, 0.5 here.
#define cairo_set_source_rgba QX_GUI_CALL(CairoApi, cairo_set_source_rgba)
#define cairo_show_text QX_GUI_CALL(CairoApi, cairo_show_text)
#define cairo_stroke QX_GUI_CALL(CairoApi, cairo_stroke)
#define cairo_stroke_extents QX_GUI_CALL(CairoApi, cairo_stroke_extents)
#define cairo_surface_destroy QX_GUI_CALL(CairoApi, cairo_surface_destroy)
// Needed before the pixels of a surface are read directly. After they are written directly,
// cairo_surface_mark_dirty has to follow, or cairo may go on using what it had cached.
#define cairo_surface_flush QX_GUI_CALL(CairoApi, cairo_surface_flush)
#define cairo_surface_mark_dirty QX_GUI_CALL(CairoApi, cairo_surface_mark_dirty)
// cairo's creating functions return an object in an error state and not null, so a failed surface
// shows only through this call.
#define cairo_surface_status QX_GUI_CALL(CairoApi, cairo_surface_status)
#define cairo_text_extents QX_GUI_CALL(CairoApi, cairo_text_extents)
#define cairo_translate QX_GUI_CALL(CairoApi, cairo_translate)
// Converts the point in place through its two pointers, so the user coordinates are lost unless
// the caller keeps a copy.
#define cairo_user_to_device QX_GUI_CALL(CairoApi, cairo_user_to_device)
// FontFace::Create relies on a fixed sequence: this call, then FcDefaultSubstitute, then
// FcFontMatch. A match made on a pattern without them can give a poor choice.
#define FcConfigSubstitute QX_GUI_CALL(CairoApi, FcConfigSubstitute)
#define FcDefaultSubstitute QX_GUI_CALL(CairoApi, FcDefaultSubstitute)
// The returned set belongs to the caller and goes back through FcFontSetDestroy, which also frees
// the patterns in it. Names read from those patterns must be copied before that, as
// InstalledFontFamilies does.
#define FcFontList QX_GUI_CALL(CairoApi, FcFontList)
// Returns a new pattern that the caller must destroy, separate from the one searched with, which
// can be destroyed right after the call.
#define FcFontMatch QX_GUI_CALL(CairoApi, FcFontMatch)
#define FcFontSetDestroy QX_GUI_CALL(CairoApi, FcFontSetDestroy)
// Does nothing when the configuration is already loaded, so both FontFace::Create and
// InstalledFontFamilies can start with it.
#define FcInit QX_GUI_CALL(CairoApi, FcInit)
#define FcObjectSetCreate QX_GUI_CALL(CairoApi, FcObjectSetCreate)
#define FcObjectSetAdd QX_GUI_CALL(CairoApi, FcObjectSetAdd)
#define FcObjectSetDestroy QX_GUI_CALL(CairoApi, FcObjectSetDestroy)
#define FcPatternAddBool QX_GUI_CALL(CairoApi, FcPatternAddBool)
#define FcPatternAddDouble QX_GUI_CALL(CairoApi, FcPatternAddDouble)
#define FcPatternAddInteger QX_GUI_CALL(CairoApi, FcPatternAddInteger)
#define FcPatternAddMatrix QX_GUI_CALL(CairoApi, FcPatternAddMatrix)
// The pattern stores its own copy of the string, so the caller's buffer may go afterwards.
// FcPatternAddMatrix copies its matrix in the same way.
#define FcPatternAddString QX_GUI_CALL(CairoApi, FcPatternAddString)
#define FcPatternCreate QX_GUI_CALL(CairoApi, FcPatternCreate)
#define FcPatternDestroy QX_GUI_CALL(CairoApi, FcPatternDestroy)
// The Get calls write their result only when they return FcResultMatch. Callers therefore set a
// default first, such as index 0 or FcFalse in FontFace::Create.
#define FcPatternGetBool QX_GUI_CALL(CairoApi, FcPatternGetBool)
#define FcPatternGetInteger QX_GUI_CALL(CairoApi, FcPatternGetInteger)
#define FcPatternGetMatrix QX_GUI_CALL(CairoApi, FcPatternGetMatrix)
// The pointer it gives belongs to the pattern and must not be freed. The number argument picks one
// of several values, counted from 0.
#define FcPatternGetString QX_GUI_CALL(CairoApi, FcPatternGetString)
#endif
