// The SoundFont player's panel control in a packed project, through the
// plug-in's entry as a host drives it: a bank embedded in the project,
// notes played on the host's audio thread, the editor in an X11 window.
// Choosing a patch from the control's patch popup with XTest changes the
// pitch of the next note; "[LOAD]" opens the file chooser drawn in the
// editor, and a bank chosen there from the user's own folder (outside the
// plug-in's data folder) plays the next note, after a host's program change
// too, and in a new instance given the first one's chunk; once that bank is
// gone, a chunk naming it gives the control's message and silence; the
// face, painted off-screen, matches its reference image.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "editor/controls_project.h"
#include "shell/wave_road.h"
#include "support/image_compare.h"
#include "support/project_builder.h"
#include "support/sf2_writer.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
// Xlib's macros last.
#include "editor/editor_rig.h"

using namespace qx::host;
using namespace qx::test;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 256;
constexpr int32_t kWidth = 480, kHeight = 400; // room for the file chooser
constexpr int32_t kLeft = 10, kTop = 10;       // the control's panel rectangle
constexpr double kSeconds = 30.0;
constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  ENUM = qx::DT_ENUM, TEXT = qx::DT_TEXT, INT = qx::DT_INT;

std::string Runtime()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
           "/qx_vst/shell/qx_vst.so";
}

// The sine bank (440 Hz for key 69) and "Octave", preset 5, a sine of half
// the period (880 Hz).
std::vector<uint8_t> OctaveBank()
{
    Sf2Bank b = SineBank(40);
    Sf2Sample s;
    s.name = "sine880";
    s.points = SinePoints(80, 50);
    s.rate = 44000;
    s.loopStart = 100;
    s.loopEnd = (uint32_t)s.points.size();
    b.samples.push_back(s);
    Sf2Instrument in;
    in.name = "Octave";
    in.zones.push_back({{{54, 1}}, 1});
    b.instruments.push_back(in);
    Sf2Preset p;
    p.name = "Octave";
    p.preset = 5;
    p.zones.push_back({{}, (int32_t)b.instruments.size() - 1});
    b.presets.push_back(p);
    return b.Bytes();
}

std::vector<uint8_t> SoundfontProject()
{
    ProjectBuilder p;
    // Its module services the plug-in's queues on the audio thread.
    p.add(L"QX Patch Automator", {{IN, ENUM, L"-1"}, {IN, MIDI, L""}});
    const int sf = p.add(L"Soundfont Player", SoundfontPlayerPins(L"fixture.sf2"), 0, "Ctl_SamplePlay2");
    p.modules[(size_t)sf].tail = [](ProjectWriter& w) {
        for (int32_t v : {kLeft, kTop, kLeft + 100, kTop + 80})
            w.archive() << v;
    };
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(sf, 0));
    p.connect(p.plug(sf, 1), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxSP";
    header.panelWidth = kWidth;
    header.panelHeight = kHeight;
    header.embeddedFiles = {{L"fixture.sf2", OctaveBank()}};
    SkinRecord skin{L"default", {}, {}};
    skin.fonts = [](ProjectWriter& w) {
        SkinFontRecord tty;
        tty.category = L"tty";
        tty.size = 9;
        tty.textColour = 0x0080FF80;
        w.fontCategories({tty});
    };
    header.skins.push_back(skin);
    return WriteProjectFile(header, p);
}

// A note of key 69 every second, held 0.8 s.
std::vector<MidiAt> Notes()
{
    std::vector<MidiAt> events;
    for (int k = 0; k < (int)kSeconds; ++k)
    {
        MidiAt on;
        on.seconds = k + 0.1;
        on.bytes[0] = 0x90;
        on.bytes[1] = 69;
        on.bytes[2] = 100;
        MidiAt off = on;
        off.seconds = k + 0.9;
        off.bytes[0] = 0x80;
        events.push_back(on);
        events.push_back(off);
    }
    return events;
}

// The frequency of a stretch of samples by its rising zero crossings.
double Frequency(const std::vector<float>& samples, int64_t from, int64_t to)
{
    double first = -1, last = -1;
    int n = 0;
    for (int64_t i = from + 1; i < to; ++i)
        if (samples[(size_t)i - 1] < 0.0f && samples[(size_t)i] >= 0.0f)
        {
            const double t =
                (double)(i - 1) + samples[(size_t)i - 1] / (samples[(size_t)i - 1] - samples[(size_t)i]);
            if (first < 0)
                first = t;
            last = t;
            ++n;
        }
    return n > 1 ? (n - 1) * kRate / (last - first) : 0.0;
}

// The host's audio thread at about real-time pace, keeping the left output.
class AudioThread
{
public:
    explicit AudioThread(HostedPlugin& plugin) : samples_((size_t)(kSeconds * kRate) + kBlock, 0.0f)
    {
        thread_ = std::thread([this, &plugin] {
            RenderBlocks(plugin, Notes(), RenderSettings{kRate, kBlock, kSeconds},
                         [this](const float* const* out, int32_t count, int32_t n) {
                             const int64_t at = done_.load(std::memory_order_relaxed);
                             for (int32_t i = 0; i < n && count > 0; ++i)
                                 samples_[(size_t)(at + i)] = out[0][i];
                             done_.store(at + n, std::memory_order_release);
                             if (!stop_.load())
                                 std::this_thread::sleep_for(std::chrono::microseconds(2500));
                         });
        });
    }
    ~AudioThread()
    {
        stop_.store(true);
        thread_.join();
    }
    int64_t rendered() const { return done_.load(std::memory_order_acquire); }
    // The frequency of the note sounding in second `s` (0.3 s into it), once rendered.
    double noteFrequency(int s)
    {
        const auto [from, to] = noteWindow(s);
        return Frequency(samples_, from, to);
    }
    double noteRms(int s)
    {
        const auto [from, to] = noteWindow(s);
        double sum = 0;
        for (int64_t i = from; i < to; ++i)
            sum += (double)samples_[(size_t)i] * samples_[(size_t)i];
        return std::sqrt(sum / (double)(to - from));
    }
    // The first note that starts after now.
    int nextNote() const { return (int)(rendered() / (int64_t)kRate) + 1; }

private:
    // The samples measured of the note in second s, once rendered.
    std::pair<int64_t, int64_t> noteWindow(int s) const
    {
        const int64_t from = (int64_t)((s + 0.4) * kRate), to = (int64_t)((s + 0.8) * kRate);
        while (rendered() < to)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return {from, to};
    }
    std::vector<float> samples_;
    std::atomic<int64_t> done_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Where the face's visual starts in a panel image: the channel row's arrow
// is the first run of 8 green pixels (its brush, blended) from x = 92 on,
// at y0 = 3. {-1, -1} when no face shows.
std::vector<uint8_t> Chunk(HostedPlugin& plugin)
{
    void* data = nullptr;
    const auto size = plugin.dispatch(qx::vst2::effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::vector<uint8_t>((uint8_t*)data, (uint8_t*)data + size)
                            : std::vector<uint8_t>();
}

bool SetChunk(HostedPlugin& plugin, const std::vector<uint8_t>& chunk)
{
    return plugin.dispatch(qx::vst2::effSetChunk, 0, (qx::vst2::VstIntPtr)chunk.size(),
                           const_cast<uint8_t*>(chunk.data())) == 1;
}

std::pair<int32_t, int32_t> FaceOrigin(const PanelImage& image)
{
    const auto green = [&](int32_t x, int32_t y) {
        const uint32_t p = image.pixels[(size_t)(y * image.width + x)];
        const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
        return g >= 0x70 && r < g;
    };
    for (int32_t y = 3; y < image.height; ++y)
        for (int32_t x = 92; x + 8 <= image.width; ++x)
        {
            int32_t run = 0;
            while (run < 8 && green(x + run, y))
                ++run;
            if (run == 8)
                return {x - 92, y - 3};
        }
    return {-1, -1};
}

class SoundfontEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        packed = std::make_unique<PackedCopy>(Runtime(), SoundfontProject());
        ASSERT_TRUE(plugin.load(packed->path)) << plugin.error();
    }
    // The editor opened in `host`, idled until the face shows; where it
    // starts ({-1, -1}: it never showed).
    std::pair<int32_t, int32_t> OpenFace(X11EditorWindow& host, PanelImage& image)
    {
        std::string error;
        std::pair<int32_t, int32_t> at{-1, -1};
        if (!host.open(plugin.effect(), XvfbDisplay(), error))
        {
            ADD_FAILURE() << error;
            return at;
        }
        IdleUntil(plugin.effect(), [&] {
            if (host.capture(image))
                at = FaceOrigin(image);
            return at.first >= 0;
        });
        return at;
    }
    // The window's events and the editor's idle for n rounds of 5 ms.
    static void IdleRounds(X11EditorWindow& host, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            host.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    TestDisplay x;
    std::unique_ptr<PackedCopy> packed;
    HostedPlugin plugin;
};

} // namespace

TEST_F(SoundfontEditor, APatchChosenOnThePanelPlaysTheNextNote)
{
    AudioThread audio(plugin);
    X11EditorWindow host;
    PanelImage image;
    const std::pair<int32_t, int32_t> at = OpenFace(host, image);
    ASSERT_GE(at.first, 0) << "the face never showed";
    const int32_t left = at.first, top = at.second;
    EXPECT_NEAR(audio.noteFrequency(1), 440.0, 2.0);

    // The patch row's arrow, then the fourth entry of its popup ("  6 - Octave").
    x.click(left + 96, top + 28);
    const int32_t menuTop = top + 27;
    ASSERT_TRUE(IdleUntil(plugin.effect(), [&] {
        return host.capture(image) && image.pixels[(size_t)((menuTop + 70) * image.width + left + 130)] != 0;
    })) << "no popup showed";
    x.click(left + 130, menuTop + 2 + 3 * 20 + 10);
    IdleRounds(host, 30);
    // The next note starts after the choice.
    const int next = audio.nextNote();
    ASSERT_LT(next + 1, (int)kSeconds);
    EXPECT_NEAR(audio.noteFrequency(next), 880.0, 4.0);
}

TEST_F(SoundfontEditor, LoadOpensTheChooserAndABankChosenInTheUsersOwnFolderPlaysAndSurvivesTheChunk)
{
    // The user's bank, beside neither the plug-in nor its data folder: the
    // sine an octave up (coarse tune +12), 880 Hz for key 69.
    // Typed into the chooser: lower case, digits and "/.-" only.
    const std::filesystem::path mine = "/tmp/qxbanks-" + std::to_string(::getpid());
    std::filesystem::remove_all(mine);
    std::filesystem::create_directories(mine);
    struct Gone
    {
        std::filesystem::path p;
        ~Gone() { std::filesystem::remove_all(p); }
    } gone{mine};
    const std::vector<uint8_t> bank = SineBank(40, {{51, 12}}).Bytes();
    std::ofstream(mine / "up.sf2", std::ios::binary)
        .write((const char*)bank.data(), (std::streamsize)bank.size());

    std::vector<uint8_t> chunk;
    {
        AudioThread audio(plugin);
        X11EditorWindow host;
        PanelImage image;
        const std::pair<int32_t, int32_t> at = OpenFace(host, image);
        ASSERT_GE(at.first, 0) << "the face never showed";
        EXPECT_NEAR(audio.noteFrequency(1), 440.0, 2.0) << "the embedded bank";

        // The chooser's face colour fills much of the window while it shows.
        const auto dialogFace = [&] {
            if (!host.capture(image))
                return (std::ptrdiff_t)0;
            return std::count_if(image.pixels.begin(), image.pixels.end(),
                                 [](uint32_t p) { return (p & 0xFFFFFF) == 0xF0F0F0; });
        };
        x.click(at.first + 15, at.second + 49); // "[LOAD]"
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return dialogFace() > 10000; })) << "no chooser";
        // Tab from the entries to the name box, which proposes the loaded
        // file's name; in its place the full path, and Enter.
        x.tap(XK_Tab);
        x.tap(XK_End);
        for (int i = 0; i < 20; ++i)
            x.tap(XK_BackSpace);
        x.type((mine / "up.sf2").string());
        x.tap(XK_Return);
        ASSERT_TRUE(IdleUntil(plugin.effect(), [&] { return dialogFace() < 1000; })) << "the chooser stayed";
        // The next note starts after the choice.
        const int next = audio.nextNote();
        ASSERT_LT(next + 1, (int)kSeconds);
        EXPECT_NEAR(audio.noteFrequency(next), 880.0, 4.0) << "the chosen bank";
        // The player keeps one bank for all programs.
        plugin.dispatch(qx::vst2::effSetProgram, 0, 5);
        IdleRounds(host, 10);
        const int after = audio.nextNote();
        ASSERT_LT(after + 1, (int)kSeconds);
        EXPECT_NEAR(audio.noteFrequency(after), 880.0, 4.0) << "the chosen bank after a program change";
        chunk = Chunk(plugin);
        host.close();
    }
    ASSERT_FALSE(chunk.empty());
    plugin.unload();

    // Reopened: a new instance given the chunk (as a host restores its
    // session) plays from the chosen bank, not the project's.
    {
        HostedPlugin again;
        ASSERT_TRUE(again.load(packed->path)) << again.error();
        ASSERT_TRUE(SetChunk(again, chunk));
        AudioThread audio(again);
        EXPECT_NEAR(audio.noteFrequency(1), 880.0, 4.0) << "the chosen bank in a new instance";
    }

    // The bank gone since: the chunk, restored while the project's own
    // bank plays, gives the control's message and silence.
    std::filesystem::remove(mine / "up.sf2");
    HostedPlugin third;
    ASSERT_TRUE(third.load(packed->path)) << third.error();
    std::string said;
    {
        AudioThread audio(third);
        EXPECT_NEAR(audio.noteFrequency(1), 440.0, 2.0) << "the embedded bank";
        qx::test::wave_road::StderrCapture err(mine / "stderr.txt");
        ASSERT_TRUE(SetChunk(third, chunk));
        said = err.finish();
        const int next = audio.nextNote();
        ASSERT_LT(next + 1, (int)kSeconds);
        EXPECT_LT(audio.noteRms(next), 1e-6) << "silence";
    }
    EXPECT_NE(said.find("Soundfont Player: Can't load file: " + (mine / "up.sf2").string()), std::string::npos)
        << said;
}

TEST_F(SoundfontEditor, TheFaceMatchesItsReference)
{
    plugin.dispatch(qx::vst2::effSetSampleRate, 0, 0, nullptr, (float)kRate);
    plugin.dispatch(qx::vst2::effSetBlockSize, 0, kBlock);
    plugin.dispatch(qx::vst2::effMainsChanged, 0, 1);
    PanelImage image;
    std::string error;
    ASSERT_TRUE(RenderPanelOffscreen(plugin.effect(), image, error)) << error;
    ASSERT_EQ(image.width, kWidth);
    const auto [left, top] = FaceOrigin(image);
    ASSERT_GE(left, 0) << "no face on the panel";
    ASSERT_LE(top + 56, image.height);
    std::vector<uint32_t> face;
    for (int32_t y = top; y < top + 56; ++y)
        for (int32_t xx = left; xx < left + 100; ++xx)
            face.push_back(image.pixels[(size_t)(y * image.width + xx)]);
    EXPECT_TRUE(MatchesReference("soundfont_face", SurfaceOf(face, 100, 56),
                                 std::string(QX_SOURCE_DIR) + "/tests/editor/reference/soundfont_face.png",
                                 ImageTolerance{8, 0.004, 255}));
    plugin.dispatch(qx::vst2::effMainsChanged, 0, 0);
}
