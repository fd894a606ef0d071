#pragma once
// Module-side base classes of the older interface, compiled into every
// library built on it. QXModule_base turns the DSP block's C entries into
// virtual operations; QXPin is one pin of the DSP object.
//
// Two builds behave the same at the contract except in the opcode 13 record
// and in when getModuleProperties writes its sdk_version word: define
// QX_SDK2_BUILD as 2230 (the default) or 2190.
//
// The C entries (dispatch, process, event) catch whatever a module throws
// and answer 0: no exception leaves a library through them. A library's own
// exports must do the same (QX_SDK2_GUARD).
#include "sdk/qx_sdk2/qx_sdk2.h"

#ifndef QX_SDK2_BUILD
#define QX_SDK2_BUILD 2230
#endif

// The two entries, exported and nothing else (the version script hides the rest).
#define QX_SDK2_EXPORT extern "C" __attribute__((visibility("default")))

namespace qx::sdk2 {

inline constexpr int32_t kSdkVersion = QX_SDK2_BUILD;

class QXModule_base;

class QXPin
{
public:
    void Init(QXModule_base* module, int32_t index, int32_t datatype, void* variable);
    void TransmitStatusChange(int32_t clock, int32_t state);
    void TransmitMIDI(int32_t clock, int32_t message);
    bool IsConnected();
    // Audio pins only: the sample at the module's clock.
    float getValue();
    void OnStatusUpdate(int32_t state);

    int32_t getIndex() const { return index_; }
    int32_t getState() const { return state_; }
    int32_t getDatatype() const { return m_datatype; }
    void* getValuePointer() const { return value_; }
    QXModule_base* getModule() const { return m_module; }

private:
    QXModule_base* m_module = nullptr;
    int32_t index_ = 0;
    int32_t state_ = ST_STOP;
    int32_t m_datatype = 0;
    void* value_ = nullptr;
    // A pin without a variable of the module keeps its value here; an audio
    // pin keeps its buffer address.
    union
    {
        int16_t e;
        bool b;
        int32_t i;
        float f;
        float* buffer;
    } own_ = {};
};

class QXModule_base
{
public:
    using ProcessFn = void (QXModule_base::*)(int32_t offset, int32_t count);

    QXModule_base(QXHostCallback callback, void* hostData);
    virtual ~QXModule_base();
    QXModule_base(const QXModule_base&) = delete;
    QXModule_base& operator=(const QXModule_base&) = delete;

    virtual void OnPlugStateChange(QXPin* pin);
    virtual void HandleEvent(QxEvent* event);
    virtual intptr_t dispatcher(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);
    virtual void open();
    virtual void close();
    virtual void OnInputStatusChange(int32_t index, int32_t state);
    virtual void setSampleRate(float rate) { sampleRate_ = rate; }
    virtual void setBlockSize(int32_t size) { blockSize_ = size; }
    virtual float getSampleRate() { return sampleRate_; }
    virtual int32_t getBlockSize() { return blockSize_; }
    virtual bool getPinProperties(int32_t index, QXPinProperties* properties);
    virtual void getName(char* text);
    virtual void getUniqueId(char* text);
    virtual void Resume();
    virtual void VoiceReset(int32_t index);
    virtual void OnMidiData(int32_t clock, int32_t message, int16_t midiInput);
    virtual void OnGuiNotify(int32_t userId, int32_t size, void* data);

    // The block makeModule hands to the host.
    QXMod_struct_base2* getBlock() { return &block_; }

    intptr_t CallHost(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    int32_t SampleClock() { return static_cast<int32_t>(CallHost(QXH_SAMPLE_CLOCK)); }
    bool getPinProperties_clean(int32_t index, QXPinProperties* properties);
    QXPin* getPin(int32_t n);
    int32_t getPinCount() const { return pinCount_; }
    void AddEvent(int32_t timeStamp, int32_t type, int32_t int1, int32_t int2, void* ptr);
    // A delayed call: fn(this) at timeStamp. DelayedCall<&M::f> makes fn of
    // a member function.
    void RunDelayed(int32_t timeStamp, QXDelayedCall fn);
    template <auto Member> static void DelayedCall(void* object);

    void setSubProcess(ProcessFn fn);
    ProcessFn getSubProcess() const { return process_; }
    void process_idle(int32_t offset, int32_t count);

private:
    static intptr_t dispatchEffectClass(void* block, int32_t opcode, intptr_t index, intptr_t value,
                                        void* ptr, float opt);
    static void processEntry(void* object, int32_t offset, int32_t count);
    static void private_HandleEvent(void* object, QxEvent* event);

    QXHostCallback callback_;
    QXMod_struct_base2 block_;
    float sampleRate_ = 44100.0f;
    int32_t blockSize_ = 1024;
    QXPin* m_pins = nullptr;
    int32_t pinCount_ = 0;
    ProcessFn process_;
};

template <class T> struct MemberClass;
template <class C, class R> struct MemberClass<R (C::*)()>
{
    using type = C;
};

template <auto Member> void QXModule_base::DelayedCall(void* object)
{
    using C = typename MemberClass<decltype(Member)>::type;
    // The event entry's object is the QXModule_base the block names.
    (static_cast<C*>(static_cast<QXModule_base*>(object))->*Member)();
}

} // namespace qx::sdk2

// Body of an export: a module's exception answers `fallback` instead of
// leaving the library.
#define QX_SDK2_GUARD(fallback, ...)                                                                         \
    try                                                                                                      \
    {                                                                                                        \
        __VA_ARGS__                                                                                          \
    }                                                                                                        \
    catch (...)                                                                                              \
    {                                                                                                        \
        return fallback;                                                                                     \
    }
