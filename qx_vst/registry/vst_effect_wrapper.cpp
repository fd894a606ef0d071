/*
 * Loads a VST 2 plug-in from a shared library, refuses it when its effect record is not
 * believable, and then talks to it through guarded dispatcher and function-pointer calls. Load
 * finds the entry and passes it to LoadWithEntry, which calls it, checks the record, writes the
 * wrapper's address into resvd1 and lets Open start the effect and cache its program names. Calls
 * the other way arrive in one C callback, which finds the wrapper and forwards to HostCallback,
 * and from there mostly to the owner. Close takes things down in the order editor, idle, effClose,
 * library. The live list, load lock and host texts are shared by the process.
 */
#include "qx_vst/registry/vst_effect_wrapper.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

using namespace vst2;

VstEffectWrapper* VstPluginInLoad = nullptr;

namespace {

// A function-local static is built on first use, so the lock is ready even if something loads a
// plug-in during static initialisation.
std::mutex& loadMutex()
{
    static std::mutex m;
    return m;
}

// The wrappers alive in the process. The host callback finds its wrapper in
// the effect's resvd1 word; the word is believed only when it names one of
// these (a plug-in may hand over a record whose word it never cleared).
// Lock-free, so the audio thread may look it up.
constexpr size_t kLiveSlots = 512;
std::array<std::atomic<VstEffectWrapper*>, kLiveSlots> liveWrappers{};

// Takes the first empty slot. The compare-exchange claims it in one step, so two wrappers made at
// once on different threads can't end up in the same slot.
void addLive(VstEffectWrapper* w)
{
    for (auto& slot : liveWrappers)
    {
        // Reset on each turn, because a failed exchange overwrites expected with what the slot
        // held.
        VstEffectWrapper* expected = nullptr;
        if (slot.compare_exchange_strong(expected, w))
            return;
    }
}

// Frees the slot that holds this wrapper, and does nothing if there is none. From then on a
// callback carrying this address in resvd1 is no longer matched to it.
void removeLive(VstEffectWrapper* w)
{
    for (auto& slot : liveWrappers)
    {
        VstEffectWrapper* expected = w;
        if (slot.compare_exchange_strong(expected, nullptr))
            return;
    }
}

// Compares addresses only and never dereferences the word, so a stale or random value in resvd1
// can be tested without touching memory.
bool isLive(VstIntPtr word)
{
    if (word == 0)
        return false;
    for (auto& slot : liveWrappers)
        if (reinterpret_cast<VstIntPtr>(slot.load(std::memory_order_acquire)) == word)
            return true;
    return false;
}

// The host texts, cut to what the interface allows (63 bytes).
char vendorText[kVstMaxVendorStrLen] = "Tarnholt";
char productText[kVstMaxProductStrLen] = "Quillex";

// Copies at most 63 bytes and ends them with a zero. A text of 70 bytes keeps its first 63, and
// target[63] becomes the terminator.
void setText(char (&target)[kVstMaxVendorStrLen], const std::string& text)
{
    size_t n = std::min(text.size(), sizeof(target) - 1);
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

// Under the leak checker: what a plug-in allocates in its entry and its
// dispatcher is the plug-in's (amsynth never frees some of its objects, and
// after dlclose its frames cannot be told apart from anyone's).
#if defined(__SANITIZE_ADDRESS__)
struct PluginAllocations
{
    // Works by scope, so the checker is switched back on even when the plug-in's entry throws. The
    // calls nest, which matters when a plug-in's callback leads to another dispatch.
    PluginAllocations() { __lsan_disable(); }
    ~PluginAllocations() { __lsan_enable(); }
};
#else
// Nothing to lift without the leak checker; the guards still mark the calls.
struct [[maybe_unused]] PluginAllocations
{
};
#endif

// What a plug-in writes into a text buffer: a zeroed buffer far larger than
// the interface's limits, the terminator forced whatever it wrote.
struct TextBuffer
{
    char bytes[256] = {};
    const char* text()
    {
        // Done on each read, not once, since the plug-in may have overwritten the last byte after
        // the buffer was zeroed.
        bytes[sizeof(bytes) - 1] = 0;
        return bytes;
    }
};

// Ends at the first zero or top-bit byte, and at max characters.
std::string cutName(const char* text, size_t max)
{
    std::string out;
    for (size_t i = 0; i < max && text[i] != 0 && (static_cast<unsigned char>(text[i]) & 0x80) == 0; ++i)
        out.push_back(text[i]);
    return out;
}

// The host's side of the interface; the plug-in's own code runs from here.
extern "C" VstIntPtr qxHostedPluginCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt)
{
    // While the entry runs, the effect may be null or its resvd1 not yet set, so the call falls
    // back to the wrapper named by VstPluginInLoad. Once LoadWithEntry has written resvd1, the
    // live list decides, which keeps several loaded plug-ins apart.
    VstEffectWrapper* w = nullptr;
    if (effect && isLive(effect->resvd1))
        w = reinterpret_cast<VstEffectWrapper*>(effect->resvd1);
    else
        w = VstPluginInLoad;
    if (w)
        return w->HostCallback(opcode, index, value, ptr, opt);
    // Not ours (a plug-in calling after its close): the version only.
    return opcode == audioMasterVersion ? 2200 : 0;
}

// Only the last extension goes: "/fx/Echo.v2.so" gives "Echo.v2". A name whose only dot comes
// first, such as ".so", is kept whole, so the result isn't emptied by it.
std::wstring fileStem(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"/\\");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return name;
}

// "/fx/Echo.so" gives "/fx", without the trailing slash. A bare file name has no folder and gives
// an empty string.
std::wstring folderOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Versions beyond any published one are as little believed as 0 or 1.
bool isVersion2(VstIntPtr version) { return version >= 2 && version <= 100000; }

// A chunk larger than this is not believed.
constexpr VstIntPtr kMaxChunkBytes = 256 * 1024 * 1024;

} // namespace

VstPluginLoadLock::VstPluginLoadLock() { loadMutex().lock(); }

VstPluginLoadLock::~VstPluginLoadLock() { loadMutex().unlock(); }

VstEffectWrapper::VstEffectWrapper(VST_HostApp* owner) : owner_(owner) { addLive(this); }

VstEffectWrapper::~VstEffectWrapper()
{
    // Close comes before removeLive, because the plug-in may call back during effEditClose and
    // effClose and must still be matched to this wrapper.
    Close();
    removeLive(this);
}

// Common end of a failed load. It returns true, the failure value of Load, so callers can return
// its result directly. The effect pointer is dropped before the library closes, since the effect's
// code lives in that library.
bool VstEffectWrapper::refuse(const std::wstring& message)
{
    MessageService::Show(message);
    effect_ = nullptr;
    library_.close();
    libraryPath_.clear();
    programNames_.clear();
    return true;
}

// Empty when the effect's record is usable; else why not.
std::wstring VstEffectWrapper::validateEffect()
{
    const AEffect* e = effect_;
    // Checked first, because without a dispatcher the effect can't even be told to close;
    // LoadWithEntry makes the same test before it sends effClose.
    if (!e->dispatcher)
        return L"no dispatcher";
    // The limits are inclusive: 64 inputs pass, while 65 or -1 is refused. The later counts follow
    // the same pattern, and ReadProgramNames relies on it when it sizes its list.
    if (e->numInputs < 0 || e->numInputs > VstHostLimits::kMaxChannels)
        return L"bad input count " + std::to_wstring(e->numInputs);
    if (e->numOutputs < 0 || e->numOutputs > VstHostLimits::kMaxChannels)
        return L"bad output count " + std::to_wstring(e->numOutputs);
    if (e->numParams < 0 || e->numParams > VstHostLimits::kMaxParameters)
        return L"bad parameter count " + std::to_wstring(e->numParams);
    if (e->numPrograms < 0 || e->numPrograms > VstHostLimits::kMaxPrograms)
        return L"bad program count " + std::to_wstring(e->numPrograms);
    // The replacing entry counts only when both the flag and the pointer are there. A plug-in
    // without that pair is still accepted if it has the older process entry.
    bool replacing = (e->flags & effFlagsCanReplacing) && e->processReplacing;
    if (!replacing && !e->process)
        return L"no process entry";
    return {};
}

bool VstEffectWrapper::Load(const std::wstring& path)
{
    libraryPath_.clear();
    if (!library_.open(WStringToUtf8(path)))
        return refuse(L"Can't load VST Plugin(" + Utf8ToWString(library_.error()) + L"). (." + path + L").");
    auto entry = library_.function<VstEntryProc>("VSTPluginMain");
    // "main" is the older name of the entry and is tried only when the library doesn't export
    // "VSTPluginMain".
    if (!entry)
        entry = library_.function<VstEntryProc>("main");
    if (!entry)
        return refuse(L"Can't open VST Plugin. (Plugin Entrypoint call failed). (" + path + L").");
    return LoadWithEntry(entry, path);
}

bool VstEffectWrapper::LoadWithEntry(VstEntryProc entry, const std::wstring& path)
{
    // Set before the entry runs, so a plug-in that asks for its directory from within its entry
    // already gets the right folder.
    libraryPath_ = path;
    AEffect* created = nullptr;
    bool threw = false;
    {
        // The lock covers the entry call and the two writes of VstPluginInLoad, so two loads can't
        // overwrite each other's pointer. Checks and messages come after the block, so a message
        // waiting for the user doesn't hold up other loads.
        VstPluginLoadLock lock;
        VstPluginInLoad = this;
        try
        {
            PluginAllocations theirs;
            created = entry(&qxHostedPluginCallback);
        }
        catch (...)
        {
            // Only noted here. The failure is handled after VstPluginInLoad is cleared and the
            // lock released.
            threw = true;
        }
        VstPluginInLoad = nullptr;
    }
    if (threw)
        return refuse(L"Can't open VST Plugin. (Plugin Entrypoint call failed). (" + path + L").");
    // Without the right magic the record isn't taken for an effect at all, so nothing in it is
    // called, not even effClose.
    if (!created || created->magic != kEffectMagic)
        return refuse(L"Can't open VST Plugin. (not a vst plugin). (" + path + L").");
    effect_ = created;
    std::wstring problem = validateEffect();
    if (!problem.empty())
    {
        // The record is refused, but the plug-in has already created its effect, so it gets the
        // chance to free it. resvd1 is set first so that callbacks made during effClose find this
        // wrapper.
        if (effect_->dispatcher)
        {
            effect_->resvd1 = reinterpret_cast<VstIntPtr>(this);
            dispatch(effClose);
        }
        return refuse(L"Can't open VST Plugin. (" + problem + L"). (" + path + L").");
    }
    // Must come before Open, since effOpen is often where a plug-in starts to question its host
    // and VstPluginInLoad is already null again.
    effect_->resvd1 = reinterpret_cast<VstIntPtr>(this);
    Open();
    return false;
}

void VstEffectWrapper::Open()
{
    dispatch(effOpen);
    // Reading the names can step through all programs, so the current one is kept here and set
    // again afterwards.
    int32_t current = getProgram();
    ReadProgramNames();
    setProgram(current);
}

// Safe to call twice: the second call finds no effect and returns at once. After it the wrapper
// answers its defaults.
int32_t VstEffectWrapper::Close()
{
    if (!effect_)
        return 0;
    // An editor still open is closed first, while its window still exists.
    CloseEditor();
    if (owner_)
        owner_->StopIdle();
    // effClose has to run while the library is still mapped; afterwards effect_ is cleared so that
    // no later call can reach unloaded code.
    dispatch(effClose);
    effect_ = nullptr;
    library_.close();
    editorOpen_ = false;
    editorParent_ = nullptr;
    needsIdle_ = false;
    return 0;
}

vst2::VstIntPtr VstEffectWrapper::dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                           float opt)
{
    // This guard is what lets most other methods dispatch without checking for an effect
    // themselves; they get 0 and their buffers stay as they were.
    if (!effect_ || !effect_->dispatcher)
        return 0;
    PluginAllocations theirs;
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void VstEffectWrapper::ReadProgramNames()
{
    int32_t count = effect_ ? effect_->numPrograms : 1;
    // The indexed query is tried only for plug-ins that report a version from 2 to 100000. The
    // others are switched to each program in turn and asked for the current name.
    bool indexed = isVersion2(getVstVersion());
    programNames_.assign(static_cast<size_t>(std::max(count, 0)), std::wstring());
    for (int32_t i = 0; i < count; ++i)
    {
        TextBuffer buffer;
        if (!(indexed && dispatch(effGetProgramNameIndexed, i, -1, buffer.bytes) == 1))
        {
            setProgram(i);
            // A plug-in may have written something before it declined the indexed query, so the
            // second query starts from zeroes.
            buffer = TextBuffer();
            dispatch(effGetProgramName, 0, 0, buffer.bytes);
        }
        programNames_[static_cast<size_t>(i)] = AnsiToWString(buffer.text());
    }
}

int32_t VstEffectWrapper::getUniqueId() const { return effect_ ? effect_->uniqueID : 0; }
int32_t VstEffectWrapper::getVersion() const { return effect_ ? effect_->version : 0; }
int32_t VstEffectWrapper::getNumInputs() const { return effect_ ? effect_->numInputs : 0; }
int32_t VstEffectWrapper::getNumOutputs() const { return effect_ ? effect_->numOutputs : 0; }
int32_t VstEffectWrapper::getNumPrograms() const { return effect_ ? effect_->numPrograms : 1; }
bool VstEffectWrapper::hasEditor() const { return effect_ && (effect_->flags & effFlagsHasEditor); }
bool VstEffectWrapper::canReplacing() const
{
    return effect_ && (effect_->flags & effFlagsCanReplacing) && effect_->processReplacing;
}
bool VstEffectWrapper::programsAreChunks() const
{
    return effect_ && (effect_->flags & effFlagsProgramChunks);
}

// Usually the effect's own count, but two plug-ins known by name get a fixed one: 1000 or 0. The
// name is asked for on each call, so this costs up to two dispatcher calls.
int32_t VstEffectWrapper::getParameterCount()
{
    if (!effect_)
        return 0;
    std::wstring name = getEffectName();
    if (name == L"GakStoar Delta")
        return 1000;
    if (name == L"SampleTank")
        return 0;
    return effect_->numParams;
}

std::wstring VstEffectWrapper::getParameterName(int32_t index)
{
    if (!effect_)
        return {};
    TextBuffer buffer;
    dispatch(effGetParamName, index, 0, buffer.bytes);
    // At most 20 characters, and fewer if a zero or top-bit byte comes first. getParameterDisplay
    // cuts by length alone, so bytes above 127 survive there.
    return AnsiToWString(cutName(buffer.text(), 20));
}

std::wstring VstEffectWrapper::getParameterDisplay(int32_t index)
{
    if (!effect_)
        return {};
    TextBuffer buffer;
    dispatch(effGetParamDisplay, index, 0, buffer.bytes);
    return AnsiToWString(std::string(buffer.text()).substr(0, 39));
}

bool VstEffectWrapper::canBeAutomated(int32_t index) { return dispatch(effCanBeAutomated, index) == 1; }

float VstEffectWrapper::getParameter(int32_t index)
{
    // validateEffect doesn't insist on the parameter functions, so they are tested at each use.
    if (!effect_ || !effect_->getParameter)
        return 0.0f;
    return effect_->getParameter(effect_, index);
}

void VstEffectWrapper::setParameter(int32_t index, float value)
{
    if (effect_ && effect_->setParameter)
        effect_->setParameter(effect_, index, value);
}

void VstEffectWrapper::setSampleRate(float rate) { dispatch(effSetSampleRate, 0, 0, nullptr, rate); }

void VstEffectWrapper::setBlockSize(int32_t frames)
{
    // Stored before the dispatch, so a plug-in that asks for the block size while handling
    // effSetBlockSize is told the new one.
    blockSize_ = frames;
    dispatch(effSetBlockSize, 0, frames);
}

// The value argument switches processing on with 1 and off with 0.
void VstEffectWrapper::resume() { dispatch(effMainsChanged, 0, 1); }

void VstEffectWrapper::suspend() { dispatch(effMainsChanged, 0, 0); }

int32_t VstEffectWrapper::getProgram() { return static_cast<int32_t>(dispatch(effGetProgram)); }

void VstEffectWrapper::setProgram(int32_t program) { dispatch(effSetProgram, 0, program); }

void VstEffectWrapper::getCurrentProgramName(char* buffer, int32_t size)
{
    if (!buffer || size < 1)
        return;
    buffer[0] = 0;
    if (!effect_)
        return;
    TextBuffer text;
    dispatch(effGetProgramName, 0, 0, text.bytes);
    // One byte is left for the terminator. With size 8 the name "Warm Pad 2" is cut to 7
    // characters, "Warm Pa", and buffer[7] becomes zero.
    size_t n = std::min(std::strlen(text.text()), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.bytes, n);
    buffer[n] = 0;
}

std::wstring VstEffectWrapper::getCurrentProgramName()
{
    TextBuffer text;
    getCurrentProgramName(text.bytes, sizeof(text.bytes));
    return AnsiToWString(text.text());
}

// Answers from the cached list, so it neither calls the plug-in nor changes its current program.
// An index outside the list gives an empty name.
std::wstring VstEffectWrapper::getProgramName(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= programNames_.size())
        return {};
    return programNames_[static_cast<size_t>(index)];
}

void VstEffectWrapper::setProgramName(const std::wstring& name)
{
    if (!effect_)
        return;
    // The cache is updated along with the plug-in, so getProgramName shows the new name without
    // another ReadProgramNames. The cache keeps the full name, while the plug-in gets what fits
    // into 51 bytes.
    if (!programNames_.empty())
    {
        int32_t current = getProgram();
        if (current >= 0 && static_cast<size_t>(current) < programNames_.size())
            programNames_[static_cast<size_t>(current)] = name;
    }
    char narrow[51] = {};
    WStringToAnsiBuffer(name, narrow, sizeof(narrow));
    dispatch(effSetProgramName, 0, 0, narrow);
}

int32_t VstEffectWrapper::getChunk(void** data, bool isPreset)
{
    if (!data)
        return 0;
    *data = nullptr;
    if (!effect_)
        return 0;
    // The plug-in puts the address of its own memory here; nothing is copied. Index 1 asks for the
    // current program only, 0 for the whole bank.
    void* bytes = nullptr;
    VstIntPtr size = dispatch(effGetChunk, isPreset ? 1 : 0, 0, &bytes);
    // *data stays null on each of these refusals. The upper bound also keeps the size within
    // int32_t, so the cast below loses nothing.
    if (!bytes || size <= 0 || size > kMaxChunkBytes)
        return 0;
    *data = bytes;
    return static_cast<int32_t>(size);
}

int32_t VstEffectWrapper::setChunk(const void* data, int32_t size, bool isPreset)
{
    if (!effect_ || !data || size < 0)
        return 0;
    // Some plug-ins read their chunk as text up to a zero (amsynth does): they
    // get a copy with a zero after the bytes it counts.
    chunkCopy_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // The extra zero isn't counted in the size passed on: a chunk of 3 bytes makes a copy of 4,
    // and the plug-in is told 3.
    chunkCopy_.push_back(0);
    return static_cast<int32_t>(dispatch(effSetChunk, isPreset ? 1 : 0, size, chunkCopy_.data()));
}

int32_t VstEffectWrapper::getVstVersion() { return static_cast<int32_t>(dispatch(effGetVstVersion)); }

// Plug-ins that report no version 2, or give an empty name, are named after their file, so a
// loaded plug-in at "/fx/Echo.so" would be called "Echo".
std::wstring VstEffectWrapper::getEffectName()
{
    std::wstring name;
    if (effect_ && isVersion2(getVstVersion()))
    {
        TextBuffer buffer;
        dispatch(effGetEffectName, 0, 0, buffer.bytes);
        name = AnsiToWString(std::string(buffer.text()).substr(0, 99));
    }
    if (name.empty())
        name = fileStem(libraryPath_);
    return name;
}

bool VstEffectWrapper::canDo(const std::string& text)
{
    if (!effect_)
        return false;
    // For this one plug-in the answer is fixed and it isn't asked.
    if (text == "sendVstMidiEvent" && effect_->uniqueID == fourCC('R', 'N', 'B', 'W'))
        return true;
    char narrow[51] = {};
    // At most 50 bytes are copied, so the last zero of the array stays as terminator.
    std::memcpy(narrow, text.data(), std::min(text.size(), sizeof(narrow) - 1));
    return dispatch(effCanDo, 0, 0, narrow) == 1;
}

VstEditorRect VstEffectWrapper::getEditorRect()
{
    VstEditorRect r;
    ERect* rect = nullptr;
    // The plug-in answers with a pointer to its own rectangle. If it leaves the pointer null, the
    // result keeps its default of 20 by 20.
    dispatch(effEditGetRect, 0, 0, &rect);
    if (rect)
    {
        r.left = rect->left;
        r.top = rect->top;
        r.right = rect->right;
        r.bottom = rect->bottom;
    }
    return r;
}

vst2::VstIntPtr VstEffectWrapper::OpenEditor(void* parentWindow)
{
    if (!effect_)
        return 0;
    // The idle calls start only after effEditOpen has returned, so the open itself isn't preceded
    // by the StartIdle made here.
    const VstIntPtr answer = dispatch(effEditOpen, 0, 0, parentWindow);
    if (owner_)
        owner_->StartIdle();
    editorOpen_ = true;
    editorParent_ = parentWindow;
    return answer;
}

void VstEffectWrapper::CloseEditor()
{
    // A second close, or one after the plug-in went, reaches nobody.
    if (!effect_ || !editorOpen_)
        return;
    // Cleared before the dispatch, so a close that re-enters while effEditClose runs returns at
    // once and the plug-in gets the call a single time.
    editorOpen_ = false;
    editorParent_ = nullptr;
    // A plug-in that asked for idle time through audioMasterNeedIdle goes on getting it after its
    // editor is gone; Close stops it in the end.
    if (!needsIdle_ && owner_)
        owner_->StopIdle();
    dispatch(effEditClose);
}

void VstEffectWrapper::editIdle() { dispatch(effEditIdle); }

vst2::VstIntPtr VstEffectWrapper::idle() { return dispatch(effIdle); }

namespace {
std::wstring pinLabel(VstEffectWrapper& w, int32_t opcode, int32_t k)
{
    VstPinProperties properties{};
    if (w.dispatch(opcode, k, 0, &properties) == 0)
        return {};
    // The label may fill its field without a terminator, so one is forced before the text is read
    // as a string.
    properties.label[sizeof(properties.label) - 1] = 0;
    return AnsiToWString(properties.label);
}
} // namespace

std::wstring VstEffectWrapper::getInputLabel(int32_t k) { return pinLabel(*this, effGetInputProperties, k); }

std::wstring VstEffectWrapper::getOutputLabel(int32_t k)
{
    return pinLabel(*this, effGetOutputProperties, k);
}

// Requests that need the owner are skipped or answered with a default when there is none. Opcodes
// not listed get 0, which tells the plug-in they aren't handled.
vst2::VstIntPtr VstEffectWrapper::HostCallback(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                               float opt) noexcept
{
    try
    {
        switch (opcode)
        {
        case audioMasterAutomate:
            if (owner_)
                owner_->automate(index, opt);
            return 0;
        case audioMasterVersion: return 2200;
        case audioMasterIdle:
            if (owner_)
                owner_->StartIdle();
            return 0;
        case audioMasterWantMidi: return 1;
        case audioMasterGetTime:
            return owner_ ? reinterpret_cast<VstIntPtr>(owner_->getTimeInfo(static_cast<int32_t>(value))) : 0;
        case audioMasterProcessEvents:
            if (owner_ && ptr)
                owner_->processEvents(static_cast<VstEvents*>(ptr));
            return 0;
        case audioMasterSetTime:
            if (owner_)
                owner_->setTime(ptr);
            return 1;
        case audioMasterTempoAt: return 1200000;
        case audioMasterGetParameterQuantization: return 1;
        case audioMasterIOChanged:
            if (owner_)
                owner_->OnIoChanged();
            return 0;
        case audioMasterNeedIdle:
            // Remembered in the wrapper because CloseEditor checks it before it stops the idle
            // calls.
            needsIdle_ = true;
            if (owner_)
                owner_->StartIdle();
            return 0;
        case audioMasterGetSampleRate: return owner_ ? owner_->getSampleRate() : 44100;
        case audioMasterGetBlockSize:
            // Plug-ins size their buffers by this: the size they are set to.
            if (blockSize_ > 0)
                return blockSize_;
            return owner_ ? owner_->getBlockSize() : 0;
        case audioMasterGetVendorString:
        case audioMasterGetProductString:
            if (ptr)
            {
                const char* text = opcode == audioMasterGetVendorString ? vendorText : productText;
                // The stored texts are always terminated within their 64 bytes, so at most 64
                // bytes, the zero included, reach the plug-in's buffer.
                std::memcpy(ptr, text, std::strlen(text) + 1);
            }
            return 0;
        case audioMasterGetVendorVersion: return 1;
        case audioMasterGetLanguage: return 1;
        case audioMasterGetDirectory:
            // The text is kept in a member because the plug-in receives only a pointer, which must
            // stay valid after this call returns. The next request writes over the same buffer.
            WStringToAnsiBuffer(folderOf(libraryPath_), directoryText_, sizeof(directoryText_));
            return reinterpret_cast<VstIntPtr>(directoryText_);
        case audioMasterUpdateDisplay:
            if (owner_)
                owner_->OnUpdateDisplay();
            return 0;
        case audioMasterOpenFileSelector:
        {
            auto* select = static_cast<VstFileSelect*>(ptr);
            if (!owner_ || !select || !select->returnPath || select->sizeReturnPath < 1)
                return 0;
            // No room beyond the terminator: nothing to ask the user for.
            select->returnPath[0] = '\0';
            // The path was already emptied above, so a plug-in that ignores the answer 0 still
            // reads an empty string.
            if (select->sizeReturnPath < 2)
                return 0;
            std::wstring chosen;
            if (owner_->openFileSelector(1, std::wstring(), chosen) != 1 || chosen.empty())
                return 0;
            // Cut to the plug-in's buffer (at most 200 bytes), the terminator kept.
            WStringToAnsiBuffer(chosen, select->returnPath, std::min<int32_t>(select->sizeReturnPath, 200));
            return 1;
        }
        default: return 0;
        }
    }
    catch (...)
    {
        return 0;
    }
}

// The text is shared by all wrappers, so a change shows up in each loaded plug-in that asks again.
void VstEffectWrapper::setHostVendorText(const std::string& text) { setText(vendorText, text); }

void VstEffectWrapper::setHostProductText(const std::string& text) { setText(productText, text); }

std::string VstEffectWrapper::getHostVendorText() { return vendorText; }

std::string VstEffectWrapper::getHostProductText() { return productText; }

} // namespace qx
