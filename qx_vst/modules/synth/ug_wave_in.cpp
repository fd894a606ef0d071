#include "qx_vst/modules/synth/ug_wave_in.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <new>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/gate_runs.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Audio In", [] { return static_cast<ug_base*>(new ug_wave_in()); }) &&
    InternalModules::Register(L"Wave Player", [] { return static_cast<ug_base*>(new ug_wave_player()); });

constexpr const wchar_t* kFileHelp =
    L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";
} // namespace

const InternalPin ug_wave_in::kPins[PN_COUNT] = {
    {L"Gate", DR_IN, DT_FSAMPLE, L"1", L"", 0, L"Triggers wave file playback"},
    {L"Pitch Shift", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 0, L"1 Volt per Octave, 5V = Original Pitch"},
    {L"Left Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Right Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"File Name", DR_IN, DT_TEXT, L"Wavefile", L"wav", IO_FILENAME, kFileHelp},
    {L"Mode", DR_IN, DT_ENUM, L"1", L"File,Soundcard In", 0,
     L"Selects either live audio or Wave file playback"},
};

const InternalPin ug_wave_player::kPins[PN_MODE] = {
    {L"Gate", DR_IN, DT_FSAMPLE, L"10", L"", 0, L"Triggers wave file playback"},
    {L"Pitch Shift", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 0, L"1 Volt per Octave, 5V = Original Pitch"},
    {L"Left Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"Right Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L""},
    {L"File Name", DR_IN, DT_TEXT, L"Wavefile", L"wav", IO_FILENAME, kFileHelp},
};

ug_wave_in::ug_wave_in() { mode = 0; }

ug_wave_in::~ug_wave_in()
{
    if (worker)
        worker->DetachJob(&loader);
}

void ug_wave_in::CreateFixedPlugs()
{
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &gateIn);
    AddPlug(DR_IN, DT_FSAMPLE, nullptr, &pitchIn);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &leftOut);
    AddPlug(DR_OUT, DT_FSAMPLE, nullptr, &rightOut);
    AddPlug(DR_IN, DT_TEXT, &fileName);
    if (withMode)
        AddPlug(DR_IN, DT_ENUM, &mode);
}

void ug_wave_in::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&gateIn), Buffer(&pitchIn), Buffer(&leftOut), Buffer(&rightOut), Value(&fileName),
                Value(&mode)});
}

void ug_wave_player::getPinList(std::vector<InterfaceObject*>& pins)
{
    AppendPins(pins, kPins,
               {Buffer(&gateIn), Buffer(&pitchIn), Buffer(&leftOut), Buffer(&rightOut), Value(&fileName)});
}

void ug_wave_in::open()
{
    ug_base::open();
    table = getSincInterpolationTable();
    fileMode = mode == 0;
    playing = false;
    startWaiting = false;
    late = 0;
    openedAt = clock;
    if (fileMode)
    {
        if (!worker)
        {
            IQxShellDsp* shell = master ? master->getShell() : nullptr;
            worker = shell ? shell->getFileWorker() : nullptr;
            if (!worker)
            {
                ownWorker = std::make_unique<file_io::FileWorker>();
                worker = ownWorker.get();
            }
        }
        else
            worker->DetachJob(&loader); // not running while the name is read here
        // The name the project gives is read here, before audio starts.
        if (!isLoading() && !SameAsLastName())
        {
            CopyName();
            loadState.store(kRequested, std::memory_order_release);
            LoadRequested();
            TakeLoaded();
        }
        worker->AttachJob(&loader);
    }
    ChooseProcess();
    AddEventRunFunction<&ug_wave_in::InitialOutputs>(clock);
}

void ug_wave_in::close()
{
    // After this the loader is not running and never runs.
    if (worker)
        worker->DetachJob(&loader);
    if (loadState.load(std::memory_order_acquire) == kRequested)
    {
        loadState.store(kIdle, std::memory_order_release);
        lastFailed = true; // never read: read at the next open
    }
    worker = nullptr;
    if (late > 0 && voiceId <= 1)
        MessageService::Show(getModuleName(false) + L" : " + std::to_wstring(late) +
                             L" samples were played as silence: the file was read too slowly");
    late = 0;
    ug_base::close();
}

void ug_wave_in::InitialOutputs()
{
    if (!playing)
        SetOutputState(clock, ST_STATIC);
}

uint32_t ug_wave_in::PitchToIncrement(float pitch, double fileRate, double hostRate)
{
    // Multiplied before dividing, so equal rates give exactly 2^24 at 5 V.
    const double r = std::exp2(((double)pitch - 0.5) * 10.0) * 16777216.0 * fileRate / hostRate;
    if (!(r >= 0.0))
        return 0;
    return r >= 2147483647.0 ? 0x7FFFFFFFu : (uint32_t)r;
}

bool ug_wave_in::SameText() const
{
    return lastNameLength >= 0 && !nameTooLong && (size_t)lastNameLength == fileName.size() &&
           std::wmemcmp(lastName, fileName.data(), fileName.size()) == 0;
}

bool ug_wave_in::SameAsLastName() const { return !lastFailed && SameText(); }

void ug_wave_in::CopyName()
{
    lastFailed = false;
    nameTooLong = fileName.size() > (size_t)kMaxName;
    const size_t n = std::min(fileName.size(), (size_t)kMaxName);
    std::wmemcpy(lastName, fileName.data(), n);
    lastNameLength = (int32_t)n;
}

void ug_wave_in::RunOnWorker()
{
    if (loadState.load(std::memory_order_acquire) == kRequested)
        LoadRequested();
    else if (stream)
        stream->Fill();
}

namespace {
// The file behind a name through the application's file service: the
// resolved file on disk, else a file the project embeds and keeps in memory.
// A folder, pipe or device at the name is no file to stream (a pipe would
// hold the worker until someone writes to it).
std::unique_ptr<std::istream> OpenForReading(IQxShellDsp& shell, const std::wstring& name)
{
    const std::wstring path = shell.ResolveFileName(name, L"wav");
    if (!path.empty())
    {
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(WStringToUtf8(path), ec);
        if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
            return nullptr;
    }
    return shell.OpenFile(name, L"wav");
}
} // namespace

void ug_wave_in::LoadRequested()
{
    // The old file is let go here, never on the audio thread.
    stream.reset();
    const std::wstring name(lastName, (size_t)std::max(lastNameLength, 0));
    result = WaveLoadResult::kOk;
    try
    {
        if (nameTooLong)
            result = WaveLoadResult::kCantOpen;
        else if (!name.empty())
        {
            IQxShellDsp* shell = master ? master->getShell() : nullptr;
            auto s = std::make_unique<WaveStream>();
            result = shell ? s->Open(OpenForReading(*shell, name)) : WaveLoadResult::kCantOpen;
            if (result == WaveLoadResult::kOk)
                stream = std::move(s);
        }
        resultMessage = WaveLoadMessage(result, nameTooLong ? name + L"..." : name);
    }
    catch (const std::bad_alloc&)
    {
        // Not even the small buffers: the host keeps running, silent here.
        stream.reset();
        result = WaveLoadResult::kNoMemory;
        resultMessage.clear();
        try
        {
            resultMessage = WaveLoadMessage(result, name);
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    loads.fetch_add(1, std::memory_order_acq_rel);
    loadState.store(kIdle, std::memory_order_release);
}

void ug_wave_in::TakeLoaded()
{
    readFailed = false;
    if (result == WaveLoadResult::kOk)
        return;
    // A failed read remembers no file: the same name given again is read again.
    lastFailed = true;
    // "Can't open" once per name, and only from the first voice.
    if (result == WaveLoadResult::kCantOpen && (messageShown || voiceId > 1))
        return;
    messageShown = result == WaveLoadResult::kCantOpen;
    if (!resultMessage.empty())
        ShowMessage(resultMessage);
}

void ug_wave_in::BeginLoad()
{
    if (sleeping)
        Resume();
    if (playing)
        SetOutputState(clock, ST_STOP);
    playing = false;
    if (isLoading())
    {
        nameWaiting = true;
        ChooseProcess();
        return;
    }
    // The loader lets the old file go: the stream is its own until it is done.
    CopyName();
    loadState.store(kRequested, std::memory_order_release);
    loader.Request();
    ChooseProcess();
}

void ug_wave_in::StartPlayback(int64_t time)
{
    startWaiting = false;
    if (!stream)
        return;
    if (sleeping)
        Resume();
    stream->Restart();
    loader.Request();
    channels = stream->format().channels;
    // Three frames of silence before the first: the kernel's history.
    std::fill(window, window + 3 * channels, 0.0f);
    windowStart = -3;
    windowFrames = 3;
    fedTo = 0;
    at = 0;
    frac = 0;
    endAt = -1;
    stalled = false;
    playing = true;
    inc = PitchToIncrement(plugs[PN_PITCH]->getValue(), stream->format().sampleRate, getSampleRate());
    SetOutputState(time, ST_RUN);
    ChooseProcess();
}

void ug_wave_in::ChooseProcess()
{
    if (isLoading())
    {
        setSubProcess<&ug_wave_in::process_loading>();
        return;
    }
    const bool stereo = stream && stream->format().channels == 2;
    if (!playing || !fileMode)
        chosen = &ug_wave_in::writeSilence;
    else if (pitchStreams)
        chosen = stereo ? &ug_wave_in::play<true, true> : &ug_wave_in::play<false, true>;
    else
        chosen = stereo ? &ug_wave_in::play<true, false> : &ug_wave_in::play<false, false>;
    if (fileMode && gateStreams)
        setSubProcess<&ug_wave_in::process_gate>();
    else if (!playing || !fileMode)
    {
        setSubProcess<&ug_wave_in::process_silence>();
        ResetStaticCount();
    }
    else if (pitchStreams)
    {
        if (stereo)
            setSubProcess<&ug_wave_in::process_direct<true, true>>();
        else
            setSubProcess<&ug_wave_in::process_direct<false, true>>();
    }
    else if (stereo)
        setSubProcess<&ug_wave_in::process_direct<true, false>>();
    else
        setSubProcess<&ug_wave_in::process_direct<false, false>>();
}

void ug_wave_in::OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state)
{
    if (plugs.size() > PN_MODE && plug == plugs[PN_MODE])
    {
        if (master && master->getSampleClock() > 5 && voiceId <= 1)
            ShowMessage(L"For change to take effect, Restart sound");
    }
    else if (plug == plugs[PN_FILE_NAME])
    {
        // The project's name as it starts was tried at open already: a failed
        // one is not read (and told) again until it is given again.
        const bool triedAtOpen = lastFailed && timestamp <= openedAt && SameText();
        if (fileMode && !SameAsLastName() && !triedAtOpen)
        {
            messageShown = false;
            BeginLoad();
        }
    }
    else if (plug == plugs[PN_GATE])
    {
        gateStreams = state == ST_RUN;
        if (!gateStreams)
        {
            const bool g = plug->getValue() > 0.0f;
            if (g && !gate && fileMode)
            {
                if (isLoading())
                    startWaiting = true;
                else
                    StartPlayback(clock);
            }
            gate = g;
        }
        ChooseProcess();
    }
    else if (plug == plugs[PN_PITCH])
    {
        pitchStreams = state == ST_RUN;
        if (!isLoading() && stream)
            inc = PitchToIncrement(plug->getValue(), stream->format().sampleRate, getSampleRate());
        ChooseProcess();
    }
    ug_base::OnPlugStateChange(timestamp, plug, state);
}

// --- routines ---

bool ug_wave_in::FillWindow()
{
    if (at + 4 < windowStart + windowFrames)
        return true;
    const size_t ch = (size_t)channels;
    // Keep the three frames before the read position; a position that
    // jumped past what was read skips frames of the stream.
    const int64_t keep = at - 3;
    int64_t skip = 0;
    if (keep >= fedTo)
    {
        skip = keep - fedTo;
        windowStart = keep;
        windowFrames = 0;
    }
    else if (keep > windowStart)
    {
        const int32_t drop = (int32_t)(keep - windowStart);
        std::memmove(window, window + (size_t)drop * ch, (size_t)(windowFrames - drop) * ch * sizeof(float));
        windowFrames -= drop;
        windowStart = keep;
    }
    const bool looping = gate && stream->format().hasLoop();
    auto covered = [&] { return at + 4 < windowStart + windowFrames; };
    while (windowFrames < kWindowFrames)
    {
        if (endAt >= 0)
        {
            // Past the end the kernel reads silence.
            std::fill(window + (size_t)windowFrames * ch, window + (size_t)kWindowFrames * ch, 0.0f);
            windowFrames = kWindowFrames;
            break;
        }
        WaveStream::Stop why = WaveStream::Stop::kFull;
        int32_t got;
        if (skip > 0)
        {
            got = stream->Read(window, (int32_t)std::min<int64_t>(skip, kWindowFrames), looping, why);
            skip -= got;
        }
        else
        {
            got = stream->Read(window + (size_t)windowFrames * ch, kWindowFrames - windowFrames, looping, why);
            windowFrames += got;
        }
        fedTo += got;
        if (got > 0)
        {
            stalled = false;
            loader.Request(); // the worker refills behind
        }
        if (why == WaveStream::Stop::kEnded || why == WaveStream::Stop::kFailed)
        {
            endAt = fedTo;
            if (why == WaveStream::Stop::kFailed && !readFailed && voiceId <= 1)
            {
                readFailed = true;
                ShowMessage(WaveLoadMessage(WaveLoadResult::kCutShort,
                                            std::wstring(lastName, (size_t)std::max(lastNameLength, 0))));
            }
        }
        else if (why == WaveStream::Stop::kLoopPoint)
        {
            // Whether to loop is decided as late as the kernel allows.
            if (covered() && skip == 0)
                break;
        }
        else if (why == WaveStream::Stop::kBehind)
        {
            loader.Request();
            if (stalled ||
                !stream->WaitForWorker(std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs)))
            {
                stalled = true;
                break;
            }
        }
    }
    return covered();
}

template <bool Stereo> float ug_wave_in::Interpolate(int32_t channel) const
{
    constexpr int32_t stride = Stereo ? 2 : 1;
    const float* x = window + (at - windowStart - 3) * stride + channel;
    // On a frame the kernel is the identity: the value exactly, halved.
    if (frac == 0)
        return x[3 * stride] * 0.5f;
    const float* t0 = table + 8 * (frac >> 19);
    const float* t1 = t0 + 8;
    float a = 0.0f, b = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        a += x[k * stride] * t0[k];
        b += x[k * stride] * t1[k];
    }
    const float wgt = (float)(frac & 0x7FFFFu);
    return ((524288.0f - wgt) * a + wgt * b) * 9.5367431640625e-07f; // 2^-20
}

template <bool Stereo, bool Streaming> void ug_wave_in::play(int32_t o, int32_t n)
{
    const double fileRate = stream->format().sampleRate, hostRate = getSampleRate();
    const int32_t last = o + n;
    for (int32_t i = o; i < last; ++i)
    {
        if constexpr (Streaming)
            inc = PitchToIncrement(pitchIn[i], fileRate, hostRate);
        if (!FillWindow())
        {
            // The worker is behind: silence, and the file goes on from here later.
            leftOut[i] = rightOut[i] = 0.0f;
            ++late;
            continue;
        }
        if (endAt >= 0 && at >= endAt)
        {
            SetOutputState(clock + (i - baseOffset), ST_STOP);
            playing = false;
            std::fill(leftOut + i, leftOut + last, 0.0f);
            std::fill(rightOut + i, rightOut + last, 0.0f);
            ChooseProcess();
            return;
        }
        const float l = Interpolate<Stereo>(0);
        leftOut[i] = l;
        rightOut[i] = Stereo ? Interpolate<Stereo>(1) : l;
        frac += inc;
        at += frac >> 24;
        frac &= 0xFFFFFFu;
    }
}

void ug_wave_in::writeSilence(int32_t o, int32_t n)
{
    std::fill(leftOut + o, leftOut + o + n, 0.0f);
    std::fill(rightOut + o, rightOut + o + n, 0.0f);
}

void ug_wave_in::process_silence(int32_t o, int32_t n)
{
    writeSilence(o, n);
    staticCount -= n;
    if (staticCount <= 0)
        setIdle();
}

void ug_wave_in::process_loading(int32_t o, int32_t n)
{
    writeSilence(o, n);
    // A rising gate while the file loads is kept: it plays once the head is in.
    if (gateStreams)
        for (int32_t i = o; i < o + n; ++i)
        {
            const bool g = gateIn[i] > 0.0f;
            startWaiting = startWaiting || (g && !gate);
            gate = g;
        }
    if (isLoading())
        return;
    TakeLoaded();
    if (nameWaiting)
    {
        nameWaiting = false;
        if (!SameAsLastName())
        {
            messageShown = false;
            BeginLoad();
            return;
        }
    }
    // Silent until ready: a gate that is high, or rose meanwhile, plays from
    // the start as soon as the file is in.
    if ((gate || startWaiting) && stream)
        StartPlayback(clock);
    else
        ChooseProcess();
    startWaiting = false;
}

void ug_wave_in::process_gate(int32_t o, int32_t n)
{
    baseOffset = o;
    // std::invoke, not ->*: GCC's sanitizer build takes the bare member call
    // in this lambda for a read of something uninitialised.
    ForEachGateRun(
        gateIn, o, n, gate, [this](int32_t i, int32_t count) { std::invoke(chosen, this, i, count); },
        [this, o](int32_t j) {
            if (!gate)
                return;
            // Keep the clock at this piece's start for the routines' timestamps.
            StartPlayback(clock + (j - o));
            baseOffset = o;
        });
}

} // namespace qx
