#pragma once
// Writes SoundFont 2 files for tests, benchmarks and fuzz seeds: samples of
// exact test signals with their loops, instruments and presets of chosen
// generators, laid out as the standard lays them out (each sample followed
// by 46 zero points, terminator records last). Build() gives the records,
// which bad-input fixtures may damage before Bytes() writes them.
#include <cmath>
#include <numbers>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qx::test {

inline void PutLe16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>& b, uint32_t v)
{
    PutLe16(b, v & 0xFFFF);
    PutLe16(b, v >> 16);
}
inline void PutId(std::vector<uint8_t>& b, const char* id)
{
    // Byte by byte: GCC's ThreadSanitizer build takes a range insert into an
    // empty vector for an overflow.
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)id[i]);
}

// A chunk: id, size, data, a pad byte after odd data. `size` overrides the
// declared size (bad input).
inline std::vector<uint8_t> RiffChunk(const char* id, const std::vector<uint8_t>& data, int64_t size = -1)
{
    std::vector<uint8_t> b;
    PutId(b, id);
    PutLe32(b, size < 0 ? (uint32_t)data.size() : (uint32_t)size);
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1)
        b.push_back(0);
    return b;
}
// "RIFF" or "LIST": the type, then the children one after another.
inline std::vector<uint8_t> RiffList(const char* id, const char* type,
                                     const std::vector<std::vector<uint8_t>>& children, int64_t size = -1)
{
    std::vector<uint8_t> data;
    PutId(data, type);
    for (const auto& c : children)
        data.insert(data.end(), c.begin(), c.end());
    return RiffChunk(id, data, size);
}

struct Sf2Gen
{
    uint16_t oper;
    int16_t amount;
};
inline Sf2Gen Sf2Range(uint16_t oper, int lo, int hi) { return {oper, (int16_t)(uint16_t)(lo | hi << 8)}; }

struct Sf2Sample
{
    std::string name = "sample";
    std::vector<int16_t> points;
    uint32_t loopStart = 0, loopEnd = 0; // relative to the sample's start
    uint32_t rate = 44100;
    uint8_t rootKey = 69;
    int8_t correction = 0;
    uint16_t type = 1; // mono
    uint16_t link = 0;
};
// An instrument zone: its generators; `sample` >= 0 appends generator 53 last.
struct Sf2InstZone
{
    std::vector<Sf2Gen> gens;
    int32_t sample = -1;
};
struct Sf2Instrument
{
    std::string name = "instrument";
    std::vector<Sf2InstZone> zones;
};
// A preset zone: its generators; `instrument` >= 0 appends generator 41 last.
struct Sf2PresetZone
{
    std::vector<Sf2Gen> gens;
    int32_t instrument = -1;
};
struct Sf2Preset
{
    std::string name = "preset";
    uint16_t preset = 0, bank = 0;
    std::vector<Sf2PresetZone> zones;
};

// The records as they go into the file, terminators included.
struct Sf2Records
{
    struct Header
    {
        std::string name;
        uint16_t number, bank, bag;
    };
    struct Bag
    {
        uint16_t gen, mod;
    };
    struct Inst
    {
        std::string name;
        uint16_t bag;
    };
    struct Shdr
    {
        std::string name;
        uint32_t start, end, loopStart, loopEnd, rate;
        uint8_t rootKey;
        int8_t correction;
        uint16_t link, type;
    };
    std::vector<int16_t> smpl;
    std::vector<Header> phdr;
    std::vector<Bag> pbag, ibag;
    std::vector<Sf2Gen> pgen, igen;
    std::vector<Inst> inst;
    std::vector<Shdr> shdr;
    bool withSmpl = true, withPhdr = true;

    static void PutName(std::vector<uint8_t>& b, const std::string& name)
    {
        char n[20] = {};
        std::memcpy(n, name.data(), name.size() < 20 ? name.size() : 20);
        b.insert(b.end(), n, n + 20);
    }
    std::vector<uint8_t> SmplChunk() const
    {
        std::vector<uint8_t> d;
        d.reserve(smpl.size() * 2);
        for (int16_t p : smpl)
            PutLe16(d, (uint16_t)p);
        return RiffChunk("smpl", d);
    }
    std::vector<uint8_t> PdtaList() const
    {
        std::vector<uint8_t> ph, pb, pg, in, ib, ig, sh, mods(10, 0);
        for (const Header& h : phdr)
        {
            PutName(ph, h.name);
            PutLe16(ph, h.number);
            PutLe16(ph, h.bank);
            PutLe16(ph, h.bag);
            PutLe32(ph, 0);
            PutLe32(ph, 0);
            PutLe32(ph, 0);
        }
        for (const Bag& x : pbag)
        {
            PutLe16(pb, x.gen);
            PutLe16(pb, x.mod);
        }
        for (const Bag& x : ibag)
        {
            PutLe16(ib, x.gen);
            PutLe16(ib, x.mod);
        }
        for (const Sf2Gen& g : pgen)
        {
            PutLe16(pg, g.oper);
            PutLe16(pg, (uint16_t)g.amount);
        }
        for (const Sf2Gen& g : igen)
        {
            PutLe16(ig, g.oper);
            PutLe16(ig, (uint16_t)g.amount);
        }
        for (const Inst& x : inst)
        {
            PutName(in, x.name);
            PutLe16(in, x.bag);
        }
        for (const Shdr& s : shdr)
        {
            PutName(sh, s.name);
            PutLe32(sh, s.start);
            PutLe32(sh, s.end);
            PutLe32(sh, s.loopStart);
            PutLe32(sh, s.loopEnd);
            PutLe32(sh, s.rate);
            sh.push_back(s.rootKey);
            sh.push_back((uint8_t)s.correction);
            PutLe16(sh, s.link);
            PutLe16(sh, s.type);
        }
        std::vector<std::vector<uint8_t>> c;
        if (withPhdr)
            c.push_back(RiffChunk("phdr", ph));
        c.push_back(RiffChunk("pbag", pb));
        c.push_back(RiffChunk("pmod", mods));
        c.push_back(RiffChunk("pgen", pg));
        c.push_back(RiffChunk("inst", in));
        c.push_back(RiffChunk("ibag", ib));
        c.push_back(RiffChunk("imod", mods));
        c.push_back(RiffChunk("igen", ig));
        c.push_back(RiffChunk("shdr", sh));
        return RiffList("LIST", "pdta", c);
    }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> ver;
        PutLe16(ver, 2);
        PutLe16(ver, 1);
        const auto info =
            RiffList("LIST", "INFO", {RiffChunk("ifil", ver), RiffChunk("INAM", {'t', 'e', 's', 't', 0, 0})});
        std::vector<std::vector<uint8_t>> sdta;
        if (withSmpl)
            sdta.push_back(SmplChunk());
        return RiffList("RIFF", "sfbk", {info, RiffList("LIST", "sdta", sdta), PdtaList()});
    }
};

struct Sf2Bank
{
    std::vector<Sf2Sample> samples;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2Preset> presets;

    Sf2Records Build() const
    {
        Sf2Records r;
        for (const Sf2Sample& s : samples)
        {
            const uint32_t start = (uint32_t)r.smpl.size();
            r.smpl.insert(r.smpl.end(), s.points.begin(), s.points.end());
            const uint32_t end = (uint32_t)r.smpl.size();
            r.smpl.insert(r.smpl.end(), 46, 0);
            r.shdr.push_back({s.name, start, end, start + s.loopStart, start + s.loopEnd, s.rate, s.rootKey,
                              s.correction, s.link, s.type});
        }
        r.shdr.push_back({"EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0});
        for (const Sf2Instrument& in : instruments)
        {
            r.inst.push_back({in.name, (uint16_t)r.ibag.size()});
            for (const Sf2InstZone& z : in.zones)
            {
                r.ibag.push_back({(uint16_t)r.igen.size(), 0});
                r.igen.insert(r.igen.end(), z.gens.begin(), z.gens.end());
                if (z.sample >= 0)
                    r.igen.push_back({53, (int16_t)z.sample});
            }
        }
        r.inst.push_back({"EOI", (uint16_t)r.ibag.size()});
        r.ibag.push_back({(uint16_t)r.igen.size(), 0});
        r.igen.push_back({0, 0});
        for (const Sf2Preset& p : presets)
        {
            r.phdr.push_back({p.name, p.preset, p.bank, (uint16_t)r.pbag.size()});
            for (const Sf2PresetZone& z : p.zones)
            {
                r.pbag.push_back({(uint16_t)r.pgen.size(), 0});
                r.pgen.insert(r.pgen.end(), z.gens.begin(), z.gens.end());
                if (z.instrument >= 0)
                    r.pgen.push_back({41, (int16_t)z.instrument});
            }
        }
        r.phdr.push_back({"EOP", 0, 0, (uint16_t)r.pbag.size()});
        r.pbag.push_back({(uint16_t)r.pgen.size(), 0});
        r.pgen.push_back({0, 0});
        return r;
    }
    std::vector<uint8_t> Bytes() const { return Build().Bytes(); }
};

// `periods` whole periods of a sine of `pointsPerPeriod` points at `amplitude`
// (full scale 32767).
inline std::vector<int16_t> SinePoints(int periods, int pointsPerPeriod, double amplitude = 16384.0)
{
    std::vector<int16_t> p((size_t)(periods * pointsPerPeriod));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] =
            (int16_t)std::lround(amplitude * std::sin(2.0 * std::numbers::pi * (double)i / pointsPerPeriod));
    return p;
}

// One sine sample of 100 points a period at 44000 Hz (440 Hz, root key 69),
// looped over whole periods from period 2 to the end, in one instrument with
// `gens` before the sample; presets 0..n of bank 0 as the caller adds them.
// The default bank: preset 0 "Sine Loop" (mode 1), preset 1 "Sine Once"
// (mode 0), preset 2 "Sine Release" (mode 3).
inline Sf2Bank SineBank(int periods = 40, std::vector<Sf2Gen> extra = {})
{
    Sf2Bank b;
    Sf2Sample s;
    s.name = "sine440";
    s.points = SinePoints(periods, 100);
    s.rate = 44000;
    s.loopStart = 200;
    s.loopEnd = (uint32_t)s.points.size();
    b.samples.push_back(s);
    const char* names[3] = {"Sine Loop", "Sine Once", "Sine Release"};
    const int16_t modes[3] = {1, 0, 3};
    for (int k = 0; k < 3; ++k)
    {
        Sf2Instrument in;
        in.name = names[k];
        Sf2InstZone z;
        z.gens = extra;
        z.gens.push_back({54, modes[k]});
        z.sample = 0;
        in.zones.push_back(z);
        b.instruments.push_back(in);
        Sf2Preset p;
        p.name = names[k];
        p.preset = (uint16_t)k;
        p.zones.push_back({{}, k});
        b.presets.push_back(p);
    }
    return b;
}

// A bank of about `megabytes` MB of sample data: 128 samples of noise-free
// tones, one preset per sample (benchmarks).
inline std::vector<uint8_t> LargeBankBytes(int megabytes)
{
    Sf2Bank b;
    const int samples = 128;
    const size_t points = (size_t)megabytes * 1024 * 1024 / 2 / samples;
    for (int k = 0; k < samples; ++k)
    {
        Sf2Sample s;
        s.name = "tone" + std::to_string(k);
        s.points = SinePoints((int)(points / 100), 100);
        s.rate = 44000;
        s.loopStart = 100;
        s.loopEnd = (uint32_t)s.points.size();
        b.samples.push_back(std::move(s));
        Sf2Instrument in;
        in.zones.push_back({{{54, 1}}, k});
        b.instruments.push_back(in);
        Sf2Preset p;
        p.name = "tone";
        p.preset = (uint16_t)k;
        p.zones.push_back({{}, k});
        b.presets.push_back(p);
    }
    return b.Bytes();
}

} // namespace qx::test
