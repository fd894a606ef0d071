#pragma once
// The application object of one effect: the two inter-thread queues and the
// GUI end of them on the shared timer, the messages the DSP side sends to
// handle -4, the idle clients, and the DSP's life (build, start, stop,
// restart). The DSP side reaches it only through IQxShellDsp.
#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/queue/inter_thread_que.h"
#include "qx_vst/platform/file_io/file_worker.h"
#include "qx_vst/platform/process/command_hand_off.h"
#include "qx_vst/shell/timer_manager.h"

namespace qx {

class GraphSource;
class IdleClient;
class QxAudioMaster;
class QxVst;
struct QxException;

// A row of the file-type table: the default folder of a kind of file.
struct FileType
{
    std::wstring extension;
    std::wstring name;
    std::wstring folder; // with a trailing '/'
};

class CQuillexAppVST : public interThreadQueUser,
                       public IQxShellDsp,
                       public TimerClient,
                       public DocumentApp,
                       public IPluginProgramsDsp
{
public:
    static constexpr int32_t kDspToGuiBytes = 10000;
    static constexpr int32_t kGuiToDspBytes = 32768;
    static constexpr int32_t kTimerIntervalMs = 24;

    CQuillexAppVST(QxVst* effect, const std::string& libraryPath);
    ~CQuillexAppVST() override;

    // Registers with the timer and records the GUI thread.
    void InitInstance();
    void setGraphSource(std::unique_ptr<GraphSource> source);
    GraphSource* getGraphSource() const { return graphSource.get(); }

    void setSampleRate(float rate) { sampleRate = rate; }
    float getSampleRate() const { return sampleRate; }
    bool UpdateBlockSize();

    // DSP lifetime; GUI thread (or the thread of resume and suspend).
    bool BuildDsp();
    void StartDsp();
    void MarkDspStopped();
    // Closes and deletes the DSP at once (no fade).
    void StopDspNow();
    void StopDspIfRunning();
    // Fades the sound out, then deletes the DSP.
    void StopDsp() override;
    void RestartDsp();
    void OnFadeDone();
    bool isDspRunning() const;
    QxAudioMaster* getAudioMaster() const { return audioMaster; }
    bool isGuiThread() const { return onGuiThread(); }

    // Idle clients are called on every timer tick.
    void AddIdleClient(IdleClient* client) override;
    void RemoveIdleClient(IdleClient* client) override;

    // The timer tick: the GUI end of both queues, then the idle clients.
    bool OnTimer() override;
    // Messages from the DSP side (GUI thread).
    bool OnQueMessage(int32_t handle, int32_t id, my_input_stream& payload) override;

    // Writes one message into the GUI-to-DSP queue (GUI thread); false,
    // nothing written, while no DSP runs.
    bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) override;

    // The project: a new document read from the descrambled resource bytes.
    // False (the reason shown, no document kept) when it cannot be loaded.
    bool CreateDocument(const std::vector<uint8_t>& project);
    CQuillexDocVST* getDocument() const { return document.get(); }
    // Drops the document (the DSP must be gone).
    void DeleteDocument() { document.reset(); }

    // IQxShellDsp
    my_output_stream* getDspToGuiStream() override { return &dspToGui; }
    void ServiceQueues() override;
    void AddQueueWriter(QueClient* client, bool sendNow) override;
    void RequestTimeInfo() override;
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring& defaultExt) override;
    std::wstring getPluginDataFolder() override { return dataFolder; }
    // DocumentApp: in the effect's editor.
    void OpenPanelView(CDocOb* object, const std::wstring& title) override;
    bool getFileTypeRow(const std::wstring& extension, std::wstring& typeName, std::wstring& folder) override
    {
        const FileType& row = findFileType(extension);
        typeName = row.name;
        folder = row.folder;
        return true;
    }
    void getVendorAndProduct(std::wstring& vendor, std::wstring& product) override;
    void RequestFade() override;
    const vst2::VstTimeInfo* getHostTimeInfo(int32_t flags) override;
    intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;
    bool StartOutputFadeOut() override;
    void ClearActive() override;
    void RegisterInputPort(ug_vst_in* port) override;
    void UnregisterInputPort(ug_vst_in* port) override;
    void RegisterOutputPort(ug_vst_out* port) override;
    void UnregisterOutputPort(ug_vst_out* port) override;
    bool isProcessReplacing() override;
    bool RecordCommandStart(const char* utf8, uint32_t length) override;
    file_io::FileWorker* getFileWorker() override { return &fileWorker; }

    // IPluginProgramsDsp (audio thread): the effect's program list.
    int32_t getProgramCount() const override;
    void setCurrentProgramFromDsp(int32_t program) override;

    // Files and folders.
    const std::vector<FileType>& getFileTypes() const { return fileTypes; }
    // The row of an extension (any letter case); a new row when none has it.
    FileType& findFileType(const std::wstring& extension);
    // Keeps the project's embedded files. Once per data folder in the process,
    // all but "mid", "wav" and "sf2" files are written into the data folder
    // (made when missing) and then dropped from memory.
    void ExtractEmbeddedFiles(std::vector<EmbeddedFile>& files) override;
    const std::vector<EmbeddedFile>& getEmbeddedFiles() const { return embeddedFiles; }
    // The resolved file, or else an embedded file kept in memory of the same
    // file name (any letter case); null when neither exists.
    std::unique_ptr<std::istream> OpenFile(const std::wstring& name, const std::wstring& defaultExt) override;
    const std::vector<uint8_t>* FindEmbeddedFile(const std::wstring& name,
                                                 const std::wstring& defaultExt) override;
    // Writes one embedded file into `folder` under the last component of its
    // name unless a file there is as new as `library` (a module library:
    // unless it holds the same bytes); answers its path, or empty when the
    // name is refused or the file cannot be written, with the message to
    // show in *error when given.
    static std::wstring WriteEmbeddedFile(const EmbeddedFile& file, const std::wstring& folder,
                                          const std::wstring& library, std::wstring* error = nullptr);

    // The message a graph error shows.
    static std::wstring GraphErrorText(const QxException& e);

    // Queue statistics, read and reset by the queue monitor. peakGuiToDsp is
    // raised on the audio thread while the GUI thread takes it: each is taken
    // in one exchange with 0, so no rise between the read and the reset is lost.
    std::atomic<int32_t> peakDspToGui{0};
    std::atomic<int32_t> peakGuiToDsp{0};
    std::atomic<bool> overflowSeen{false};
    QueueStats TakeQueueStats() override;
    intptr_t CallPluginHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) override
    {
        return CallHost(opcode, (int32_t)index, value, ptr, opt);
    }

    interThreadQue& dspToGuiQueue() { return dspToGui; }
    interThreadQue& guiToDspQueue() { return guiToDsp; }
    bool isFadePending() const { return fadePending; }
    // The folder commands run in: the data folder beside the library.
    const std::wstring& getCommandFolder() const { return dataFolder; }

private:
    void HandleAppMessage(int32_t id, my_input_stream& payload);
    bool onGuiThread() const { return std::this_thread::get_id() == guiThread; }
    // Stops every block, closes the graph and deletes it.
    // A graph that failed to build is not asked for anything on its way out.
    void DeleteAudioMaster(bool built = true);
    // Before the graph goes: what it changed and has not told the GUI side
    // yet is delivered, since the next graph is built from the GUI's values.
    void FlushGraphToGui();
    void ProcessDspToGui();

    QxVst* effect;
    std::thread::id guiThread;
    std::vector<IdleClient*> idleClients;
    interThreadQue dspToGui{kDspToGuiBytes};
    interThreadQue guiToDsp{kGuiToDspBytes};
    QxAudioMaster* audioMaster = nullptr;
    std::unique_ptr<GraphSource> graphSource;
    std::unique_ptr<CQuillexDocVST> document;
    bool inTimer = false;
    bool inDspToGui = false; // the queue's reader is not re-entrant
    bool flushingGraph = false;
    float sampleRate = 44100.0f;
    // Set by "rest"; the "fade" that answers it rebuilds the DSP.
    bool fadePending = false;
    bool idleListChanged = false;
    // Deletions asked for by messages wait until the queue's pass is over:
    // the queue is reset with the DSP, and must not be while it is read.
    bool fadeDoneDue = false;
    bool deleteStoppedDue = false;
    std::wstring dataFolder;
    std::wstring libraryFile; // embedded files older than it are rewritten
    std::vector<FileType> fileTypes;
    std::vector<EmbeddedFile> embeddedFiles;
    // Commands the DSP recorded; started by the timer tick.
    platform::CommandHandOff commandStarts;
    void StartRecordedCommands();
    // Recorders' files are written here, off the audio thread; its thread
    // starts with the first file.
    file_io::FileWorker fileWorker;
};

} // namespace qx
