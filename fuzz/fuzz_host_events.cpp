// Arbitrary bytes as what a host hands an open plug-in between blocks: event
// lists through the entry (effProcessEvents), each followed by one
// processing call. The effect is the demo synthesiser's project made in
// this process, so MIDI reaches its note source: notes, controllers,
// pressure, bends, and system-exclusive messages, MIDI Tuning Standard
// ones (bulk dumps, single-note and scale changes) among them. Each input
// opens a fresh effect; lists of any length, deltas outside the block and
// events of unknown types must neither crash nor reach a bad read, and
// every sample out must be a number.
//
// The input: one byte of setup (bits 0-1 the block size, 64 << n; bit 2
// the accumulating call), then rounds: an event count, the events, the
// round's frames. An event is a kind byte (0-1 MIDI, 2 system exclusive, 3
// another type), a 16-bit delta, then 4 MIDI bytes, or a 16-bit length
// and that many bytes, or a 32-bit type.
//
// Built a second time with QX_HOST_EVENT_SEEDS, the same file writes seeds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Writer
{
    std::vector<uint8_t> b;
    void byte(int v) { b.push_back((uint8_t)v); }
    void u16(int v)
    {
        byte(v & 0xFF);
        byte((v >> 8) & 0xFF);
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            byte((int)((v >> (8 * i)) & 0xFF));
    }
    void midi(int delta, int s, int d1, int d2)
    {
        byte(0);
        u16(delta);
        byte(s), byte(d1), byte(d2), byte(0);
    }
    void sysex(int delta, const std::vector<uint8_t>& bytes)
    {
        byte(2);
        u16(delta);
        u16((int)bytes.size());
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    void other(int delta, uint32_t type)
    {
        byte(3);
        u16(delta);
        u32(type);
    }
};

} // namespace

#ifndef QX_HOST_EVENT_SEEDS

#include <filesystem>

#include "effect_rig.h"

using namespace qx;
using namespace qx::vst2;

namespace {

struct Reader
{
    const uint8_t* d;
    size_t n, at = 0;
    bool more() const { return at < n; }
    uint8_t byte() { return at < n ? d[at++] : 0; }
    int32_t i16() { return (int16_t)(byte() | (byte() << 8)); }
    uint32_t u16() { return (uint32_t)(byte() | (byte() << 8)); }
    int32_t i32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= (uint32_t)byte() << (8 * k);
        return (int32_t)v;
    }
};

// A list as hosts build one: records of their own, a block of pointers
// longer than the two slots the record declares.
struct EventList
{
    std::vector<std::unique_ptr<VstMidiSysexEvent>> records; // large enough for either kind
    std::vector<std::vector<char>> dumps;
    std::vector<VstIntPtr> words;

    VstEvents* get()
    {
        words.assign(2 + records.size(), 0);
        auto* list = reinterpret_cast<VstEvents*>(words.data());
        list->numEvents = (int32_t)records.size();
        auto** slots = reinterpret_cast<VstEvent**>(words.data() + 2);
        for (size_t i = 0; i < records.size(); ++i)
            slots[i] = reinterpret_cast<VstEvent*>(records[i].get());
        return list;
    }
};

void ReadEvent(Reader& r, EventList& list)
{
    const uint8_t kind = r.byte() % 4;
    auto e = std::make_unique<VstMidiSysexEvent>();
    *e = {};
    e->deltaFrames = r.i16();
    if (kind < 2)
    {
        auto* m = reinterpret_cast<VstMidiEvent*>(e.get());
        m->type = kVstMidiType;
        m->byteSize = sizeof(VstMidiEvent);
        for (char& c : m->midiData)
            c = (char)r.byte();
    }
    else if (kind == 2)
    {
        const uint32_t length = r.u16() % 4096;
        std::vector<char> dump;
        for (uint32_t k = 0; k < length && r.more(); ++k)
            dump.push_back((char)r.byte());
        list.dumps.push_back(std::move(dump));
        e->type = kVstSysExType;
        e->byteSize = sizeof(VstMidiSysexEvent);
        e->dumpBytes = (int32_t)list.dumps.back().size();
        e->sysexDump = list.dumps.back().data();
    }
    else
    {
        e->type = r.i32();
        e->byteSize = sizeof(VstEvent);
    }
    list.records.push_back(std::move(e));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> project = fuzz::DemoProject();
    static const std::string library = (std::filesystem::temp_directory_path() /
                                        ("qx_fuzz_host_events_" + std::to_string(::getpid())) / "demo.so")
                                           .string();
    Reader r{data, size};
    const uint8_t setup = r.byte();
    const int32_t maxFrames = 64 << (setup & 3);
    fuzz::OpenEffect fx(project, library, maxFrames);
    if (!fx.effect())
        __builtin_trap(); // the demo always loads
    for (int round = 0; round < 64 && r.more(); ++round)
    {
        EventList list;
        const int count = r.byte() % 48;
        for (int k = 0; k < count && r.more(); ++k)
            ReadEvent(r, list);
        fx.dispatch(effProcessEvents, 0, 0, list.get());
        fx.block(1 + r.byte() % maxFrames, setup & 4);
    }
    return 0;
}

#else // the seeds

namespace {

std::vector<uint8_t> TuningDump(bool realTime, int sub)
{
    // F0 7E/7F device 08 sub ...: 1 a bulk dump (program, 16-byte name,
    // 128 x 3 bytes, checksum), 4 the banked one (bank first), 2 and 7
    // single-note changes (count, then key and 3 bytes each).
    std::vector<uint8_t> m = {0xF0, (uint8_t)(realTime ? 0x7F : 0x7E), 0x7F, 0x08, (uint8_t)sub};
    if (sub == 1 || sub == 4)
    {
        if (sub == 4)
            m.push_back(0);
        m.push_back(3);
        for (char c : std::string("fuzz tuning     "))
            m.push_back((uint8_t)c);
        for (int key = 0; key < 128; ++key)
        {
            const int semitone = key == 127 ? key : key + 1;
            m.push_back((uint8_t)semitone), m.push_back((uint8_t)(key * 3 & 0x7F)), m.push_back(0x40);
        }
        m.push_back(0x55);
    }
    else
    {
        if (sub == 7)
            m.push_back(0);
        m.push_back(0); // program
        m.push_back(3);
        for (int key : {60, 64, 67})
            m.push_back((uint8_t)key), m.push_back((uint8_t)(key + 1)), m.push_back(0x20), m.push_back(0x10);
    }
    m.push_back(0xF7);
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_host_events_seeds FOLDER\n");
        return 2;
    }
    int n = 0;
    auto save = [&](const Writer& w) {
        std::ofstream f(std::string(argv[1]) + "/events_" + std::to_string(n++), std::ios::binary);
        f.write(reinterpret_cast<const char*>(w.b.data()), (std::streamsize)w.b.size());
    };
    {
        // A chord held, bent, pressed and released over blocks.
        Writer w;
        w.byte(0);
        w.byte(3);
        w.midi(0, 0x90, 60, 100), w.midi(5, 0x90, 64, 90), w.midi(63, 0x90, 67, 80);
        w.byte(63);
        w.byte(4);
        w.midi(1, 0xE0, 0, 0x50), w.midi(2, 0xD0, 70, 0), w.midi(3, 0xB0, 1, 64), w.midi(4, 0xB0, 64, 127);
        w.byte(31);
        w.byte(3);
        w.midi(0, 0x80, 60, 0), w.midi(0, 0x90, 64, 0), w.midi(10, 0xB0, 123, 0);
        w.byte(63);
        save(w);
    }
    for (bool realTime : {false, true})
        for (int sub : {1, 2, 4, 7})
        {
            // Tuning changes while notes sound, in another block size.
            Writer w;
            w.byte(1 | (sub == 4 ? 4 : 0));
            w.byte(2);
            w.midi(0, 0x90, 60, 100), w.midi(0, 0x91, 67, 100);
            w.byte(100);
            w.byte(1);
            w.sysex(7, TuningDump(realTime, sub));
            w.byte(127);
            w.byte(0);
            w.byte(20);
            save(w);
        }
    {
        // Deltas before and past the block, running status, an unknown
        // event type, a controller sweep and every channel's all-notes-off.
        Writer w;
        w.byte(2);
        w.byte(6);
        w.midi(-5, 0x90, 60, 100), w.midi(9000, 0x90, 62, 100), w.midi(3, 0x3C, 0x40, 0);
        w.other(4, 99), w.midi(4, 0xF8, 0, 0), w.sysex(0, {0xF0, 0x43, 0x10, 0xF7});
        w.byte(200);
        w.byte(32);
        for (int c = 0; c < 16; ++c)
            w.midi(c, 0xB0 | c, 120 + (c % 4), c * 8);
        for (int c = 0; c < 16; ++c)
            w.midi(c, 0xC0 | c, c, 0);
        w.byte(10);
        save(w);
    }
    {
        // A long list: more events than one block's storage holds.
        Writer w;
        w.byte(0);
        w.byte(47);
        for (int k = 0; k < 47; ++k)
            w.midi(k, k % 2 ? 0x80 : 0x90, 36 + k, 100);
        w.byte(63);
        save(w);
    }
    return 0;
}

#endif
