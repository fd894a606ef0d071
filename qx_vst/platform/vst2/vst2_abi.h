/*
 * Lays out the records, numbers and function types that host and plug-in exchange as raw memory.
 * The plug-in hands the host an AEffect; the host calls the functions in it, with an
 * AEffectOpcodes number choosing the operation of dispatcher, and the plug-in calls back through
 * audioMasterCallback with the same record and an AudioMasterOpcodes number. The general arguments
 * index, value, ptr and opt change meaning with the opcode, and value or the result may carry a
 * pointer. The two sides are compiled apart, so no compiler notices when their numbers or layouts
 * differ.
 */
#pragma once
// The VST 2 binary interface as hosts and plug-ins on Linux x86-64 use it:
// the published numbers, with every pointer-carrying word pointer-sized and
// natural alignment. Offsets are fixed by the static_asserts below; the table
// is in docs/vst2-abi.md.
#include <cstddef>
#include <cstdint>

#include "qx_vst/platform/vst2/vst2_time_info.h"

namespace qx::vst2 {

using VstInt32 = int32_t;
using VstIntPtr = intptr_t;

// Puts the first character in the highest byte: 'V', 's', 't', 'P' gives 0x56737450. The cast to
// uint8_t keeps a negative char from spreading sign bits over the other bytes, and the shifts are
// done unsigned so that a large first character does not shift into a sign bit.
constexpr VstInt32 fourCC(char a, char b, char c, char d)
{
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                 static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// The AudioEffect constructor stores this in the record, and fromAeffect refuses a record without
// it.
constexpr VstInt32 kEffectMagic = fourCC('V', 's', 't', 'P');

struct AEffect;

extern "C" {
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);
// The plug-in's entry: VSTPluginMain, or main in older hosts.
using VstEntryProc = AEffect* (*)(audioMasterCallback host);
}

// Fields must keep their order and width, as the host reads them by offset. Unused ones stay in
// place to hold the later offsets.
struct AEffect
{
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // the accumulating call (deprecated in 2.4)
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    // VstAEffectFlags bits, switched one at a time by AudioEffect::setFlag.
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    // The plug-in's latency in sample frames.
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    void* object; // the plug-in's C++ object
    void* user;   // the host's
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};
// magic ends at byte 4; four bytes of padding bring the first pointer to 8.
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
// flags ends at 60, so four more bytes of padding come before this pointer-sized word.
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, future) == 136);
// The 56 bytes of future after offset 136 fill the record up to 192.
static_assert(sizeof(AEffect) == 192);

enum VstAEffectFlags : VstInt32
{
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1,
    effFlagsHasVu = 1 << 2,
    effFlagsCanMono = 1 << 3,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    // Also read by AudioEffectX::getPlugCategory, whose default answers kPlugCategSynth when the
    // bit is set.
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};
// Hosts read these bits.
static_assert(effFlagsHasEditor == 0x1);
static_assert(effFlagsHasClip == 0x2);
static_assert(effFlagsHasVu == 0x4);
static_assert(effFlagsCanMono == 0x8);
static_assert(effFlagsCanReplacing == 0x10);
static_assert(effFlagsProgramChunks == 0x20);
static_assert(effFlagsIsSynth == 0x100);
static_assert(effFlagsNoSoundInStop == 0x200);
static_assert(effFlagsCanDoubleReplacing == 0x1000);

// Host to plug-in.
enum AEffectOpcodes : VstInt32
{
    // The numbers have gaps; an opcode without a case in either dispatcher is answered with 0.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30, // an older opcode some hosts still send
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    // The block size comes in value and the sample rate in opt.
    effSetBlockSizeAndSampleRate = 43,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effStartProcess = 71,
    effStopProcess = 72,
};

// Plug-in to host.
enum AudioMasterOpcodes : VstInt32
{
    // index names the parameter and opt carries its new value.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterSetTime = 9,
    audioMasterTempoAt = 10,
    audioMasterGetParameterQuantization = 12,
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,
    // The width goes in index and the height in value.
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    // Opens a user's gesture on the parameter in index; audioMasterEndEdit must close it.
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
    audioMasterOpenFileSelector = 45,
};

// The dispatcher hands text methods a bare pointer without a size, so an override needs these
// limits to know how much it may write. Given to copyHostText as size, 8 leaves 7 characters and
// the terminator.
enum VstStringLimits : VstInt32
{
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
};

enum VstPlugCategory : VstInt32
{
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugSurroundFx = 7,
};

// --- Events -----------------------------------------------------------------

enum VstEventTypes : VstInt32
{
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// The common shape of an event: 16 bytes of header, then data whose meaning depends on type. Read
// type first, then cast to the matching record.
struct VstEvent
{
    VstInt32 type;
    VstInt32 byteSize;
    // Position of the event in sample frames from the start of the block.
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};
static_assert(sizeof(VstEvent) == 32);

// Shares its first four fields with VstEvent, and its remaining 16 bytes lie over data, so one
// pointer type serves both.
struct VstMidiEvent
{
    VstInt32 type; // kVstMidiType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32);

// At 48 bytes it is larger than a VstEvent, so events must not be copied by sizeof(VstEvent). The
// dump itself lies outside the record, behind sysexDump.
struct VstMidiSysexEvent
{
    VstInt32 type; // kVstSysExType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    char* sysexDump;
    VstIntPtr resvd2;
};
// Five 32-bit fields end at 20; padding brings the pointer-sized word to 24.
static_assert(offsetof(VstMidiSysexEvent, resvd1) == 24);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(sizeof(VstMidiSysexEvent) == 48);

// The published record holds two pointers; hosts allocate it larger for more.
struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;
    // numEvents may exceed 2, so sizeof(VstEvents) does not measure the list: five events take 16
    // + 5 * 8 = 56 bytes.
    VstEvent* events[2];
};
static_assert(offsetof(VstEvents, events) == 16);

// --- Editor -------------------------------------------------------------------

struct ERect
{
    // top comes before left, so an initialiser list runs top, left, bottom, right.
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(ERect) == 8);

struct VstKeyCode
{
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};
// The fields take 6 bytes; two of padding round the record up to 8.
static_assert(sizeof(VstKeyCode) == 8);

// The record of audioMasterOpenFileSelector (the fields a host reads or fills).
struct VstFileSelect
{
    VstInt32 command;
    VstInt32 type;
    VstInt32 macCreator;
    VstInt32 nbFileTypes;
    void* fileTypes;
    char title[1024];
    char* initialPath;
    char* returnPath;
    VstInt32 sizeReturnPath;
    char** returnMultiplePaths;
    VstInt32 nbReturnPath;
    VstIntPtr reserved;
    char future[116];
};
static_assert(offsetof(VstFileSelect, title) == 24);
// title ends at 24 + 1024 = 1048, where initialPath takes 8 bytes.
static_assert(offsetof(VstFileSelect, returnPath) == 1056);
static_assert(offsetof(VstFileSelect, sizeReturnPath) == 1064);

// --- Pins and speakers ------------------------------------------------------

enum VstPinPropertiesFlags : VstInt32
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};
static_assert(kVstPinIsActive == 0x1);
static_assert(kVstPinIsStereo == 0x2);
static_assert(kVstPinUseSpeaker == 0x4);

// Fixed text fields inside the record: label holds 63 characters and a terminator, shortLabel 7.
struct VstPinProperties
{
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};
static_assert(sizeof(VstPinProperties) == 128);

struct VstSpeakerProperties
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    VstInt32 type;
    char future[28];
};
// Four floats, the name, the type and the spare bytes: 16 + 64 + 4 + 28. arrangementBytes relies
// on this size for each speaker.
static_assert(sizeof(VstSpeakerProperties) == 112);

// The published record has room for 8 speakers; allocateArrangement makes
// room for more when asked.
struct VstSpeakerArrangement
{
    VstInt32 type;
    // May be larger than 8, in which case the speakers run on past the declared array and the
    // block must have been allocated for them.
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8);
static_assert(sizeof(VstSpeakerArrangement) == 904);

enum VstSpeakerArrangementType : VstInt32
{
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    // Being 0, this is also what a zero-filled arrangement says before its type is set.
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
    kSpeakerArr30Music = 7,
    kSpeakerArr31Music = 9,
    kSpeakerArr41Music = 13,
    kSpeakerArr51 = 15,
    kSpeakerArr61Music = 19,
    kSpeakerArr71Cine = 22,
    kSpeakerArr81Music = 27,
    kSpeakerArr102 = 28,
};

} // namespace qx::vst2
