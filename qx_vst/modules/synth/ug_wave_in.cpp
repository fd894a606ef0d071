#include "qx_vst/modules/synth/ug_wave_in.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/modules/pin_list.h"
#include "qx_vst/modules/synth/gate_runs.h"

namespace qx {

namespace {
const bool registered =
    InternalModules::Register(L"Audio In", [] { return static_cast<ug_base*>(new ug_wave_in()); }) &&
    InternalModules::Register(L"Wave Player", [] { return static_cast<ug_base*>(new ug_wave_player()); });

constexpr const wchar_t* kFileHelp =
    L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";
} // namespace

const InternalPin ug_wave_in::kPins[PN_COUNT] = {
    {L"Gate", DR_IN, DT_FSAMPLE, L"1", L"", 0x0, L"Triggers wave file playback"},
    {L"Pitch Shift", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 0x0, L"1 Volt per Octave, 5V = Original Pitch"},
    {L"Left Out", DR_OUT, DT_FSAMPLE, L"", L"", 0x0, L""},
    {L"Right Out", DR_OUT, DT_FSAMPLE, L"", L"", 0x0, L""},
    {L"File Name", DR_IN, DT_TEXT, L"Wavefile", L"wav", 0x10, kFileHelp},
    {L"Mode", DR_IN, DT_ENUM, L"1", L"File,Soundcard In", 0x0, L"Selects either live audio or Wave file playback"},
};

const InternalPin ug_wave_player::kPins[PN_MODE] = {
    {L"Gate", DR_IN, DT_FSAMPLE, L"10", L"", 0x0, L"Triggers wave file playback"},
    {L"Pitch Shift", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 0x0, L"1 Volt per Octave, 5V = Original Pitch"},
    {L"Left Out", DR_OUT, DT_FSAMPLE, L"", L"", 0x0, L""},
    {L"Right Out", DR_OUT, DT_FSAMPLE, L"", L"", 0x0, L""},
    {L"File Name", DR_IN, DT_TEXT, L"Wavefile", L"wav", 0x10, kFileHelp},
};

ug_wave_in::ug_wave_in()
{
    mode = 0;
}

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
            worker->AttachJob(&loader);
        }
        // The name the project gives is read here, before audio starts.
        if (!isLoading() && !SameAsLastName() && fileName.size() <= (size_t)kMaxName)
        {
            std::wmemcpy(lastName, fileName.data(), fileName.size());
            lastNameLength = (int32_t)fileName.size();
            retired = std::move(wave);
            loadState.store(kRequested, std::memory_order_release);
            LoadRequested();
            TakeLoaded();
        }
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
        loadState.store(kIdle, std::memory_order_release);
    worker = nullptr;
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

bool ug_wave_in::SameAsLastName() const
{
    return lastNameLength >= 0 && (size_t)lastNameLength == fileName.size() &&
           std::wmemcmp(lastName, fileName.data(), fileName.size()) == 0;
}

void ug_wave_in::LoadRequested()
{
    retired.reset();
    const std::wstring name(lastName, (size_t)std::max(lastNameLength, 0));
    std::unique_ptr<WaveFile> w;
    result = WaveLoadResult::kOk;
    if (!name.empty())
    {
        IQxShellDsp* shell = master ? master->getShell() : nullptr;
        const std::wstring path = shell ? shell->ResolveFileName(name, L"wav") : std::wstring();
        w = std::make_unique<WaveFile>();
        result = path.empty() ? WaveLoadResult::kCantOpen : LoadWaveFile(path, *w);
        // Not on disk: a WAV embedded in the project, kept in memory.
        const std::vector<uint8_t>* kept =
            result == WaveLoadResult::kCantOpen && shell ? shell->FindEmbeddedFile(name, L"wav") : nullptr;
        if (kept)
            result = LoadWaveMemory(kept->data(), kept->size(), *w);
        if (result != WaveLoadResult::kOk)
            w.reset();
    }
    resultMessage = WaveLoadMessage(result, name);
    incoming = std::move(w);
    loads.fetch_add(1, std::memory_order_acq_rel);
    loadState.store(kIdle, std::memory_order_release);
}

void ug_wave_in::TakeLoaded()
{
    wave = std::move(incoming);
    if (result == WaveLoadResult::kOk)
        return;
    // A failed read remembers no name: the same name given again is read again.
    lastNameLength = -1;
    // "Can't open" once per name, and only from the first voice.
    if (result == WaveLoadResult::kCantOpen && (messageShown || voiceId > 1))
        return;
    messageShown = result == WaveLoadResult::kCantOpen;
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
    if (fileName.size() > (size_t)kMaxName)
    {
        retired = std::move(wave); // freed by the next load or the destructor
        lastNameLength = -1;
        if (!messageShown)
            ShowMessage(WaveLoadMessage(WaveLoadResult::kCantOpen, fileName));
        messageShown = true;
        ChooseProcess();
        return;
    }
    std::wmemcpy(lastName, fileName.data(), fileName.size());
    lastNameLength = (int32_t)fileName.size();
    retired = std::move(wave);
    loadState.store(kRequested, std::memory_order_release);
    loader.Request();
    ChooseProcess();
}

void ug_wave_in::StartPlayback(int64_t time)
{
    if (!wave)
        return;
    if (sleeping)
        Resume();
    position = 0;
    frac = 0;
    playing = true;
    inc = PitchToIncrement(plugs[PN_PITCH]->getValue(), wave->sampleRate, getSampleRate());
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
    const bool stereo = wave && wave->channels == 2;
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
        if (fileMode && !SameAsLastName())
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
            if (g && !gate && fileMode && !isLoading())
                StartPlayback(clock);
            gate = g;
        }
        ChooseProcess();
    }
    else if (plug == plugs[PN_PITCH])
    {
        pitchStreams = state == ST_RUN;
        if (wave)
            inc = PitchToIncrement(plug->getValue(), wave->sampleRate, getSampleRate());
        ChooseProcess();
    }
    ug_base::OnPlugStateChange(timestamp, plug, state);
}

// --- routines ---

float ug_wave_in::Interpolate(int64_t frame, int32_t channel) const
{
    const WaveFile& w = *wave;
    const float* s = w.samples.data();
    const int32_t ch = w.channels;
    auto at = [&](int64_t f) { return f >= 0 && f < w.frames ? s[f * ch + channel] : 0.0f; };
    // On a frame the kernel is the identity: the value exactly, halved.
    if (frac == 0)
        return at(frame) * 0.5f;
    const float* t0 = table + 8 * (frac >> 19);
    const float* t1 = t0 + 8;
    float a = 0.0f, b = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        const float x = at(frame - 3 + k);
        a += x * t0[k];
        b += x * t1[k];
    }
    const float wgt = (float)(frac & 0x7FFFFu);
    return ((524288.0f - wgt) * a + wgt * b) * 9.5367431640625e-07f; // 2^-20
}

template <bool Stereo, bool Streaming> void ug_wave_in::play(int32_t o, int32_t n)
{
    const WaveFile& w = *wave;
    const double fileRate = w.sampleRate, hostRate = getSampleRate();
    const bool looping = gate && w.hasLoop();
    const int32_t last = o + n;
    for (int32_t i = o; i < last; ++i)
    {
        if constexpr (Streaming)
            inc = PitchToIncrement(pitchIn[i], fileRate, hostRate);
        if (position >= w.frames)
        {
            SetOutputState(clock + (i - baseOffset), ST_STOP);
            playing = false;
            std::fill(leftOut + i, leftOut + last, 0.0f);
            std::fill(rightOut + i, rightOut + last, 0.0f);
            ChooseProcess();
            return;
        }
        const float l = Interpolate(position, 0);
        leftOut[i] = l;
        rightOut[i] = Stereo ? Interpolate(position, 1) : l;
        frac += inc;
        position += frac >> 24;
        frac &= 0xFFFFFFu;
        if (looping && position >= w.loopEnd)
            position = w.loopStart + (position - w.loopStart) % (w.loopEnd - w.loopStart);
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
    // Silent until ready: a gate already high plays as soon as the file is in.
    if (gate && wave)
        StartPlayback(clock);
    else
        ChooseProcess();
}

void ug_wave_in::process_gate(int32_t o, int32_t n)
{
    baseOffset = o;
    ForEachGateRun(
        gateIn, o, n, gate, [this](int32_t i, int32_t count) { (this->*chosen)(i, count); },
        [this, o](int32_t j) {
            if (!gate)
                return;
            // Keep the clock at this piece's start for the routines' timestamps.
            StartPlayback(clock + (j - o));
            baseOffset = o;
        });
}

} // namespace qx
