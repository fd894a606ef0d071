#pragma once
// A root container read from archive bytes, and the loader's steps after
// reading it, up to activation, as the project header reader takes them for
// a project without descriptions of its own.
#include <cstdint>
#include <memory>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/platform/archive/archive.h"
#include "support/test_modules.h"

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

// A written project's root container read and activated, with an audio
// master ready to take the graph generated from it. The document's links to
// the graph are cleared before the graph goes.
struct LoadedProject
{
    struct Doc : CQuillexDocBase
    {
    };
    Doc doc;
    LoadedDocumentObjects objects;
    CContainer* root = nullptr;
    TestShell shell;
    std::unique_ptr<QxAudioMaster> master;

    LoadedProject(const std::vector<uint8_t>& bytes, int32_t version, float rate = 44100.0f,
                  int32_t hostBlock = 64)
    {
        objects = LoadRoot(bytes, version);
        root = objects.root();
        ActivateLoadedRoot(*root, doc);
        master = std::make_unique<QxAudioMaster>(rate, &shell);
        master->ChooseBlockSize(hostBlock);
    }
    ~LoadedProject()
    {
        if (root)
            root->clearDspObject();
    }
};

} // namespace qx::test
