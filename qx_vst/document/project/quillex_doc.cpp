/*
 * Loads a project from an archive into the document and passes service calls on to the
 * application. LoadFromBytes clears the old objects and turns exceptions into a message and a
 * false result, while LoadHeader does the reading: version, embedded files, settings, object tree,
 * then module descriptions. The archive is a plain sequence, so each version test must match what
 * that version stored, or every later read starts at the wrong place. New objects belong to a
 * local holder until they are resolved, and only then move into the document.
 */
#include "qx_vst/document/project/quillex_doc.h"

#include <cstdio>
#include <memory>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/imbedded_file.h"
#include "qx_vst/document/project/project_skins.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_codes.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"

#ifndef QX_MAKER_WEB_ADDRESS
#define QX_MAKER_WEB_ADDRESS ""
#endif

namespace qx {

namespace {
constexpr int32_t kLastVersionWithFileList = 119079;
constexpr int32_t kFirstVersionWithProjectDescriptions = 110001;

// Turns the stored integer into the version shown to the user. %g keeps six significant digits and
// drops trailing zeros, which hides the float rounding: 120960 becomes 1.2096.
std::wstring VersionNumber(int32_t version)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%g", (double)(float)((float)version * 0.00001f));
    return text;
}
} // namespace

CQuillexDocVST::~CQuillexDocVST() { DeleteContents(); }

void CQuillexDocVST::DeleteContents()
{
    setClosing(true);
    // The move assignment swaps, so the old objects end up in the temporary and are deleted at the
    // end of this statement, while the closing flag is still set.
    objects_ = LoadedDocumentObjects();
    setClosing(false);
    setLoaded(false);
}

std::wstring CQuillexDocVST::NewerVersionText(int32_t version)
{
    return L"Load Cancelled.  File created by a newer version of Quillex (V" + VersionNumber(version) +
           L"). See " + Utf8ToWString(QX_MAKER_WEB_ADDRESS) + L" for latest version.";
}

std::wstring CQuillexDocVST::OlderVersionText(int32_t version)
{
    return L"Load Cancelled.  File created by a very old version of Quillex (V" + VersionNumber(version) +
           L"). Quillex Version 1.1 may be able to upgrade this project file..";
}

bool CQuillexDocVST::LoadFromBytes(const std::vector<uint8_t>& project)
{
    DeleteContents();
    try
    {
        Archive ar(project);
        // A refused version returns false here with its message already shown, so it doesn't reach
        // the handler below.
        return LoadHeader(ar, false) && getTopObject() != nullptr;
    }
    catch (const std::exception& e)
    {
        // An exception thrown after the objects moved into the document leaves them there, so they
        // are deleted here as well.
        DeleteContents();
        ModuleRegistry::instance().PruneProjectDescriptions();
        MessageService::Show(L"Unable to load the project: " + Utf8ToWString(e.what()), kMsgInformation);
        return false;
    }
}

// Reads the file list into `read`, which owns the objects, then gives the application a separate
// list of names and bytes. Versions up to 119079 store the count in the archive's own count form,
// later ones as a 32-bit integer that must not be negative.
void CQuillexDocVST::ReadEmbeddedFiles(Archive& ar, int32_t version,
                                       std::vector<std::unique_ptr<imbedded_file>>& read)
{
    // Objects are read first, then handed over whole. They stay alive until
    // the whole project is read: the archive may name them again later.
    const uint32_t count = version > kLastVersionWithFileList
                               ? ar.ReadInt32Count(0, "project: negative file count")
                               : ar.ReadCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        // Typed: an object of another class is refused before it reads
        // anything of its own.
        imbedded_file* file = ar.ReadObjectAs<imbedded_file>();
        if (!file)
            throw ArchiveException(ArchiveException::Cause::BadData,
                                   "project: the file list holds an empty entry");
        // The archive can return the same object for a repeated reference. A second unique_ptr to
        // it would delete it twice, so the check comes before the object is stored.
        for (const auto& known : read)
            if (known.get() == file)
                throw ArchiveException(ArchiveException::Cause::BadData,
                                       "project: the file list names a file twice");
        read.emplace_back(file);
    }
    std::vector<EmbeddedFile> files;
    for (const auto& f : read)
        files.push_back({f->getName(), f->getData()});
    if (app_ && !files.empty())
        app_->ExtractEmbeddedFiles(files);
}

bool CQuillexDocVST::LoadHeader(Archive& ar, bool import)
{
    int32_t v = 0;
    ar >> v;
    fileVersion = v;
    if (v > kNewestProjectVersion)
    {
        MessageService::Show(NewerVersionText(v), kMsgInformation);
        fileVersion = kNewestProjectVersion;
        return false;
    }
    if (v < kOldestProjectVersion)
    {
        MessageService::Show(OlderVersionText(v), kMsgInformation);
        fileVersion = kNewestProjectVersion;
        return false;
    }
    // The archive is told the version before any object is read from it.
    ar.setDocumentVersion(v);

    std::vector<std::unique_ptr<imbedded_file>> embedded;
    if (v > 82)
        ReadEmbeddedFiles(ar, v, embedded);
    std::wstring dropped;
    int32_t droppedInt = 0;
    if (v > 15 && v < 49)
        dropped = ar.ReadString();
    if (v > 20 && v < 48)
    {
        uint8_t block[180];
        ar.Read(block, sizeof block);
    }
    const std::wstring a = ar.ReadString();
    // These defaults stand for fields an older version does not store; a version 80 project, for
    // example, keeps fb at 1.
    int32_t fa = 0, fb = 1, about = 0, mono = 1, flags = 0, programs = 16;
    if (v >= 9)
        ar >> fa;
    if (v >= 111000)
        ar >> fb;
    if (v > 19 && v < 94960)
        ar >> droppedInt;
    if (v > 44)
        ar >> droppedInt;
    std::wstring id, c, aboutT, vendor, d, product;
    if (v >= 56)
        id = ar.ReadString();
    if (v > 61)
        c = ar.ReadString();
    if (v > 57)
    {
        ar >> about;
        aboutT = ar.ReadString();
    }
    if (v > 63)
        ar >> mono;
    int32_t width = 0, height = 0;
    if (v > 56)
        ar >> width >> height;
    if (v >= 69)
        ar >> flags >> programs;
    if (v > 70)
        vendor = ar.ReadString();
    if (v > 85)
        d = ar.ReadString();
    std::string u1, u2;
    // Versions 120690 to 120909 store these two texts as wide strings, which are converted; from
    // 120910 on they are byte strings and are taken as they are.
    if (v > 120689)
    {
        if (v < 120910)
        {
            u1 = WStringToUtf8(ar.ReadString());
            u2 = WStringToUtf8(ar.ReadString());
        }
        else
        {
            u1 = ar.ReadByteString();
            u2 = ar.ReadByteString();
        }
    }
    if (v >= 69 && v < 94400)
        dropped = ar.ReadString();
    if (v >= 69)
        product = ar.ReadString();
    if (v >= 56)
    {
        int32_t hasSkins = 0;
        ar >> hasSkins;
        // Only the value 1 means that a skin list follows. Its length is unknown here, so without
        // a reader the rest of the archive can't be reached.
        if (hasSkins == 1)
        {
            const ProjectSkinReader readSkins = GetProjectSkinReader();
            if (!readSkins)
                throw ArchiveException(ArchiveException::Cause::BadData,
                                       "project: skins stored in the project are not supported");
            readSkins(ar);
        }
    }
    if (v > 95272)
    {
        // Read only to move past it; the root container's reference comes next.
        bool keptByte = false;
        ar >> keptByte;
    }

    // The settings are assigned only once the whole header has been read, so an exception up to
    // this point leaves the previous ones in place, apart from fileVersion.
    setPluginIdText(id);
    aboutText = aboutT;
    aboutFlag = about != 0;
    canMono = mono != 0;
    vstFlags = flags;
    programCount = programs;
    panelWidth = width;
    panelHeight = height;
    vendorText = vendor;
    // An import keeps the document's own values for these fields; those above are overwritten
    // either way.
    if (!import)
    {
        textA = a;
        flagA = fa != 0;
        flagB = fb != 0;
        textC = c;
        productText = product;
        textD = d;
        utf8TextA = u1;
        utf8TextB = u2;
    }

    // Until the move into objects_ below, this local owns everything read, so an exception on the
    // way frees it.
    LoadedDocumentObjects objects = LoadRootContainer(ar);
    CContainer* top = objects.root();
    top->setDocument(this);
    if (v > 10 && v < 16)
        dropped = ar.ReadString();
    top->AttachToParent(nullptr);
    const bool carriesDescriptions = v >= kFirstVersionWithProjectDescriptions;
    if (carriesDescriptions)
    {
        // The list may name descriptions read inline with the modules; the
        // registry owns those from then on, even when the list breaks off.
        ModuleRegistry& registry = ModuleRegistry::instance();
        // Drops from the local holder whatever the registry now owns. Without this both would
        // delete the same description.
        auto release = [&] {
            objects.ReleaseUnowned(
                [&registry](ArchiveObject* o) { return registry.holds(dynamic_cast<Module_Info*>(o)); });
        };
        try
        {
            registry.ReadProjectDescriptions(ar);
        }
        catch (...)
        {
            // Must run before the exception leaves, because unwinding destroys `objects`.
            release();
            throw;
        }
        release();
    }
    // Datatypes come from the descriptions, so these must be resolved before wires are compared.
    top->ResolveModuleInfo(carriesDescriptions);
    const std::wstring leftOut = WiresLeftOutMessage(DropWiresAcrossDatatypes(*top));
    // Only ownership changes hands, so `top` stays valid. From here on getTopObject() finds the
    // new tree, which registration and activation can rely on.
    objects_ = std::move(objects);
    top->RegisterInDocument(import);
    top->Activate(true);

    setLoaded(true);
    // Once loaded, the document counts as the newest version, whatever version the project was
    // stored in.
    fileVersion = kNewestProjectVersion;
    ar.setDocumentVersion(kNewestProjectVersion);
    ModuleRegistry::instance().PruneProjectDescriptions();
    SetModifiedFlag(false);
    // Wires left out don't fail the load; the user is told once everything is in place.
    if (!leftOut.empty())
        MessageService::Show(leftOut, kMsgInformation);
    return true;
}

// Looks only at direct children, in their stored order, and skips containers excluded from the
// DSP. The top-level object itself is never the answer.
CContainer* CQuillexDocVST::findRootContainer() const
{
    CContainer* top = getTopObject();
    if (!top)
        return nullptr;
    for (CDocOb* child : top->getChildren())
        if (auto* k = dynamic_cast<CContainer*>(child); k && !k->isDspExcluded())
            return k;
    return nullptr;
}

int32_t CQuillexDocVST::getPluginUniqueId() const { return WStringToFourCC(getPluginIdText()); }

void CQuillexDocVST::AddIdleClient(IdleClient* client)
{
    if (app_)
        app_->AddIdleClient(client);
}

void CQuillexDocVST::RemoveIdleClient(IdleClient* client)
{
    if (app_)
        app_->RemoveIdleClient(client);
}

bool CQuillexDocVST::SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size)
{
    return app_ && app_->SendToDsp(handle, id, payload, size);
}

std::wstring CQuillexDocVST::ResolveFileName(const std::wstring& name, const std::wstring& extension)
{
    // The base class is named explicitly because a plain call would come back to this override and
    // recurse without end.
    return app_ ? app_->ResolveFileName(name, extension) : CQuillexDocBase::ResolveFileName(name, extension);
}

std::unique_ptr<std::istream> CQuillexDocVST::OpenFile(const std::wstring& name, const std::wstring& extension)
{
    return app_ ? app_->OpenFile(name, extension) : CQuillexDocBase::OpenFile(name, extension);
}

} // namespace qx
