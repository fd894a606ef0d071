/*
 * Gives three module document classes their archive records and ties CPlugin to its library file.
 * Loading an archive before version 111000 reads the base record first, then the file name, which
 * BindFileName turns into a description from the registry.
 */
#include "qx_vst/document/objects/small_modules_doc.h"

#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass CPlugin::kArchiveClass("CPlugin", 1, &CPlugin::CreateObject);
const ArchiveClass CMidiAutomator::kArchiveClass("CMidiAutomator", 1, &CMidiAutomator::CreateObject);
const ArchiveClass CSwitch::kArchiveClass("CSwitch", 1, &CSwitch::CreateObject);

CPlugin::CPlugin(Module_Info* description)
    : CUG(description), fileName_(description ? description->getId() : std::wstring())
{
}

void CPlugin::Serialize(Archive& ar)
{
    CUG::Serialize(ar);
    if (ar.getDocumentVersion() < kFirstVersionWithoutPluginFileName)
    {
        std::wstring fileName;
        ar >> fileName;
        BindFileName(fileName);
    }
}

void CPlugin::BindFileName(const std::wstring& fileName)
{
    fileName_ = fileName;
    const ModuleRegistry& registry = ModuleRegistry::instance();
    Module_Info* description = registry.getModuleInfo(fileName);
    // An id the registry does not know still keeps its file name; only the description falls back
    // to "Plugin".
    setDescription(description ? description : registry.getModuleInfo(L"Plugin"));
}

void CMidiAutomator::Serialize(Archive& ar) { CUG::Serialize(ar); }

} // namespace qx
