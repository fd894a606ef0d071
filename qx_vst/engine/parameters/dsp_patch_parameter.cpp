/*
 * Holds a parameter's value for each voice and patch in byte stores, and moves it between the
 * host, the editor, module pins and MIDI output. The untyped base does storage access, routing and
 * messages; the typed template below converts between bytes, text, normalised floats and real
 * values, and the base calls it through virtual methods. Most host-side writes store first and
 * then go through OnValueChanged, which feeds the pins, the MIDI output and a few host-control
 * effects, while timestamped writes go from the store straight to the pins. Changes for the editor
 * are marked per patch in the store and collected later, when the shell's queue asks for the
 * message. Initialise has to run before values are written, since it creates the stores.
 */
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/platform/archive/text_encoding.h"

namespace qx {

namespace {
constexpr int32_t kPpc = FourCC("ppc");
constexpr int32_t kMeta = FourCC("meta");
constexpr int32_t kCcid = FourCC("CCID");
constexpr int32_t kCcsx = FourCC("CCSX");

constexpr int32_t kHostControlVoiceAllocationMode = 14;

// Truncation toward zero without leaving the int32 range (NaN gives 0).
int32_t TruncToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)v;
}

// NaN is caught first because std::clamp would return it unchanged. It arises in valueToNormalised
// when minimum, maximum and value are all equal, which divides zero by zero.
float Clamp01(float v)
{
    if (!(v == v))
        return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

// Visits the changed entries voice by voice, highest patch first, until f returns false.
// editorPayload and getQueMessage both rely on this one order: the first measures exactly the
// entries that the second then writes. f may clear the flag of the entry it is given, as the walk
// does not come back to it.
template <class F> void ForEachChangedEntry(const std::vector<PatchStorageBase*>& stores, F&& f)
{
    for (int32_t v = 0; v < (int32_t)stores.size(); ++v)
        for (int32_t p = stores[(size_t)v]->getPatchCount() - 1; p >= 0; --p)
            if (stores[(size_t)v]->isChanged(p) && !f(v, p))
                return;
}
} // namespace

// ---------------------------------------------------------------------------
// dsp_patch_parameter_base

dsp_patch_parameter_base::dsp_patch_parameter_base()
{
    // One slot per key, or slot 0 alone for a parameter that is not polyphonic. SendParameterMidi
    // gets its slot by reference as the last value sent, so the slots need a defined start value.
    std::fill(std::begin(lastMidiSent), std::end(lastMidiSent), INT_MAX);
}

dsp_patch_parameter_base::~dsp_patch_parameter_base()
{
    for (PatchStorageBase* s : stores)
        delete s;
}

// First link of the chain manager, container, master, shell. Each getter returns null when its
// link is not there, so a parameter without a manager can still store values; it just reaches no
// pins in other containers' clocks, no queue and no restart.
ug_container* dsp_patch_parameter_base::getContainer() const
{
    return patchManager ? patchManager->getContainer() : nullptr;
}

IQxAudioMaster* dsp_patch_parameter_base::getMaster() const
{
    ug_container* c = getContainer();
    return c ? c->master : nullptr;
}

IQxShellDsp* dsp_patch_parameter_base::getShell() const
{
    IQxAudioMaster* m = getMaster();
    return m ? m->getShell() : nullptr;
}

// A parameter with a single patch ignores the manager's program and stays on patch 0. That is how
// kIgnoreProgramChange works: Initialise gives such a parameter one patch, so program 5 still
// reads patch 0.
int32_t dsp_patch_parameter_base::getCurrentPatch() const
{
    if (stores.empty() || stores[0]->getPatchCount() <= 1 || !patchManager)
        return 0;
    return patchManager->getCurrentProgram();
}

bool dsp_patch_parameter_base::setStoreValue(const void* data, int32_t size, int32_t patch, int32_t voice)
{
    PatchStorageBase* s = store(voice);
    return s && s->SetValue(data, size, patch);
}

// The pointer goes into the store itself, so it must not be kept across CreateStores, which
// deletes the stores. Without a store the result is null with size 0.
const void* dsp_patch_parameter_base::getValuePtr(int32_t voice, int32_t& size) const
{
    PatchStorageBase* s = store(voice);
    if (!s)
    {
        size = 0;
        return nullptr;
    }
    const int32_t patch = getCurrentPatch();
    size = s->getSize(patch);
    return s->getData(patch);
}

void dsp_patch_parameter_base::setValueFromStream(my_input_stream& stream, int32_t voice, int32_t patch)
{
    if (PatchStorageBase* s = store(voice))
        s->ReadValue(stream, patch);
}

// Variable-size values are preceded by their length in bytes; fixed ones are not, as the reader
// knows the size from the type. If the store does not exist, a fixed value is written as zeros so
// that the stream keeps its layout.
void dsp_patch_parameter_base::getValueToStream(my_output_stream& stream, int32_t voice, int32_t patch) const
{
    PatchStorageBase* s = store(voice);
    const int32_t size = s ? s->getSize(patch) : (isVariableSize() ? 0 : getValueSize());
    if (isVariableSize())
        stream << size;
    if (s && size > 0)
        stream.Write(s->getData(patch), size);
    else if (!s && size > 0)
    {
        const uint8_t zeros[8] = {};
        stream.Write(zeros, std::min<int32_t>(size, 8));
    }
}

// The path for values with a timestamp. It calls UpdateVoice directly instead of OnValueChanged,
// so it sends no parameter MIDI, does not change the voice allocation mode and requests no
// restart. When SetValue returns false, neither the pins nor the editor hear of the call.
void dsp_patch_parameter_base::setValueAt(int64_t ts, int32_t voice, const void* data, int32_t size)
{
    PatchStorageBase* s = store(voice);
    if (!s)
        return;
    const int32_t patch = getCurrentPatch();
    if (!s->SetValue(data, size, patch))
        return;
    UpdateVoice(ts, voice);
    if (noEditor)
        return;
    editorDirty = 1;
    s->setChanged(patch);
    if (IQxShellDsp* shell = getShell())
        shell->AddQueueWriter(this, sendNow != 0);
}

void dsp_patch_parameter_base::setValueFromDouble(double value)
{
    // The current patch: a value stored elsewhere would never be heard.
    if (storeDouble(value, 0, getCurrentPatch()))
        OnValueChanged(0, 0, false);
}

void dsp_patch_parameter_base::setValueFromWString(const std::wstring& text)
{
    if (getTypeCode() != 1)
        return; // only text parameters hold UTF-16 bytes
    const std::u16string units = ToUtf16(text);
    if (setStoreValue(units.data(), (int32_t)(units.size() * 2), getCurrentPatch(), 0))
        OnValueChanged(0, 0, false);
}

// Takes a value that a module has produced. It is stored and queued for the editor but not passed
// to UpdateVoice, so it is not sent on to this parameter's targets. Without polyphony there is
// only voice 0, whatever voice the source reports.
void dsp_patch_parameter_base::OnPinValue(int32_t voice, const UPlug* source)
{
    if (!isPolyphonic)
        voice = 0;
    PatchStorageBase* s = store(voice);
    if (!s)
        return;
    setValueFromPin(voice, source);
    if (noEditor)
        return;
    editorDirty = 1;
    s->setChanged(getCurrentPatch());
    if (IQxShellDsp* shell = getShell())
        shell->AddQueueWriter(this, sendNow != 0);
}

// With viaNormalised set, editorDirty is left as it is. getQueMessage turns that field into the
// first byte of the message, so the byte is 1 only if no other kind of change has set editorDirty
// since the last complete message.
void dsp_patch_parameter_base::QueueForEditor(bool viaNormalised, int32_t voice)
{
    if (noEditor)
        return;
    if (!viaNormalised)
        editorDirty = 1;
    if (PatchStorageBase* s = store(voice))
        s->setChanged(getCurrentPatch());
    if (IQxShellDsp* shell = getShell())
        shell->AddQueueWriter(this, sendNow != 0);
}

// Announces a value that is already in the store, so callers must store first. The pins are served
// before the MIDI output and the host-control effects. The time is the end of the current
// sub-block, or 0 without a master.
void dsp_patch_parameter_base::OnValueChanged(uint8_t flags, int32_t voice, bool noRestart)
{
    IQxAudioMaster* master = getMaster();
    const int64_t t = master ? master->getSubBlockEnd() : 0;
    UpdateVoice(t, voice);

    PatchAutomationModules* modules = patchManager ? patchManager->getAutomationModules() : nullptr;
    if (!isVariableSize() && modules && modules->hasMidiOutput())
    {
        // Polyphonic parameters send the voice as the number and keep one last-sent slot per
        // voice. Others send the low seven bits of the automation id and share slot 0. The range
        // check protects the 128 slots.
        const int32_t slot = isPolyphonic ? voice : 0;
        if (slot >= 0 && slot < 128)
            modules->SendParameterMidi(getValueNormalised(voice), isPolyphonic ? voice : (automationId & 0x7F),
                                       automationId, sysexPattern, flags, lastMidiSent[slot]);
    }

    if (hostControl == kHostControlVoiceAllocationMode && patchManager)
    {
        // The mode is first read through float, which cannot hold every integer above 2^24:
        // 16777217 would come back as 16777216. For a four-byte integer parameter the stored bits
        // are therefore copied over that result.
        int32_t mode = TruncToInt(getValueAsFloat(voice, getCurrentPatch()));
        int32_t size = 0;
        const void* p = getValuePtr(voice, size);
        if (getValueSize() == 4 && getTypeCode() == 9 && p && size == 4)
            std::memcpy(&mode, p, 4);
        patchManager->setVoiceAllocationMode(mode);
        if (voiceModeIsMono(mode))
            if (ug_container* c = getContainer())
                c->ReleaseKey(t, -1);
    }
    // These host controls take effect through a restart. noRestart comes from OnQueMessage when
    // the incoming value equals the stored one.
    if (hostControl >= 21 && hostControl <= 24 && !noRestart && master)
        master->RequestRestart();
}

// For a polyphonic parameter the key selects both the stored value and the voice. A gate does more
// than carry a value: above zero it starts a note, and at zero or below it releases the key.
// patchManager can be used without a test further down because getContainer returns null without
// it.
void dsp_patch_parameter_base::UpdateVoice(int64_t ts, int32_t key)
{
    if (!isPolyphonic)
    {
        SendValueToPins(ts, nullptr);
        return;
    }
    ug_container* c = getContainer();
    if (!c || !c->patchManager)
        return;
    if (isPolyphonicGate)
    {
        const int32_t mode = patchManager->getVoiceAllocationMode();
        if (getValueAsFloat(key, getCurrentPatch()) > 0.0f)
        {
            // The note-on hands the voice its polyphonic values.
            c->NoteOn(ts, key, 1, mode, -1);
            return;
        }
        // The voice is looked up before the key-up bookkeeping runs, so the release time and the
        // gate's value go to the voice that held the key when the call arrived.
        Voice* v = c->findVoiceByKey(key);
        c->KeyUpBookkeeping(ts, key, mode);
        if (v)
            v->setReleaseTime(ts);
        SendValueToPins(ts, v);
        return;
    }
    SendValueToPins(ts, c->findVoiceByKey(key));
}

// A null voice is normal for a polyphonic parameter, since no note may be sounding on that key.
// Nothing is sent then; the value stays in the store.
void dsp_patch_parameter_base::SendValueToPins(int64_t ts, Voice* voice)
{
    int32_t size = 0;
    const void* data = nullptr;
    // Each target takes the time in its own container's clock (it differs
    // inside an oversampler).
    ug_container* home = getContainer();
    auto at = [&](UPlug* t) {
        ug_container* box = t->owner ? t->owner->container : nullptr;
        return box && home ? box->ConvertTime(home, ts) : ts;
    };
    if (!isPolyphonic)
    {
        data = getValuePtr(0, size);
        for (UPlug* t : targets)
        {
            if (t->isAudio() && !isVariableSize())
            {
                // An audio input ignores value events: its level is the
                // driving buffer, in volts x 0.1 as for an audio default.
                if (USampBlock* b = t->getSampleBlock())
                    std::fill(b->buffer, b->buffer + b->size, getValueAsFloat(0, getCurrentPatch()) * 0.1f);
                t->TransmitState(at(t), ST_STATIC);
                continue;
            }
            t->TransmitData(at(t), size, data);
        }
        return;
    }
    if (!voice)
        return;
    // Two different numbers are at work here: the voice's key selects the stored value, while its
    // index addresses the voice at the target.
    data = getValuePtr(voice->key, size);
    for (UPlug* t : targets)
        t->TransmitDataToVoice(at(t), voice->index, size, data);
}

// Compares the stored bytes of both patches and announces the new one only if they differ, so a
// program change that keeps a value causes no pin event, MIDI or restart for it. Two empty values
// count as equal, and memcmp runs only when the sizes match and both pointers exist. Polyphonic
// and single-patch parameters take no part.
void dsp_patch_parameter_base::OnProgramSwitch(int32_t oldPatch, int32_t newPatch)
{
    PatchStorageBase* s = store(0);
    if (isPolyphonic || !s || s->getPatchCount() <= 1)
        return;
    const int32_t a = s->getSize(oldPatch), b = s->getSize(newPatch);
    const void* pa = s->getData(oldPatch);
    const void* pb = s->getData(newPatch);
    const bool differ = a != b || (a > 0 && (!pa || !pb || std::memcmp(pa, pb, (size_t)a) != 0));
    if (differ)
        OnValueChanged(1, 0, false);
}

void dsp_patch_parameter_base::RegisterHandle(int32_t h)
{
    handle = h;
    if (IQxAudioMaster* m = getMaster())
        m->RegisterHandle(this, h);
}

// The id is set before the manager is told, so that the parameter already carries it while it is
// being filed.
void dsp_patch_parameter_base::setAutomation(int32_t id)
{
    automationId = id;
    if (patchManager)
        patchManager->RemapAutomation(this, id);
}

// Replaces all stores, so earlier values and pointers into them are lost. Both counts are held to
// 1..128, which means voice 0 and patch 0 exist afterwards. The last-sent MIDI slots return to
// their start value along with them.
void dsp_patch_parameter_base::CreateStores(int32_t patchCount, int32_t voiceCount)
{
    for (PatchStorageBase* s : stores)
        delete s;
    stores.clear();
    patchCount = std::clamp(patchCount, 1, 128);
    voiceCount = std::clamp(voiceCount, 1, 128);
    std::fill(std::begin(lastMidiSent), std::end(lastMidiSent), INT_MAX);
    stores.reserve((size_t)voiceCount);
    // Fixed-size values of all voices live in one common table; each store is given its voice
    // number and the voice count to find its own place in it. Variable-size stores are separate
    // from one another.
    const auto rows =
        isVariableSize() ? nullptr : PatchStorageFixedSize::MakeRows(patchCount, getValueSize(), voiceCount);
    for (int32_t v = 0; v < voiceCount; ++v)
    {
        if (isVariableSize())
            stores.push_back(new PatchStorageVariableSize(patchCount));
        else
            stores.push_back(new PatchStorageFixedSize(patchCount, getValueSize(), rows, v, voiceCount));
    }
}

void dsp_patch_parameter_base::Initialise(const DspParameterDescription& d)
{
    noEditor = 1;
    // Polyphony first: it decides where the automation id is filed.
    isPolyphonic = d.polyphonic ? 1 : 0;
    isPolyphonicGate = d.polyphonicGate ? 1 : 0;
    setAutomation(d.automation);
    // Polyphonic stores are indexed by key, hence 128 of them. The stores must exist before the
    // default is written below, since setValueWideText only fills what is there.
    CreateStores((d.flags & DspParameterDescription::kIgnoreProgramChange) ? 1 : 128, isPolyphonic ? 128 : 1);
    if (automationId == AutomationId(kAutoVoiceVirtualId, 0))
    {
        for (int32_t k = 0; k < voiceCount(); ++k)
            storeDouble(k, k, 0);
    }
    else
        setValueWideText(d.defaultText);
}

// An output plug feeds the parameter, so it goes to the watcher. An input plug is driven by the
// parameter through an output on the setter module, and that output becomes a target. If no setter
// can be found, the plug stays unconnected.
void dsp_patch_parameter_base::ConnectPlug(UPlug* plug)
{
    if (!plug)
        return;
    PatchAutomationModules* modules = patchManager ? patchManager->getAutomationModules() : nullptr;
    if (plug->direction == DR_OUT)
    {
        if (modules)
            modules->AddWatchedParameter(this, plug);
        return;
    }
    ug_base* setter = modules ? modules->getParameterSetter() : nullptr;
    if (!setter)
        if (ug_container* c = getContainer())
            setter = c->getPatchParameterSetter();
    if (!setter)
        return;
    UPlug* out = nullptr;
    if (automationId == AutomationId(kAutoVoiceGate, 0) ||
        automationId == AutomationId(kAutoVoiceVirtualId, 0))
    {
        // Gate and virtual voice id use existing outputs of the setter, which may serve several
        // inputs. The search in targets keeps such an output from being listed twice, which would
        // send every value to it twice. Other parameters get a new output for each connection, so
        // they need no search.
        out = setter->getPlug(automationId == AutomationId(kAutoVoiceGate, 0) ? 3 : 2);
        if (!out)
            return;
        if (std::find(targets.begin(), targets.end(), out) == targets.end())
            targets.push_back(out);
    }
    else
    {
        out = new UPlug(setter, DR_OUT, plug->datatype);
        out->AllocateStorage();
        setter->AddPlug(out);
        targets.push_back(out);
    }
    ug_base::Connect(out, plug);
    // Marks the new connection's output as changed, although no value has been sent through it
    // here.
    out->flags |= PF_VALUE_CHANGED;
}

void dsp_patch_parameter_base::AddTarget(UPlug* plug)
{
    if (!plug)
        return;
    if (plug->direction == DR_IN)
    {
        if (PatchAutomationModules* m = patchManager ? patchManager->getAutomationModules() : nullptr)
            m->AddWatchedParameter(this, plug);
        return;
    }
    targets.push_back(plug);
}

void dsp_patch_parameter_base::OnQueMessage(int32_t id, my_input_stream& stream)
{
    if (id == kPpc)
    {
        // The message holds one flag byte, a four-byte patch, a four-byte voice if polyphonic, and
        // then the value. A float therefore needs 1 + 4 + 4 = 9 bytes, or 13 when polyphonic. A
        // variable value needs at least its four-byte length.
        const int64_t fields = 1 + 4 + (isPolyphonic ? 4 : 0);
        // A fixed value must be there whole; a variable one is checked against its size.
        if (!stream.canRead(fields + (isVariableSize() ? 4 : getValueSize())))
            return;
        uint8_t flags = 0;
        stream.Read(&flags, 1);
        int32_t patch = 0, voice = 0;
        stream >> patch;
        if (isPolyphonic)
            stream >> voice;
        PatchStorageBase* s = store(voice);
        if (!s)
            return;
        // A value that restarts the graph does so only when it changes: a
        // host restoring the state it has must not cut the notes it holds.
        const bool restarts = hostControl >= 21 && hostControl <= 24;
        uint8_t before[8] = {};
        // A size of -1 switches the comparison off, so unchanged stays false. Fixed values take
        // one or four bytes and fit the eight-byte buffer.
        const int32_t beforeSize = restarts && !isVariableSize() ? s->getSize(patch) : -1;
        if (beforeSize >= 0 && beforeSize <= (int32_t)sizeof before && s->getData(patch))
            std::memcpy(before, s->getData(patch), (size_t)beforeSize);
        setValueFromStream(stream, voice, patch);
        const bool unchanged = beforeSize >= 0 && beforeSize <= (int32_t)sizeof before &&
                               s->getSize(patch) == beforeSize && s->getData(patch) &&
                               std::memcmp(before, s->getData(patch), (size_t)beforeSize) == 0;
        // A value for another patch is only stored. It is heard once OnProgramSwitch moves to that
        // patch and finds it different.
        if (patch == getCurrentPatch())
            OnValueChanged(flags, voice, unchanged);
    }
    else if (id == kMeta)
        readMetaData(stream);
    else if (id == kCcid)
    {
        if (!stream.canRead(4))
            return;
        int32_t a = kAutomationNone;
        stream >> a;
        setAutomation(a);
    }
    else if (id == kCcsx)
    {
        std::wstring text;
        stream >> text;
        sysexPattern = text;
    }
}

// Bytes one entry takes in the editor message: voice and patch with four each, a four-byte length
// if the size varies, then the value. A float entry takes 12 bytes and a bool entry 9. It must
// match what getQueMessage writes.
int32_t dsp_patch_parameter_base::entrySize(int32_t voice, int32_t patch) const
{
    PatchStorageBase* s = store(voice);
    return 8 + (isVariableSize() ? 4 : 0) + (s ? s->getSize(patch) : 0);
}

// Starts at 5 for the leading flag byte and the closing -1. The first entry is counted even if it
// exceeds maxLength, as otherwise a large value could never leave. With two changed floats and a
// maxLength of 20, the first makes 5 + 12 = 17, the second would make 29, so cut is set and 17 is
// returned.
int32_t dsp_patch_parameter_base::editorPayload(int32_t maxLength, bool& cut) const
{
    int64_t total = 5;
    bool any = false;
    cut = false;
    ForEachChangedEntry(stores, [&](int32_t v, int32_t p) {
        const int32_t e = entrySize(v, p);
        if (any && total + e > maxLength)
        {
            cut = true;
            return false;
        }
        total += e;
        any = true;
        return true;
    });
    return (int32_t)std::min<int64_t>(total, INT32_MAX);
}

int dsp_patch_parameter_base::queryQueMessageLength(int maxLength)
{
    bool cut = false;
    return editorPayload(maxLength, cut);
}

void dsp_patch_parameter_base::getQueMessage(my_output_stream& stream, int length)
{
    // The header carries the exact payload, whatever length the queue offers.
    bool cut = false;
    const int32_t payload = editorPayload(length, cut);
    stream << handle << kPpc << payload;
    const uint8_t viaNormalisedOnly = editorDirty ? 0 : 1;
    stream.Write(&viaNormalisedOnly, 1);
    int64_t written = 5;
    bool any = false;
    ForEachChangedEntry(stores, [&](int32_t v, int32_t p) {
        const int32_t e = entrySize(v, p);
        // payload is the exact sum of the chosen entries, so this stops at the same entry where
        // editorPayload stopped.
        if (any && written + e > payload)
            return false;
        stream << v << p;
        getValueToStream(stream, v, p);
        // Cleared entry by entry, so whatever did not fit keeps its mark and is found again in the
        // next message.
        stores[(size_t)v]->setChanged(p, false);
        written += e;
        any = true;
        return true;
    });
    // A voice of -1 ends the list, since real voices count from 0.
    stream << (int32_t)-1;
    if (cut)
    {
        // The rest waits for the next pass; never sent at once from inside a write.
        if (IQxShellDsp* shell = getShell())
            shell->AddQueueWriter(this, false);
        return;
    }
    // Reached only when everything was sent. After a cut the field keeps its value, so the
    // remaining entries go out with the same flag byte.
    editorDirty = 0;
}

// ---------------------------------------------------------------------------
// Typed parameters

namespace {
template <typename T, typename M> constexpr bool kIsEnum = std::is_same_v<M, MetaData_enum>;
template <typename T>
constexpr bool kIsVariable = std::is_same_v<T, std::wstring> || std::is_same_v<T, MpBlob>;
} // namespace

// Ranged parameters start with 0 to 10 until a range is set. A default range of zero width would
// make valueToNormalised divide by zero.
template <typename T, typename M>
dsp_patch_parameter<T, M>::dsp_patch_parameter()
    : dsp_patch_parameter_base(), M([] {
          if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
              return M(0.0f, 10.0f);
          else if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
              return M(0, 10);
          else
              return M();
      }())
{
}

template <typename T, typename M> bool dsp_patch_parameter<T, M>::isVariableSize() const
{
    return kIsVariable<T>;
}

template <typename T, typename M> int32_t dsp_patch_parameter<T, M>::getValueSize() const
{
    if constexpr (std::is_same_v<T, std::wstring>)
        return 24;
    else if constexpr (std::is_same_v<T, MpBlob>)
        return 8;
    else if constexpr (std::is_same_v<T, bool>)
        return 1;
    else
        return 4;
}

// Enum and integer parameters share code 9, as both hold an int32_t. The base class relies on 1
// for text in setValueFromWString and on 9 in OnValueChanged.
template <typename T, typename M> int32_t dsp_patch_parameter<T, M>::getTypeCode() const
{
    if constexpr (std::is_same_v<T, std::wstring>)
        return 1;
    else if constexpr (std::is_same_v<T, MpBlob>)
        return 10;
    else if constexpr (std::is_same_v<T, bool>)
        return -1;
    else if constexpr (std::is_same_v<T, float>)
        return 6;
    else
        return 9;
}

// Without a store, or when the stored size does not fit the type, the result is a default value
// rather than a partial copy.
template <typename T, typename M> T dsp_patch_parameter<T, M>::getValue(int32_t voice, int32_t patch) const
{
    T v{};
    PatchStorageBase* s = store(voice);
    if (!s)
        return v;
    const int32_t size = s->getSize(patch);
    const void* data = s->getData(patch);
    if constexpr (std::is_same_v<T, std::wstring>)
    {
        if (data && size >= 2)
        {
            // Text is stored as UTF-16 because the width of wchar_t differs between platforms. An
            // odd last byte is dropped: 5 bytes give 2 units.
            std::u16string units((size_t)size / 2, u'\0');
            std::memcpy(units.data(), data, units.size() * 2);
            v = FromUtf16(units);
        }
    }
    else if constexpr (std::is_same_v<T, MpBlob>)
        v.setValueRaw(data ? size : 0, data);
    else if constexpr (std::is_same_v<T, bool>)
        v = data && size >= 1 && *static_cast<const uint8_t*>(data) != 0;
    else if (data && size == (int32_t)sizeof(T))
        std::memcpy(&v, data, sizeof(T));
    return v;
}

template <typename T, typename M>
bool dsp_patch_parameter<T, M>::setValue(const T& value, int32_t voice, int32_t patch)
{
    PatchStorageBase* s = store(voice);
    if (!s)
        return false;
    if constexpr (std::is_same_v<T, std::wstring>)
    {
        // The size is in bytes and includes no terminator, so "abc" is stored as 6 bytes.
        const std::u16string units = ToUtf16(value);
        return s->SetValue(units.data(), (int32_t)(units.size() * 2), patch);
    }
    else if constexpr (std::is_same_v<T, MpBlob>)
        return s->SetValue(value.getData(), value.getSize(), patch);
    else if constexpr (std::is_same_v<T, bool>)
    {
        const uint8_t b = value ? 1 : 0;
        return s->SetValue(&b, 1, patch);
    }
    else
        return s->SetValue(&value, (int32_t)sizeof(T), patch);
}

// For integers the fraction is cut off, not rounded: in the range 0 to 10, 0.59 gives 5. The width
// is computed in double because maximum minus minimum can exceed int32_t.
template <typename T, typename M> T dsp_patch_parameter<T, M>::normalisedToValue(float n) const
{
    if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
        return this->minimum + n * (this->maximum - this->minimum);
    else if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
        return TruncToInt((float)this->minimum + n * (float)((double)this->maximum - this->minimum));
    else if constexpr (kIsEnum<T, M>)
        return this->NormalizedToValue(n);
    else if constexpr (std::is_same_v<T, bool>)
        return n >= 0.5f;
    else
        return T{};
}

// In the range 0 to 10, 2.5 gives 0.25 and 12 is limited to 1. If minimum equals maximum, the
// division yields NaN or an infinity, which Clamp01 turns into 0 or 1.
template <typename T, typename M> float dsp_patch_parameter<T, M>::valueToNormalised(const T& v) const
{
    if constexpr (std::is_same_v<M, MetaData_ranged<float>> || std::is_same_v<M, MetaData_ranged<int32_t>>)
        return Clamp01((float)(((double)v - this->minimum) / ((double)this->maximum - this->minimum)));
    else if constexpr (kIsEnum<T, M>)
        return this->ValueToNormalized(v);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? 1.0f : 0.0f;
    else
        return 0.0f;
}

template <typename T, typename M>
void dsp_patch_parameter<T, M>::setValueNormalisedAt(int64_t ts, int32_t voice, float n)
{
    if constexpr (kIsVariable<T>)
        return;
    else
    {
        const T v = normalisedToValue(n);
        if constexpr (std::is_same_v<T, bool>)
        {
            const uint8_t b = v ? 1 : 0;
            setValueAt(ts, voice, &b, 1);
        }
        else
            setValueAt(ts, voice, &v, (int32_t)sizeof(T));
    }
}

// Unlike setValueNormalisedAt, this goes through OnValueChanged, so parameter MIDI and the
// host-control effects follow. The editor is told with the normalised mark. Text and blob
// parameters have no normalised form and ignore the call.
template <typename T, typename M> void dsp_patch_parameter<T, M>::setValueNormalised(float n)
{
    if constexpr (kIsVariable<T>)
        return;
    else if (setValue(normalisedToValue(n), 0, getCurrentPatch()))
    {
        OnValueChanged(0, 0, false);
        QueueForEditor(true, 0);
    }
}

template <typename T, typename M> float dsp_patch_parameter<T, M>::getValueNormalised(int32_t voice) const
{
    return valueToNormalised(getValue(voice, getCurrentPatch()));
}

// Only stores the value; pins and editor are not informed. A null or empty range is parsed as an
// empty string.
template <typename T, typename M>
bool dsp_patch_parameter<T, M>::setValueText(const char* begin, const char* end, int32_t voice, int32_t patch)
{
    T v{};
    NarrowTextToValue(begin && end > begin ? std::string(begin, end) : std::string(), v);
    return setValue(v, voice, patch);
}

template <typename T, typename M>
std::string dsp_patch_parameter<T, M>::getValueText(int32_t voice, int32_t patch) const
{
    return ValueToNarrowText(getValue(voice, patch));
}

template <typename T, typename M> void dsp_patch_parameter<T, M>::readMetaData(my_input_stream& stream)
{
    if constexpr (std::is_same_v<M, MetaData_ranged<float>> || std::is_same_v<M, MetaData_ranged<int32_t>>)
    {
        // Both limits are checked for together, so a short message cannot replace the minimum and
        // leave the old maximum.
        if (!stream.canRead(8))
            return;
        T lo{}, hi{};
        stream.Read(&lo, 4);
        stream.Read(&hi, 4);
        this->minimum = lo;
        this->maximum = hi;
        this->OnMetaDataChanged();
    }
    else if constexpr (kIsEnum<T, M>)
    {
        std::wstring text;
        stream >> text;
        this->setText(text);
    }
    else if constexpr (std::is_same_v<M, MetaData_filename>)
    {
        std::wstring text;
        stream >> text;
        this->setExtension(text);
    }
}

// Apart from enums, the pin's value must point to an object of exactly type T, because it is read
// through a plain cast with no check of the pin's datatype.
template <typename T, typename M>
void dsp_patch_parameter<T, M>::setValueFromPin(int32_t voice, const UPlug* source)
{
    if (!source || !source->value)
        return;
    const int32_t patch = getCurrentPatch();
    if constexpr (kIsEnum<T, M>)
    {
        // Enum pins hold 16-bit values.
        const int32_t v = *static_cast<const int16_t*>(source->value);
        setValue(v, voice, patch);
    }
    else
        setValue(*static_cast<const T*>(source->value), voice, patch);
}

// Parses the text once and writes the result to every patch of every voice, up to 128 x 128 =
// 16384 entries. It sends nothing to pins or editor.
template <typename T, typename M> void dsp_patch_parameter<T, M>::setValueWideText(const std::wstring& text)
{
    T v{};
    TextToValue(text, v);
    for (int32_t voice = 0; voice < voiceCount(); ++voice)
        for (int32_t p = 0; p < stores[(size_t)voice]->getPatchCount(); ++p)
            setValue(v, voice, p);
}

template <typename T, typename M> void dsp_patch_parameter<T, M>::setRangeMinimum(double v)
{
    if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
        this->minimum = (float)v;
    else if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
        this->minimum = TruncToInt(v);
}

template <typename T, typename M> void dsp_patch_parameter<T, M>::setRangeMaximum(double v)
{
    if constexpr (std::is_same_v<M, MetaData_ranged<float>>)
        this->maximum = (float)v;
    else if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
        this->maximum = TruncToInt(v);
}

template <typename T, typename M> void dsp_patch_parameter<T, M>::setEnumList(const std::wstring& list)
{
    if constexpr (kIsEnum<T, M>)
        this->setText(list);
    else if constexpr (std::is_same_v<M, MetaData_filename>)
        this->setExtension(list);
}

template <typename T, typename M>
float dsp_patch_parameter<T, M>::getValueAsFloat(int32_t voice, int32_t patch) const
{
    if constexpr (kIsVariable<T>)
        return 0.0f;
    else if constexpr (std::is_same_v<T, bool>)
        return getValue(voice, patch) ? 1.0f : 0.0f;
    else
        return (float)getValue(voice, patch);
}

// Returns false for text and blobs, which keeps setValueFromDouble from announcing a change that
// did not happen. Integers go through TruncToInt, so NaN becomes 0 and large values stop at the
// int32_t limits.
template <typename T, typename M>
bool dsp_patch_parameter<T, M>::storeDouble(double value, int32_t voice, int32_t patch)
{
    if constexpr (kIsVariable<T>)
        return false;
    else if constexpr (std::is_same_v<T, bool>)
        return setValue(value != 0.0, voice, patch);
    else if constexpr (std::is_same_v<T, float>)
        return setValue((float)value, voice, patch);
    else
        return setValue(TruncToInt(value), voice, patch);
}

// The template's members are defined in this source file, so other sources can link only against
// the combinations listed here. A new value type needs its own line.
template class dsp_patch_parameter<std::wstring, MetaData_filename>;
template class dsp_patch_parameter<int32_t, MetaData_enum>;
template class dsp_patch_parameter<float, MetaData_ranged<float>>;
template class dsp_patch_parameter<bool, MetaData_none>;
template class dsp_patch_parameter<int32_t, MetaData_ranged<int32_t>>;
template class dsp_patch_parameter<MpBlob, MetaData_none>;

} // namespace qx
