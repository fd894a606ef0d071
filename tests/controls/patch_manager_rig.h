#pragma once
// A root container with its own patch manager and one module whose
// parameters the tests make: the host the dialogs and the parameter table
// work against.
#include <string>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/registry/module_info.h"

namespace qx::test {

struct PatchManagerRig
{
    CQuillexDocBase doc;
    CContainer root;
    CUG* module = new CUG();
    CPatchManager* pm = nullptr;
    PatchManagerRig()
    {
        root.setDocument(&doc);
        root.AddChild(module);
        for (CDocOb* o : {(CDocOb*)&root, (CDocOb*)module})
            doc.getRegistry().RegisterNew(o);
        root.Activate(false);
        pm = root.getOwnPatchManager();
    }
    PatchParameter_base* Add(int32_t id, int32_t datatype, const std::wstring& name, uint32_t flags = 0,
                             const std::wstring& metadata = L"", const std::wstring& value = L"")
    {
        ModuleParameterInfo info;
        info.id = id;
        info.datatype = datatype;
        info.flags = ModuleParameterInfo::kPersistant | flags;
        info.name = name;
        info.metadata = metadata;
        info.defaultText = value;
        return pm->CreateParameter(module, info);
    }
};

} // namespace qx::test
