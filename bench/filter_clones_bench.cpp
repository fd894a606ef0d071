// Voice clones of the recursive filters run together, through the plug-in's
// entry in this process: written patches packed into the runtime, notes held,
// host blocks of 512 at 44.1 kHz. Interleaved, 9 rounds.
//  1. Each filter form in the anchor's voice (saw -> filter -> VCA, 16 voices
//     held): clones together against every clone alone (QX_RUN_CLONES_APART
//     when the graph is made), and the filter's own share (the same patch
//     without the filter taken off both).
//  2. Denormal input into each filter form (an audio input through a VCA
//     per voice into the filter and another VCA, 16 voices held) against a normal signal.
//  3. Scaling on the anchor patch: cost per voice from 1 to 128 voices held,
//     and per module from about 10 to 1000 modules (one voice holding 3, 33
//     or 333 of the anchor's saw -> 1 Pole LP -> VCA chains).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "interleaved.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"
#include "tools/qx_patch_core.h"

using namespace qx;
using qx::bench::Interleaved;
using qx::bench::Side;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;

// A filter form: the module, the pins it is set to and how it is wired.
struct Form
{
    const char* name;
    const char* module;
    const char* sets;   // <set .../> lines
    const char* in;     // its signal pin
    const char* out;    // the output that goes on
    const char* extras; // further outputs wired straight to "Right" (XML lines, %s = module name)
};

const Form kForms[] = {
    {"1 Pole LP", "1 Pole LP", R"(<set pin="Pitch" value="7.1844"/>)", "Signal", "Output", ""},
    {"All Pass", "All Pass", R"(<set pin="Pitch" value="6"/><set pin="Resonance" value="3"/>)", "Signal",
     "Output", ""},
    {"Moog Filter", "Moog Filter", R"(<set pin="Pitch" value="6"/><set pin="Resonance" value="4"/>)",
     "Signal", "Output", ""},
    {"Moog Filter, pitch swept", "Moog Filter", R"(<set pin="Resonance" value="4"/>)", "Signal", "Output",
     R"(<module type="Oscillator" name="Sweep"><set pin="Pitch" value="0"/></module>)"
     R"(<module type="Rectifier" name="Up"/><wire from="Sweep:Audio Out" to="Up:Signal in"/>)"
     R"(<wire from="Up:Signal Out" to="F:Pitch"/>)"},
    {"SV Filter, Low Pass only", "SV Filter",
     R"(<set pin="Pitch" value="6"/><set pin="Resonance" value="4"/>)", "Signal", "Low Pass", ""},
    {"SV Filter, Hi Pass only", "SV Filter",
     R"(<set pin="Pitch" value="6"/><set pin="Resonance" value="4"/>)", "Signal", "Hi Pass", ""},
    {"SV Filter, all four outputs", "SV Filter",
     R"(<set pin="Pitch" value="6"/><set pin="Resonance" value="4"/>)", "Signal", "Low Pass",
     R"(<wire from="F:Hi Pass" to="Right"/><wire from="F:Band Pass" to="Right"/>)"
     R"(<wire from="F:Band Reject" to="Right"/>)"},
    {"SV Filter, Low Pass only, pitch swept", "SV Filter", R"(<set pin="Resonance" value="4"/>)", "Signal",
     "Low Pass",
     R"(<module type="Oscillator" name="Sweep"><set pin="Pitch" value="0"/></module>)"
     R"(<module type="Rectifier" name="Up"/><wire from="Sweep:Audio Out" to="Up:Signal in"/>)"
     R"(<wire from="Up:Signal Out" to="F:Pitch"/>)"},
    {"SV Filter, all four, pitch and resonance swept", "SV Filter", "", "Signal", "Low Pass",
     R"(<module type="Oscillator" name="Sweep"><set pin="Pitch" value="0"/></module>)"
     R"(<module type="Rectifier" name="Up"/><wire from="Sweep:Audio Out" to="Up:Signal in"/>)"
     R"(<wire from="Up:Signal Out" to="F:Pitch"/><wire from="Up:Signal Out" to="F:Resonance"/>)"
     R"(<wire from="F:Hi Pass" to="Right"/><wire from="F:Band Pass" to="Right"/>)"
     R"(<wire from="F:Band Reject" to="Right"/>)"},
    {"Parametric EQ", "Parametric EQ",
     R"(<set pin="Pitch" value="6"/><set pin="Resonance" value="1"/><set pin="Boost/Cut" value="3"/>)",
     "Signal", "Output", ""},
};

std::string Head(int polyphony, bool audioIn)
{
    std::string s = R"(<?xml version="1.0" encoding="UTF-8"?>
<patch name="Bench" id="QxFb" vendor="Test Vendor" product="Test Product">
  <setting name="Polyphony" value=")" +
                    std::to_string(polyphony) + R"(" min="1" max="128"/>
  <input name="MIDI" type="midi"/>
)";
    if (audioIn)
        s += R"(  <input name="In" type="audio"/>
)";
    s += R"(  <output name="Left" type="audio"/>
  <output name="Right" type="audio"/>
  <module type="Midi to CV" name="Notes"/>
  <module type="ADSR" name="Env">
    <set pin="Decay" value="0"/><set pin="Sustain" value="10"/><set pin="Release" value="0"/>
  </module>
  <wire from="MIDI" to="Notes:MIDI In"/>
  <wire from="Notes:Gate" to="Env:Gate"/>
)";
    return s;
}

// The anchor's voice with `form` as its filter (none: the saw into the VCA).
std::string VoicePatch(const Form* form, int polyphony, bool audioIn)
{
    std::string s = Head(polyphony, audioIn);
    s += R"(  <module type="VCA" name="Amp"><set pin="Response Curve" value="Linear"/></module>
  <wire from="Env:Signal Out" to="Amp:Volume"/>
)";
    const std::string source = audioIn ? "Gate:Output" : "Osc:Audio Out";
    if (!audioIn)
        s += R"(  <module type="Oscillator" name="Osc"><set pin="Waveform" value="Saw"/></module>
  <wire from="Notes:Pitch" to="Osc:Pitch"/>
)";
    if (!form)
        return s + "  <wire from=\"" + source + "\" to=\"Amp:Signal\"/>\n" +
               "  <wire from=\"Amp:Output\" to=\"Left\"/>\n</patch>\n";
    s += std::string("  <module type=\"") + form->module + "\" name=\"F\">" + form->sets + "</module>\n";
    // The VCA's voices make the filter per voice: the input (through a VCA of
    // its own, or the filter would take the voices' sum) or the voice's saw
    // into the filter, the filter into the VCA.
    if (audioIn)
        s += R"(  <module type="VCA" name="Gate"><set pin="Response Curve" value="Linear"/></module>
  <wire from="Env:Signal Out" to="Gate:Volume"/>
  <wire from="In" to="Gate:Signal"/>
)";
    s += "  <wire from=\"" + source + "\" to=\"F:" + form->in + "\"/>\n  <wire from=\"F:" + form->out +
         "\" to=\"Amp:Signal\"/>\n  <wire from=\"Amp:Output\" to=\"Left\"/>\n";
    return s + form->extras + "</patch>\n";
}

// One voice holding `chains` of the anchor's saw -> 1 Pole LP -> VCA.
std::string ChainsPatch(int chains)
{
    std::string s = Head(1, false);
    for (int c = 0; c < chains; ++c)
    {
        const std::string n = std::to_string(c);
        s += "  <module type=\"Oscillator\" name=\"O" + n +
             "\"><set pin=\"Waveform\" value=\"Saw\"/></module>\n"
             "  <module type=\"1 Pole LP\" name=\"F" +
             n + "\"><set pin=\"Pitch\" value=\"7.1844\"/></module>\n" + "  <module type=\"VCA\" name=\"A" +
             n + "\"><set pin=\"Response Curve\" value=\"Linear\"/></module>\n" +
             "  <wire from=\"Notes:Pitch\" to=\"O" + n + ":Pitch\"/>\n  <wire from=\"O" + n +
             ":Audio Out\" to=\"F" + n + ":Signal\"/>\n" + "  <wire from=\"F" + n + ":Output\" to=\"A" + n +
             ":Signal\"/>\n" + "  <wire from=\"Env:Signal Out\" to=\"A" + n + ":Volume\"/>\n" +
             "  <wire from=\"A" + n + ":Output\" to=\"Left\"/>\n";
    }
    return s + "</patch>\n";
}

// A written patch packed into the runtime, in a folder of its own.
class Packed
{
public:
    explicit Packed(const std::string& patchText)
    {
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("qx_filter_clones_bench_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
        path = (dir_ / "bench.so").string();
        pack::PackProject(QX_RUNTIME, patch::PatchToProject(patchText), path);
    }
    ~Packed() { std::filesystem::remove_all(dir_); }
    Packed(const Packed&) = delete;
    Packed& operator=(const Packed&) = delete;
    std::string path;

private:
    std::filesystem::path dir_;
};

// A loaded instance with `held` notes on and its audio input fed from `input`
// (looped), rendering one host block per call.
class Player
{
public:
    Player(const std::string& path, int held, bool together, const std::vector<float>* input = nullptr)
        : input_(input)
    {
        host_.sampleRate = kRate;
        host_.blockSize = kBlock;
        if (!host_.load(path))
        {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), host_.error().c_str());
            std::exit(1);
        }
        if (!together)
            ::setenv("QX_RUN_CLONES_APART", "1", 1);
        host_.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, (float)kRate);
        host_.dispatch(vst2::effSetBlockSize, 0, kBlock);
        host_.dispatch(vst2::effMainsChanged, 0, 1);
        ::unsetenv("QX_RUN_CLONES_APART");
        host_.dispatch(vst2::effStartProcess);
        in_.assign((size_t)std::max(host_.numInputs(), 1), std::vector<float>(kBlock));
        out_.assign((size_t)std::max(host_.numOutputs(), 1), std::vector<float>(kBlock));
        for (auto& c : in_)
            inPtr_.push_back(c.data());
        for (auto& c : out_)
            outPtr_.push_back(c.data());
        // 128 keys at most, all in the first block.
        std::vector<vst2::VstMidiEvent> notes((size_t)held);
        std::vector<char> list(sizeof(vst2::VstEvents) + sizeof(vst2::VstEvent*) * (size_t)held);
        auto* events = reinterpret_cast<vst2::VstEvents*>(list.data());
        events->numEvents = held;
        for (int k = 0; k < held; ++k)
        {
            vst2::VstMidiEvent& e = notes[(size_t)k];
            e = {};
            e.type = vst2::kVstMidiType;
            e.byteSize = sizeof(vst2::VstMidiEvent);
            e.deltaFrames = k % kBlock;
            e.midiData[0] = (char)0x90;
            e.midiData[1] = (char)(held > 40 ? k : 36 + 2 * k);
            e.midiData[2] = 100;
            events->events[k] = reinterpret_cast<vst2::VstEvent*>(&e);
        }
        if (held > 0)
            host_.dispatch(vst2::effProcessEvents, 0, 0, events);
        for (int b = 0; b < 8; ++b)
            block();
    }
    ~Player()
    {
        host_.dispatch(vst2::effStopProcess);
        host_.dispatch(vst2::effMainsChanged, 0, 0);
    }
    void block()
    {
        if (input_)
            for (auto& c : in_)
                for (int32_t i = 0; i < kBlock; ++i)
                    c[(size_t)i] = (*input_)[(size_t)((at_ + i) % (int64_t)input_->size())];
        host_.effect()->processReplacing(host_.effect(), inPtr_.data(), outPtr_.data(), kBlock);
        at_ += kBlock;
    }

private:
    host::HostedPlugin host_;
    const std::vector<float>* input_;
    std::vector<std::vector<float>> in_, out_;
    std::vector<float*> inPtr_, outPtr_;
    int64_t at_ = 0;
};

Side BlockSide(const std::string& name, Player& p)
{
    return Side{name, nullptr, [&p](int) { p.block(); }};
}

// Nanoseconds per sample of a block's seconds.
double PerSample(double seconds) { return seconds * 1e9 / kBlock; }

void ClonesTogetherAndApart()
{
    std::printf("1. Clones together vs apart, 16 voices held (saw -> filter -> VCA), 512-sample blocks\n");
    const Packed none(VoicePatch(nullptr, 16, false));
    for (const Form& form : kForms)
    {
        const Packed packed(VoicePatch(&form, 16, false));
        Player together(packed.path, 16, true), apart(packed.path, 16, false), base(none.path, 16, true);
        Interleaved r(
            {BlockSide("together", together), BlockSide("apart", apart), BlockSide("no filter", base)});
        std::vector<double> own;
        for (size_t i = 0; i < r.seconds[0].size(); ++i)
            own.push_back((r.seconds[0][i] - r.seconds[2][i]) / (r.seconds[1][i] - r.seconds[2][i]));
        std::printf("  %-28s together %.0f ns/sample, apart %.0f, no filter %.0f\n", form.name,
                    PerSample(r.SecondsOf(0).median), PerSample(r.SecondsOf(1).median),
                    PerSample(r.SecondsOf(2).median));
        std::printf("  %-28s whole render together/apart %s\n", "", r.Describe(r.Ratio(0, 1)).c_str());
        std::printf("  %-28s the filter's own cost together/apart %s\n", "",
                    r.Describe(bench::Summarise(own)).c_str());
    }
}

void DenormalInput()
{
    std::printf("2. Denormal input vs a normal signal, 16 voices held (input -> VCA -> filter -> VCA), "
                "clones together\n");
    std::vector<float> normal(44100), denormal(44100);
    uint32_t s = 12345;
    for (size_t i = 0; i < normal.size(); ++i)
    {
        s = s * 1664525u + 1013904223u;
        normal[i] = (float)(s >> 8) / 16777216.0f - 0.5f;
        denormal[i] = std::numeric_limits<float>::denorm_min() * (float)(1 + (s >> 8) % 1000) *
                      ((s & 1) ? 1.0f : -1.0f);
    }
    for (const Form& form : kForms)
    {
        const Packed packed(VoicePatch(&form, 16, true));
        Player a(packed.path, 16, true, &normal), b(packed.path, 16, true, &denormal);
        Interleaved r({BlockSide("normal", a), BlockSide("denormal", b)});
        std::printf("  %-28s denormal/normal %s (goal <= 2)\n", form.name, r.Describe(r.Ratio(1, 0)).c_str());
    }
}

void Scaling()
{
    std::printf("3a. Cost per voice on the anchor patch (saw -> 1 Pole LP -> VCA), every voice held\n");
    const int voices[] = {1, 2, 4, 8, 16, 32, 64, 128};
    std::vector<std::unique_ptr<Packed>> packs;
    std::vector<std::unique_ptr<Player>> players;
    std::vector<Side> sides;
    for (int v : voices)
    {
        packs.push_back(std::make_unique<Packed>(VoicePatch(&kForms[0], v, false)));
        players.push_back(std::make_unique<Player>(packs.back()->path, v, true));
        sides.push_back(BlockSide(std::to_string(v) + " voices", *players.back()));
    }
    {
        Interleaved r(sides);
        const double ref = r.SecondsOf(4).median / 16; // per voice at 16
        std::printf("  voices  ns/sample/voice  (IQR)             vs 16 voices\n");
        double farthest = 0;
        for (size_t k = 0; k < sides.size(); ++k)
        {
            const bench::Spread sp = r.SecondsOf(k);
            const double n = voices[k];
            std::printf("  %6d  %8.2f         (%.2f..%.2f)  %.2f\n", voices[k], PerSample(sp.median / n),
                        PerSample(sp.q1 / n), PerSample(sp.q3 / n), sp.median / n / ref);
            // One voice carries the block's fixed costs alone and has no
            // clone to run with; from four voices on the filters run in fours.
            if (voices[k] >= 4)
                farthest = std::max(farthest, std::fabs(sp.median / n / ref - 1));
        }
        std::printf(
            "  cost per voice, 4 to 128 voices, farthest from the 16-voice figure: %.3f, goal <= 0.25\n",
            farthest);
    }
    std::printf("3b. Cost per module: one voice holding 3, 33, 333 saw -> 1 Pole LP -> VCA chains\n");
    const int chains[] = {3, 33, 333};
    packs.clear();
    players.clear();
    sides.clear();
    for (int c : chains)
    {
        packs.push_back(std::make_unique<Packed>(ChainsPatch(c)));
        players.push_back(std::make_unique<Player>(packs.back()->path, 1, true));
        sides.push_back(BlockSide(std::to_string(c) + " chains", *players.back()));
    }
    Interleaved r(sides);
    const double ref = r.SecondsOf(1).median / (3 * 33 + 2);
    std::printf("  modules  ns/sample/module  (IQR)             vs 101 modules\n");
    double farthest = 0;
    for (size_t k = 0; k < sides.size(); ++k)
    {
        const bench::Spread sp = r.SecondsOf(k);
        const double n = 3 * chains[k] + 2; // and the notes and the envelope
        std::printf("  %7.0f  %8.3f          (%.3f..%.3f)  %.2f\n", n, PerSample(sp.median / n),
                    PerSample(sp.q1 / n), PerSample(sp.q3 / n), sp.median / n / ref);
        farthest = std::max(farthest, std::fabs(sp.median / n / ref - 1));
    }
    std::printf(
        "  cost per module, 11 to 1001 modules, farthest from the 101-module figure: %.3f, goal <= 0.25\n",
        farthest);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "clones")
        ClonesTogetherAndApart();
    if (only.empty() || only == "denormal")
        DenormalInput();
    if (only.empty() || only == "scaling")
        Scaling();
    return 0;
}
