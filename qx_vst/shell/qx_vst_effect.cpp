#include "qx_vst/shell/qx_vst_effect.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/resource/resource_directory.h"
#include "qx_vst/platform/resource/scramble.h"
#include "qx_vst/platform/timer/thread_timer.h"
#include "qx_vst/shell/qx_vst_editor.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/shell/document_graph.h"
#include "qx_vst/shell/graph_source.h"
#include "qx_vst/shell/host_parameters.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

namespace {
// Polls of a block in progress before the wait is reported (2 s: a loaded
// machine may hold a block that long without anything being wrong).
constexpr int kBlockPolls = 400;
constexpr int kBlockPollMs = 5;
constexpr int kFadePolls = 600;

std::wstring widen(const std::string& s)
{
    // Paths are shown, not used: bytes above 0x7F stand for themselves.
    std::wstring w;
    w.reserve(s.size());
    for (unsigned char c : s)
        w.push_back(static_cast<wchar_t>(c));
    return w;
}

vst2::VstInt32 ArrangementType(int32_t channels)
{
    static const vst2::VstInt32 types[] = {-1, 0, 1, 7, 9, 13, 15, 19, 22, 27, 28};
    return channels >= 0 && channels <= 10 ? types[channels] : -2;
}

// Wide text to the host's single-byte text (Windows-1252), cut to `size`
// bytes including the terminating zero; characters it lacks become '?'.
void ToHostText(char* dst, const std::wstring& text, size_t size)
{
    if (!dst || size == 0)
        return;
    size_t n = 0;
    for (; n + 1 < size && n < text.size(); ++n)
        dst[n] = EncodeCp1252(text[n]);
    dst[n] = 0;
}

constexpr size_t kNameBytes = 32;
constexpr size_t kProgramNameBytes = 24;
constexpr size_t kPinLabelBytes = 64;
constexpr size_t kPinShortLabelBytes = 8;

// Clears the block-in-progress flag on every way out of a processing call,
// a throwing one included, so that resume never waits for a block that ended.
struct BlockScope
{
    std::atomic<bool>& flag;
    std::atomic<uint32_t>& serial;
    // Set with a full fence: the flag is stored before `active` is read.
    BlockScope(std::atomic<bool>& f, std::atomic<uint32_t>& s) : flag(f), serial(s) { flag.store(true); }
    // The block's work is published with the flag and the count. Only the
    // processing call writes the count (the host never overlaps two), so it
    // is a store, not a locked add.
    ~BlockScope()
    {
        flag.store(false, std::memory_order_release);
        serial.store(serial.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
};

// The largest number of records one block can hand to the host: the output
// port's ring holds at most this many (16 bytes is the smallest record).
constexpr size_t kMaxOutgoingEvents = ug_vst_out::kMidiRingSize / 16;
} // namespace

std::atomic<int32_t> InstanceCreationLock::word{0};

void InstanceCreationLock::Acquire()
{
    for (;;)
    {
        while (word.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int32_t expected = 0;
        if (word.compare_exchange_strong(expected, 1))
            return;
    }
}

void InstanceCreationLock::Release() { word.store(0); }

bool InstanceCreationLock::isHeld() { return word.load() != 0; }

InstanceGuards::InstanceGuards()
{
    InstanceCreationLock::Acquire();
    creating_ = true;
    documentLock_.lock();
    documentHeld_ = true;
}

InstanceGuards::~InstanceGuards()
{
    if (documentHeld_)
        documentLock_.unlock();
    if (creating_)
        InstanceCreationLock::Release();
}

void InstanceGuards::EndConstruction()
{
    if (documentHeld_)
        documentLock_.unlock();
    documentHeld_ = false;
    if (creating_)
        InstanceCreationLock::Release();
    creating_ = false;
}

void InstanceGuards::BeginDestruction()
{
    if (!creating_)
        InstanceCreationLock::Acquire();
    creating_ = true;
    // Waits for a host call or a tick of this instance still running.
    if (!documentHeld_)
        documentLock_.lock();
    documentHeld_ = true;
}

std::string QxVst::LibraryPath()
{
    return resource::PathOfObjectContaining(reinterpret_cast<const void*>(&QxVst::LibraryPath));
}

QxVst::QxVst(vst2::audioMasterCallback host, bool& failed)
    : AudioEffectX(host, kInitialPrograms, 0), programParameter(std::make_unique<ProgramParameter>()),
      app(this, LibraryPath())
{
    failed = false;
    BeginInstance();
    std::vector<uint8_t> project;
    failed = !ReadProjectResource(LibraryPath(), project) || !LoadProject(project);
    EndConstruction();
}

QxVst::QxVst(vst2::audioMasterCallback host, const std::vector<uint8_t>& project, bool& failed,
             const std::string& libraryPath)
    : AudioEffectX(host, kInitialPrograms, 0), programParameter(std::make_unique<ProgramParameter>()),
      app(this, libraryPath)
{
    BeginInstance();
    failed = !LoadProject(project);
    EndConstruction();
}

QxVst::QxVst(vst2::audioMasterCallback host, std::unique_ptr<GraphSource> source,
             const std::string& libraryPath)
    : AudioEffectX(host, kInitialPrograms, 0), programParameter(std::make_unique<ProgramParameter>()),
      app(this, libraryPath)
{
    BeginInstance();
    setNumPrograms(1);
    const int32_t inputs = source ? source->audioInputs() : 0;
    const int32_t outputs = source ? source->audioOutputs() : 0;
    app.setGraphSource(std::move(source));
    InitLayout(inputs, outputs);
    EndConstruction();
}

void QxVst::BeginInstance()
{
    programsAreChunks();
    canProcessReplacing();
    app.InitInstance();
}

void QxVst::InitLayout(int32_t inputs, int32_t outputs)
{
    setNumInputs(std::max(inputs, 0));
    setNumOutputs(std::max(outputs, 0));
    inputArrangement = allocateArrangement(cEffect.numInputs);
    inputArrangement->numChannels = cEffect.numInputs;
    inputArrangement->type = ArrangementType(cEffect.numInputs);
    inputArrangementChannels.store(cEffect.numInputs);
    outputArrangement = allocateArrangement(cEffect.numOutputs);
    outputArrangement->numChannels = cEffect.numOutputs;
    outputArrangement->type = ArrangementType(cEffect.numOutputs);
    outputArrangementChannels.store(cEffect.numOutputs);
    eventRecords.resize(kMaxOutgoingEvents);
    eventBlock.assign(2 + kMaxOutgoingEvents, 0);
    joinScratch.resize(ug_vst_out::kMidiRingSize);
}

QxVst::~QxVst()
{
    BeginDestruction();
    // No tick reaches the instance from here on (a running one was waited
    // for when the document lock was taken).
    app.StopTimer();
    if (editorObject)
        editorObject->StopTimer();
    // The panel goes first: its visuals watch the document.
    setEditor(nullptr);
    editorObject.reset();
    suspend();
    app.StopDspNow();
    // The graph source reads the document; both go before the parameters.
    app.setGraphSource(nullptr);
    app.DeleteDocument();
    deallocateArrangement(inputArrangement);
    deallocateArrangement(outputArrangement);
}

bool QxVst::ReadProjectResource(const std::string& libraryPath, std::vector<uint8_t>& project)
{
    const std::filesystem::path path = file_io::SystemPath(libraryPath);
    try
    {
        const auto dir = resource::ResourceDirectory::read(libraryPath);
        if (auto bytes = dir.load(resource::kProjectResourceType, resource::kProjectResourceId))
        {
            project = std::move(*bytes);
            resource::Descramble(project.data(), project.size());
            return true;
        }
    }
    catch (const resource::ResourceError& e)
    {
        MessageService::Show(widen(file_io::Utf8Path(path.stem())) + L": " + widen(e.what()), kMsgWarning);
        return false;
    }
    MessageService::Show(widen(file_io::Utf8Path(path.stem())) + L": Can't find plugin resource data. (" +
                             widen(file_io::Utf8Path(std::filesystem::path(path).replace_extension(".dat"))) +
                             L")",
                         kMsgWarning);
    return false;
}

bool QxVst::LoadProject(const std::vector<uint8_t>& project)
{
    if (!app.CreateDocument(project))
        return false;
    CQuillexDocVST& doc = *app.getDocument();
    CContainer* root = doc.findRootContainer();
    if (!root)
    {
        app.DeleteDocument();
        return false;
    }
    rootContainer = root;
    if (CPatchManager* pm = root->getPatchManager())
        pm->setPlugin(this);
    root->setProgram(0);
    setNumPrograms(root->isUnderPatchAutomator() ? std::max(doc.programCount, 1) : 1);
    ExportParameters(ExportedParameters(*root));
    auto source = std::make_unique<DocumentGraphSource>(doc, *root);
    const int32_t inputs = source->audioInputs();
    const int32_t outputs = source->audioOutputs();
    app.setGraphSource(std::move(source));
    InitLayout(inputs, outputs);
    canMono(doc.canMono);
    isSynth((doc.vstFlags & vst2::kVstFlagSynth) != 0);
    if (doc.vstFlags & vst2::kVstFlagWantsTimeInfo)
        setWantTimeInfo();
    setUniqueID(doc.getPluginUniqueId());
    editorObject = std::make_unique<qx_vst_editor>(this, root, doc.panelWidth, doc.panelHeight);
    editorObject->setTickLock(&getDocumentLock());
    setEditor(editorObject.get());
    return true;
}

// --- rates and sizes ---

void QxVst::setSampleRate(float rate)
{
    if (rate != sampleRate)
    {
        sampleRate = rate;
        rebuildDue = true;
    }
}

void QxVst::setBlockSize(vst2::VstInt32 size)
{
    if (size != blockSize)
    {
        blockSize = size;
        rebuildDue = true;
    }
}

// --- names, capabilities, pins ---

bool QxVst::getEffectName(char* text)
{
    GraphSource* source = app.getGraphSource();
    ToHostText(text, source ? source->effectName() : std::wstring(), kNameBytes);
    return true;
}

bool QxVst::getVendorString(char* text)
{
    std::wstring vendor, product;
    app.getVendorAndProduct(vendor, product);
    ToHostText(text, vendor, kNameBytes);
    return true;
}

bool QxVst::getProductString(char* text)
{
    std::wstring vendor, product;
    app.getVendorAndProduct(vendor, product);
    ToHostText(text, product, kNameBytes);
    return true;
}

bool QxVst::getProgramNameIndexed(vst2::VstInt32 /*category*/, vst2::VstInt32 index, char* text)
{
    ToHostText(text, rootContainer ? rootContainer->getProgramNameIndexed(index) : std::wstring(),
               kProgramNameBytes);
    return true;
}

void QxVst::getProgramName(char* text) { getProgramNameIndexed(0, curProgram, text); }

void QxVst::setProgramName(char* text)
{
    if (rootContainer && text)
        rootContainer->setProgramName(DecodeCp1252(text, std::strlen(text)));
}

bool QxVst::copyProgram(vst2::VstInt32 destination)
{
    if (rootContainer)
        rootContainer->CopyProgram(destination, destination);
    return true;
}

vst2::VstInt32 QxVst::getChunk(void** data, bool isPreset)
{
    chunk = rootContainer ? rootContainer->getChunk(isPreset) : std::vector<uint8_t>();
    *data = chunk.empty() ? nullptr : chunk.data();
    return (vst2::VstInt32)chunk.size();
}

vst2::VstInt32 QxVst::setChunk(void* data, vst2::VstInt32 size, bool isPreset)
{
    if (!rootContainer || !data || size <= 0)
        return 0;
    // The state the plug-in is in already (a host restoring what it just
    // took, as many do when a session loads): nothing to apply or send.
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (const std::vector<uint8_t> now = rootContainer->getChunk(isPreset);
        now.size() == (size_t)size && std::equal(now.begin(), now.end(), bytes))
        return 1;
    return rootContainer->setChunk(bytes, size, isPreset) ? 1 : 0;
}

vst2::VstInt32 QxVst::canDo(char* text)
{
    GraphSource* source = app.getGraphSource();
    if (!text || !source)
        return 0;
    if (std::strcmp(text, "receiveVstMidiEvent") == 0)
        return source->hasMidiInput() ? 1 : -1;
    if (std::strcmp(text, "sendVstMidiEvent") == 0)
        return source->hasMidiOutput() ? 1 : -1;
    if (std::strcmp(text, "sendVstTimeInfo") == 0)
        return (source->vstFlags() & vst2::kVstFlagWantsTimeInfo) ? 1 : -1;
    return 0;
}

vst2::VstPlugCategory QxVst::getPlugCategory()
{
    GraphSource* source = app.getGraphSource();
    if (source && (source->vstFlags() & vst2::kVstFlagSynth))
        return vst2::kPlugCategSynth;
    if (cEffect.numInputs > 2 || cEffect.numOutputs > 2)
        return vst2::kPlugSurroundFx;
    return vst2::kPlugCategEffect;
}

bool QxVst::PinProperties(bool output, vst2::VstInt32 index, vst2::VstPinProperties* properties)
{
    if (!properties)
        return false;
    std::memset(properties, 0, sizeof *properties);
    GraphSource* source = app.getGraphSource();
    const int32_t ports = output ? cEffect.numOutputs : cEffect.numInputs;
    if (!source || index < 0 || index >= ports)
        return false;
    const bool stereo = ports >= 2 && ports % 2 == 0 && (source->vstFlags() & vst2::kVstFlagStereoPins);
    properties->flags = stereo ? (vst2::kVstPinIsActive | vst2::kVstPinIsStereo) : vst2::kVstPinIsActive;
    const std::wstring name = output ? source->outputName(index) : source->inputName(index);
    ToHostText(properties->label, name, kPinLabelBytes);
    ToHostText(properties->shortLabel, name, kPinShortLabelBytes);
    return true;
}

bool QxVst::getInputProperties(vst2::VstInt32 index, vst2::VstPinProperties* properties)
{
    return PinProperties(false, index, properties);
}

bool QxVst::getOutputProperties(vst2::VstInt32 index, vst2::VstPinProperties* properties)
{
    return PinProperties(true, index, properties);
}

bool QxVst::TakeArrangement(vst2::VstSpeakerArrangement*& mine, std::atomic<int32_t>& channels,
                            const vst2::VstSpeakerArrangement* host, int32_t ports, bool monoAllowed)
{
    if ((host->numChannels == ports || monoAllowed) && matchArrangement(mine, host))
    {
        channels.store(mine->numChannels);
        return true;
    }
    vst2::VstSpeakerArrangement* fresh = allocateArrangement(ports);
    if (fresh)
    {
        fresh->numChannels = ports;
        fresh->type = ArrangementType(ports);
        deallocateArrangement(mine);
        mine = fresh;
    }
    channels.store(ports);
    return false;
}

bool QxVst::setSpeakerArrangement(vst2::VstSpeakerArrangement* input, vst2::VstSpeakerArrangement* output)
{
    if (!input || !output)
        return false;
    GraphSource* source = app.getGraphSource();
    const bool monoAllowed = source && source->canMono() && cEffect.numInputs < 3;
    // Both sides are always set, whatever the first answers.
    const bool in =
        TakeArrangement(inputArrangement, inputArrangementChannels, input, cEffect.numInputs, monoAllowed);
    const bool out = TakeArrangement(outputArrangement, outputArrangementChannels, output, cEffect.numOutputs,
                                     monoAllowed);
    return in && out;
}

bool QxVst::getSpeakerArrangement(vst2::VstSpeakerArrangement** input, vst2::VstSpeakerArrangement** output)
{
    *input = inputArrangement;
    *output = outputArrangement;
    return true;
}

// --- exported host parameters ---

void QxVst::ExportParameters(const std::vector<PatchParameter_base*>& parameters)
{
    hostParameters = MakeHostParameters(parameters);
    for (size_t i = 0; i < hostParameters.size(); ++i)
        hostParameters[i]->setHostIndex(this, (int32_t)i);
    setNumParams((vst2::VstInt32)hostParameters.size());
}

HostParameter* QxVst::getHostParameter(vst2::VstInt32 index) const
{
    if (index < 0 || (size_t)index >= hostParameters.size())
        return nullptr;
    return hostParameters[(size_t)index].get();
}

void QxVst::setParameter(vst2::VstInt32 index, float value)
{
    HostParameter* p = getHostParameter(index);
    // Host values are normalised: NaN means nothing, the rest is held to 0..1
    // before either road stores it.
    if (!p || std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == p->getValue())
        return;
    if (app.isGuiThread())
    {
        std::lock_guard<std::recursive_mutex> hold(getDocumentLock());
        p->setFromHost(value);
        return;
    }
    ringUsers.fetch_add(1);
    QxAudioMaster* master = ringMaster.load();
    const bool queued = master && p->queueFromHost(value, *master);
    ringUsers.fetch_sub(1);
    if (!queued)
    {
        // No DSP (or its ring is full): the GUI thread applies the value, so
        // the next DSP is built with it.
        p->KeepForGui(value);
        keptHostValues.store(true);
    }
}

float QxVst::getParameter(vst2::VstInt32 index)
{
    HostParameter* p = getHostParameter(index);
    return p ? p->getValue() : 0.0f;
}

bool QxVst::canParameterBeAutomated(vst2::VstInt32 index)
{
    HostParameter* p = getHostParameter(index);
    return p && p->isAutomatable() && !p->isPrivate();
}

void QxVst::getParameterName(vst2::VstInt32 index, char* text)
{
    HostParameter* p = getHostParameter(index);
    ToHostText(text, p ? p->getName() : std::wstring(), kNameBytes);
}

void QxVst::getParameterDisplay(vst2::VstInt32 index, char* text)
{
    HostParameter* p = getHostParameter(index);
    ToHostText(text, p ? p->getDisplay() : std::wstring(), kNameBytes);
}

void QxVst::getParameterLabel(vst2::VstInt32 index, char* text)
{
    HostParameter* p = getHostParameter(index);
    ToHostText(text, p ? p->getLabel() : std::wstring(), kNameBytes);
}

vst2::VstInt32 QxVst::getProgram()
{
    const int32_t fromDsp = programFromDsp.exchange(-1);
    if (fromDsp >= 0 && fromDsp < numPrograms)
        curProgram = fromDsp;
    return curProgram;
}

void QxVst::setProgram(vst2::VstInt32 program)
{
    getProgram(); // a program the DSP chose counts as the current one
    if (program < 0 || program >= numPrograms || program == curProgram)
        return;
    curProgram = program;
    if (app.isGuiThread())
    {
        keptProgram.store(-1); // this one is newer
        if (rootContainer)
            rootContainer->setProgram(program);
        return;
    }
    ringUsers.fetch_add(1);
    QxAudioMaster* master = ringMaster.load();
    const bool queued = master && programParameter->queueFromHost(program, *master);
    ringUsers.fetch_sub(1);
    // Hosts often pick a program before they resume: without a DSP to take it
    // the program is kept, not only reported.
    keptProgram.store(queued ? -1 : program);
}

void QxVst::UpdateDisplay() { callHost(vst2::audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f); }

void QxVst::AutomateParameter(vst2::VstInt32 index, float value)
{
    if (HostParameter* p = getHostParameter(index))
        p->ReportToHost(value);
}

void QxVst::OnAudioMasterReady(QxAudioMaster* master) { ringMaster.store(master); }

void QxVst::OnAudioMasterGoing()
{
    ringMaster.store(nullptr);
    while (ringUsers.load() != 0)
        std::this_thread::yield();
    if (programParameter->ForgetQueue())
        keptProgram.store(programParameter->getProgram());
    bool kept = false;
    for (auto& p : hostParameters)
        kept = p->ForgetQueue() || kept;
    if (kept)
        keptHostValues.store(true);
}

void QxVst::ApplyKeptHostValues()
{
    // Taken once, here or by resume, whichever comes first.
    const int32_t program = keptProgram.exchange(-1);
    if (program >= 0 && rootContainer)
        rootContainer->setProgram(program);
    if (!keptHostValues.exchange(false))
        return;
    for (auto& p : hostParameters)
        p->ApplyKeptValue();
}

// --- resume and suspend ---

bool QxVst::BlockEndSeen(uint32_t serial) const
{
    return !blockInProgress.load() || blockSerial.load() != serial;
}

bool QxVst::PollBlockEnd(int polls, int pollMs) const
{
    // The count is read first: a block that ends between the two reads
    // moves it, and one that begins after them sees `active` false.
    const uint32_t serial = blockSerial.load();
    for (int i = 0; i < polls; ++i)
    {
        if (BlockEndSeen(serial))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return BlockEndSeen(serial);
}

void QxVst::WaitForBlockEnd(const wchar_t* timeoutMessage)
{
    if (PollBlockEnd(kBlockPolls, kBlockPollMs))
        return;
    if (timeoutMessage)
        MessageService::Show(timeoutMessage, kMsgError);
    // The graph may be deleted next: wait for the block however long it takes.
    while (!PollBlockEnd(1000, 1))
    {
    }
}

void QxVst::WaitForFadeout()
{
    int polls = 0;
    for (; polls < kFadePolls && active.load(); ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!active.load() && PollBlockEnd(kFadePolls - polls, 5))
        return;
    MessageService::Show(L"Timeout during WaitForFadeout()", kMsgError);
    // No fade came (the host stopped calling): stop the DSP without one.
    active.store(false);
    WaitForBlockEnd(nullptr); // already reported
}

void QxVst::resume()
{
    active.store(false);
    WaitForBlockEnd(L"Timeout during resume()");
    if (rebuildDue)
        app.StopDspNow();
    app.setSampleRate(sampleRate);
    // What the host sent before this resume is not for the graph it starts.
    hostEventsStale.store(true);
    GraphSource* source = app.getGraphSource();
    if (source && source->takesMidi())
        wantEvents(1);
    app.StartDsp();
    QxAudioMaster* master = app.getAudioMaster();
    if (master && !rebuildDue && hostInputModule)
    {
        // All sound off on channel 1: a kept graph starts from silence.
        static const uint8_t allSoundOff[3] = {0xB0, 0x78, 0x00};
        hostInputModule->midiOut.TransmitMidi(master->getSampleClock(), allSoundOff, 3);
    }
    rebuildDue = false;
    // The host may process on a thread new to this graph, and hand over a
    // full block of events, each reaching every receiver of its MIDI. Each
    // receiver copies every SysEx into a payload: per receiver, four dumps up
    // to 4 KiB and one up to 64 KiB in a block.
    if (master)
    {
        const UPlug* midi = hostInputModule ? hostInputModule->midiOut.plug : nullptr;
        const size_t receivers = midi ? midi->connections.size() : 0;
        master->ReserveEventPayloads(4096, 4 * (int32_t)receivers);
        master->ReserveEventPayloads(65536, (int32_t)receivers);
        master->ReserveEvents((size_t)HostEventCopy::kMaxEvents * receivers);
    }
    // A program kept while there was no DSP: its first block switches to it
    // and tells the GUI side.
    if (const int32_t program = master ? keptProgram.exchange(-1) : -1; program >= 0)
        if (!programParameter->queueFromHost(program, *master))
            keptProgram.store(program);
    replacing.store(true, std::memory_order_relaxed);
    active.store(master != nullptr);
}

void QxVst::suspend()
{
    active.store(false);
    WaitForBlockEnd(L"Timeout during suspend()");
    app.MarkDspStopped();
}

vst2::VstIntPtr QxVst::onIdle()
{
    platform::PumpThreadTimers();
    if (editorObject)
        editorObject->OnTimer();
    return 0;
}

vst2::VstIntPtr QxVst::vendorSpecific(vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr, float opt)
{
    if (index == kVendorOpenOffscreenEditor)
        return editorObject && editorObject->openOffscreen() ? 1 : 0;
    if (index == kVendorReadOffscreenEditor)
        return editorObject && ptr && editorObject->readOffscreen(*static_cast<OffscreenPixels*>(ptr)) ? 1 : 0;
    return AudioEffectX::vendorSpecific(index, value, ptr, opt);
}

// --- processing ---

vst2::VstIntPtr QxVst::dispatcher(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value,
                                  void* ptr, float opt)
{
    switch (opcode)
    {
    // The audio thread's calls: never held up by a document call.
    case vst2::effProcessEvents:
    case vst2::effStartProcess:
    case vst2::effStopProcess:
    case vst2::effGetTailSize:
    case vst2::effSetBypass: return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    default:
    {
        std::lock_guard<std::recursive_mutex> hold(getDocumentLock());
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }
    }
}

vst2::VstInt32 QxVst::processEvents(vst2::VstEvents* events)
{
    DropStaleHostEvents();
    hostEvents.Take(events); // nothing of the host's list is kept
    return 1;
}

void QxVst::processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames)
{
    Run(inputs, outputs, sampleFrames, true);
}

void QxVst::process(float** inputs, float** outputs, vst2::VstInt32 sampleFrames)
{
    replacing.store(false, std::memory_order_relaxed);
    Run(inputs, outputs, sampleFrames, false);
}

void QxVst::Run(float** inputs, float** outputs, vst2::VstInt32 n, bool replacingCall)
{
    BlockScope block(blockInProgress, blockSerial); // stored before active is read
    DropStaleHostEvents();
    // The graph and its ports are looked at only while active: the GUI side
    // changes them only after clearing active and waiting for this block.
    QxAudioMaster* master = active.load() ? app.getAudioMaster() : nullptr;
    if (master)
    {
        if (wantTimeInfo || hostEvents.size() > 0)
        {
            // The host's events become the graph's from its own reserve
            // (master->Run opens its own scope for the block).
            EventReserveScope events(master->eventReserve());
            if (wantTimeInfo)
                if (const vst2::VstTimeInfo* info = getTimeInfo(kTimeInfoMask))
                    master->NotifyTransportListeners(info);
            if (hostEvents.size() > 0)
                SendHostEventsToPatch(master->getSampleClock());
        }
        const int32_t inputCount = inputs ? inputChannels() : 0;
        if (hostOutputModule)
            hostOutputModule->setHostBuffers(outputs, outputs ? outputChannels() : 0, inputs, inputCount);
        if (hostInputModule)
            hostInputModule->setHostBuffers(inputs, inputCount);
        hostEvents.Clear();
        master->Run(n);
        if (hostOutputModule && !hostOutputModule->midiToHost.isEmpty())
            SendMidiToHost(hostOutputModule->midiToHost, master->getSampleClock() - n, n);
        return;
    }
    // The host's events belong to this call only.
    hostEvents.Clear();
    if (!replacingCall || !outputs || n <= 0)
        return; // the accumulating call adds nothing
    for (int32_t c = 0; c < outputChannels(); ++c)
        if (outputs[c])
            std::fill(outputs[c], outputs[c] + n, 0.0f);
}

void QxVst::SendHostEventsToPatch(int64_t blockStart)
{
    if (!hostInputModule)
        return;
    hostEvents.ForEach([&](int32_t delta, const uint8_t* bytes, int32_t length) {
        hostInputModule->midiOut.TransmitMidi(blockStart + std::max(delta, 0), bytes, length);
    });
}

void QxVst::SendMidiToHost(ByteFifo& ring, int64_t blockStart, vst2::VstInt32 n)
{
    auto* block = reinterpret_cast<vst2::VstEvents*>(eventBlock.data());
    vst2::VstEvent** slots = reinterpret_cast<vst2::VstEvent**>(eventBlock.data() + 2);
    int32_t count = 0;
    size_t scratchUsed = 0;
    while (!ring.isEmpty() && (size_t)count < eventRecords.size())
    {
        const int64_t delta64 = ring.PeekTime() - blockStart;
        if (delta64 >= n)
            break; // due in a later call
        const int32_t delta = (int32_t)std::max<int64_t>(delta64, 0);
        int64_t t;
        const uint8_t *first, *second;
        int32_t firstLength, secondLength;
        const int32_t padded = ring.Read(t, first, firstLength, second, secondLength);
        const uint8_t* bytes = first;
        const int32_t length = firstLength + secondLength;
        if (secondLength > 0)
        {
            // Joined whole: a SysEx that wraps the ring's end is not cut.
            uint8_t* joined = joinScratch.data() + scratchUsed;
            std::memcpy(joined, first, (size_t)firstLength);
            std::memcpy(joined + firstLength, second, (size_t)secondLength);
            scratchUsed += (size_t)length;
            bytes = joined;
        }
        if (length > 0)
        {
            EventRecord& r = eventRecords[(size_t)count];
            std::memset(r.bytes, 0, sizeof r.bytes);
            if (bytes[0] == 0xF0)
            {
                auto* s = reinterpret_cast<vst2::VstMidiSysexEvent*>(r.bytes);
                s->type = vst2::kVstSysExType;
                s->byteSize = 24;
                s->deltaFrames = delta;
                s->dumpBytes = length;
                s->sysexDump = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
            }
            else
            {
                auto* m = reinterpret_cast<vst2::VstMidiEvent*>(r.bytes);
                m->type = vst2::kVstMidiType;
                m->byteSize = 24;
                m->deltaFrames = delta;
                m->midiData[1] = m->midiData[2] = (char)0xFF;
                m->midiData[3] = 0;
                std::memcpy(m->midiData, bytes, (size_t)std::min(length, 4));
            }
            slots[count++] = reinterpret_cast<vst2::VstEvent*>(r.bytes);
        }
        ring.Skip(padded);
    }
    if (count == 0)
        return;
    block->numEvents = count;
    block->reserved = 0;
    sendVstEventsToHost(block);
}

} // namespace qx
