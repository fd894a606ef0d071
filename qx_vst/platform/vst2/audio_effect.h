#pragma once
// Plug-in side base classes of the VST 2 interface: the host calls the static
// C callbacks in the AEffect record, which check the record and forward to the
// C++ object. Nothing thrown by an override ever reaches the host: a call that
// throws answers 0 (processing calls write silence instead).
#include <cstdint>

#include "qx_vst/platform/vst2/vst2_abi.h"

namespace qx::vst2 {

// Bits of a project's VST word: how its plug-in presents itself to the host.
// Every project file stores the word, so the values are fixed.
constexpr int32_t kVstFlagSynth = 0x1;         // a synthesiser, not an effect
constexpr int32_t kVstFlagStereoPins = 0x2;    // pins in pairs are stereo pairs
constexpr int32_t kVstFlagWantsTimeInfo = 0x8; // asks the host for the time info
static_assert(kVstFlagSynth == 1);
static_assert(kVstFlagStereoPins == 2);
static_assert(kVstFlagWantsTimeInfo == 8);

class AudioEffect;

class AEffEditor
{
public:
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;

    virtual bool getRect(ERect** rect)
    {
        *rect = nullptr;
        return false;
    }
    virtual bool open(void* ptr)
    {
        systemWindow = ptr;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual void idle() {}
    virtual void update() {}
    virtual void postUpdate() { updateFlag = true; }
    virtual bool onKeyDown(VstKeyCode& /*key*/) { return false; }
    virtual bool onKeyUp(VstKeyCode& /*key*/) { return false; }
    virtual bool setKnobMode(VstInt32 /*mode*/) { return false; }
    virtual bool onWheel(float /*distance*/) { return false; }

    AudioEffect* getEffect() const { return effect; }
    void* getSystemWindow() const { return systemWindow; }

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
    bool updateFlag = false;
};

class AudioEffect
{
public:
    AudioEffect(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }
    // The object behind a record handed out by getAeffect, or null when the
    // record is null or not one of ours.
    static AudioEffect* fromAeffect(AEffect* e)
    {
        if (!e || e->magic != kEffectMagic || !e->object)
            return nullptr;
        auto* effect = static_cast<AudioEffect*>(e->object);
        return effect->getAeffect() == e ? effect : nullptr;
    }

    // Opcode to operation; every opcode this class does not know answers 0.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    // The accumulating call; the default adds nothing.
    virtual void process(float** /*inputs*/, float** /*outputs*/, VstInt32 /*sampleFrames*/) {}

    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    virtual float getParameter(VstInt32 /*index*/) { return 0.0f; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(VstInt32 /*index*/, char* label) { *label = 0; }
    virtual void getParameterDisplay(VstInt32 /*index*/, char* text) { *text = 0; }
    virtual void getParameterName(VstInt32 /*index*/, char* text) { *text = 0; }
    virtual VstInt32 getChunk(void** data, bool /*isPreset*/)
    {
        *data = nullptr;
        return 0;
    }
    virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*size*/, bool /*isPreset*/) { return 0; }

    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 n) { cEffect.numInputs = n; }
    void setNumOutputs(VstInt32 n) { cEffect.numOutputs = n; }
    void setNumPrograms(VstInt32 n) { numPrograms = cEffect.numPrograms = n; }
    void setNumParams(VstInt32 n) { numParams = cEffect.numParams = n; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    void canMono(bool state = true) { setFlag(effFlagsCanMono, state); }
    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    void hasEditorFlag(bool state) { setFlag(effFlagsHasEditor, state); }
    void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }
    void setEditor(AEffEditor* e);
    AEffEditor* getEditor() const { return editor; }

    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }

    // A call to the host; 0 when there is no host callback.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    VstInt32 getMasterVersion();
    void setParameterAutomated(VstInt32 index, float value);

protected:
    void setFlag(VstInt32 flag, bool state)
    {
        cEffect.flags = state ? (cEffect.flags | flag) : (cEffect.flags & ~flag);
    }

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr; // owned by the subclass
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;
    AEffect cEffect{};

private:
    // The C callbacks in cEffect.
    static VstIntPtr dispatchEffect(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt);
    static void processEffect(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
    static void processReplacingEffect(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
    static void setParameterEffect(AEffect* e, VstInt32 index, float value);
    static float getParameterEffect(AEffect* e, VstInt32 index);
    static void silenceAfterThrow(AEffect* e, float** outputs, VstInt32 frames);
};

class AudioEffectX : public AudioEffect
{
public:
    static constexpr VstInt32 kVstVersion = 2300;

    using AudioEffect::AudioEffect;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    virtual VstInt32 processEvents(VstEvents* /*events*/) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32 /*index*/) { return true; }
    virtual bool string2parameter(VstInt32 /*index*/, char* /*text*/) { return false; }
    virtual bool getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* /*text*/)
    {
        return false;
    }
    virtual bool copyProgram(VstInt32 /*destination*/) { return false; }
    virtual bool getInputProperties(VstInt32 /*index*/, VstPinProperties* /*props*/) { return false; }
    virtual bool getOutputProperties(VstInt32 /*index*/, VstPinProperties* /*props*/) { return false; }
    virtual VstPlugCategory getPlugCategory()
    {
        return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
    }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* /*input*/, VstSpeakerArrangement* /*output*/)
    {
        return false;
    }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
    {
        *input = nullptr;
        *output = nullptr;
        return false;
    }
    // Through the separate setters, so that a subclass that reacts to either
    // change sees this call too.
    virtual bool setBlockSizeAndSampleRate(VstInt32 size, float rate)
    {
        setBlockSize(size);
        setSampleRate(rate);
        return true;
    }
    virtual bool setBypass(bool /*on*/) { return false; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) { return 0; }
    // 1 yes, -1 no, 0 don't know.
    virtual VstInt32 canDo(char* /*text*/) { return 0; }
    virtual VstInt32 getTailSize() { return 0; }
    virtual VstIntPtr onIdle() { return 0; }
    virtual bool keysRequired() { return false; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstInt32 beginSetProgram() { return 0; }
    virtual VstInt32 endSetProgram() { return 0; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }

    // Host services.
    bool wantEvents(VstInt32 filter = 1);
    VstTimeInfo* getTimeInfo(VstInt32 filter);
    bool sendVstEventsToHost(VstEvents* events);
    bool ioChanged();
    bool sizeWindow(VstInt32 width, VstInt32 height);
    bool updateDisplay();
    bool beginEdit(VstInt32 index);
    bool endEdit(VstInt32 index);
    VstInt32 canHostDo(const char* text);

    // A zero-filled arrangement with room for `channels` speakers (negative
    // counts become 0); free with deallocateArrangement.
    static VstSpeakerArrangement* allocateArrangement(VstInt32 channels);
    static void deallocateArrangement(VstSpeakerArrangement*& arrangement);
    // Copies type, count and speakers of `from` into a new arrangement in `to`.
    static bool matchArrangement(VstSpeakerArrangement*& to, const VstSpeakerArrangement* from);
};

// Copies at most size - 1 bytes and always terminates (size > 0).
void copyHostText(char* dst, const char* src, size_t size);

} // namespace qx::vst2
