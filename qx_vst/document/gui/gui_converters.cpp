#include "qx_vst/document/gui/gui_converters.h"

namespace qx {

in_gui_converter_base* CreateGuiConverter(int32_t datatype)
{
    switch (datatype)
    {
    case 0: return new in_gui_converter_enum();
    case 1: return new in_gui_converter_text();
    case 4: return new in_gui_converter_bool();
    case 6: return new in_gui_converter_float();
    case 8: return new in_gui_converter_int();
    default: return nullptr;
    }
}

in_gui_splitter_base* CreateGuiSplitter(int32_t datatype)
{
    switch (datatype)
    {
    case 0: return new in_gui_splitter_enum();
    case 1: return new in_gui_splitter_text();
    case 4: return new in_gui_splitter_bool();
    case 6: return new in_gui_splitter_float();
    case 8: return new in_gui_splitter_int();
    default: return nullptr;
    }
}

} // namespace qx
