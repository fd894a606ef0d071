#pragma once
// "MIDI Monitor" prints every MIDI message it receives; "Monitor" passes one
// audio signal through and prints its stream states, changes while declared
// static, a missing start-up state, its voltage or denormal count at a set
// interval, and the MIDI it receives. Both send their text to their panel
// text display as "prnt" messages. Audio thread; text is built in a fixed
// buffer and sent in one write, nothing allocated.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

// One text of a "prnt" message, cut at its capacity.
class MonitorText
{
public:
    static constexpr int32_t kCapacity = 192;

    MonitorText& Add(const char* text);
    MonitorText& Add(char c);
    // At most maxChars characters of `text`.
    MonitorText& Add(const std::wstring& text, size_t from, int32_t maxChars);
    MonitorText& Int(int64_t v, int32_t width = 0);
    MonitorText& Hex(uint32_t v); // lower case, no leading zeros
    MonitorText& Float(double v); // the stream's default format (%g)
    MonitorText& Format(const char* format, double v);
    // Minutes, seconds in 2 columns, "+", samples in 5 columns, a space.
    MonitorText& Time(int64_t clock, int32_t sampleRate);
    // A line longer than 40 characters gets a line feed and 28 spaces after
    // its 40th character, once.
    void WrapAt40();
    void Clear() { length = 0; }

    int32_t size() const { return length; }
    const char16_t* data() const { return units; }
    std::u16string str() const { return std::u16string(units, units + length); }

private:
    char16_t units[kCapacity];
    int32_t length = 0;
};

// Handle, "prnt", payload length 4 + 2n, n and the UTF-16 units.
void SendPrint(ug_base& module, const MonitorText& text);

// The MIDI monitor's line for one message, line feed included; false (and
// nothing) for a message without status, shorter than its status or with
// a data byte of 128 or more.
bool FormatMidiMonitorLine(MonitorText& out, int32_t size, const uint8_t* bytes);

class ug_midi_monitor : public ug_base
{
public:
    enum Pin : int32_t
    {
        kMidiIn,
        kChannel,
    };
    ug_base* Create() override { return new ug_midi_monitor(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void HandleEvent(EngineEvent* e) override;

private:
    void FormatMidi(int32_t size, const uint8_t* bytes);

    int16_t channel = -1; // shown for the panel; every channel is printed
};

class ug_monitor : public ug_base
{
public:
    enum Pin : int32_t
    {
        kMidiIn,
        kChannel,
        kSignalIn,
        kSignalOut,
        kPrintTime,
        kPrintStateChanges,
        kPrintTick,
        kDisplayMode,
        kUseTraceWindow,
        kOverloadTest,
    };
    enum DisplayMode : int16_t
    {
        kFuncList,
        kFuncChanges,
        kInVoltage,
        kDenormalCount,
    };
    // Input status beyond the stream states.
    static constexpr int32_t kNoStatusYet = -1000;
    static constexpr int32_t kMissingStatusReported = -1001;
    // A change while static was reported; quiet until the next state.
    static constexpr int32_t kStaticErrorReported = -1002;

    ug_monitor();
    ug_base* Create() override { return new ug_monitor(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void HandleEvent(EngineEvent* e) override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    int32_t getStateIndicator() const { return stateIndicator; }

private:
    void process_check(int32_t bufferOffset, int32_t sampleCount);
    void PeriodicPrint();
    void RefreshTick();
    void PrintTime();
    void FormatMidi(int32_t size, const uint8_t* bytes);
    int32_t sampleRateInt() const;

    float* signalIn = nullptr;
    float* signalOut = nullptr;
    int16_t channel = -1;
    int16_t displayMode = kInVoltage;
    bool printStateChanges = true;
    bool printTick = false;
    bool useTraceWindow = false;
    int32_t stateIndicator = 0;
    int32_t shownIndicator = 0;
    int32_t inputStatus = kNoStatusYet;
    float lastInput = 0.0f;
    float lastStaticValue = -1e8f;
    float lastPrintedVolts = 0.0f;
    int32_t denormals = 0;
    int32_t lastPrintedDenormals = -1;
    double printTime = 0.0;
    int64_t printPeriod = 0;
    int64_t refreshPeriod = 1;
    bool overloadTest = false;
};

} // namespace qx
