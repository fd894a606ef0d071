/*
 * Turns MIDI, and in one of the two modules a signal as well, into text for the GUI. Both modules
 * catch MIDI in HandleEvent, lay it out in FormatMidi with their own wording, and send the
 * finished MonitorText through SendPrint. ug_monitor also copies its signal to the output while
 * checking it against the state declared for it, and runs two events that reschedule themselves.
 * open must come first: it prepares the controller names and, in ug_monitor, the periods of those
 * events.
 */
#include "qx_vst/modules/control/ug_midi_monitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/text_util_midi.h"
#include "qx_vst/modules/control/midi_message.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/silent_block.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"MIDI Monitor", [] { return static_cast<ug_base*>(new ug_midi_monitor()); }) &&
    InternalModules::Register(L"Monitor", [] { return static_cast<ug_base*>(new ug_monitor()); });

constexpr const wchar_t* kChannelList = L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

const InternalPin kMidiMonitorPins[] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
    {L"Channel", DR_IN, DT_ENUM, L"-1", kChannelList, IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE,
     L"MIDI Channel"},
};

// Rows, AddPlug calls and bindings in getPinList all follow the same order, so a new pin must go
// into the same place in each.
const InternalPin kMonitorPins[] = {
    {L"MIDI In", DR_IN, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
    {L"Channel", DR_IN, DT_ENUM, L"-1", kChannelList, IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE,
     L"MIDI Channel"},
    {L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT,
     L"Signal to Monitor, passed direct through to Output"},
    {L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Print Time", DR_IN, DT_DOUBLE, L"0", L"", IO_MINIMISED,
     L"Time in seconds between debug window printouts. (0 for none"},
    {L"Print Input Stat Changes", DR_IN, DT_BOOL, L"1", L"", IO_MINIMISED,
     L"Print changes in input status to debug window"},
    {L"Print 'tick' processing", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Prints debug info for every processed sample (passthru routine)"},
    {L"Disp Mode", DR_IN, DT_ENUM, L"2", L"Func List, Func Changes, In Voltage, Denormal Count", 0, L""},
    {L"Use Trace Window", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED, L"Prints to the debugger's trace window"},
    {L"Engine Overload test", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"Overloads audio engine briefly when pressed"},
};

// A controller's name as the MIDI monitor shows it: from its "-" on.
void AddControllerName(MonitorText& out, int32_t cc, bool fromDash)
{
    const std::vector<std::wstring>& names = MidiControllerNames();
    // A number without a name adds nothing, and the rest of the line still prints.
    if (cc < 0 || cc >= (int32_t)names.size())
        return;
    const std::wstring& name = names[(size_t)cc];
    size_t from = 0;
    if (fromDash)
    {
        // A name of the form "7 - Volume" is added as "- Volume", for a caller that has already
        // printed the number. Without a dash the whole name is used.
        const size_t dash = name.find(L'-');
        from = dash == std::wstring::npos ? 0 : dash;
    }
    out.Add(name, from, 20);
}

void AddSysEx(MonitorText& out, int32_t size, const uint8_t* m)
{
    out.Add("SYSEX");
    // Long messages are cut: 12 bytes show as the first ten followed by dots.
    for (int32_t k = 0; k < std::min(size, 10); ++k)
        out.Add(' ').Hex(m[k]);
    if (size > 10)
        out.Add("...");
}
} // namespace

// --- MonitorText ---

MonitorText& MonitorText::Add(const char* text)
{
    // Text past the capacity is dropped without an error, so calls can be chained unchecked; null
    // adds nothing. Going through unsigned char keeps bytes above 127 from being sign-extended.
    for (; text && *text && length < kCapacity; ++text)
        units[length++] = (char16_t)(unsigned char)*text;
    return *this;
}

MonitorText& MonitorText::Add(char c)
{
    if (length < kCapacity)
        units[length++] = (char16_t)(unsigned char)c;
    return *this;
}

MonitorText& MonitorText::Add(const std::wstring& text, size_t from, int32_t maxChars)
{
    // A start at or past the end adds nothing.
    for (size_t k = from; k < text.size() && maxChars > 0 && length < kCapacity; ++k, --maxChars)
        units[length++] = (char16_t)text[k];
    return *this;
}

MonitorText& MonitorText::Int(int64_t v, int32_t width)
{
    char digits[32];
    // The width is a minimum, padded with spaces on the left: 7 at width 3 becomes two spaces and
    // a 7. Longer numbers are not cut.
    std::snprintf(digits, sizeof digits, "%*lld", width, (long long)v);
    return Add(digits);
}

MonitorText& MonitorText::Hex(uint32_t v)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%x", v);
    return Add(digits);
}

MonitorText& MonitorText::Float(double v)
{
    char digits[40];
    // Six significant digits, so 0.12345678 prints as 0.123457.
    std::snprintf(digits, sizeof digits, "%g", v);
    return Add(digits);
}

// The format must take exactly one double; the result is cut at 79 characters.
MonitorText& MonitorText::Format(const char* format, double v)
{
    char digits[80];
    std::snprintf(digits, sizeof digits, format, v);
    return Add(digits);
}

MonitorText& MonitorText::Time(int64_t clock, int32_t fs)
{
    // Keeps the divisions below from dividing by zero.
    if (fs < 1)
        fs = 1;
    const int64_t seconds = clock / fs;
    // Minutes, seconds and the sample within the second: clock 3000123 at 48000 Hz is 62 whole
    // seconds and 24123 samples, so minute 1, second 2, sample 24123.
    Int(seconds / 60).Add(':').Int(seconds % 60, 2).Add('+').Int(clock % fs, 5).Add(' ');
    return *this;
}

// Breaks a long line once, after 40 characters, and indents the rest by 28 spaces. With room to
// spare, 50 characters become 40 + 29 + 10 = 79.
void MonitorText::WrapAt40()
{
    constexpr int32_t kAt = 40, kIndent = 28, kInsert = 1 + kIndent;
    if (length <= kAt)
        return;
    // As much of the tail as still fits once the break is in; what does not fit is cut off. A
    // negative result means that not even the break fits, and the text stays as it was.
    const int32_t kept = std::min(length - kAt, kCapacity - kAt - kInsert);
    if (kept < 0)
        return;
    // The tail must move before the break is written over its old place. Source and target overlap
    // when more than 29 characters move, hence memmove.
    std::memmove(units + kAt + kInsert, units + kAt, (size_t)kept * sizeof(char16_t));
    units[kAt] = u'\n';
    std::fill(units + kAt + 1, units + kAt + kInsert, u' ');
    length = kAt + kInsert + kept;
}

void SendPrint(ug_base& module, const MonitorText& text)
{
    IQxShellDsp* shell = module.master ? module.master->getShell() : nullptr;
    my_output_stream* out = shell ? shell->getDspToGuiStream() : nullptr;
    // Without a master, shell or stream the text is simply discarded.
    if (!out)
        return;
    // One write, so the reader never meets half a message.
    uint8_t message[16 + 2 * MonitorText::kCapacity];
    const int32_t n = text.size();
    // The third word counts the bytes that follow it: the character count itself and two bytes per
    // character. Five characters give 4 + 10 = 14, in a message of 26 bytes.
    const int32_t words[4] = {module.handle, FourCC("prnt"), 4 + 2 * n, n};
    std::memcpy(message, words, sizeof words);
    std::memcpy(message + sizeof words, text.data(), (size_t)n * 2);
    out->Write(message, (int)(sizeof words + (size_t)n * 2));
}

// Returns false and leaves the text untouched when the message is not whole; otherwise the text
// ends up holding one finished line with its newline.
bool FormatMidiMonitorLine(MonitorText& out, int32_t size, const uint8_t* m)
{
    if (!IsWholeMidiMessage(size, m))
        return false;
    const uint8_t s = m[0];
    if (s < 0xF0)
    {
        const int32_t d1 = m[1];
        // Program change and channel pressure have one data byte, so there is no m[2] to read.
        const int32_t d2 = MidiMessageLength(s) > 2 ? m[2] : 0;
        // The low nibble counts channels from 0, so status 0x90 prints as C1.
        out.Add('C').Int((s & 0x0F) + 1).Add(' ');
        switch (s & 0xF0)
        {
        case 0x80: out.Add("Note Off  (").Int(d1).Add(',').Int(d2).Add(')'); break;
        // A note-on with velocity 0 is a release by MIDI convention and is shown as one.
        case 0x90: out.Add(d2 == 0 ? "Note Off  (" : "Note On  (").Int(d1).Add(',').Int(d2).Add(')'); break;
        case 0xA0: out.Add("Aftertouch  (").Int(d1).Add(',').Int(d2).Add(')'); break;
        case 0xB0:
            out.Add("CC").Int(d1).Add(':').Int(d2, 3).Add(' ');
            AddControllerName(out, d1, true);
            break;
        // Programs are shown counting from 1: data byte 0 prints as 1.
        case 0xC0: out.Add("Prg change  (").Int(d1 + 1).Add(')'); break;
        case 0xD0: out.Add("Channel Pressure  (").Int(d1).Add(')'); break;
        default:
        {
            // Centred on zero: data bytes 0 and 96 give 32 * 128 = 4096, printed with its fraction
            // 0.5.
            const int32_t v = d1 + ((d2 - 64) << 7);
            out.Add("Bender  (").Int(v).Add(") ").Float((float)v / 8192.0f);
            break;
        }
        }
    }
    else
    {
        switch (s)
        {
        case 0xF0: AddSysEx(out, size, m); break;
        case 0xF1: out.Add("F1 ").Hex(m[1]).Add(" (MTC QF)"); break;
        case 0xF2: out.Add("F2 ").Hex(m[1]).Hex(m[2]).Add(" (SPP)"); break;
        case 0xF3: out.Add("F3 ").Hex(m[1]).Add(" (SS)"); break;
        case 0xF6: out.Add("F6 - Tune Request"); break;
        case 0xF8: out.Add("F8 - CLOCK"); break;
        case 0xFA: out.Add("FA - CLOCK - Start"); break;
        case 0xFB: out.Add("FB - CLOCK - Continue"); break;
        case 0xFC: out.Add("FC - CLOCK - Stop"); break;
        case 0xFE: out.Add("FE - Active Sensing"); break;
        case 0xFF: out.Add("FF - System Reset"); break;
        default:
            // Undefined statuses have no data byte of their own: the status
            // stands in when nothing follows.
            out.Add("SYSTEM (").Hex(size > 1 ? m[1] : s).Add(')');
            break;
        }
    }
    // Wrapped before the newline is added, so a line of exactly 40 characters is not broken.
    out.WrapAt40();
    out.Add('\n');
    return true;
}

// --- "MIDI Monitor" ---

void ug_midi_monitor::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_IN, DT_ENUM, &channel);
}

void ug_midi_monitor::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kMidiMonitorPins, {{}, Value(&channel)});
}

void ug_midi_monitor::open()
{
    ug_base::open();
    InitialiseMidiControllerNames();
    MonitorText t;
    SendPrint(*this, t.Add("Sound ON"));
    // There is no signal to process; the work is done when an event arrives.
    setIdle();
}

void ug_midi_monitor::HandleEvent(EngineEvent* e)
{
    // MIDI is taken here and does not reach the base class, which gets the other event types.
    if (e->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(e);
        return;
    }
    // parm2 holds the number of bytes in the payload.
    FormatMidi(e->parm2, e->payload());
}

void ug_midi_monitor::FormatMidi(int32_t size, const uint8_t* bytes)
{
    MonitorText t;
    if (FormatMidiMonitorLine(t, size, bytes))
        SendPrint(*this, t);
}

// --- "Monitor" ---

ug_monitor::ug_monitor()
{
    // Takes the sum of the voices: no voice mute in front of it.
    flags |= UGF_VOICE_COMBINER;
}

void ug_monitor::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_IN, DT_ENUM, &channel);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &signalIn);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &signalOut);
    AddPlug(DR_IN, DT_DOUBLE, &printTime);
    AddPlug(DR_IN, DT_BOOL, &printStateChanges);
    AddPlug(DR_IN, DT_BOOL, &printTick);
    AddPlug(DR_IN, DT_ENUM, &displayMode);
    AddPlug(DR_IN, DT_BOOL, &useTraceWindow);
    AddPlug(DR_IN, DT_BOOL, &overloadTest);
}

void ug_monitor::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kMonitorPins,
               {{},
                Value(&channel),
                Buffer(&signalIn),
                Buffer(&signalOut),
                Value(&printTime),
                Value(&printStateChanges),
                Value(&printTick),
                Value(&displayMode),
                Value(&useTraceWindow),
                Value(&overloadTest)});
}

int32_t ug_monitor::sampleRateInt() const
{
    const float fs = getSampleRate();
    // A rate that is NaN, below 1 or too large becomes 1, so the result can be divided by and the
    // conversion to an integer cannot overflow.
    return fs >= 1.0f && fs < 1e9f ? (int32_t)fs : 1;
}

void ug_monitor::open()
{
    ug_base::open();
    InitialiseMidiControllerNames();
    if (!signalIn)
        signalIn = SilentBlock(*this); // nothing drives the input
    setSubProcess<&ug_monitor::process_check>();
    const int32_t fs = sampleRateInt();
    // At least one sample apart, or the deferred calls would never let the clock move.
    refreshPeriod = std::max(1, fs / 10);
    // Half a second at 48000 Hz gives 24000 samples. The product is tested as a double, before the
    // conversion to an integer could overflow.
    const double period = (double)fs * printTime;
    printPeriod = period >= 1.0 && period < 1e12 ? (int64_t)period : 0; // NaN too
    // PeriodicPrint is kept going by its own rescheduling, so with a period of 0 it is never
    // started.
    if (printPeriod > 0)
        AddEventRunFunction<&ug_monitor::PeriodicPrint>(clock + printPeriod);
    AddEventRunFunction<&ug_monitor::RefreshTick>(clock + refreshPeriod);
    MonitorText t;
    SendPrint(*this, t.Add("Open"));
}

// Sends the time as a message of its own without a newline, ahead of the text it belongs to.
void ug_monitor::PrintTime()
{
    MonitorText t;
    SendPrint(*this, t.Time(clock, sampleRateInt()));
}

void ug_monitor::process_check(int32_t o, int32_t n)
{
    if (!signalIn || !signalOut)
        return; // made without buffers
    const float* in = signalIn + o;
    // The whole span is passed on before any checking, so the output does not depend on what the
    // checks find.
    std::copy(in, in + n, signalOut + o);
    for (int32_t i = 0; i < n; ++i)
    {
        // Bits, not float compares: the engine runs with denormals read as
        // zero, and a NaN must equal itself.
        uint32_t bits, lastBits;
        std::memcpy(&bits, in + i, 4);
        std::memcpy(&lastBits, &lastInput, 4);
        // Counts denormals: the exponent bits are zero but the mantissa is not. Masking the sign
        // first leaves out both +0 and -0; 1e-40 counts, 1e-30 does not.
        if ((bits & 0x7FFFFFFFu) != 0 && (bits & 0x7F800000u) == 0)
            ++denormals;
        // Follows an input that is not running. OnPlugStateChange sets ST_STATIC, the first sample
        // after that turns it into 0, and from then on a sample whose bits differ from the
        // previous one breaks the declaration and is reported.
        if (inputStatus < ST_RUN)
        {
            // Changing the status right after the message keeps it from being printed again for
            // the next sample.
            if (inputStatus == kNoStatusYet)
            {
                MonitorText t;
                SendPrint(*this, t.Add("Inp Status ERR. No Status received at startup."));
                inputStatus = kMissingStatusReported;
            }
            else if (inputStatus == 0 && bits != lastBits)
            {
                // Once per static declaration: an input that changes every
                // sample would otherwise flood the queue.
                MonitorText t;
                // Adding i dates the change to its exact sample. Signals carry a tenth of their
                // voltage, so 0.5 prints as 5 V.
                t.Time(clock + i, sampleRateInt()).Add("Static-ERR. In ").Float(lastInput * 10.0f);
                t.Add(" V -> ").Float(in[i] * 10.0f).Add(" V");
                SendPrint(*this, t);
                inputStatus = kStaticErrorReported;
            }
            // The first sample after a declaration is the new static value.
            if (inputStatus == ST_STATIC)
                inputStatus = 0;
        }
        // Updated after the comparison, which needs the previous sample. PeriodicPrint and
        // OnPlugStateChange read it too.
        lastInput = in[i];
    }
}

// Handles two plugs: the signal input, whose state is recorded, printed and passed on, and the
// overload switch.
void ug_monitor::OnPlugStateChange(int64_t t, UPlug* plug, int32_t state)
{
    if (plug == plugs[kSignalIn])
    {
        // Saved before it is overwritten, because the repeated-static test below needs the status
        // from before this change.
        const int32_t previous = inputStatus;
        // A stopped input is checked as a static one, since it too should hold its value.
        inputStatus = state == ST_STOP ? ST_STATIC : state;
        const int32_t at = getBlockPosition();
        // The block position may lie outside the buffer; the last sample processed then stands in
        // for the current one.
        const float value =
            signalIn && at >= 0 && master && at < master->getBlockSize() ? signalIn[at] : lastInput;
        if (printStateChanges)
        {
            PrintTime();
            MonitorText text;
            text.Add("Inp ");
            text.Add(state == ST_STOP     ? "ST_STOP"
                     : state == ST_STATIC ? "ST_STATIC"
                     : state == ST_RUN    ? "ST_RUN"
                                          : "GetStatString ERROR");
            text.Add(".   ").Float(value * 10.0f).Add(" V");
            SendPrint(*this, text);
            stateIndicator = state;
            SendRefresh();
        }
        // Reported only when the input was already static and declares the same non-zero value
        // again. Coming to rest at the old value after running is a real change and stays silent.
        if (inputStatus == ST_STATIC)
        {
            // Static declared again with the value it already had.
            if ((previous == ST_STATIC || previous == 0) && value == lastStaticValue &&
                lastStaticValue != 0.0f)
            {
                PrintTime();
                MonitorText text;
                text.Add("Unnesc ST_STATIC. Input ").Float(value * 10.0f).Add(" V ->  ");
                text.Float(value * 10.0f).Add(" V");
                SendPrint(*this, text);
            }
            // Remembered for every static declaration, reported or not, so that the next one has
            // something to compare with.
            lastStaticValue = value;
        }
        // The state goes on as it came, not as inputStatus: a stop stays a stop for the modules
        // after this one, whose signal is a copy of this input.
        plugs[kSignalOut]->TransmitState(t, state);
        return;
    }
    // Holds up the calling thread for 300 ms when the switch reports a change and is on, which
    // creates the overload to be tested.
    if (plug == plugs[kOverloadTest] && overloadTest)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void ug_monitor::PeriodicPrint()
{
    MonitorText t;
    // Prints only when the value has moved since the last printout, so a steady input does not
    // repeat itself. An input of 0.5 prints as 5.000000 Volts.
    if (displayMode == kInVoltage && lastInput != lastPrintedVolts)
    {
        SendPrint(*this, t.Format("%f Volts\n", lastInput * 10.0f));
        lastPrintedVolts = lastInput;
    }
    else if (displayMode == kDenormalCount && denormals != lastPrintedDenormals)
    {
        SendPrint(*this, t.Int(denormals).Add(" Denormals\n"));
        lastPrintedDenormals = denormals;
    }
    // Scheduled again whether or not anything was printed; otherwise the first quiet period would
    // end the printouts for good.
    AddEventRunFunction<&ug_monitor::PeriodicPrint>(clock + printPeriod);
}

void ug_monitor::RefreshTick()
{
    // Runs about ten times a second and refreshes only when the indicator differs from the one
    // last shown here.
    if (stateIndicator != shownIndicator)
    {
        SendRefresh();
        shownIndicator = stateIndicator;
    }
    // Static is shown briefly: this tick shows it and resets it to 0, and the next tick sees the
    // difference and refreshes again.
    if (stateIndicator == ST_STATIC)
        stateIndicator = 0;
    AddEventRunFunction<&ug_monitor::RefreshTick>(clock + refreshPeriod);
}

void ug_monitor::HandleEvent(EngineEvent* e)
{
    if (e->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(e);
        return;
    }
    FormatMidi(e->parm2, e->payload());
}

// Unlike FormatMidiMonitorLine, this line starts with the time, names no channel and is not
// wrapped.
void ug_monitor::FormatMidi(int32_t size, const uint8_t* m)
{
    if (!IsWholeMidiMessage(size, m))
        return;
    MonitorText t;
    t.Time(clock, sampleRateInt());
    const uint8_t s = m[0];
    // One-byte messages such as the clock, 0xF8, have no data to read, so both values fall back to
    // 0.
    const int32_t d1 = MidiMessageLength(s) > 1 ? m[1] : 0;
    const int32_t d2 = MidiMessageLength(s) > 2 ? m[2] : 0;
    if (s < 0xF0)
    {
        switch (s & 0xF0)
        {
        case 0x80: t.Add("Note Off  (").Int(d1).Add(',').Int(d2).Add(')'); break;
        case 0x90: t.Add(d2 == 0 ? "Note Off  (" : "Note On  (").Int(d1).Add(',').Int(d2).Add(')'); break;
        case 0xA0: t.Add("Pattern  (").Int(d1).Add(')'); break;
        case 0xB0:
            t.Add("Control (");
            // The full name is used here, because the number has not been printed before it.
            AddControllerName(t, d1, false);
            t.Add(" 0x").Int(d2).Add(" )");
            break;
        case 0xC0: t.Add("Prg change  (").Int(d1).Add(')'); break;
        case 0xD0: t.Add("Channel Pressure  (").Int(d1).Add(')'); break;
        default: t.Add("Bender  (").Int(d1).Add(')'); break;
        }
    }
    else
    {
        switch (s)
        {
        case 0xF0: AddSysEx(t, size, m); break;
        case 0xF1: t.Add("F1 ").Hex(m[1]).Add(" (MTC QF)"); break;
        case 0xF8: t.Add("CLOCK"); break;
        case 0xFA: t.Add("CLOCK - Start"); break;
        case 0xFB: t.Add("CLOCK - Continue"); break;
        case 0xFC: t.Add("CLOCK - Stop"); break;
        default: t.Add("SYSTEM  (").Hex(s).Add(')'); break;
        }
    }
    t.Add('\n');
    SendPrint(*this, t);
}

} // namespace qx
