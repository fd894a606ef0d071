#pragma once
// What a test-double plug-in saw of its host, read by the tests through the
// double's export "qx_double_log". Plain C layout, one record per library.
#include <cstdint>

namespace qx::test {

struct DoubleEvent
{
    int32_t type;
    int32_t deltaFrames;
    uint8_t bytes[4];
    int32_t sysexSize;
    uint8_t sysexFirst, sysexLast;
    int32_t call; // the process call it came with
};

struct DoubleLog
{
    intptr_t versionInMain;
    intptr_t blockSizeAnswer; // audioMasterGetBlockSize at effMainsChanged(1)
    int32_t opens, closes, mains;
    int32_t currentProgram;
    int32_t programSelections;
    int32_t blockSize;
    float sampleRate;
    int32_t calls;
    int32_t callFrames[512];
    int32_t replacingCalls, processCalls;
    int32_t eventCount;
    DoubleEvent events[256];
    float parameters[64];
    char vendor[256];
    char product[256];
    char directory[512];
    // Set by the test: the double sends these events back each process call.
    int32_t echoEvents;
};

using DoubleLogFn = DoubleLog* (*)();

} // namespace qx::test
