/*
 * Gives document objects their shared behaviour: reading the description and handle from an
 * archive, registration, selection, deletion and change notices. The document and the patch
 * manager are found by asking up the parent chain until an override answers. An object without a
 * parent therefore has neither by default, and registering, marking the document modified and idle
 * calls then do nothing.
 */
#include "qx_vst/document/objects/doc_ob.h"

#include "qx_vst/document/project/document_base.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

// Only derived classes appear in projects.
const ArchiveClass CDocOb::kArchiveClass("CDocOb", 1, nullptr);

void RequireLoadingArchive(Archive& ar, const char* record)
{
    if (!ar.IsLoading())
        throw ArchiveException(ArchiveException::Cause::WriteOnly,
                               std::string("archive: ") + record + " records are read only");
}

CDocOb::~CDocOb() { NotifyUntilDetached(NOTIFY_GOING_AWAY); }

void CDocOb::Serialize(Archive& ar)
{
    RequireLoadingArchive(ar, "document object");
    // Records below version 110001 hold neither a description nor a handle, so nothing is read for
    // them here.
    if (ar.getDocumentVersion() < kVersionFirstWithDescriptions)
        return;
    description_ = readArchiveModuleInfo(ar);
    int32_t handle = -1;
    ar >> handle;
    setHandle(handle);
}

void CDocOb::DiscardLinks()
{
    description_ = nullptr;
    parent_ = nullptr;
}

void CDocOb::RegisterInDocument(bool)
{
    if (CQuillexDocBase* doc = getDocument())
        doc->getRegistry().Register(this);
}

void CDocOb::Activate(bool fromArchive)
{
    if (fromArchive)
        return;
    if (CQuillexDocBase* doc = getDocument())
        doc->getRegistry().RegisterNew(this);
}

CQuillexDocBase* CDocOb::getDocument() const { return parent_ ? parent_->getDocument() : nullptr; }

CPatchManager* CDocOb::getPatchManager() const { return parent_ ? parent_->getPatchManager() : nullptr; }

void CDocOb::Delete()
{
    // Document and handle are fetched first because no member can be read after the delete. The
    // handle is freed last, so it is still registered while the destructor tells the observers.
    CQuillexDocBase* doc = getDocument();
    const int32_t handle = getHandle();
    if (parent_)
        parent_->RemoveChild(this);
    if (doc)
        doc->SetModifiedFlag(true);
    delete this;
    if (doc && handle >= 0)
        doc->getRegistry().RemoveHandle(handle);
}

void CDocOb::setSelected(bool selected, bool exclusive)
{
    // Comes before the test for an unchanged state, so choosing an object that is already selected
    // still tells the parent.
    if (exclusive && parent_)
        parent_->OnChildSelected(selected, this);
    if (selected == selected_)
        return;
    selected_ = selected;
    // The state travels in the pointer value itself, 1 or 0; observers must not dereference it.
    NotifyAll(NOTIFY_SELECTION, reinterpret_cast<void*>((intptr_t)(selected ? 1 : 0)));
}

uint32_t CDocOb::getTypeFlags() const { return description_ ? description_->getFlags() : 0; }

void CDocOb::ResolveModuleInfo(bool)
{
    if (description_)
        description_ = ModuleRegistry::instance().getModuleInfo(description_->getId());
}

void CDocOb::markDocumentModified()
{
    if (CQuillexDocBase* doc = getDocument())
        doc->SetModifiedFlag(true);
}

void CDocOb::NotifyWithDocument(int code, void* data)
{
    if (CQuillexDocBase* doc = getDocument())
        doc->OnObjectChanged(this, code, data);
    NotifyAll(code, data);
}

void CDocOb::RegisterIdle()
{
    if (CQuillexDocBase* doc = getDocument())
        doc->AddIdleClient(this);
}

void CDocOb::UnregisterIdle()
{
    if (CQuillexDocBase* doc = getDocument())
        doc->RemoveIdleClient(this);
}

} // namespace qx
