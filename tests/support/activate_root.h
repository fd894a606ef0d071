#pragma once
// A root container read from archive bytes, and the loader's steps after
// reading it, up to activation, as the project header reader takes them for
// a project without descriptions of its own.
#include <cstdint>
#include <vector>

#include "qx_vst/document/container.h"
#include "qx_vst/document/document_base.h"
#include "qx_vst/document/object_loader.h"
#include "qx_vst/platform/archive/archive.h"

namespace qx::test {

inline LoadedDocumentObjects LoadRoot(const std::vector<uint8_t>& bytes, int32_t version)
{
    Archive ar(bytes);
    ar.setDocumentVersion(version);
    return LoadRootContainer(ar);
}

inline void ActivateLoadedRoot(CContainer& root, CQuillexDocBase& doc)
{
    root.setDocument(&doc);
    root.AttachToParent(nullptr);
    root.ResolveModuleInfo(true);
    root.RegisterInDocument();
    root.Activate(true);
}

} // namespace qx::test
