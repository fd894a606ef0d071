// Arbitrary bytes as a SoundFont 2 bank: loaded, every preset's zones looked
// up, and a few notes of each preset stepped and interpolated through the
// players' voice code (loops, releases, stereo pairs). A damaged bank must
// be refused or have its bad zones dropped, never read out of bounds. With
// QX_SOUNDFONT_SEEDS the same file writes fixture banks as seeds.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx_vst/engine/sampling/soundfont_bank.h"

#ifdef QX_SOUNDFONT_SEEDS
#include "support/sf2_writer.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using namespace qx::test;
    int n = 0;
    auto write = [&](const std::vector<uint8_t>& bytes) {
        std::ofstream f(std::string(argv[1]) + "/sf2_" + std::to_string(n++), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    };
    write(SineBank(3).Bytes());
    write(SineBank(2, {{34, -12000}, {37, 1000}, {0, 50}, {2, -30}, {3, 40}}).Bytes());
    // A stereo pair, split zones and a global zone.
    Sf2Bank b;
    Sf2Sample l, r;
    l.points = SinePoints(3, 50);
    l.type = 4;
    l.link = 1;
    l.loopStart = 10;
    l.loopEnd = 140;
    r = l;
    r.type = 2;
    r.link = 0;
    b.samples = {l, r};
    Sf2Instrument in;
    in.zones.push_back({{{52, 5}}, -1});
    in.zones.push_back({{Sf2Range(43, 0, 63), {54, 3}}, 0});
    in.zones.push_back({{Sf2Range(43, 64, 127), {54, 1}, {58, 60}}, 1});
    b.instruments.push_back(in);
    b.presets.push_back({"Pair", 0, 0, {{{Sf2Range(43, 30, 90)}, 0}}});
    b.presets.push_back({"Drums", 0, 128, {{{}, 0}}});
    write(b.Bytes());
    // Debian's General MIDI bank: its own headers, presets, instruments and
    // sample records, with the sample data cut to its first 64 kB (the
    // first samples play, the others lie beyond the data).
    std::ifstream debian("/usr/share/sounds/sf2/TimGM6mb.sf2", std::ios::binary);
    const std::vector<uint8_t> whole{std::istreambuf_iterator<char>(debian), {}};
    auto get32 = [&](size_t at) {
        return (uint32_t)whole[at] | (uint32_t)whole[at + 1] << 8 | (uint32_t)whole[at + 2] << 16 |
               (uint32_t)whole[at + 3] << 24;
    };
    auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back((uint8_t)(v >> (8 * k)));
    };
    if (whole.size() > 12 && std::equal(whole.begin(), whole.begin() + 4, "RIFF"))
    {
        std::vector<uint8_t> body(whole.begin() + 8, whole.begin() + 12); // "sfbk"
        for (size_t at = 12; at + 8 <= whole.size();)
        {
            const uint32_t size = get32(at + 4);
            if (size > whole.size() - at - 8)
                break;
            const bool samples = std::equal(whole.begin() + (std::ptrdiff_t)at + 8,
                                            whole.begin() + (std::ptrdiff_t)at + 12, "sdta");
            if (samples && size > 12 + 65536)
            {
                const uint32_t keep = 65536;
                body.insert(body.end(), {'L', 'I', 'S', 'T'});
                put32(body, 4 + 8 + keep);
                body.insert(body.end(), {'s', 'd', 't', 'a', 's', 'm', 'p', 'l'});
                put32(body, keep);
                body.insert(body.end(), whole.begin() + (std::ptrdiff_t)at + 20,
                            whole.begin() + (std::ptrdiff_t)(at + 20 + keep));
            }
            else
                body.insert(body.end(), whole.begin() + (std::ptrdiff_t)at,
                            whole.begin() + (std::ptrdiff_t)(at + 8 + size + (size & 1)));
            at += 8 + size + (size & 1);
        }
        std::vector<uint8_t> bank = {'R', 'I', 'F', 'F'};
        put32(bank, (uint32_t)body.size());
        bank.insert(bank.end(), body.begin(), body.end());
        write(bank);
    }
    return 0;
}

#else

#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/modules/synth/ug_soundfont_user.h"

namespace {
struct Voice : qx::ug_soundfont_user
{
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qx;
    static QxAudioMaster master(44100.0f, nullptr);
    static const float* table = getSincInterpolationTable(&master);
    auto* bank = new SoundfontBank();
    bank->AddRef();
    if (bank->LoadMemory(data, size) == 0)
    {
        bank->AddRef();
        Voice v;
        v.documentBank = bank; // the document's share, released with the voice
        v.AcquireBank(v, false);
        v.table = table;
        float sink = 0.0f;
        const int32_t presets = bank->getPresetCount();
        for (int32_t p = 0; p < presets && p < 16; ++p)
        {
            for (const SoundfontZone& z : bank->getPresetZones(p))
                sink += (float)SoundfontBank::getGenerator(z, z.generators[0]);
            bank->setChannelBank(0, bank->getPresetBank(p));
            bank->setChannelPatch(0, bank->getPresetNumber(p));
            for (int key : {0, 60, 69, 127})
                for (int vel : {1, 100})
                {
                    if (v.ChooseSample(0, key, vel) != Voice::kPlayable)
                        continue;
                    // From a crawl to the largest step, one octave apart.
                    v.increment = Voice::ToIncrement((float)(1u << (8 + (key % 24))));
                    v.phase = 0u - v.increment;
                    for (int i = 0; i < 2000; ++i)
                    {
                        if (!v.Step(i > 1000))
                            break;
                        sink += v.SampleValue();
                        if (v.isStereo())
                            sink += v.PartnerSampleValue();
                    }
                }
        }
        volatile float keep = sink;
        (void)keep;
    }
    bank->Release();
    return 0;
}

#endif
