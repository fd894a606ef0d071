// The hosted-plug-in wrapper and "VST Plugin" driving a stand-in effect whose
// counts, flags, version, texts, editor rectangle, chunk and outgoing events
// come from the input: loading must refuse what it cannot believe, and
// whatever it takes must not make the host read or write out of bounds.
// The stand-in keeps its own memory sound (a plug-in that lies about its own
// buffers cannot be contained in-process).
//
// Built a second time with QX_VST_WRAPPER_SEEDS, the same file writes seeds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/ug_vst_plugin.h"
#include "qx_vst/registry/vst_effect_wrapper.h"

#ifndef QX_VST_WRAPPER_SEEDS
#include "support/test_modules.h"
#endif

using namespace qx;
using namespace qx::vst2;

namespace {

// Takes the input apart from front to back. Past the end each further byte reads as 0 instead of
// failing, so an input of any length, even an empty one, still yields a complete set of fields.
class Reader
{
public:
    Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    uint8_t byte() { return at_ < n_ ? d_[at_++] : 0; }
    // Lowest byte first: the bytes 01 02 00 00 give 513. The value is gathered unsigned, so
    // setting the top bit is well defined before the cast makes it negative.
    int32_t i32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(byte()) << (8 * k);
        return static_cast<int32_t>(v);
    }
    int16_t i16() { return static_cast<int16_t>(byte() | (byte() << 8)); }
    // One length byte, then that many characters, so at most 255. A length beyond the remaining
    // data yields just what is left, without padding zeros.
    std::string text()
    {
        const size_t len = byte();
        std::string s;
        for (size_t k = 0; k < len && at_ < n_; ++k)
            s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t at_ = 0;
};

// Bytes each SysEx buffer really has. StandIn::read compares the claimed dump size with it before
// handing out the pointer.
constexpr int32_t kSysexRoom = 512;

// Both the effect and the state behind its callbacks. The slots point into midi and sysex, and
// SysEx events point into dumps, so those vectors must not be resized or copied away once read()
// has filled them.
struct StandIn
{
    AEffect effect{};
    // program does not come from the input: it starts at 0 and then holds whatever effSetProgram
    // last passed, without a range check.
    int32_t version = 0, canDo = 0, program = 0;
    bool indexedNames = false, nullRect = false, nullChunk = false;
    ERect rect{};
    std::string paramName, paramDisplay, effectName, programName;
    int32_t chunkSize = 0;
    std::vector<uint8_t> chunk;
    // Outgoing events: records of its own, a list it claims any count of.
    int32_t claimedEvents = 0;
    std::vector<VstMidiEvent> midi;
    std::vector<VstMidiSysexEvent> sysex;
    std::vector<std::vector<char>> dumps;
    std::vector<VstEvent*> slots;
    std::vector<uint8_t> listBlock;
    audioMasterCallback host = nullptr;

    // The order of the reads is the input format, and seed() writes the same order, so a field
    // added or moved here must change there too. Call it once per object, since slots is appended
    // to and not cleared.
    void read(Reader& r)
    {
        // One byte value out of 256 spoils the magic number, so the refusal can be reached while
        // nearly every other input gets past that check.
        effect.magic = r.byte() == 0xEE ? 0 : kEffectMagic;
        effect.numInputs = r.i32();
        effect.numOutputs = r.i32();
        effect.numParams = r.i32();
        effect.numPrograms = r.i32();
        effect.flags = r.i32();
        effect.uniqueID = r.i32();
        version = r.i32();
        canDo = r.i32();
        indexedNames = r.byte() & 1;
        nullRect = r.byte() & 1;
        // A braced list is evaluated left to right, so the four numbers land in the order of the
        // fields of ERect: top, left, bottom, right.
        rect = {r.i16(), r.i16(), r.i16(), r.i16()};
        nullChunk = r.byte() & 1;
        chunkSize = r.i32();
        // Its chunk is as long as it says, unless that is more than it has
        // room for: then it hands over no bytes.
        const size_t given = r.byte();
        // A size from 0 to 65536 gets a real, zeroed buffer of that length; a negative or larger
        // one gets an empty buffer, while chunkSize keeps the claim.
        chunk.assign(chunkSize >= 0 && chunkSize <= 65536 ? static_cast<size_t>(chunkSize) : 0, 0);
        // At most 255 bytes come from the input and the rest of the chunk stays zero. Bytes that
        // do not fit are not consumed: with an empty chunk the next field starts right after the
        // count.
        for (size_t k = 0; k < std::min(given, chunk.size()); ++k)
            chunk[k] = r.byte();
        // Without this a size with no storage behind it could be paired with a pointer that looks
        // usable. Now effGetChunk returns the claimed size together with null.
        if (chunk.empty() && chunkSize != 0)
            nullChunk = true;
        paramName = r.text();
        paramDisplay = r.text();
        effectName = r.text();
        programName = r.text();
        claimedEvents = r.i32();
        const int32_t real = r.byte() % 16;
        // All three arrays get their final size before the loop takes addresses into them; growing
        // them inside it would leave earlier slots dangling. Each has one element per event,
        // whichever kind that event turns out to be.
        midi.resize(static_cast<size_t>(real));
        sysex.resize(static_cast<size_t>(real));
        dumps.assign(static_cast<size_t>(real), std::vector<char>(kSysexRoom, 0x42));
        for (int32_t k = 0; k < real; ++k)
        {
            const uint8_t kind = r.byte() % 4;
            VstEvent* e = nullptr;
            if (kind == 0)
            {
                VstMidiEvent& m = midi[static_cast<size_t>(k)];
                m.type = kVstMidiType;
                m.deltaFrames = r.i32();
                for (char& c : m.midiData)
                    c = static_cast<char>(r.byte());
                e = reinterpret_cast<VstEvent*>(&m);
            }
            else if (kind == 1)
            {
                VstMidiSysexEvent& s = sysex[static_cast<size_t>(k)];
                s.type = kVstSysExType;
                s.deltaFrames = r.i32();
                // Negative sizes pass the test below and keep a valid pointer, so the host also
                // meets a dump of, say, -1 bytes. 513 is the first size that comes with null.
                s.dumpBytes = r.i32();
                // A size beyond its own buffer comes with no buffer.
                s.sysexDump = s.dumpBytes <= kSysexRoom ? dumps[static_cast<size_t>(k)].data() : nullptr;
                e = reinterpret_cast<VstEvent*>(&s);
            }
            else if (kind == 2)
            {
                VstMidiEvent& m = midi[static_cast<size_t>(k)];
                m.type = r.i32(); // of no known type
                e = reinterpret_cast<VstEvent*>(&m);
            }
            slots.push_back(e); // kind 3: a null entry
        }
        // The list holds as many slots as it really has; its count says what it likes.
        listBlock.assign(offsetof(VstEvents, events) + sizeof(VstEvent*) * std::max<size_t>(slots.size(), 1),
                         0);
        auto* list = reinterpret_cast<VstEvents*>(listBlock.data());
        // A positive claim is capped at the slots present: 100 claimed with 3 slots gives 3. A
        // negative claim goes through unchanged, so -1 reaches the host as -1.
        list->numEvents = std::min<int32_t>(claimedEvents, static_cast<int32_t>(slots.size()));
        if (claimedEvents < 0)
            list->numEvents = claimedEvents;
        if (!slots.empty())
            std::memcpy(list->events, slots.data(), sizeof(VstEvent*) * slots.size());
    }
};

StandIn* g_standIn = nullptr;

void writeText(void* ptr, const std::string& text)
{
    // At most 255 bytes and no terminator of its own: the host's buffer is
    // zeroed and 256 bytes long.
    std::memcpy(ptr, text.data(), std::min<size_t>(text.size(), 255));
}

// Answers from the fields read() filled. Opcodes not listed return 0 and leave ptr untouched.
VstIntPtr dispatch(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    StandIn& s = *g_standIn;
    switch (opcode)
    {
    case effGetProgram: return s.program;
    case effSetProgram: s.program = static_cast<int32_t>(value); return 0;
    case effGetProgramName: writeText(ptr, s.programName); return 0;
    case effGetProgramNameIndexed:
        if (!s.indexedNames)
            return 0;
        // The index can push a 255 character name past the limit, and writeText then cuts it: 255
        // characters plus "7" loses the "7".
        writeText(ptr, s.programName + std::to_string(index));
        return 1;
    case effGetParamName: writeText(ptr, s.paramName); return 0;
    case effGetParamDisplay: writeText(ptr, s.paramDisplay); return 0;
    case effGetEffectName: writeText(ptr, s.effectName); return 1;
    case effGetVstVersion: return s.version;
    // The same answer for every question; the string in ptr is not looked at.
    case effCanDo: return s.canDo;
    // Reports success even when the rectangle is null, so the return value alone does not tell the
    // host that there is one to read.
    case effEditGetRect: *static_cast<ERect**>(ptr) = s.nullRect ? nullptr : &s.rect; return 1;
    case effGetChunk: *static_cast<void**>(ptr) = s.nullChunk ? nullptr : s.chunk.data(); return s.chunkSize;
    case effGetInputProperties:
    case effGetOutputProperties:
        std::memset(static_cast<VstPinProperties*>(ptr)->label, 'L', 64); // no terminator
        return 1;
    default: return 0;
    }
}

// Copies inputs to outputs, reusing inputs when there are fewer: with 2 inputs and 3 outputs,
// output 2 gets input 0. With no inputs every output is 0.5. The clamp keeps negative counts from
// reaching the modulo and the loops.
void processReplacing(AEffect* e, float** in, float** out, VstInt32 frames)
{
    const int32_t outputs = std::clamp(e->numOutputs, 0, 64);
    const int32_t inputs = std::clamp(e->numInputs, 0, 64);
    for (int32_t c = 0; c < outputs; ++c)
        for (VstInt32 i = 0; i < frames; ++i)
            out[c][i] = inputs ? in[c % inputs][i] : 0.5f;
    StandIn& s = *g_standIn;
    // The event list goes out once per call, from inside the audio call, so the host handles it
    // while it is still waiting for this block.
    if (s.host)
        s.host(e, audioMasterProcessEvents, 0, 0, s.listBlock.data(), 0.0f);
}

// Shares the body, so here too the outputs are overwritten and the events are sent, whichever of
// the two calls the host chooses.
void process(AEffect* e, float** in, float** out, VstInt32 frames) { processReplacing(e, in, out, frames); }

float getParameter(AEffect*, VstInt32) { return 0.5f; }
void setParameter(AEffect*, VstInt32, float) {}

// Plays the plug-in's exported entry point. It queries the host with a null effect, because at
// that moment the host has not been given one yet. The returned effect belongs to the StandIn, not
// to the caller.
[[maybe_unused]] AEffect* standInEntry(audioMasterCallback host)
{
    StandIn& s = *g_standIn;
    s.host = host;
    host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    s.effect.dispatcher = dispatch;
    s.effect.process = process;
    s.effect.processReplacing = processReplacing;
    s.effect.getParameter = getParameter;
    s.effect.setParameter = setParameter;
    return &s.effect;
}

} // namespace

#ifndef QX_VST_WRAPPER_SEEDS

namespace {
// The application side of the wrapper, with fixed answers. Events are passed to the module only
// while dsp is set; before and after that they are dropped.
struct Owner : VST_HostApp
{
    IVstPluginDsp* dsp = nullptr;
    VstTimeInfo time{};
    void StartIdle() override {}
    void StopIdle() override {}
    void processEvents(VstEvents* e) override
    {
        if (dsp)
            dsp->SendPluginMidi(e);
    }
    VstIntPtr setTime(void*) override { return 0; }
    VstTimeInfo* getTimeInfo(int32_t) override { return &time; }
    int32_t getSampleRate() override { return 44100; }
    int32_t getBlockSize() override { return 64; }
    int32_t openFileSelector(int32_t, const std::wstring&, std::wstring&) override { return 0; }
    void automate(int32_t, float) override {}
    void OnUpdateDisplay() override {}
    void OnIoChanged() override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MessageService::setSink([](const UserMessage&) {});
    Reader r(data, size);
    // Declared before the wrapper, so it is destroyed after it and the effect outlives its user.
    StandIn standIn;
    standIn.read(r);
    g_standIn = &standIn;
    const uint8_t switches = r.byte();
    // 0 to 8 audio plugs each way, chosen apart from the effect's own channel counts, so the
    // module can have fewer or more plugs than the effect has channels.
    const int32_t plugIns = r.byte() % 9, plugOuts = r.byte() % 9;

    Owner owner;
    VstEffectWrapper w(&owner);
    // A zero result means loaded. A refused effect skips straight to Close().
    if (!w.LoadWithEntry(&standInEntry, L"/stand/in.so"))
    {
        // The cap bounds the time spent on an effect claiming a huge count; a negative count runs
        // the loop zero times.
        const int32_t params = std::min(w.getParameterCount(), 64);
        for (int32_t i = 0; i < params; ++i)
        {
            w.getParameterName(i);
            w.getParameterDisplay(i);
        }
        w.getEffectName();
        w.getEditorRect();
        w.getInputLabel(0);
        w.getOutputLabel(0);
        void* chunk = nullptr;
        if (int32_t n = w.getChunk(&chunk, switches & 1); n > 0)
        {
            // What the wrapper hands on must be readable as far as it says.
            volatile uint8_t sum = 0;
            for (int32_t k = 0; k < n; ++k)
                sum = sum + static_cast<uint8_t*>(chunk)[k];
        }
        w.canDo("sendVstMidiEvent");
        w.getCurrentProgramName();

        test::Scene scene(64);
        auto* plugin = new ug_vst_plugin();
        plugin->sortOrder = 10;
        plugin->master = &scene.master;
        scene.root->AddModule(plugin);
        plugin->CreateFixedPlugs();
        for (int32_t i = 0; i < plugIns; ++i)
            plugin->AddAudioPlug(DR_IN);
        for (int32_t i = 0; i < plugOuts; ++i)
            plugin->AddAudioPlug(DR_OUT);
        plugin->CreateAudioBuffers();
        plugin->CreateAllPlugStorage();
        plugin->setHostedPlugin(&w, nullptr);
        owner.dsp = plugin;
        // Bit 0 of switches went to getChunk; bits 1 and 2 set these two inputs. The seeds' value
        // 6 turns both on and leaves bit 0 off.
        bool on = switches & 2;
        plugin->AddPinDataEvent(0, plugin->getPlugById(ug_vst_plugin::kDataAlignmentFix)->index, DT_BOOL, &on,
                                1);
        on = switches & 4;
        plugin->AddPinDataEvent(0, plugin->getPlugById(ug_vst_plugin::kProcessReplacingFix)->index, DT_BOOL,
                                &on, 1);
        scene.start();
        // Full blocks of 64 with one split into 10 and 54 between them, so the module also runs on
        // parts of a block.
        for (int32_t n : {64, 10, 54, 64})
            scene.master.Run(n);
        // The scene ends with this scope but the wrapper lives on, so events sent during Close()
        // must no longer be forwarded to the module.
        owner.dsp = nullptr;
    }
    w.Close(); // while the stand-in still answers
    g_standIn = nullptr;
    return 0;
}

#endif

namespace {
// The inverse of Reader::i32: -3 becomes FD FF FF FF.
void put32(std::vector<uint8_t>& b, int32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(uint32_t(v) >> (8 * k)));
}
// The length must fit one byte, so texts are limited to 255 characters.
void putText(std::vector<uint8_t>& b, const std::string& t)
{
    b.push_back(static_cast<uint8_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
}

// Builds an input in the order StandIn::read and then the fuzz entry consume it. The later fields
// line up for chunkSize from 4 to 65536, where all four chunk bytes written below are taken.
std::vector<uint8_t> seed(int32_t ins, int32_t outs, int32_t params, int32_t programs, int32_t flags,
                          int32_t version, int32_t chunkSize, int32_t events)
{
    std::vector<uint8_t> b;
    // Anything but 0xEE here gives the effect its valid magic number.
    b.push_back(0);
    for (int32_t v : {ins, outs, params, programs, flags, 0x51784431, version, 1})
        put32(b, v);
    b.push_back(1); // indexed names
    b.push_back(0);
    for (int16_t v : {int16_t(0), int16_t(0), int16_t(200), int16_t(300)})
    {
        // Low byte first: 300 is stored as 2C 01.
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    b.push_back(0);
    put32(b, chunkSize);
    b.push_back(4);
    b.insert(b.end(), {1, 2, 3, 4});
    putText(b, "Cutoff");
    putText(b, "0.50");
    putText(b, "Stand-in");
    putText(b, "Init");
    put32(b, events);
    // Three real events follow, each opened by its kind. A claim of 3 takes in the null entry at
    // the end, a claim of 2 stops before it.
    b.push_back(3);
    b.push_back(0); // a note
    put32(b, 5);
    b.insert(b.end(), {0x90, 60, 100, 0});
    b.push_back(1); // SysEx
    put32(b, 3);
    put32(b, 16);
    b.push_back(3); // null
    b.push_back(6); // switches: buffered, accumulating
    b.push_back(2);
    b.push_back(2);
    return b;
}

} // namespace

// The seeds, also replayed by the tests of the normal build.
std::vector<std::pair<std::string, std::vector<uint8_t>>> VstWrapperSeeds()
{
    // The first two rows differ in effFlagsCanReplacing, and so in which audio call the effect
    // offers. The last two give chunk sizes with no storage behind them: -3 is negative and 1 <<
    // 30 exceeds 65536.
    return {
        {"stereo_effect", seed(2, 2, 4, 3, effFlagsCanReplacing | effFlagsProgramChunks, 2400, 4, 3)},
        {"synth_accumulating", seed(0, 2, 41, 128, effFlagsIsSynth, 2400, 4, 2)},
        {"version_1", seed(1, 1, 2, 2, effFlagsCanReplacing, 1, -3, -1)},
        {"counts_too_large", seed(100000, 2, 20000, 70000, effFlagsCanReplacing, 2400, 1 << 30, 100)},
    };
}

#ifdef QX_VST_WRAPPER_SEEDS
// Writes one file per seed, under the seed's name. The folder must already exist, as ofstream
// creates files but no folders.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string dir = argv[1];
    for (const auto& [name, bytes] : VstWrapperSeeds())
    {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
#endif
