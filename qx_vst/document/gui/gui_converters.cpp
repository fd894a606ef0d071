/*
 * Picks the adapter class for a module plug's datatype code and returns a new object, with the
 * same five cases for converters and splitters.
 */
#include "qx_vst/document/gui/gui_converters.h"
#include "qx_vst/engine/values/engine_types.h"

namespace qx {

in_gui_converter_base* CreateGuiConverter(int32_t datatype)
{
    switch (datatype)
    {
    case DT_ENUM: return new in_gui_converter_enum();
    case DT_TEXT: return new in_gui_converter_text();
    case DT_BOOL: return new in_gui_converter_bool();
    case DT_FLOAT: return new in_gui_converter_float();
    case DT_INT: return new in_gui_converter_int();
    // DT_DOUBLE and DT_BLOB, among others, end here, so a caller must test the result before
    // asking it for a control or feature.
    default: return nullptr;
    }
}

in_gui_splitter_base* CreateGuiSplitter(int32_t datatype)
{
    switch (datatype)
    {
    case DT_ENUM: return new in_gui_splitter_enum();
    case DT_TEXT: return new in_gui_splitter_text();
    case DT_BOOL: return new in_gui_splitter_bool();
    case DT_FLOAT: return new in_gui_splitter_float();
    case DT_INT: return new in_gui_splitter_int();
    default: return nullptr;
    }
}

} // namespace qx
