// check_render WAV SECONDS TAIL ON:OFF...
// Checks a host's render of notes played ON..OFF (seconds): every channel
// starts sounding within a few milliseconds of each note-on and keeps
// sounding until its note-off, and every channel is silent (below -90 dBFS)
// wherever no note plays or releases (OFF + TAIL). Exit 0 when it holds.
// (A .cc file so that the shell test binary's *.cpp glob leaves it out.)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/qx_host_core.h"

namespace {

constexpr double kRate = 48000.0;
constexpr float kSilence = 3.16227766e-5f; // -90 dBFS
constexpr float kSound = 1e-3f;            // -60 dBFS
constexpr double kOnsetSlack = 0.010;      // synths may start a little late
constexpr double kSlice = 0.050;           // a dropout longer than this fails

struct Note
{
    double on = 0.0;
    double off = 0.0;
};

float Peak(const std::vector<float>& ch, size_t from, size_t to)
{
    float peak = 0.0f;
    for (size_t i = from; i < to && i < ch.size(); ++i)
        peak = std::fmax(peak, std::fabs(ch[i]));
    return peak;
}

size_t At(double seconds) { return static_cast<size_t>(std::lround(seconds * kRate)); }

double Db(float v) { return v > 0.0f ? 20.0 * std::log10(v) : -999.0; }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: check_render WAV SECONDS TAIL ON:OFF...\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const double tail = std::atof(argv[3]);
    std::vector<Note> notes;
    for (int i = 4; i < argc; ++i)
    {
        Note n;
        if (std::sscanf(argv[i], "%lf:%lf", &n.on, &n.off) != 2 || n.on < 0.0 || n.off <= n.on ||
            n.off > seconds)
        {
            std::fprintf(stderr, "bad note %s\n", argv[i]);
            return 2;
        }
        notes.push_back(n);
    }

    double rate = 0.0;
    std::vector<std::vector<float>> channels;
    try
    {
        channels = qx::host::ReadWav(argv[1], &rate);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "FAIL: %s\n", e.what());
        return 1;
    }
    int failures = 0;
    auto fail = [&failures](const std::string& what)
    {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++failures;
    };
    if (rate != kRate)
        fail("sample rate " + std::to_string(rate));
    if (channels.size() != 2)
        fail(std::to_string(channels.size()) + " channels, not 2");
    for (const auto& ch : channels)
        if (ch.size() != At(seconds))
            fail(std::to_string(ch.size()) + " frames, not " + std::to_string(At(seconds)));
    if (failures)
        return 1;

    std::vector<bool> quiet(At(seconds), true);
    for (const Note& n : notes)
        for (size_t i = At(n.on); i < At(n.off + tail) && i < quiet.size(); ++i)
            quiet[i] = false;

    for (size_t c = 0; c < channels.size(); ++c)
    {
        const auto& ch = channels[c];
        const std::string name = "channel " + std::to_string(c);
        for (size_t i = 0; i < ch.size(); ++i)
            if (!std::isfinite(ch[i]))
            {
                fail(name + ": not finite at " + std::to_string(i / kRate) + " s");
                break;
            }
        for (size_t i = 0; i < ch.size(); ++i)
            if (quiet[i] && std::fabs(ch[i]) >= kSilence)
            {
                fail(name + ": " + std::to_string(Db(std::fabs(ch[i]))) + " dBFS at " +
                     std::to_string(i / kRate) + " s where it should be silent");
                break;
            }
        for (const Note& n : notes)
        {
            const std::string note = name + ", note at " + std::to_string(n.on) + " s";
            size_t onset = At(n.on);
            while (onset < At(n.off) && std::fabs(ch[onset]) < kSilence)
                ++onset;
            if (onset == At(n.off))
                fail(note + ": silent");
            else if (onset / kRate > n.on + kOnsetSlack)
                fail(note + ": starts at " + std::to_string(onset / kRate) + " s");
            // Whole slices only: a short one may fall on a zero crossing.
            std::vector<size_t> starts;
            for (size_t s = At(n.on + kOnsetSlack); s + At(kSlice) <= At(n.off); s += At(kSlice))
                starts.push_back(s);
            starts.push_back(At(n.off) - std::min(At(n.off), At(kSlice)));
            for (size_t s : starts)
            {
                const float peak = Peak(ch, s, s + At(kSlice));
                if (peak < kSound)
                {
                    fail(note + ": " + std::to_string(Db(peak)) + " dBFS at " +
                         std::to_string(s / kRate) + " s");
                    break;
                }
            }
        }
    }
    if (failures)
        return 1;
    std::printf("render checked: %zu notes, sound while they play, silence elsewhere\n",
                notes.size());
    return 0;
}
