#pragma once
// The loader's steps after reading a root container, up to activation, as
// the project header reader takes them for a project without descriptions
// of its own.
#include "qx_vst/document/container.h"
#include "qx_vst/document/document_base.h"

namespace qx::test {

inline void ActivateLoadedRoot(CContainer& root, CQuillexDocBase& doc)
{
    root.setDocument(&doc);
    root.AttachToParent(nullptr);
    root.ResolveModuleInfo(true);
    root.RegisterInDocument();
    root.Activate(true);
}

} // namespace qx::test
