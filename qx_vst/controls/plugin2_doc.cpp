/*
 * Ties a module's document object to the GUI object its library makes. Activation asks the
 * description for one, the block arrives through setGuiBlock, and opcode 0 starts it; destruction
 * sends opcode 1. Calls to the library go through dispatchGui, which answers 0 while there is no
 * block.
 */
#include "qx_vst/document/plugin2_doc.h"

#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

namespace {

constexpr int32_t kGuiInitialise = 0;
constexpr int32_t kGuiClose = 1;

template <class T> CDocOb* makeDoc(Module_Info* description) { return new T(description); }

// The older interface's descriptions make these document objects.
const bool factoriesInstalled = [] {
    Module_Info_Plugin::setDocFactories(&makeDoc<CPlugin>, &makeDoc<CPlugin2>);
    return true;
}();

} // namespace

const ArchiveClass CPlugin2::kArchiveClass("CPlugin2", 1, &CPlugin2::CreateObject);

CPlugin2::~CPlugin2()
{
    // The library closes and deletes its GUI object.
    if (guiBlock_)
        dispatchGui(kGuiClose, 0, 0, nullptr, 0.0f);
    guiBlock_ = nullptr;
}

void CPlugin2::Serialize(Archive& ar)
{
    CPlugin::Serialize(ar);
    for (int32_t& v : panelRect_)
        ar >> v;
}

void CPlugin2::Activate(bool fromArchive)
{
    CPlugin::Activate(fromArchive);
    auto* description = dynamic_cast<Module_Info_Plugin*>(getDescription());
    if (!guiBlock_ && description && description->isAvailable())
        description->CreateGuiInstance(this);
    // Sent on each activation that has a block, not just the one that made it; the index is 1 when
    // loading from an archive, else 0.
    if (guiBlock_)
        dispatchGui(kGuiInitialise, fromArchive ? 1 : 0, 0, nullptr, 0.0f);
}

intptr_t CPlugin2::CallHost(int32_t, intptr_t, intptr_t, void*, float) { return 0; }

intptr_t CPlugin2::dispatchGui(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt)
{
    if (!guiBlock_ || !guiBlock_->dispatcher)
        return 0;
    // An exception from the library ends here as 0; the destructor calls this too, and one leaving
    // it would end the program.
    try
    {
        return guiBlock_->dispatcher(guiBlock_, opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        return 0;
    }
}

} // namespace qx
