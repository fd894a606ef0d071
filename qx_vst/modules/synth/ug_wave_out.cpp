/*
 * Records one or two audio inputs into a WAV file through three sub-process states: idle,
 * process_record and process_finishing. open works out the format and frame limit, then makes the
 * file or waits for a wired name. process_record converts into a staging buffer that Deliver
 * passes to the worker's stream, and EndRecording asks the worker to finish. The audio and worker
 * threads share atomic flags, by which failures on the worker are reported later from
 * process_finishing or close. close must settle the opener before it detaches the stream, because
 * the opener's job may still give that stream its file.
 */
#include "qx_vst/modules/synth/ug_wave_out.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <sstream>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/recording_file.h"
#include "qx_vst/platform/file_io/file_position.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/process/sound_player.h"

namespace qx {

namespace {
// Registration runs during static initialisation. The && means the recorder is registered only
// when the first call returned true.
const bool registered =
    InternalModules::Register(L"Audio Out", [] { return static_cast<ug_base*>(new ug_wave_out()); }) &&
    InternalModules::Register(L"Wave Recorder", [] { return static_cast<ug_base*>(new ug_wave_recorder()); });

constexpr const wchar_t* kFileHelp =
    L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";
constexpr const wchar_t* kFormatHelp = L"Sets the file format";

// Low byte first, whatever the byte order of the machine: 0x1234 is stored as 34 12. Bits above
// the low 16 are dropped, which Put32 relies on when it passes its whole value.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
} // namespace

// The order here matches CreateFixedPlugs and the list in getPinList. open and OnPlugStateChange
// reach pins by position (1 Right, 2 File Name, 5 Play Wavefile), so a pin moved in one place must
// move in all of them.
const InternalPin ug_wave_out::kPins[8] = {
    {L"Left (Mono)", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Right", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"File Name", DR_IN, DT_TEXT, L"Wavefile", L"wav", IO_FILENAME, kFileHelp},
    {L"Mode", DR_IN, DT_ENUM, L"1", L"File,Speaker,No Audio", 0,
     L"'File' mode directs output to a WAV file, L'Speaker' to the default DirectSound device"},
    {L"Sample Time", DR_IN, DT_DOUBLE, L"4", L"", IO_MINIMISED, L"Sets length of WAV file, in seconds"},
    {L"Play Wavefile", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED, L"Plays sound once it is written to file"},
    {L"Report Stats", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"After writing to File, shows efficiency statistics"},
    {L"Format", DR_IN, DT_ENUM, L"0", L"16 bit, 32 bit float", IO_MINIMISED, kFormatHelp},
};

// There is no Mode pin, so the inherited mode keeps its initial 0 and the recorder works as File.
// Positions 1, 2 and 5 hold the same pins as in the base class, whose code indexes them for both
// modules.
const InternalPin ug_wave_recorder::kPins[7] = {
    {L"Left (Mono)", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"Right", DR_IN, DT_FSAMPLE, L"", L"", IO_LINEAR_INPUT, L""},
    {L"File Name", DR_IN, DT_TEXT, L"Wavefile", L"wav", IO_FILENAME, kFileHelp},
    {L"Format", DR_IN, DT_ENUM, L"0", L"16 bit, 32 bit float", IO_MINIMISED, kFormatHelp},
    {L"Time Limit", DR_IN, DT_DOUBLE, L"4", L"", IO_MINIMISED, L"Sets length of WAV file, in seconds"},
    {L"Play Wavefile", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED, L"Plays sound once it is written to file"},
    {L"Report Stats", DR_IN, DT_BOOL, L"0", L"", IO_MINIMISED,
     L"After writing to File, shows efficiency statistics"},
};

ug_wave_out::~ug_wave_out()
{
    // The job refers back to this object, so it is detached before the members it uses are
    // destroyed.
    if (openerAttached && worker)
        worker->DetachJob(&opener);
    // Deleted without a close: the file is left as it is.
    if (stream)
    {
        bool ok = false;
        if (std::FILE* f = worker->Detach(stream, ok))
            std::fclose(f);
        stream = nullptr;
    }
}

void ug_wave_out::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &leftIn);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &rightIn);
    AddPlug(DR_IN, DT_TEXT, &fileName);
    restartPlug = AddPlug(DR_IN, DT_ENUM, &mode);
    AddPlug(DR_IN, DT_DOUBLE, &seconds);
    AddPlug(DR_IN, DT_BOOL, &playWavefile);
    AddPlug(DR_IN, DT_BOOL, &reportStats);
    AddPlug(DR_IN, DT_ENUM, &format);
}

void ug_wave_out::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&leftIn), Buffer(&rightIn), Value(&fileName), Value(&mode), Value(&seconds),
                Value(&playWavefile), Value(&reportStats), Value(&format)});
}

void ug_wave_recorder::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &leftIn);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &rightIn);
    AddPlug(DR_IN, DT_TEXT, &fileName);
    // Format takes the place of Mode as the plug whose change asks for a restart.
    restartPlug = AddPlug(DR_IN, DT_ENUM, &format);
    AddPlug(DR_IN, DT_DOUBLE, &seconds);
    AddPlug(DR_IN, DT_BOOL, &playWavefile);
    AddPlug(DR_IN, DT_BOOL, &reportStats);
}

void ug_wave_recorder::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&leftIn), Buffer(&rightIn), Value(&fileName), Value(&format), Value(&seconds),
                Value(&playWavefile), Value(&reportStats)});
}

void ug_wave_out::open()
{
    ug_base::open();
    frames = converted = droppedFrames = 0;
    stopped = errorShown = sizeLimitHit = finishedFile = false;
    writeFailed.store(false);
    headerFailed.store(false);
    playerMissing.store(false);
    playWhenFinished.store(playWavefile && mode == 0);
    staged = 0;
    // Decided once per recording: the channel count fixes the frame size and the header, so it
    // must not change while a file is open.
    channels = plugs[1]->isConnected() ? 2 : 1;
    bits = format == 1 ? 32 : 16;
    started = std::chrono::steady_clock::now();
    const double n = std::trunc((double)getSampleRate() * seconds);
    // Zero, negative, NaN or huge lengths mean no time limit, and the largest data size alone then
    // ends the recording. With 4 seconds at 44100 Hz the limit is 176400 frames; a length under
    // one frame also counts as unlimited.
    limit = n >= 1.0 && n < 1.8e19 ? (uint64_t)n : UINT64_MAX;
    // Idle is the starting state; only a file opened below, or a name taken later, switches to
    // process_record.
    setIdle();
    waitingForName = false;
    openFailed.store(false);
    if (mode == 0)
    {
        // A name along a wire arrives once the audio runs: the wire's, not
        // the plug's own (no stray file at the plug's default name).
        if (plugs[2]->isConnected())
            WaitForName();
        else
        {
            OpenFile();
            if (stream)
                setSubProcess<&ug_wave_out::process_record>();
        }
    }
}

void ug_wave_out::close()
{
    // A name taken a moment ago is made into the file first; after this
    // the opener is not running and never runs.
    if (openerAttached && worker)
    {
        // This has to come before FinishFile: the job hands its file to the stream, and the frames
        // waiting in the ring need that file to be written.
        worker->RunIfRequested(&opener);
        worker->DetachJob(&opener);
    }
    openerAttached = false;
    FinishFile();
    // Speaker mode gives no report. Efficiency is sound time over wall time as a percentage: 4
    // seconds rendered in 0.5 seconds gives 800.
    if (reportStats && mode != 1)
    {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double rate = getSampleRate();
        const double sound = rate > 0 ? (double)clock / rate : 0.0;
        std::wostringstream s;
        s << sound << L" seconds of sound rendered in " << elapsed << L"s.  Efficiency = "
          << (elapsed > 0 ? sound * 100.0 / elapsed : 0.0) << L"\n";
        MessageService::Show(getModuleName(false) + L" : " + s.str());
    }
    ug_base::close();
}

void ug_wave_out::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state)
{
    // Start-up means the first few samples of the master clock, when a wired name delivers its
    // first value. Without a master this is false, and the restart message is skipped too.
    const bool startUp = master && master->getSampleClock() <= 5;
    if (plug == plugs[2] && waitingForName && startUp)
        TakeName();
    // The file is made at start-up; later changes wait for a restart.
    if ((plug == plugs[2] || plug == restartPlug) && master && !startUp)
        ShowMessage(L"For change to take effect, Restart sound");
    else if (plug == plugs[5])
        playWhenFinished.store(playWavefile && mode == 0, std::memory_order_release);
    ug_base::OnPlugStateChange(timestamp, plug, state);
}

void ug_wave_out::AcquireWorker()
{
    // The worker is kept from one open to the next. The shell's worker is preferred; a private one
    // is made only when there is no shell or the shell has none, and ownWorker keeps it alive.
    if (worker)
        return;
    IQxShellDsp* shell = master ? master->getShell() : nullptr;
    worker = shell ? shell->getFileWorker() : nullptr;
    if (!worker)
    {
        if (!ownWorker)
            ownWorker = std::make_unique<file_io::FileWorker>();
        worker = ownWorker.get();
    }
}

// Runs on the opening thread for a plain name, and from the opener's job for a wired one, so it
// shows no messages itself and returns the text for the caller to report.
std::FILE* ug_wave_out::MakeFile(const std::wstring& name, std::wstring& message)
{
    IQxShellDsp* shell = master ? master->getShell() : nullptr;
    std::FILE* f = OpenRecordingFile(shell, name, L"wav", file_io::FileKind::Wave, path, message);
    if (!f)
        return nullptr; // no restart: it would fail the same way again
    // A header of no data until the real one: a recording cut short (the
    // host gone) is still a WAV file, which the next recording may replace.
    uint8_t header[kHeaderBytes];
    BuildHeader(header, 0);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header || std::fflush(f) != 0)
    {
        std::fclose(f);
        message = L"Error writing file";
        return nullptr;
    }
    return f;
}

void ug_wave_out::WaitForName()
{
    // The ring is made now, so the first blocks wait in it for the file.
    AcquireWorker();
    // close clears the flag when it detaches the job, so each open attaches it again exactly once.
    if (!openerAttached)
    {
        worker->AttachJob(&opener);
        openerAttached = true;
    }
    stream = worker->AttachWaiting(ringBytes);
    waitingForName = true;
}

void ug_wave_out::TakeName()
{
    // An empty name may be followed by the real one.
    if (fileName.empty())
        return;
    waitingForName = false;
    if (fileName.size() > (size_t)kMaxName)
    {
        errorShown = true;
        ShowMessage(L"File open error : " + fileName);
        return;
    }
    // The name goes into a fixed member array before Request, so the job reads a finished copy and
    // never touches fileName, which the plug may change.
    std::wmemcpy(requestedName, fileName.data(), fileName.size());
    requestedLength = (int32_t)fileName.size();
    opener.Request();
    setSubProcess<&ug_wave_out::process_record>();
}

void ug_wave_out::OpenRequested()
{
    std::wstring message;
    std::FILE* f = MakeFile(std::wstring(requestedName, (size_t)requestedLength), message);
    if (!f)
    {
        // The text is stored before the flag is released. process_record acquires the flag first,
        // so it sees the complete message.
        openMessage = message;
        openFailed.store(true, std::memory_order_release);
    }
    // Under the worker's lock, where the stream is looked at.
    if (stream)
        stream->setFileFromJob(f);
    else if (f)
        std::fclose(f);
}

void ug_wave_out::OpenFile()
{
    // With no name there is no stream, so open leaves the module idle and nothing is recorded.
    if (fileName.empty())
        return;
    std::wstring message;
    std::FILE* f = MakeFile(fileName, message);
    if (!f)
    {
        errorShown = message == L"Error writing file";
        ShowMessage(message);
        return;
    }
    if (holeFrames > 0)
    {
        // Sparse: the file's end moves on, no bytes are written.
        const uint64_t frameBytes = (uint64_t)(channels * bits / 8);
        // Both counters start past the hole, so its frames count towards the limit and are
        // included in the header's data size.
        if (file_io::SeekFile(f, (int64_t)(kHeaderBytes + holeFrames * frameBytes), SEEK_SET))
            frames = converted = holeFrames;
    }
    AcquireWorker();
    stream = worker->Attach(f, ringBytes);
}

// Passes on the whole staging buffer or none of it. A refused buffer is counted in droppedFrames,
// not in frames, while converted has counted or will count it, so the limit measures time recorded
// and not frames stored.
void ug_wave_out::Deliver()
{
    if (staged == 0)
        return;
    const uint32_t frameBytes = (uint32_t)(channels * bits / 8);
    // An earlier write may have failed on the worker since the last call, so this is checked
    // before more data is offered, and again after a refusal to tell a failed stream from a full
    // ring.
    if (stream->failed())
    {
        Stop();
        return;
    }
    if (stream->Append(staging, (uint32_t)staged))
        frames += (uint32_t)staged / frameBytes;
    else if (stream->failed())
        Stop();
    else
        droppedFrames += (uint32_t)staged / frameBytes; // a stalled disk: said at close
    staged = 0;
}

void ug_wave_out::Stop()
{
    // Set before the finish is requested: from here no more frames are added, so the worker can
    // read the frame count when it writes the header.
    stopped = true;
    if (!errorShown)
    {
        errorShown = true;
        ShowMessage(L"Error writing file");
    }
    EndRecording();
}

void ug_wave_out::EndRecording()
{
    // The worker writes what waits, then the header, and closes the file.
    stream->RequestFinish(&finisher);
    setSubProcess<&ug_wave_out::process_finishing>();
}

void ug_wave_out::process_finishing(int32_t, int32_t)
{
    // Polled once per block so that the audio thread does not wait for the disk. The stream
    // pointer stays set after this; FinishFile detaches it at close.
    if (!stream->finished())
        return;
    ReportFinish(false);
    setIdle();
}

void ug_wave_out::ReportFinish(bool atClose)
{
    finishedFile = true;
    auto show = [&](const wchar_t* text) {
        if (atClose)
            MessageService::Show(getModuleName(false) + L" : " + text);
        else
            ShowMessage(text);
    };
    // errorShown keeps a failure that Stop has already announced from being shown twice. The other
    // two flags are cleared as they are read.
    if (writeFailed.load(std::memory_order_acquire) && !errorShown)
    {
        errorShown = true;
        show(L"Error writing file");
    }
    if (headerFailed.exchange(false, std::memory_order_acq_rel))
        show(L"Error writing file header");
    if (playerMissing.exchange(false, std::memory_order_acq_rel))
        show(L"Play Wavefile: no sound player is installed (\"play\", from the sox package)");
}

template <bool Float, bool Stereo> void ug_wave_out::convert(int32_t o, int32_t n)
{
    constexpr int32_t sampleBytes = Float ? 4 : 2;
    constexpr int32_t frameBytes = sampleBytes * (Stereo ? 2 : 1);
    auto put = [&](float x) {
        if constexpr (Float)
            std::memcpy(staging + staged, &x, 4);
        else
        {
            // Samples are held to 0.999 either way, so full scale gives 32735 and -32735 and
            // cannot overflow 16 bits. NaN fails x == x and is written as silence.
            const float c = x > 0.999f ? 0.999f : x < -0.999f ? -0.999f : x == x ? x : 0.0f;
            const int32_t v = (int32_t)std::nearbyint(c * 32768.0f); // ties to even
            Put16(staging + staged, (uint32_t)(uint16_t)(int16_t)v);
        }
        staged += sampleBytes;
    };
    for (int32_t i = o; i < o + n; ++i)
    {
        put(leftIn[i]);
        if constexpr (Stereo)
            put(rightIn[i]);
        // Delivers as soon as another frame would not fit. Frames are 2, 4 or 8 bytes and the
        // buffer holds 2048, so it goes out exactly full, for example after 256 frames of float
        // stereo, and a frame is never split.
        if (staged + frameBytes > kStagingBytes)
        {
            Deliver();
            if (stopped)
                return;
        }
    }
}

void ug_wave_out::process_record(int32_t o, int32_t n)
{
    if (stopped)
        return;
    if (openFailed.load(std::memory_order_acquire))
    {
        // The wire's name could not be made into a file: said once, nothing recorded.
        stopped = errorShown = true;
        ShowMessage(openMessage);
        setIdle();
        return;
    }
    const uint64_t frameBytes = (uint64_t)(channels * bits / 8);
    const uint64_t capFrames = maxDataBytes / frameBytes;
    // Only the part of the block before the limit is converted. With a limit of 176400 and 176384
    // already converted, a block of 96 gives a count of 16.
    uint64_t room = std::min(limit, capFrames) - converted;
    const int32_t count = (int32_t)std::min<uint64_t>(room, (uint64_t)n);
    if (bits == 32)
        channels == 2 ? convert<true, true>(o, count) : convert<true, false>(o, count);
    else
        channels == 2 ? convert<false, true>(o, count) : convert<false, false>(o, count);
    converted += (uint64_t)count;
    // stopped is tested first because a failure inside convert has already requested the finish,
    // which must not be requested again.
    if (stopped || converted < std::min(limit, capFrames))
        return;
    // The limit: every frame of it is in the file, then nothing more.
    Deliver();
    if (stopped)
        return; // a failed write ended it
    stopped = true;
    // Only the size cap is announced; reaching the requested length is the normal end and stays
    // silent.
    if (converted >= capFrames && converted < limit)
    {
        sizeLimitHit = true;
        ShowMessage(L"The file has reached the largest size a WAV file can have: recording stopped");
    }
    EndRecording();
}

void ug_wave_out::FinishFile()
{
    if (!stream)
        return;
    // The last part-filled buffer goes out here. A stopped recording has already delivered its
    // data or failed, so nothing is added.
    if (!stopped)
        Deliver();
    bool ok = false;
    // Null when the worker has finished the file already.
    if (std::FILE* f = worker->Detach(stream, ok))
        CloseWithHeader(f, ok);
    stream = nullptr;
    // Skipped when process_finishing has already reported, so each recording's outcome is told
    // once.
    if (!finishedFile)
        ReportFinish(true);
    if (droppedFrames > 0)
        MessageService::Show(getModuleName(false) + L" : " + std::to_wstring(droppedFrames) +
                             L" frames not recorded: the file was written too slowly");
}

void ug_wave_out::BuildHeader(uint8_t* h, uint64_t dataBytes) const
{
    const uint32_t rate = (uint32_t)getSampleRate();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the data plus 36. The data cap of
    // kMaxDataBytes keeps this sum within 32 bits.
    Put32(h + 4, (uint32_t)dataBytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, bits == 32 ? 3 : 1);
    Put16(h + 22, (uint32_t)channels);
    Put32(h + 24, rate);
    // Bytes per second: 16-bit stereo at 44100 Hz gives 2 * 16 * 44100 / 8 = 176400.
    Put32(h + 28, (uint32_t)channels * (uint32_t)bits * rate / 8);
    Put16(h + 32, (uint32_t)(bits / 8 * channels));
    Put16(h + 34, (uint32_t)bits);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, (uint32_t)dataBytes);
}

// Called on the worker through the finisher, or on the closing thread when FinishFile gets the
// file back. It takes over the file and closes it on every path.
void ug_wave_out::CloseWithHeader(std::FILE* f, bool writesOk)
{
    if (!writesOk)
        writeFailed.store(true, std::memory_order_release);
    const uint64_t frameBytes = (uint64_t)(channels * bits / 8);
    uint64_t dataBytes = frames * frameBytes;
    // A failed write leaves less on disk than was handed over: the header
    // claims only whole frames that are there.
    if (file_io::SeekFile(f, 0, SEEK_END))
    {
        const int64_t end = file_io::TellFile(f);
        const uint64_t there = end > kHeaderBytes ? (uint64_t)(end - kHeaderBytes) : 0;
        // Rounds down to whole frames: with 1003 data bytes on disk and 4-byte frames, the header
        // claims at most 1000.
        dataBytes = std::min(dataBytes, there / frameBytes * frameBytes);
    }
    uint8_t h[kHeaderBytes];
    BuildHeader(h, dataBytes);
    const bool headerOk =
        std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f) == sizeof h && std::fflush(f) == 0;
    // fclose comes first in the condition, so the file is closed even when the header failed.
    // Playing starts only after a successful close, when the player can read the complete file.
    if (std::fclose(f) != 0 || !headerOk)
        headerFailed.store(true, std::memory_order_release);
    else
        PlayFinished();
}

void ug_wave_out::PlayFinished()
{
    // Only the recording this module made, and only as a WAV file: the
    // player is chosen here, never by the file's type.
    if (!playWhenFinished.load(std::memory_order_acquire) || path.size() < 4)
        return;
    std::wstring ext = path.substr(path.size() - 4);
    for (wchar_t& c : ext)
        c = (wchar_t)std::towlower((wint_t)c);
    if (ext != L".wav")
        return;
    if (platform::PlaySoundFile(WStringToUtf8(path)) == platform::SoundPlayStart::kNoPlayer)
        playerMissing.store(true, std::memory_order_release);
}

} // namespace qx
