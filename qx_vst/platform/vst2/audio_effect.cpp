/*
 * Turns a host's C calls into virtual calls on a C++ plug-in object, and the object's requests
 * into host callbacks. The constructor fills the AEffect record with static functions; each of
 * them recovers the object through fromAeffect, calls the matching virtual method and keeps
 * exceptions from the host. AudioEffectX::dispatcher passes opcodes it does not handle to
 * AudioEffect::dispatcher. In the other direction callHost sends the record's address with an
 * opcode. effClose deletes the object, so the host must not use the record after it.
 */
#include "qx_vst/platform/vst2/audio_effect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qx::vst2 {

namespace {
// Arrangements copied from a host are cut to this many speakers: the host's
// count is not proof of the size of its record.
constexpr VstInt32 kMaxArrangementChannels = 64;

// The header before speakers takes 8 bytes and a speaker 112, so 10 channels need 1128 bytes. For
// 2 channels the sum is 232, but the size of the full record, 904, is returned. channels must not
// be negative, as the cast to size_t would make it huge.
size_t arrangementBytes(VstInt32 channels)
{
    const size_t needed = offsetof(VstSpeakerArrangement, speakers) +
                          sizeof(VstSpeakerProperties) * static_cast<size_t>(channels);
    return std::max(needed, sizeof(VstSpeakerArrangement));
}
} // namespace

void copyHostText(char* dst, const char* src, size_t size)
{
    if (!dst || size == 0)
        return;
    size_t n = 0;
    // n + 1 < size keeps one byte for the terminator: with size 8 the scan stops at n = 7. A null
    // src leaves n at 0, which gives an empty string.
    if (src)
        while (n + 1 < size && src[n])
            ++n;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = 0;
}

// --- AudioEffect ------------------------------------------------------------

AudioEffect::AudioEffect(audioMasterCallback host, VstInt32 programs, VstInt32 params)
    : audioMaster(host), numPrograms(programs), numParams(params)
{
    // The record starts zeroed, so fields not set here, such as initialDelay, are 0. The program
    // and parameter counts are held here and in members; setNumPrograms and setNumParams change
    // both together.
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = &dispatchEffect;
    cEffect.process = &processEffect;
    cEffect.setParameter = &setParameterEffect;
    cEffect.getParameter = &getParameterEffect;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = 0;
    cEffect.ioRatio = 1.0f;
    // fromAeffect follows this pointer and then checks that the object's own record is the one it
    // was given, so a copy of the record at another address is refused.
    cEffect.object = this;
    cEffect.uniqueID = fourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = &processReplacingEffect;
    cEffect.processDoubleReplacing = nullptr;
}

AudioEffect::~AudioEffect()
{
    // A record that outlives us (a host bug) no longer leads to this object.
    cEffect.object = nullptr;
    cEffect.magic = 0;
}

void AudioEffect::setEditor(AEffEditor* e)
{
    // The flag follows the pointer, so passing null also tells the host there is no editor. The
    // old editor is not deleted here.
    editor = e;
    hasEditorFlag(e != nullptr);
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

VstInt32 AudioEffect::getMasterVersion()
{
    const VstIntPtr v = callHost(audioMasterVersion);
    return v ? static_cast<VstInt32>(v) : 0;
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value)
{
    // The plug-in takes the value before the host hears of it, so a host that reads the parameter
    // back from inside the callback gets what the subclass has just stored.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
    case effOpen: open(); return 0;
    case effClose: close(); return 0;
    case effSetProgram:
        // The range is tested at pointer width, before the cast: 0x100000000 is refused instead of
        // being cut down to program 0.
        if (value >= 0 && value < numPrograms)
            setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram: return getProgram();
    case effSetProgramName:
        if (ptr)
            setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr)
            getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr)
            getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr)
            getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        if (ptr)
            getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effSetSampleRate: setSampleRate(opt); return 0;
    case effSetBlockSize: setBlockSize(static_cast<VstInt32>(value)); return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        if (editor && ptr)
            return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
        return 0;
    case effEditOpen: return editor ? (editor->open(ptr) ? 1 : 0) : 0;
    case effEditClose:
        if (editor)
            editor->close();
        return 0;
    case effEditIdle:
        if (editor)
            editor->idle();
        return 0;
    case effIdentify: return fourCC('N', 'v', 'E', 'f');
    // A nonzero index asks for a single preset, 0 for the whole bank. The result is the chunk's
    // size in bytes and ptr receives its address, so the data must stay alive after getChunk
    // returns.
    case effGetChunk: return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk: return ptr ? setChunk(ptr, static_cast<VstInt32>(value), index != 0) : 0;
    default: return 0;
    }
}

VstIntPtr AudioEffect::dispatchEffect(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                      float opt)
{
    AudioEffect* effect = fromAeffect(e);
    if (!effect)
        return 0;
    VstIntPtr result = 0;
    try
    {
        result = effect->dispatcher(opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        result = 0;
    }
    // Tested after the catch, so the object is deleted even when close() throws. Neither e nor
    // effect may be touched after the delete, as the record lives inside the object.
    if (opcode == effClose)
    {
        // The host lets go of the record with this call.
        delete effect;
        return 1;
    }
    return result;
}

void AudioEffect::silenceAfterThrow(AEffect* e, float** outputs, VstInt32 frames)
{
    if (!outputs || frames <= 0)
        return;
    // Clears the whole block, including frames written before the throw. The channel count comes
    // from the record, so setNumOutputs decides how many pointers are read.
    for (VstInt32 c = 0; c < e->numOutputs; ++c)
        if (outputs[c])
            std::fill(outputs[c], outputs[c] + frames, 0.0f);
}

void AudioEffect::processEffect(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    if (AudioEffect* effect = fromAeffect(e))
    {
        try
        {
            effect->process(inputs, outputs, frames);
        }
        catch (...)
        {
            // Accumulating: leave the host's buffers as they are.
        }
    }
}

void AudioEffect::processReplacingEffect(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    AudioEffect* effect = fromAeffect(e);
    if (!effect)
        return;
    try
    {
        effect->processReplacing(inputs, outputs, frames);
    }
    catch (...)
    {
        silenceAfterThrow(e, outputs, frames);
    }
}

void AudioEffect::setParameterEffect(AEffect* e, VstInt32 index, float value)
{
    if (AudioEffect* effect = fromAeffect(e))
    {
        try
        {
            effect->setParameter(index, value);
        }
        catch (...)
        {
        }
    }
}

float AudioEffect::getParameterEffect(AEffect* e, VstInt32 index)
{
    if (AudioEffect* effect = fromAeffect(e))
    {
        try
        {
            return effect->getParameter(index);
        }
        catch (...)
        {
        }
    }
    return 0.0f;
}

// --- AudioEffectX -----------------------------------------------------------

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Methods that fill a text or pin record run only with a non-null ptr, while processEvents,
    // string2parameter and setSpeakerArrangement get the pointers as the host sent them, null
    // included.
    switch (opcode)
    {
    case effProcessEvents: return processEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated: return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter: return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effCopyProgram: return copyProgram(index) ? 1 : 0;
    case effGetProgramNameIndexed:
        return ptr && getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr)) ? 1
                                                                                                          : 0;
    case effGetInputProperties:
        return ptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return ptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory: return getPlugCategory();
    case effSetSpeakerArrangement:
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr))
                   ? 1
                   : 0;
    case effSetBlockSizeAndSampleRate:
        return setBlockSizeAndSampleRate(static_cast<VstInt32>(value), opt) ? 1 : 0;
    case effSetBypass: return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName: return ptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString: return ptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString: return ptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion: return getVendorVersion();
    case effVendorSpecific: return vendorSpecific(index, value, ptr, opt);
    case effCanDo: return ptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize: return getTailSize();
    case effIdle: return onIdle();
    // The sense is turned round: the interface answers 1 when keys are not required, so the
    // default false gives 1.
    case effKeysRequired: return keysRequired() ? 0 : 1;
    case effGetVstVersion: return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp:
        if (editor)
        {
            // The character arrives in index, the virtual key in value and the modifiers in the
            // float, so 2.0 becomes 2. The editor gets a local record; its changes do not go back
            // to the host.
            VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
            return (opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key)) ? 1 : 0;
        }
        return 0;
    case effSetEditKnobMode: return editor && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effBeginSetProgram: return beginSetProgram();
    case effEndSetProgram: return endSetProgram();
    case effGetSpeakerArrangement:
        // The default getSpeakerArrangement writes through both pointers, so both are needed
        // before the call.
        if (!value || !ptr)
            return 0;
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr))
                   ? 1
                   : 0;
    case effStartProcess: return startProcess();
    case effStopProcess: return stopProcess();
    default: return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

bool AudioEffectX::wantEvents(VstInt32 filter) { return callHost(audioMasterWantMidi, 0, filter) != 0; }

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter)
{
    // The host answers with a pointer packed in the integer result; without a host callback this
    // is null.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    return callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height)
{
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }

bool AudioEffectX::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }

bool AudioEffectX::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }

VstInt32 AudioEffectX::canHostDo(const char* text)
{
    // Only a plain 1 means yes: a host's -1 (no) and 0 (don't know) both become 0.
    return callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text)) == 1 ? 1 : 0;
}

VstSpeakerArrangement* AudioEffectX::allocateArrangement(VstInt32 channels)
{
    channels = std::max(channels, 0);
    // calloc pairs with the free in deallocateArrangement. The type stays 0, which is
    // kSpeakerArrMono, until the caller sets it.
    void* memory = std::calloc(1, arrangementBytes(channels));
    if (!memory)
        return nullptr;
    auto* arrangement = static_cast<VstSpeakerArrangement*>(memory);
    arrangement->numChannels = channels;
    return arrangement;
}

void AudioEffectX::deallocateArrangement(VstSpeakerArrangement*& arrangement)
{
    std::free(arrangement);
    arrangement = nullptr;
}

bool AudioEffectX::matchArrangement(VstSpeakerArrangement*& to, const VstSpeakerArrangement* from)
{
    if (!from)
        return false;
    // A count of -3 becomes 0 and 100 becomes 64; the copy's numChannels holds the cut count, so
    // it agrees with the speakers copied.
    const VstInt32 channels = std::clamp(from->numChannels, 0, kMaxArrangementChannels);
    VstSpeakerArrangement* copy = allocateArrangement(channels);
    if (!copy)
        return false;
    copy->type = from->type;
    std::memcpy(copy->speakers, from->speakers, sizeof(VstSpeakerProperties) * static_cast<size_t>(channels));
    // The old block goes only after the copy is complete, so from may be the same record as to,
    // and a failed allocation leaves to unchanged. to must be null or come from
    // allocateArrangement, because it is freed here.
    deallocateArrangement(to);
    to = copy;
    return true;
}

} // namespace qx::vst2
