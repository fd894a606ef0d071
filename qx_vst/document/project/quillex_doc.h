#pragma once
// The plug-in's document: the project carried in the library. Reads the
// versioned project header, hands the embedded files to the application,
// reads the object tree and the project's module descriptions, and keeps the
// header's settings the shell reports to the host. GUI thread only.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/project/object_loader.h"

namespace qx {

class Archive;
class CDocOb;
class CContainer;
class imbedded_file;

// Project versions this build reads.
constexpr int32_t kOldestProjectVersion = 80;
constexpr int32_t kNewestProjectVersion = 120960;

// A file the project carries.
struct EmbeddedFile
{
    std::wstring name;
    std::vector<uint8_t> bytes;
};

// What the document needs of the application that loads it.
class DocumentApp
{
public:
    virtual ~DocumentApp() = default;
    // Takes the project's embedded files over (the list is left empty).
    virtual void ExtractEmbeddedFiles(std::vector<EmbeddedFile>& files) = 0;
    virtual void AddIdleClient(IdleClient* /*client*/) {}
    virtual void RemoveIdleClient(IdleClient* /*client*/) {}
    virtual bool SendToDsp(int32_t /*handle*/, int32_t /*id*/, const void* /*payload*/, int32_t /*size*/)
    {
        return false;
    }
    virtual std::wstring ResolveFileName(const std::wstring& name, const std::wstring& ext) = 0;
    // The file service: the resolved file, else an embedded file kept in memory.
    virtual std::unique_ptr<std::istream> OpenFile(const std::wstring& /*name*/, const std::wstring& /*ext*/)
    {
        return nullptr;
    }
    virtual QueueStats TakeQueueStats() { return {}; }
    virtual std::wstring getPluginDataFolder() { return {}; }
    // A panel view of the object in the open editor, titled; nothing while
    // no editor is open.
    virtual void OpenPanelView(CDocOb* /*object*/, const std::wstring& /*title*/) {}
    // The file-type table's row of an extension (name and folder).
    virtual bool getFileTypeRow(const std::wstring& /*extension*/, std::wstring& /*typeName*/,
                                std::wstring& /*folder*/)
    {
        return false;
    }
    // A call of the VST 2 host's callback; 0 without a host.
    virtual intptr_t CallPluginHost(int32_t /*opcode*/, intptr_t /*index*/, intptr_t /*value*/, void* /*ptr*/,
                                    float /*opt*/)
    {
        return 0;
    }
};

class CQuillexDocVST : public CQuillexDocBase
{
public:
    explicit CQuillexDocVST(DocumentApp* app = nullptr) : app_(app) {}
    ~CQuillexDocVST() override;

    // Reads a whole project (the descrambled resource). False, with the
    // reason shown, when its version is outside what this build reads or the
    // data is damaged; nothing of a failed load stays behind.
    bool LoadFromBytes(const std::vector<uint8_t>& project);
    // Reads the header and the object tree from `ar`. Version refusals show
    // their message and answer false; damaged data throws ArchiveException
    // (nothing of it stays behind). With `import` set, the texts that belong
    // to a project of its own are read and dropped.
    bool LoadHeader(Archive& ar, bool import = false);
    // Drops the loaded objects.
    void DeleteContents();

    // The object read from the archive (holds the root container).
    CContainer* getTopObject() const { return objects_.root(); }
    // The first container child of the top-level object that takes part in
    // the DSP; null when there is none.
    CContainer* findRootContainer() const;
    // The plug-in id text's first four characters as a code.
    int32_t getPluginUniqueId() const;

    // --- CQuillexDocBase: the application's services ---
    void AddIdleClient(IdleClient* client) override;
    void RemoveIdleClient(IdleClient* client) override;
    bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) override;
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring& extension) override;
    std::unique_ptr<std::istream> OpenFile(const std::wstring& name, const std::wstring& extension) override;
    std::wstring getAboutText() const override { return aboutText; }
    // The plug-in opens a module's panel as a view in its editor.
    void OpenPanel(CDocOb* object, int32_t /*kind*/, const std::wstring& title,
                   int32_t /*programCount*/) override
    {
        if (app_)
            app_->OpenPanelView(object, title);
    }
    QueueStats TakeQueueStats() override { return app_ ? app_->TakeQueueStats() : QueueStats{}; }
    std::wstring getPluginDataFolder() override
    {
        return app_ ? app_->getPluginDataFolder() : std::wstring();
    }
    bool getFileTypeRow(const std::wstring& extension, std::wstring& typeName, std::wstring& folder) override
    {
        return app_ && app_->getFileTypeRow(extension, typeName, folder);
    }
    intptr_t CallPluginHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) override
    {
        return app_ ? app_->CallPluginHost(opcode, index, value, ptr, opt) : 0;
    }

    // The message of a refused version (also used by tests).
    static std::wstring NewerVersionText(int32_t version);
    static std::wstring OlderVersionText(int32_t version);

    // Header settings.
    int32_t fileVersion = kNewestProjectVersion;
    bool flagA = false;
    bool flagB = false;
    std::wstring textA, textC, textD;
    bool aboutFlag = false;
    bool canMono = false;
    std::wstring aboutText;
    std::wstring productNameExtra;
    std::wstring productText;
    std::wstring vendorText;
    std::string utf8TextA, utf8TextB;
    int32_t vstFlags = 0;
    int32_t programCount = 64;
    int32_t panelWidth = 0, panelHeight = 0;

private:
    void ReadEmbeddedFiles(Archive& ar, int32_t version, std::vector<std::unique_ptr<imbedded_file>>& read);

    DocumentApp* app_;
    LoadedDocumentObjects objects_;
};

} // namespace qx
