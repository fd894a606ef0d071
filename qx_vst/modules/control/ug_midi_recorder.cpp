#include "qx_vst/modules/control/ug_midi_recorder.h"

#include <cstring>

#include "qx_vst/engine/graph/engine_event.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/recording_file.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"MIDI Recorder", [] { return static_cast<ug_base*>(new ug_midi_recorder()); });

const InternalPin kPins[] = {
    {L"File Name", DR_IN, DT_TEXT, L"quillx", L"mid", IO_FILENAME, L"A MIDI (*.mid) file."},
    {L"MIDI In", DR_IN, DT_MIDI, L"", L"", 0, L""},
    {L"Channel", DR_IN, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     IO_AUDIO_RATE_INPUT | IO_IGNORE_PATCH_CHANGE, L"MIDI Channel"},
};

// Variable-length quantities stop at 4 bytes (28 bits), as readers expect.
constexpr int64_t kMaxDelta = 0x0FFFFFFF;
// Delta 0, meta event 0x2F (end of track), length 0.
constexpr uint8_t kEndOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};

bool WriteAll(std::FILE* f, const void* bytes, size_t n) { return std::fwrite(bytes, 1, n, f) == n; }

void PutBig32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// The file's header and its track's: format 0, one track, 25 frames of 40
// ticks a second (milliseconds), then the track's length.
void FileHeader(uint8_t* header, uint32_t trackBytes)
{
    const uint8_t fixed[ug_midi_recorder::kHeaderBytes] = {'M', 'T', 'h',  'd',  0, 0, 0,   8,   0,   0,
                                                           0,   1,   0xE7, 0x28, 0, 0, 'M', 'T', 'r', 'k'};
    std::memcpy(header, fixed, sizeof fixed);
    PutBig32(header + 20, trackBytes);
}
} // namespace

ug_midi_recorder::~ug_midi_recorder()
{
    // Deleted without a close: the file is left as it is.
    if (stream)
    {
        bool ok = false;
        if (std::FILE* f = worker->Detach(stream, ok))
            std::fclose(f);
        stream = nullptr;
    }
}

void ug_midi_recorder::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_TEXT, &fileName);
    AddPlug(DR_IN, DT_MIDI);
    AddPlug(DR_IN, DT_ENUM, &channel);
}

void ug_midi_recorder::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins, {Value(&fileName), {}, Value(&channel)});
}

void ug_midi_recorder::open()
{
    setIdle();
    ug_base::open();
    OpenFile();
}

void ug_midi_recorder::close()
{
    FinishFile();
    ug_base::close();
}

void ug_midi_recorder::OpenFile()
{
    FinishFile(); // a second open starts a new recording
    trackByteCount = 0;
    lastEventTime = 0;
    dropped = 0;
    stopped = false;
    errorShown = false;
    IQxShellDsp* shell = master ? master->getShell() : nullptr;
    std::wstring message;
    std::FILE* f = OpenRecordingFile(shell, fileName, L"mid", file_io::FileKind::StandardMidi, path, message);
    if (!f)
    {
        ShowMessage(message);
        return;
    }
    // Both headers with an empty track until the real ones at close: a
    // recording cut short is still a MIDI file, which the next recording
    // may replace.
    uint8_t header[kHeaderBytes];
    FileHeader(header, 0);
    if (!WriteAll(f, header, sizeof header) || std::fflush(f) != 0)
    {
        std::fclose(f);
        errorShown = true;
        ShowMessage(L"Error writing file");
        return;
    }
    worker = shell->getFileWorker();
    if (!worker)
    {
        if (!ownWorker)
            ownWorker = std::make_unique<file_io::FileWorker>();
        worker = ownWorker.get();
    }
    stream = worker->Attach(f, ringBytes);
}

void ug_midi_recorder::HandleEvent(EngineEvent* e)
{
    if (e->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(e);
        return;
    }
    // SysEx (longer than 4 bytes) is not recorded.
    if (e->parm2 > 0 && e->parm2 <= 4 && e->payload())
        WriteEvent(e->timestamp, e->parm2, e->payload());
}

void ug_midi_recorder::WriteEvent(int64_t t, int32_t size, const uint8_t* bytes)
{
    if (!stream || stopped || size <= 0 || !bytes)
        return;
    if (stream->failed())
    {
        stopped = true;
        if (!errorShown)
        {
            errorShown = true;
            ShowMessage(L"Error writing file");
        }
        return;
    }
    // Only whole channel messages: a status, then every data byte below 128.
    const uint8_t status = bytes[0];
    if (status < 0x80 || status >= 0xF0)
        return;
    const uint8_t kind = status & 0xF0;
    const int32_t dataBytes = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    if (size < 1 + dataBytes)
        return;
    const uint8_t d1 = bytes[1], d2 = dataBytes == 2 ? bytes[2] : 0;
    if (d1 >= 0x80 || d2 >= 0x80)
        return;
    const int64_t rate = (int64_t)getSampleRate();
    if (rate <= 0)
        return;
    const int64_t ms = (t > 0 ? t : 0) * 1000 / rate;
    int64_t delta = ms - lastEventTime;
    delta = delta < 0 ? 0 : delta > kMaxDelta ? kMaxDelta : delta;

    uint8_t m[8];
    int32_t n = 0;
    for (int shift = 21; shift > 0; shift -= 7)
        if (delta >> shift)
            m[n++] = (uint8_t)(0x80 | ((delta >> shift) & 0x7F));
    m[n++] = (uint8_t)(delta & 0x7F);
    m[n++] = kind == 0x90 && d2 == 0 ? (uint8_t)0x80 : kind; // every event on channel 1
    m[n++] = d1;
    if (dataBytes == 2)
        m[n++] = d2;
    // The track length is 32 bits, end-of-track included.
    if (trackByteCount > 0xFFFFFFFFu - sizeof kEndOfTrack - (uint32_t)n || !stream->Append(m, (uint32_t)n))
    {
        ++dropped; // the next delta covers the gap
        return;
    }
    trackByteCount += (uint32_t)n;
    lastEventTime += delta;
}

void ug_midi_recorder::FinishFile()
{
    if (!stream)
        return;
    bool ok = false;
    std::FILE* f = worker->Detach(stream, ok);
    stream = nullptr;
    if (!f)
        return;
    ok = ok && !stopped;
    if (ok)
    {
        uint8_t header[kHeaderBytes];
        FileHeader(header, trackByteCount + (uint32_t)sizeof kEndOfTrack);
        ok = WriteAll(f, kEndOfTrack, sizeof kEndOfTrack) && std::fseek(f, 0, SEEK_SET) == 0 &&
             WriteAll(f, header, sizeof header) && std::fflush(f) == 0;
    }
    ok = std::fclose(f) == 0 && ok;
    // The queue to the GUI goes with the graph: these are shown directly.
    const std::wstring name = getModuleName(false) + L" : ";
    if (!ok && !errorShown)
    {
        errorShown = true;
        MessageService::Show(name + L"Error writing file");
    }
    if (dropped > 0)
        MessageService::Show(name + std::to_wstring(dropped) +
                             L" MIDI events not recorded: the file was written too slowly");
}

} // namespace qx
