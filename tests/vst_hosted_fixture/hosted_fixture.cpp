// A hosted plug-in for the document tests: unique id "QxH1", version 7,
// 2 inputs ("In L", "In R"), 6 outputs ("Out 1".."Out 6"), parameters
// "Cutoff" and "Reso" kept per program, 8 programs ("Init", "Prog 2", ...),
// parameter-form programs, no effCopyProgram (but see QX_COPY_MODE below).
// It asks for idle time when
// opened and answers effIdle with 1 three times, then 0 (effVendorSpecific
// index 0 answers how often it was idled). Out 1 plays "Cutoff" as a steady
// level, the other outputs silence.
// It asks the host for a file (audioMasterOpenFileSelector) when "Reso"
// reaches 1.0 from below, into a path buffer of 64 bytes, or on effVendorSpecific index 1
// into a buffer of `value` bytes; effVendorSpecific index 2 copies the last
// path into ptr (256 bytes) and answers the host's last answer (-1: none).
// With QX_HOSTED_FIXTURE_LOG set, each answer is appended to that file as
// "file <answer> <path>" (for tests of a packed plug-in that reach it only
// through the user's road).
// QX_COPY_MODE builds the variants with a copy of their own (effCopyProgram
// copies the current program's values and name into the target and answers
// 1): 1 copies into every target, 2 only into even targets (odd ones answer
// 0), 3 copies every target but reports VST version 1. Every variant records
// its effCopyProgram calls: effVendorSpecific index 3 answers their number,
// index 4 the target of call `value` (-1 past the end); with
// QX_HOSTED_FIXTURE_LOG set each is logged as "copy <target> <answer>".
#ifndef QX_COPY_MODE
#define QX_COPY_MODE 0
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qx_vst/platform/vst2/vst2_abi.h"

using namespace qx::vst2;

namespace {

constexpr int kPrograms = 8;
constexpr int kParameters = 2;

struct Fixture
{
    AEffect effect{};
    audioMasterCallback host = nullptr;
    int program = 0;
    float values[kPrograms][kParameters] = {};
    char names[kPrograms][25] = {};
    int idles = 0;
    // The last file request: the host's answer and what it left in the buffer.
    int fileAnswer = -1;
    char filePath[256] = {};
    int copyTargets[64] = {};
    int copies = 0;
};

constexpr int kResoFileBuffer = 64;

// Asks the host for a file into a buffer of `size` bytes, the bytes after it
// marked so that a write past the buffer shows.
void requestFile(Fixture* f, int size)
{
    if (size < 0 || size > (int)sizeof f->filePath - 1)
        return;
    std::memset(f->filePath, '#', sizeof f->filePath);
    VstFileSelect select{};
    select.command = 0; // load
    select.returnPath = f->filePath;
    select.sizeReturnPath = size;
    std::snprintf(select.title, sizeof select.title, "Fixture file");
    f->fileAnswer = (int)f->host(&f->effect, audioMasterOpenFileSelector, 0, 0, &select, 0.0f);
    if (const char* log = std::getenv("QX_HOSTED_FIXTURE_LOG"))
        if (FILE* out = std::fopen(log, "a"))
        {
            std::fprintf(out, "file %d %.*s\n", f->fileAnswer, size, size > 0 ? f->filePath : "");
            std::fclose(out);
        }
}

Fixture* of(AEffect* e) { return static_cast<Fixture*>(e->object); }

void copyText(void* ptr, const char* text, size_t room)
{
    std::snprintf(static_cast<char*>(ptr), room, "%s", text);
}

void logCopy(int target, int answer)
{
    if (const char* log = std::getenv("QX_HOSTED_FIXTURE_LOG"))
        if (FILE* out = std::fopen(log, "a"))
        {
            std::fprintf(out, "copy %d %d\n", target, answer);
            std::fclose(out);
        }
}

int copyProgram(Fixture* f, int target)
{
    if (f->copies < (int)(sizeof f->copyTargets / sizeof f->copyTargets[0]))
        f->copyTargets[f->copies] = target;
    ++f->copies;
    const bool copies = QX_COPY_MODE != 0 && (QX_COPY_MODE != 2 || target % 2 == 0);
    const int answer = copies && target >= 0 && target < kPrograms ? 1 : 0;
    if (answer)
    {
        std::memcpy(f->values[target], f->values[f->program], sizeof f->values[0]);
        std::memcpy(f->names[target], f->names[f->program], sizeof f->names[0]);
    }
    logCopy(target, answer);
    return answer;
}

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    Fixture* f = of(e);
    switch (opcode)
    {
    case effOpen: f->host(e, audioMasterNeedIdle, 0, 0, nullptr, 0.0f); return 0;
    case effClose: delete f; return 1;
    case effIdle: return ++f->idles <= 3 ? 1 : 0;
    case effVendorSpecific:
        if (index == 1)
        {
            requestFile(f, (int)value);
            return f->fileAnswer;
        }
        if (index == 2)
        {
            if (ptr)
                std::memcpy(ptr, f->filePath, sizeof f->filePath);
            return f->fileAnswer;
        }
        if (index == 3)
            return f->copies;
        if (index == 4)
            return value >= 0 && value < f->copies && value < 64 ? f->copyTargets[value] : -1;
        return f->idles;
    case effCopyProgram: return copyProgram(f, (int)index);
    case effSetProgram:
        if (value >= 0 && value < kPrograms)
            f->program = (int)value;
        return 0;
    case effGetProgram: return f->program;
    case effSetProgramName:
        std::snprintf(f->names[f->program], sizeof f->names[0], "%s", static_cast<const char*>(ptr));
        return 0;
    case effGetProgramName: copyText(ptr, f->names[f->program], 25); return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= kPrograms)
            return 0;
        copyText(ptr, f->names[index], 25);
        return 1;
    case effGetParamName: copyText(ptr, index == 0 ? "Cutoff" : "Reso", 9); return 0;
    case effGetParamDisplay:
        if (index >= 0 && index < kParameters)
            std::snprintf(static_cast<char*>(ptr), 9, "%.2f", f->values[f->program][index]);
        return 0;
    case effCanBeAutomated: return 1;
    case effGetInputProperties:
    case effGetOutputProperties:
    {
        const bool in = opcode == effGetInputProperties;
        if (index < 0 || index >= (in ? 2 : 6))
            return 0;
        auto* p = static_cast<VstPinProperties*>(ptr);
        char label[16];
        if (in)
            std::snprintf(label, sizeof label, "In %s", index == 0 ? "L" : "R");
        else
            std::snprintf(label, sizeof label, "Out %d", (int)index + 1);
        copyText(p->label, label, sizeof p->label);
        p->flags = kVstPinIsActive;
        return 1;
    }
    case effGetVstVersion: return QX_COPY_MODE == 3 ? 1 : 2400;
    case effGetEffectName: copyText(ptr, "Hosted Fixture", 32); return 1;
    case effCanDo: return std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : 0;
    default: return 0;
    }
}

void setParameter(AEffect* e, VstInt32 index, float value)
{
    if (index < 0 || index >= kParameters)
        return;
    float& held = of(e)->values[of(e)->program][index];
    const bool reachesTop = index == 1 && value >= 1.0f && held < 1.0f;
    held = value;
    if (reachesTop)
        requestFile(of(e), kResoFileBuffer);
}

float getParameter(AEffect* e, VstInt32 index)
{
    return index >= 0 && index < kParameters ? of(e)->values[of(e)->program][index] : 0.0f;
}

void processReplacing(AEffect* e, float**, float** outputs, VstInt32 frames)
{
    const float level = of(e)->values[of(e)->program][0];
    for (VstInt32 i = 0; i < frames; ++i)
        outputs[0][i] = level;
    for (int k = 1; k < 6; ++k)
        std::memset(outputs[k], 0, sizeof(float) * (size_t)frames);
}

void process(AEffect*, float**, float**, VstInt32) {}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    auto* f = new Fixture();
    f->host = host;
    for (int p = 0; p < kPrograms; ++p)
    {
        if (p == 0)
            std::snprintf(f->names[p], sizeof f->names[p], "Init");
        else
            std::snprintf(f->names[p], sizeof f->names[p], "Prog %d", p + 1);
        f->values[p][0] = 0.1f * (float)p;
        f->values[p][1] = 0.5f;
    }
    AEffect& e = f->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.process = process;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = kPrograms;
    e.numParams = kParameters;
    e.numInputs = 2;
    e.numOutputs = 6;
    e.flags = effFlagsCanReplacing;
    e.object = f;
    e.uniqueID = fourCC('Q', 'x', 'H', '1');
    e.version = 7;
    e.processReplacing = processReplacing;
    return &e;
}
