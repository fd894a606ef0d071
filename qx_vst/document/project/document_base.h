#pragma once
// What document objects need of their document: the handle registry, the
// modified and loaded flags, the object-changed hook, the idle service and
// the road to the DSP side. The plug-in's document fills these in; the base
// does nothing where the plug-in does nothing. GUI thread only.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "qx_vst/engine/values/snowflake.h"

namespace qx {

class CDocOb;
class IdleClient;

// How full the two inter-thread queues have been since the last look.
struct QueueStats
{
    int32_t peakGuiToDsp = 0;
    int32_t peakDspToGui = 0;
    bool overflowSeen = false;     // dspToGui spilled into its overflow
    bool guiToDspOverflow = false; // guiToDsp is in its overflow now
    int32_t guiToDspSize = 0;      // ring sizes in bytes
    int32_t dspToGuiSize = 0;
};

class CQuillexDocBase
{
public:
    virtual ~CQuillexDocBase() = default;

    SnowflakeRegistry& getRegistry() { return registry_; }
    bool isModified() const { return modified_; }
    virtual void SetModifiedFlag(bool modified) { modified_ = modified; }
    virtual void OnObjectChanged(CDocOb* /*object*/, int /*code*/, void* /*data*/) {}
    // True once the loaded document is complete.
    bool isLoaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }
    // True while the document's objects are being taken down: what they do
    // then is no change the user made.
    bool isClosing() const { return closing_; }
    void setClosing(bool closing) { closing_ = closing; }

    virtual void AddIdleClient(IdleClient* /*client*/) {}
    virtual void RemoveIdleClient(IdleClient* /*client*/) {}
    // One message into the GUI-to-DSP queue; false (nothing sent) while no
    // DSP runs.
    virtual bool SendToDsp(int32_t /*handle*/, int32_t /*id*/, const void* /*payload*/, int32_t /*size*/)
    {
        return false;
    }

    // Reads the queue statistics and sets the peaks back to 0; all zero
    // without an application.
    virtual QueueStats TakeQueueStats() { return {}; }
    // The folder the plug-in's own files live in; empty when there is none.
    virtual std::wstring getPluginDataFolder() { return {}; }
    // A call of the VST 2 host's callback (GUI thread); 0 without a host.
    virtual intptr_t CallPluginHost(int32_t /*opcode*/, intptr_t /*index*/, intptr_t /*value*/, void* /*ptr*/,
                                    float /*opt*/)
    {
        return 0;
    }

    // The plug-in's four-character id as text.
    const std::wstring& getPluginIdText() const { return pluginId_; }
    void setPluginIdText(const std::wstring& id) { pluginId_ = id; }

    // The project's about text; the panel offers "About..." only when it has one.
    virtual std::wstring getAboutText() const { return {}; }
    // Shows the about text (nothing when it is empty); never waits for the user.
    void ShowAboutBox();

    // Views: the plug-in opens panels only; structure views do nothing there.
    virtual void OpenView(CDocOb* /*object*/, int32_t /*kind*/, const std::wstring& /*title*/,
                          int32_t /*index*/)
    {
    }
    virtual void OpenPanel(CDocOb* /*object*/, int32_t /*kind*/, const std::wstring& /*title*/,
                           int32_t /*programCount*/)
    {
    }

    // The application's file dialog: true when the user chose a file (name
    // holds the proposal on entry and the choice on return).
    virtual bool BrowseForFile(bool /*forReading*/, const std::wstring& /*extension*/, std::wstring& /*name*/)
    {
        return false;
    }
    // The file chooser without waiting for the user: `done` runs once, with
    // true and the name handed back when a file is chosen, with false on
    // Cancel or when the editor closes under the chooser. With an editor of
    // this document open the chooser is drawn in it; otherwise (or while
    // another dialog is open there) BrowseForFile answers at once.
    // `newNames`: reading also takes a name not there yet (a file-name
    // plug's browse button, whose module may write the file).
    using BrowseDone = std::function<void(bool chosen, const std::wstring& name)>;
    void BrowseForFileLater(bool forReading, const std::wstring& extension, const std::wstring& name,
                            BrowseDone done, bool newNames = false);
    // The file-type row of an extension: its name and folder (the
    // application's table); false without an application.
    virtual bool getFileTypeRow(const std::wstring& /*extension*/, std::wstring& /*typeName*/,
                                std::wstring& /*folder*/)
    {
        return false;
    }
    // A full path for a file name of that type: the extension is added to a
    // name without one; the plug-in answers a full path as given and places
    // other names in its data folder (never outside it).
    virtual std::wstring ResolveFileName(const std::wstring& name, const std::wstring& extension);
    // A file the project names, opened for reading through the application's
    // file service (a full path, or a name confined to the data folder; an
    // embedded file kept in memory when no disk file opens); null when
    // neither exists. Here: the resolved path.
    virtual std::unique_ptr<std::istream> OpenFile(const std::wstring& name, const std::wstring& extension);
    // The "Patch Copy" dialog: true with the chosen range of programs,
    // counted from 1, when the user confirmed it.
    virtual bool AskProgramCopyRange(int32_t& /*first*/, int32_t& /*last*/) { return false; }

private:
    SnowflakeRegistry registry_;
    std::wstring pluginId_;
    bool modified_ = false;
    bool loaded_ = false;
    bool closing_ = false;
};

} // namespace qx
