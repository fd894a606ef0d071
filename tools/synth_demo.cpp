// Plays a short phrase through the demo patch (6 voices) and writes it as a
// 44.1 kHz mono 16-bit WAV file. Usage: synth_demo [output.wav]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/synth_patch.h"

namespace {

struct Note
{
    int startMs, lengthMs, key, velocity;
};

// An arpeggio, a held chord, and a last low note.
const Note kPhrase[] = {
    {0, 220, 60, 100},   {250, 220, 64, 90},    {500, 220, 67, 95},   {750, 220, 72, 110},
    {1000, 220, 67, 85}, {1250, 220, 64, 80},   {1500, 900, 57, 100}, {1500, 900, 60, 90},
    {1500, 900, 64, 90}, {1500, 900, 69, 95},   {2500, 180, 76, 100}, {2700, 180, 74, 90},
    {2900, 180, 72, 90}, {3100, 1000, 45, 110}, {3100, 1000, 69, 80},
};
constexpr int kRate = 44100;
constexpr double kTailSeconds = 1.0;
constexpr float kGain = 0.3f; // six sawtooth voices at full level exceed full scale

void put16(std::FILE* f, uint16_t v) { std::fputc(v & 0xFF, f), std::fputc(v >> 8, f); }
void put32(std::FILE* f, uint32_t v) { put16(f, v & 0xFFFF), put16(f, v >> 16); }

bool writeWav(const char* path, const std::vector<float>& x, int rate)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const uint32_t dataBytes = (uint32_t)x.size() * 2;
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1); // PCM
    put16(f, 1); // mono
    put32(f, (uint32_t)rate);
    put32(f, (uint32_t)rate * 2);
    put16(f, 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, dataBytes);
    for (float s : x)
    {
        const float c = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
        put16(f, (uint16_t)(int16_t)std::lrint(c * 32767.0f));
    }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: synth_demo [output.wav]\n"
                        "  plays a short phrase through the demo patch into a WAV file (synth_demo.wav)\n";
    const std::string arg = argc > 1 ? argv[1] : "";
    if (arg == "--help" || arg == "-h")
    {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!arg.empty() && arg[0] == '-') // an option it does not know is not a file name
    {
        std::fputs(usage, stderr);
        return 2;
    }
    const char* path = argc > 1 ? argv[1] : "synth_demo.wav";
    qx::demo::SynthPatch patch(6, 3);

    int lastMs = 0;
    for (const Note& n : kPhrase)
        lastMs = std::max(lastMs, n.startMs + n.lengthMs);
    const int64_t total = (int64_t)(lastMs / 1000.0 * kRate + kTailSeconds * kRate);

    // The MIDI of each host block is handed over just before that block, as
    // the plug-in does.
    constexpr int kBlock = 512;
    std::vector<float> out((size_t)total, 0.0f);
    const int64_t t0 = patch.now();
    for (int64_t pos = 0; pos < total; pos += kBlock)
    {
        const int32_t n = (int32_t)std::min<int64_t>(kBlock, total - pos);
        for (const Note& note : kPhrase)
        {
            const int64_t on = (int64_t)note.startMs * kRate / 1000;
            const int64_t off = (int64_t)(note.startMs + note.lengthMs) * kRate / 1000;
            if (on >= pos && on < pos + n)
                patch.noteOn(t0 + on, note.key, note.velocity);
            if (off >= pos && off < pos + n)
                patch.noteOff(t0 + off, note.key);
        }
        patch.render(out.data() + pos, n);
    }

    float peak = 0.0f;
    for (float& s : out)
    {
        s *= kGain;
        peak = std::max(peak, std::fabs(s));
    }
    if (!writeWav(path, out, kRate))
    {
        std::fprintf(stderr, "synth_demo: cannot write %s\n", path);
        return 1;
    }
    std::printf("synth_demo: %.2f s, peak %.3f, written to %s\n", (double)total / kRate, peak, path);
    return peak > 0.0f ? 0 : 2;
}
