#pragma once
// The VST 2 host time record, laid out as the published 2.4 interface (88 bytes).
#include <cstdint>

namespace qx::vst2 {

struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};
static_assert(sizeof(VstTimeInfo) == 88);

enum VstTimeInfoFlags : int32_t
{
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};
// Hosts fill the time info by these bits and plug-ins ask with them.
static_assert(kVstTransportChanged == 0x1);
static_assert(kVstTransportPlaying == 0x2);
static_assert(kVstTransportCycleActive == 0x4);
static_assert(kVstTransportRecording == 0x8);
static_assert(kVstNanosValid == 0x100);
static_assert(kVstPpqPosValid == 0x200);
static_assert(kVstTempoValid == 0x400);
static_assert(kVstBarsValid == 0x800);
static_assert(kVstCyclePosValid == 0x1000);
static_assert(kVstTimeSigValid == 0x2000);
static_assert(kVstSmpteValid == 0x4000);
static_assert(kVstClockValid == 0x8000);

} // namespace qx::vst2
