// "QX Structure Group" is described by module-description XML like a type of
// the newer interface: drawn by the runtime, one GUI text pin, no DSP part.
#include "qx_vst/registry/catalogue/builtin_xml.h"

#include "qx_vst/registry/module_registry.h"

namespace qx::catalogue {

const char* const kBuiltinModuleXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<PluginList>\n"
    "    <Plugin id=\"QX Structure Group\" name=\"Structure Group\" category=\"Controls\" "
    "graphicsApi=\"WPF-internal\" helpUrl=\"StructureGroup.htm\">\n"
    "        <GUI DisplayOnPanel=\"false\">\n"
    "            <Pin id=\"0\" name=\"Color\" direction=\"in\" datatype=\"string\" "
    "default=\"#40575CDB\" />\n"
    "        </GUI>\n"
    "    </Plugin>\n"
    "</PluginList>\n";

namespace {
const bool registered = [] {
    ModuleRegistry::instance().RegisterXmlModules(kBuiltinModuleXml);
    return true;
}();
} // namespace

} // namespace qx::catalogue
