#include "qx_vst/shell/quillex_app.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/platform/file_io/file_worker.h"
#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/process/command_line.h"
#include "qx_vst/shell/graph_source.h"
#include "qx_vst/shell/qx_vst_editor.h"
#include "qx_vst/shell/qx_vst_effect.h"

namespace qx {

namespace {
// Restores a flag on every way out.
struct FlagScope
{
    bool& flag;
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
};
} // namespace

CQuillexAppVST::CQuillexAppVST(QxVst* owner, const std::string& libraryPath) : effect(owner)
{
    // Its ticks hold the instance's document lock, as every host call does.
    if (owner)
        setTickLock(&owner->getDocumentLock());
    std::srand((unsigned)std::time(nullptr));
    SetTimerIntervalMs(kTimerIntervalMs);
    guiThread = std::this_thread::get_id();
    // <dir of the library>/<library name without extension>/
    const std::filesystem::path lib(libraryPath);
    if (!libraryPath.empty())
    {
        dataFolder = Utf8ToWString((lib.parent_path() / lib.stem()).string()) + L"/";
        libraryFile = Utf8ToWString(libraryPath);
    }
    // Skin folders lie in the data folder's "skins/", where the file
    // dialog's image files point too; never the host's working directory.
    InstallSkinSupport(dataFolder);
    static const wchar_t* const types[][2] = {
        {L"*", L"default"},       {L"wav", L"Wave Files"},      {L"qx1", L"Quillex Files"},
        {L"mid", L"MIDI Files"},  {L"sf2", L"SoundFont Files"}, {L"dll", L"Plugin"},
        {L"fxb", L"VST Bank"},    {L"fxp", L"VST Inst"},        {L"bmp", L"Image Files"},
        {L"png", L"Image Files"}, {L"*", L"Embeddable Files"},
    };
    for (const auto& t : types)
        fileTypes.push_back({t[0], t[1], dataFolder});
}

// The effect has deleted the DSP by now (its destructor stops it first).
CQuillexAppVST::~CQuillexAppVST() { StopTimer(); }

void CQuillexAppVST::InitInstance()
{
    StartTimer();
    guiThread = std::this_thread::get_id();
}

void CQuillexAppVST::setGraphSource(std::unique_ptr<GraphSource> source) { graphSource = std::move(source); }

bool CQuillexAppVST::UpdateBlockSize()
{
    if (audioMaster)
        audioMaster->ChooseBlockSize(effect->getBlockSize());
    return true;
}

std::wstring CQuillexAppVST::GraphErrorText(const QxException& e)
{
    switch (e.code)
    {
    case QxException::FeedbackLoop:
        return L"This patch contains a FEEDBACK path"
               L", Please remove.\nSee 'Tutorials - Tricks and Traps' in the Help File.\n\n" +
               e.text;
    case QxException::SeveralNoteSources:
        return L"ERROR: Multiple 'MIDI to CV's can't be in same container, nor share a 'Patch "
               L"automator'. (Also applies to 'Soundfont Player' and 'Drum Trigger').";
    case QxException::PolyphonicFeedback:
        return L"ERROR: Polyphonic Feedback between two MIDI-CVs (or similar).";
    default: return e.text;
    }
}

ug_container* GraphSource::BuildRoot(QxAudioMaster& master)
{
    auto* root = new ug_container();
    master.setRoot(root);
    BuildGraph(master, *root);
    root->FinishBuild();
    return root;
}

bool CQuillexAppVST::BuildDsp()
{
    if (!graphSource || audioMaster)
        return false;
    audioMaster = new QxAudioMaster(sampleRate, this);
    UpdateBlockSize();
    try
    {
        graphSource->BuildRoot(*audioMaster);
    }
    catch (const QxException& e)
    {
        MessageService::Show(GraphErrorText(e), kMsgOk);
        DeleteAudioMaster(false);
        return false;
    }
    catch (...)
    {
        // Nothing half-built may stay behind for a later start.
        DeleteAudioMaster(false);
        throw;
    }
    return true;
}

void CQuillexAppVST::StartDsp()
{
    if (!audioMaster && BuildDsp())
    {
        audioMaster->Start();
        effect->OnAudioMasterReady(audioMaster);
    }
    if (audioMaster)
        audioMaster->setRunning(true);
}

void CQuillexAppVST::MarkDspStopped()
{
    if (audioMaster)
        audioMaster->setRunning(false);
}

bool CQuillexAppVST::isDspRunning() const { return audioMaster && audioMaster->isRunning(); }

void CQuillexAppVST::StopDspNow() { DeleteAudioMaster(); }

void CQuillexAppVST::StopDspIfRunning()
{
    if (isDspRunning())
        DeleteAudioMaster();
}

void CQuillexAppVST::StopDsp()
{
    if (!audioMaster)
        return;
    audioMaster->RequestFade();
    effect->WaitForFadeout();
    DeleteAudioMaster();
}

void CQuillexAppVST::RestartDsp()
{
    StopDsp();
    effect->resume();
}

void CQuillexAppVST::OnFadeDone()
{
    DeleteAudioMaster();
    effect->resume();
}

void CQuillexAppVST::DeleteAudioMaster(bool built)
{
    if (!audioMaster)
        return;
    // The graph is deleted only while no block runs in it.
    effect->OnDspStopped();
    effect->WaitForBlockEnd(L"Timeout while stopping the DSP");
    if (built)
        FlushGraphToGui();
    effect->OnAudioMasterGoing();
    if (ug_container* root = audioMaster->getRoot())
        root->close();
    if (graphSource)
        graphSource->ForgetGraph();
    // Drops the old graph's messages and its waiting writers, which are
    // deleted with it.
    dspToGui.Reset();
    delete audioMaster;
    audioMaster = nullptr;
    effect->hostInputModule = nullptr;
    effect->hostOutputModule = nullptr;
}

void CQuillexAppVST::FlushGraphToGui()
{
    // No block runs now, so this thread may write for the graph. A value a
    // host automated a moment ago (a polyphony change restarting the graph,
    // say) would otherwise be lost with the old graph's waiting writers.
    if (inDspToGui)
        return;
    FlagScope flushing(flushingGraph);
    for (int pass = 0; pass < 64; ++pass)
    {
        const bool more = dspToGui.hasWaitingClients() || !dspToGui.isRingMode();
        dspToGui.ServiceWaitingClients();
        ProcessDspToGui();
        if (!more)
            break;
    }
}

void CQuillexAppVST::ProcessDspToGui()
{
    if (inDspToGui)
        return;
    FlagScope busy(inDspToGui);
    dspToGui.ProcessMessages(*this);
}

// --- idle clients ---

void CQuillexAppVST::AddIdleClient(IdleClient* client)
{
    if (!client)
        return;
    if (!onGuiThread())
    {
        const auto address = reinterpret_cast<uintptr_t>(client);
        const int32_t header[3] = {kMasterHandle, FourCC("idle"), (int32_t)sizeof address};
        dspToGui.Write((int)sizeof header, header);
        dspToGui.Write((int)sizeof address, &address);
        dspToGui.Commit();
        return;
    }
    if (client->OnIdle() && std::find(idleClients.begin(), idleClients.end(), client) == idleClients.end())
        idleClients.push_back(client);
}

void CQuillexAppVST::RemoveIdleClient(IdleClient* client)
{
    auto it = std::find(idleClients.begin(), idleClients.end(), client);
    if (it != idleClients.end())
    {
        idleClients.erase(it);
        idleListChanged = true;
    }
}

// --- the GUI end of the queues ---

namespace {
// Lock-free: a taker's exchange with 0 between the load and the store makes
// the compare fail, and the loop raises the fresh 0.
void RaisePeak(std::atomic<int32_t>& peak, int32_t bytes)
{
    int32_t seen = peak.load(std::memory_order_relaxed);
    while (bytes > seen && !peak.compare_exchange_weak(seen, bytes, std::memory_order_relaxed))
    {
    }
}
} // namespace

QueueStats CQuillexAppVST::TakeQueueStats()
{
    QueueStats stats;
    stats.peakGuiToDsp = peakGuiToDsp.exchange(0, std::memory_order_relaxed);
    stats.peakDspToGui = peakDspToGui.exchange(0, std::memory_order_relaxed);
    stats.overflowSeen = overflowSeen.exchange(false, std::memory_order_relaxed);
    stats.guiToDspOverflow = !guiToDsp.isRingMode();
    stats.guiToDspSize = guiToDsp.getRingSize();
    stats.dspToGuiSize = dspToGui.getRingSize();
    return stats;
}

bool CQuillexAppVST::OnTimer()
{
    if (inTimer)
        return true;
    FlagScope busy(inTimer);

    RaisePeak(peakDspToGui, dspToGui.getReadableBytes());
    if (!dspToGui.isRingMode())
        overflowSeen.store(true, std::memory_order_relaxed);
    guiToDsp.ServiceWaitingClients();
    ProcessDspToGui();
    if (effect)
        effect->ApplyKeptHostValues();

    if (deleteStoppedDue)
    {
        deleteStoppedDue = false;
        if (audioMaster && !audioMaster->isRunning())
            DeleteAudioMaster();
    }
    if (fadeDoneDue)
    {
        fadeDoneDue = false;
        OnFadeDone();
    }
    StartRecordedCommands();

    idleListChanged = false;
    for (size_t i = 0; i < idleClients.size();)
    {
        IdleClient* c = idleClients[i];
        if (c->OnIdle())
        {
            if (idleListChanged)
                break;
            ++i;
            continue;
        }
        auto it = std::find(idleClients.begin(), idleClients.end(), c);
        if (it != idleClients.end())
            idleClients.erase(it);
        if (idleListChanged)
            break;
    }
    return true;
}

bool CQuillexAppVST::OnQueMessage(int32_t handle, int32_t id, my_input_stream& payload)
{
    if (handle == kMasterHandle)
    {
        // The dying graph's own requests (restart, fade done) are not acted on.
        if (!flushingGraph)
            HandleAppMessage(id, payload);
        return true;
    }
    // Messages to document objects (a module, a container, a patch
    // parameter) go to the object the handle names in the document.
    if (document)
        if (auto* target = dynamic_cast<ui_msg_target*>(document->getRegistry().findObject(handle)))
        {
            target->OnGuiMessage(id, payload);
            return true;
        }
    return false;
}

void CQuillexAppVST::HandleAppMessage(int32_t id, my_input_stream& payload)
{
    if (id == FourCC("fade"))
    {
        if (fadePending)
        {
            fadePending = false;
            fadeDoneDue = true;
        }
    }
    else if (id == FourCC("idle"))
    {
        uintptr_t address = 0;
        payload.Read(&address, (int)sizeof address);
        AddIdleClient(reinterpret_cast<IdleClient*>(address));
    }
    else if (id == FourCC("mbox"))
    {
        std::wstring text;
        int32_t type = 0;
        payload >> text >> type;
        MessageService::Show(text, type);
    }
    else if (id == FourCC("refr"))
    {
        if (audioMaster && !audioMaster->isRunning())
            deleteStoppedDue = true;
    }
    else if (id == FourCC("rest"))
        RequestFade();
}

bool CQuillexAppVST::RecordCommandStart(const char* utf8, uint32_t length)
{
    return commandStarts.Record(utf8, length);
}

// GUI thread: the commands run in the data folder (made when missing), and
// children that have ended are collected by their ids.
void CQuillexAppVST::StartRecordedCommands()
{
    if (commandStarts.pending() > 0)
    {
        const std::string folder = WStringToUtf8(dataFolder);
        const bool haveFolder = file_io::MakeFolder(folder);
        commandStarts.Drain([&](const char* text, uint32_t length) {
            if (haveFolder)
                platform::StartCommand(std::string(text, length), folder);
        });
    }
    platform::ReapChildren();
}

bool CQuillexAppVST::SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size)
{
    // Nothing is queued for a graph that does not exist: the next one is
    // built from the document's current values.
    if (!audioMaster)
        return false;
    const int32_t header[3] = {handle, id, size};
    guiToDsp.Write((int)sizeof header, header);
    if (size > 0)
        guiToDsp.Write(size, payload);
    guiToDsp.Commit();
    return true;
}

int32_t CQuillexAppVST::getProgramCount() const { return effect->getAeffect()->numPrograms; }

void CQuillexAppVST::setCurrentProgramFromDsp(int32_t program) { effect->setProgramFromDsp(program); }

bool CQuillexAppVST::CreateDocument(const std::vector<uint8_t>& project)
{
    document.reset();
    auto doc = std::make_unique<CQuillexDocVST>(this);
    if (!doc->LoadFromBytes(project))
        return false;
    document = std::move(doc);
    return true;
}

// --- IQxShellDsp ---

void CQuillexAppVST::ServiceQueues()
{
    // With nothing readable (the overflow's bytes counted too) there is no
    // message to take, whole or in part: the usual period reads one count.
    const int32_t readable = guiToDsp.getReadableBytes();
    RaisePeak(peakGuiToDsp, readable);
    if (audioMaster && readable > 0)
        guiToDsp.ProcessMessages(*audioMaster);
    dspToGui.ServiceWaitingClients();
}

void CQuillexAppVST::AddQueueWriter(QueClient* client, bool sendNow)
{
    dspToGui.AddWaitingClient(client, sendNow);
}

void CQuillexAppVST::RequestTimeInfo() { effect->setWantTimeInfo(); }

std::wstring CQuillexAppVST::ResolveFileName(const std::wstring& name, const std::wstring& defaultExt)
{
    if (name.empty() || name.find(L'\0') != std::wstring::npos)
        return std::wstring();
    std::wstring file = name;
    if (GetExtension(file).empty() && !defaultExt.empty())
        file += L"." + defaultExt;
    // A full path of this system (one the user chose outside the data
    // folder) is answered as given; what may be written there is the
    // writer's to check.
    if (file_io::IsFullPath(WStringToUtf8(file)))
        return file;
    // Any other name stays inside the data folder. The name as given is
    // checked too: ".." with an extension added would pass as a file name.
    if (dataFolder.empty() || !CombinePathAndFileConfined(dataFolder, name))
        return std::wstring();
    return CombinePathAndFileConfined(dataFolder, file).value_or(std::wstring());
}

void CQuillexAppVST::getVendorAndProduct(std::wstring& vendor, std::wstring& product)
{
    vendor.clear();
    product.clear();
    if (graphSource)
    {
        vendor = graphSource->vendorText();
        product = graphSource->productText();
    }
}

void CQuillexAppVST::RequestFade()
{
    fadePending = true;
    if (audioMaster && audioMaster->isRunning())
        audioMaster->RequestFade();
}

const vst2::VstTimeInfo* CQuillexAppVST::getHostTimeInfo(int32_t flags) { return effect->getTimeInfo(flags); }

intptr_t CQuillexAppVST::CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect->callHost(opcode, index, value, ptr, opt);
}

bool CQuillexAppVST::StartOutputFadeOut()
{
    return effect->hostOutputModule && effect->hostOutputModule->StartFadeOut();
}

void CQuillexAppVST::ClearActive() { effect->OnDspStopped(); }

void CQuillexAppVST::RegisterInputPort(ug_vst_in* port) { effect->hostInputModule = port; }

void CQuillexAppVST::UnregisterInputPort(ug_vst_in* port)
{
    if (effect->hostInputModule == port)
        effect->hostInputModule = nullptr;
}

void CQuillexAppVST::RegisterOutputPort(ug_vst_out* port) { effect->hostOutputModule = port; }

void CQuillexAppVST::UnregisterOutputPort(ug_vst_out* port)
{
    if (effect->hostOutputModule == port)
        effect->hostOutputModule = nullptr;
}

bool CQuillexAppVST::isProcessReplacing() { return effect->isReplacing(); }

void CQuillexAppVST::OpenPanelView(CDocOb* object, const std::wstring& title)
{
    if (qx_vst_editor* editor = effect ? effect->getEditorObject() : nullptr)
        editor->OpenObjectView(object, kViewPanel, title);
}

} // namespace qx
