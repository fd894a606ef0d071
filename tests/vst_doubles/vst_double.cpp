// A VST 2 test-double plug-in, built once per case (QX_DOUBLE_* below) as a
// shared object of its own. The default is a replacing effect with 2 inputs
// and 2 outputs that copies input c to output c, answers every call the
// wrapper makes, and logs what it saw (double_log.h).
#include <cstring>
#ifdef QX_DOUBLE_ROUNDS_TO_ZERO
#include <cstdint>
#include <xmmintrin.h>
#endif

#include "qx_vst/platform/vst2/vst2_abi.h"
#include "vst_doubles/double_log.h"

using namespace qx::vst2;
using qx::test::DoubleLog;

namespace {

#ifndef QX_DOUBLE_INPUTS
#define QX_DOUBLE_INPUTS 2
#endif
#ifndef QX_DOUBLE_OUTPUTS
#define QX_DOUBLE_OUTPUTS 2
#endif
#ifndef QX_DOUBLE_VERSION
#define QX_DOUBLE_VERSION 2400
#endif
#ifndef QX_DOUBLE_PROGRAMS
#define QX_DOUBLE_PROGRAMS 3
#endif
#ifndef QX_DOUBLE_PARAMS
#define QX_DOUBLE_PARAMS 4
#endif
#ifndef QX_DOUBLE_EFFECT_NAME
#define QX_DOUBLE_EFFECT_NAME "Double"
#endif
#ifndef QX_DOUBLE_FIRST_PROGRAM
#define QX_DOUBLE_FIRST_PROGRAM 0
#endif

// One record for the whole library. create() does not clear it, so counts run on when the entry
// point is called again in the same load.
DoubleLog g_log;
AEffect g_effect;
audioMasterCallback g_host = nullptr;
int32_t g_program = QX_DOUBLE_FIRST_PROGRAM;
// A build with 0 programs still gets one slot, as an array needs at least one element and
// g_program indexes it unchecked.
char g_programNames[QX_DOUBLE_PROGRAMS > 0 ? QX_DOUBLE_PROGRAMS : 1][32];
[[maybe_unused]] unsigned char g_chunk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
[[maybe_unused]] ERect g_rect{20, 10, 220, 110};

void copyText(void* ptr, const char* text) { std::strcpy(static_cast<char*>(ptr), text); }

void logEvents(const VstEvents* events)
{
    const VstEvent* const* slots = &events->events[0]; // longer than declared
    for (int32_t i = 0; i < events->numEvents; ++i)
    {
        const VstEvent* e = slots[i];
        // A full log ends the function here, so the echo below is skipped as well.
        if (g_log.eventCount >= 256)
            return;
        qx::test::DoubleEvent& d = g_log.events[g_log.eventCount++];
        d = {};
        d.type = e->type;
        d.deltaFrames = e->deltaFrames;
        // The process functions raise the count after noting their frames, so an event that
        // arrives after 3 blocks gets 3, and callFrames[3] is the block it belongs to.
        d.call = g_log.calls;
        if (e->type == kVstMidiType)
            std::memcpy(d.bytes, reinterpret_cast<const VstMidiEvent*>(e)->midiData, 4);
        else if (e->type == kVstSysExType)
        {
            auto* s = reinterpret_cast<const VstMidiSysexEvent*>(e);
            d.sysexSize = s->dumpBytes;
            d.sysexFirst = static_cast<uint8_t>(s->sysexDump[0]);
            d.sysexLast = static_cast<uint8_t>(s->sysexDump[s->dumpBytes - 1]);
        }
    }
    // Sends what it got back to the host as its own MIDI.
    if (g_log.echoEvents && g_host)
        g_host(&g_effect, audioMasterProcessEvents, 0, 0, const_cast<VstEvents*>(events), 0.0f);
}

[[maybe_unused]] VstIntPtr dispatch(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt)
{
    switch (opcode)
    {
    case effOpen: ++g_log.opens; return 0;
    case effClose: ++g_log.closes; return 0;
    case effSetProgram:
        // A program out of range changes nothing and is not counted as a selection; currentProgram
        // is still refreshed with the one in force.
        if (value >= 0 && value < QX_DOUBLE_PROGRAMS)
        {
            g_program = static_cast<int32_t>(value);
            ++g_log.programSelections;
        }
        g_log.currentProgram = g_program;
        return 0;
    case effGetProgram: return g_program;
    // At most 31 of the 32 bytes are written, so the last stays zero and ends a name that was cut.
    case effSetProgramName: std::strncpy(g_programNames[g_program], static_cast<char*>(ptr), 31); return 0;
    case effGetProgramName: copyText(ptr, g_programNames[g_program]); return 0;
    case effGetParamName:
#ifdef QX_DOUBLE_NAME_CUT
        // 0x80 alone is not valid UTF-8. The space after it also ends the hex escape, which would
        // otherwise take the F as a further digit.
        copyText(ptr, "Cutof\x80 Frequency");
#else
        // The name at index 1 needs 30 bytes with its terminator, far more than the 8 characters
        // VST 2 allows for a parameter name.
        copyText(ptr, index == 0 ? "Gain" : index == 1 ? "A parameter name that is long" : "P");
#endif
        return 0;
    case effGetParamDisplay: copyText(ptr, "0.50"); return 0;
    case effSetSampleRate: g_log.sampleRate = opt; return 0;
    case effSetBlockSize: g_log.blockSize = static_cast<int32_t>(value); return 0;
    case effMainsChanged:
        g_log.mains = static_cast<int32_t>(value);
        // Calls back into the host while the host is still inside its own effMainsChanged call, so
        // the answer shows what it knows at that moment.
        if (value == 1 && g_host)
            g_log.blockSizeAnswer = g_host(&g_effect, audioMasterGetBlockSize, 0, 0, nullptr, 0.0f);
        return 0;
    case effEditGetRect:
#ifdef QX_DOUBLE_NULL_RECT
        *static_cast<ERect**>(ptr) = nullptr;
#else
        *static_cast<ERect**>(ptr) = &g_rect;
#endif
        return 1;
    case effGetChunk:
#if defined(QX_DOUBLE_NEGATIVE_CHUNK)
        *static_cast<void**>(ptr) = g_chunk;
        // The pointer is good and only the length is bad; the null variant below is the reverse, a
        // plausible length of 8 with no data.
        return -5;
#elif defined(QX_DOUBLE_NULL_CHUNK)
        *static_cast<void**>(ptr) = nullptr;
        return 8;
#else
        *static_cast<void**>(ptr) = g_chunk;
        return sizeof(g_chunk);
#endif
    // Judges the chunk by its length alone, the 8 bytes of g_chunk; the content is neither read
    // nor kept.
    case effSetChunk: return value == 8 ? 1 : 0;
    case effProcessEvents:
        if (ptr)
            logEvents(static_cast<VstEvents*>(ptr));
        return 1;
    case effCanBeAutomated: return index == 0 ? 1 : 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= QX_DOUBLE_PROGRAMS)
            return 0;
        copyText(ptr, g_programNames[index]);
        return 1;
    case effGetInputProperties:
    case effGetOutputProperties:
    {
        auto* p = static_cast<VstPinProperties*>(ptr);
        std::memset(p, 0, sizeof(*p));
        const char* kind = opcode == effGetInputProperties ? "In " : "Out ";
        std::strcpy(p->label, kind);
        // The letter replaces the terminator strcpy wrote, and the zeroes from memset end the
        // label instead: index 1 gives "In B" or "Out B".
        p->label[std::strlen(kind)] = static_cast<char>('A' + index);
        return 1;
    }
    case effGetEffectName:
#if QX_DOUBLE_VERSION >= 2 && QX_DOUBLE_VERSION <= 100000
        copyText(ptr, QX_DOUBLE_EFFECT_NAME);
        return 1;
#else
        // An old plug-in does not know the call, and writes nothing.
        return 0;
#endif
    // In VST 2 -1 is a definite no, where 0 would mean "don't know".
    case effCanDo: return std::strcmp(static_cast<char*>(ptr), "sendVstMidiEvent") == 0 ? 1 : -1;
    case effGetVstVersion: return QX_DOUBLE_VERSION;
    default: return 0;
    }
}

float inputFor(float** in, int c, VstInt32 i)
{
    const int inputs = QX_DOUBLE_INPUTS;
    // Outputs beyond the inputs wrap round: with 2 inputs, output 2 plays input 0 and output 3
    // plays input 1. The test before it keeps a build without inputs from dividing by zero and
    // gives silence instead.
    return inputs > 0 && inputs <= 64 ? in[c % inputs][i] : 0.0f;
}

[[maybe_unused]] void processReplacing(AEffect*, float** in, float** out, VstInt32 frames)
{
    // Blocks past the 512th are counted but their lengths are not kept.
    if (g_log.calls < 512)
        g_log.callFrames[g_log.calls] = frames;
    ++g_log.calls;
    ++g_log.replacingCalls;
    for (int c = 0; c < QX_DOUBLE_OUTPUTS && c <= 64; ++c)
        for (VstInt32 i = 0; i < frames; ++i)
            out[c][i] = inputFor(in, c, i);
#ifdef QX_DOUBLE_ROUNDS_TO_ZERO
    // Plays the floating-point mode it was called in (its control word as a
    // number) and leaves the mode rounding towards zero, as careless
    // plug-ins do.
    const uint32_t mode = _mm_getcsr();
    // Overwrites the copy made above. A float holds whole numbers up to 2^24 exactly, so the
    // 16-bit mode survives the conversion: the usual 0x1F80 plays as 8064.
    for (int c = 0; c < QX_DOUBLE_OUTPUTS && c <= 64; ++c)
        for (VstInt32 i = 0; i < frames; ++i)
            out[c][i] = static_cast<float>(mode);
    // Bits 13 and 14 are the rounding field, and both set means towards zero. The other bits stay
    // as they were: 0x1F80 becomes 0x7F80.
    _mm_setcsr(mode | 0x6000u);
#endif
}

// The accumulating form of VST 2: it adds to what the output buffers already hold, where
// processReplacing overwrites them.
void process(AEffect*, float** in, float** out, VstInt32 frames)
{
    if (g_log.calls < 512)
        g_log.callFrames[g_log.calls] = frames;
    ++g_log.calls;
    ++g_log.processCalls;
    for (int c = 0; c < QX_DOUBLE_OUTPUTS && c <= 64; ++c)
        for (VstInt32 i = 0; i < frames; ++i)
            out[c][i] += inputFor(in, c, i);
}

// The log itself is the parameter store, so getParameter returns what was set here. The bound is
// the 64 slots of the log, not QX_DOUBLE_PARAMS: index 10 is kept even when the effect declares 4.
void setParameter(AEffect*, VstInt32 index, float value)
{
    if (index >= 0 && index < 64)
        g_log.parameters[index] = value;
}

float getParameter(AEffect*, VstInt32 index)
{
    return index >= 0 && index < 64 ? g_log.parameters[index] : 0.0f;
}

[[maybe_unused]] AEffect* create(audioMasterCallback host)
{
    g_host = host;
    // There is no effect yet, hence the null first argument. These questions come before the
    // variants that refuse to load, so the log holds the host's answers even when null is
    // returned.
    g_log.versionInMain = host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    host(nullptr, audioMasterGetVendorString, 0, 0, g_log.vendor, 0.0f);
    host(nullptr, audioMasterGetProductString, 0, 0, g_log.product, 0.0f);
#ifdef QX_DOUBLE_NULL_EFFECT
    return nullptr;
#endif
#ifdef QX_DOUBLE_NEEDS_2200
    if (g_log.versionInMain != 2200)
        return nullptr;
#endif
    for (int i = 0; i < QX_DOUBLE_PROGRAMS; ++i)
    {
        static const char* const names[] = {"Init", "Bass", "Lead"};
        // Programs from the fourth on share the name "Other".
        std::strcpy(g_programNames[i], i < 3 ? names[i] : "Other");
    }
    // Clears what an earlier call left and gives the variants their null pointers: dispatcher and
    // processReplacing stay null unless set below.
    std::memset(&g_effect, 0, sizeof(g_effect));
    // A record that the host must not take its word from before it sets it.
    g_effect.resvd1 = 0x1234;
#ifdef QX_DOUBLE_WRONG_MAGIC
    g_effect.magic = fourCC('V', 's', 't', 'Q');
#else
    g_effect.magic = kEffectMagic;
#endif
#ifndef QX_DOUBLE_NULL_DISPATCHER
    g_effect.dispatcher = dispatch;
#endif
    g_effect.process = process;
    g_effect.setParameter = setParameter;
    g_effect.getParameter = getParameter;
    g_effect.numPrograms = QX_DOUBLE_PROGRAMS;
    g_effect.numParams = QX_DOUBLE_PARAMS;
    g_effect.numInputs = QX_DOUBLE_INPUTS;
    g_effect.numOutputs = QX_DOUBLE_OUTPUTS;
#ifdef QX_DOUBLE_NO_REPLACING
    g_effect.flags = 0;
#else
    // Chunks are announced only together with replacing; the variant above drops both flags.
    g_effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    g_effect.processReplacing = processReplacing;
#endif
    g_effect.uniqueID = fourCC('Q', 'x', 'D', 'b');
    g_effect.version = 7;
    // The effect is static: each call hands out the same address, and effClose only counts, with
    // nothing to free.
    return &g_effect;
}

} // namespace

// A DLL exports what is marked and nothing else; a shared object what is visible.
#if defined(_WIN32)
#define QX_DOUBLE_EXPORT __declspec(dllexport)
#else
#define QX_DOUBLE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Hands out the live record, not a copy, so a test can also write to it, as it does to switch
// echoEvents on.
QX_DOUBLE_EXPORT DoubleLog* qx_double_log() { return &g_log; }
#ifndef QX_DOUBLE_NO_ENTRY
QX_DOUBLE_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) { return create(host); }
#endif
}
