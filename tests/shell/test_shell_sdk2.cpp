// A project carrying two module libraries of the older interface: the
// system's "kq_SAMPLERATE.qxm" and a test library whose gain module scales
// its signal by kq_SAMPLERATE's output / 100000. The test project writer
// embeds both, the project is packed into a copy of the runtime, and the
// plug-in plays it through its entry at two rates: the libraries are
// written into the plug-in's data folder, registered from there and run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/keep_mapped.h"
#include "support/project_builder.h"
#include "shell/packed_plugin.h"
#include "shell/wave_road.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr int32_t IN = qx::DR_IN, OUT = qx::DR_OUT, AUDIO = qx::DT_FSAMPLE, MIDI = qx::DT_MIDI,
                  FLOAT = qx::DT_FLOAT;

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// MIDI -> Midi to CV -> saw Oscillator -> VCA <- ADSR -> output; with
// `gain` the VCA goes through the library's gain, driven by the rate module
// unless `rateWired` is false (the gain's rate input is left open). The two
// library modules are stored as CPlugin2 records (as the editor makes them
// for libraries exporting makeModule) or, with plainRecords, as CUG records.
std::vector<uint8_t> SynthProject(
    bool gain, bool rateWired = true, bool plainRecords = true,
    const std::vector<std::pair<std::wstring, std::vector<uint8_t>>>& moreFiles = {})
{
    ProjectBuilder p;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int osc = p.add(L"Oscillator", OscillatorPins(L"1"));
    const int adsr = p.add(L"ADSR", AdsrPins());
    const int vca = p.add(L"VCA", VcaPins());
    p.connect(p.boundary(0, IN, MIDI).second, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);
    p.wire(cv, 3, adsr, 0);
    p.wire(adsr, 6, vca, 1);
    p.wire(osc, 3, vca, 0);
    ProjectFileHeader h;
    h.pluginId = L"QxS2";
    if (!gain)
    {
        p.connect(p.plug(vca, 2), p.boundary(0, OUT, AUDIO).second);
        return WriteProjectFile(h, p);
    }
    const char* cls = plainRecords ? "CUG" : "CPlugin2";
    const int rate = p.add(L"kq_SAMPLERATE", {{OUT, FLOAT, L""}}, 0, cls);
    const int g = p.add(L"QX Sdk2 Gain", {{IN, AUDIO, L""}, {IN, FLOAT, L""}, {OUT, AUDIO, L""}}, 0, cls);
    if (!plainRecords)
        for (int m : {rate, g})
            p.modules[(size_t)m].tail = [](ProjectWriter& w) {
                for (int32_t v : {0, 0, 60, 40}) // the panel rectangle
                    w.archive() << v;
            };
    p.wire(vca, 2, g, 0);
    if (rateWired)
        p.wire(rate, 0, g, 1);
    p.connect(p.plug(g, 2), p.boundary(0, OUT, AUDIO).second);
    h.embeddedFiles.push_back({L"kq_SAMPLERATE.qxm", FileBytes(fs::path(QX_QXM_DIR) / "kq_SAMPLERATE.qxm")});
    h.embeddedFiles.push_back(
        {L"qx_test_sdk2.qxm", FileBytes(fs::path(QX_SDK2_TEST_DIR) / "qx_test_sdk2.qxm")});
    h.embeddedFiles.insert(h.embeddedFiles.end(), moreFiles.begin(), moreFiles.end());
    return WriteProjectFile(h, p);
}

class Packed : public PackedPlugin
{
public:
    explicit Packed(const std::vector<uint8_t>& project) : PackedPlugin(project, "sdk2") {}
    // `notes` notes from A3 up, all held from 0.05 s to 0.45 s.
    std::vector<float> render(double rate, int notes = 1) const
    {
        std::vector<MidiAt> played;
        for (int k = 0; k < notes; ++k)
        {
            MidiAt on;
            on.seconds = 0.05;
            on.bytes[0] = 0x90;
            on.bytes[1] = (uint8_t)(57 + k);
            on.bytes[2] = 100;
            MidiAt off = on;
            off.seconds = 0.45;
            off.bytes[0] = 0x80;
            played.push_back(on);
            played.push_back(off);
        }
        return PackedPlugin::render(played, RenderSettings{rate, 512, 0.6});
    }
};

} // namespace

TEST(ShellSdk2, SampleRateLibraryScalesTheLibraryGainAtEachRate)
{
    for (double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        Packed plain(SynthProject(false));
        Packed scaled(SynthProject(true));
        const std::vector<float> a = plain.render(rate);
        const std::vector<float> b = scaled.render(rate);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GT(Rms(a), 0.01) << "the synth plays";
        EXPECT_NEAR(Rms(b) / Rms(a), rate / 100000.0, 0.002);
        EXPECT_TRUE(fs::exists(scaled.dir / "sdk2" / "kq_SAMPLERATE.qxm"))
            << "the library was written into the plug-in's data folder";
    }
}

TEST(ShellSdk2, MoreNotesThanVoicesKeepTheLevelAndAnOpenRateInputSilencesTheGain)
{
    Packed plain(SynthProject(false));
    Packed scaled(SynthProject(true));
    // Twelve notes on eight voices: every voice plays through the library gain.
    const std::vector<float> a = plain.render(44100.0, 12);
    const std::vector<float> b = scaled.render(44100.0, 12);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(Rms(a), 0.01);
    EXPECT_NEAR(Rms(b) / Rms(a), 0.441, 0.002);
    // The rate input left open reads 0: the gain is 0.
    Packed open(SynthProject(true, false));
    const std::vector<float> c = open.render(44100.0);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(Rms(c), 0.0);
}

TEST(ShellSdk2, ModulesStoredAsCPlugin2RecordsPlayTheSame)
{
    Packed plain(SynthProject(false));
    Packed scaled(SynthProject(true, true, false));
    const std::vector<float> a = plain.render(48000.0);
    const std::vector<float> b = scaled.render(48000.0);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(Rms(a), 0.01);
    EXPECT_NEAR(Rms(b) / Rms(a), 0.48, 0.002);
}

namespace {

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

#if !defined(_WIN32)
mode_t ModeOf(const fs::path& p)
{
    struct stat st
    {
    };
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
#endif

} // namespace

// Somebody who could write into the data folder put other code under the
// name of an embedded library and gave it a time after the plug-in's: the
// plug-in writes its own library over it before the registry loads it (the
// planted one would be refused with a message: its types never end).
TEST(ShellSdk2, APlantedLibraryNewerThanThePluginIsReplacedByTheEmbeddedOneBeforeItLoads)
{
    Packed plain(SynthProject(false));
    Packed scaled(SynthProject(true));
    const fs::path data = scaled.dir / "sdk2";
    fs::create_directories(data);
    const std::vector<uint8_t> embedded = FileBytes(fs::path(QX_SDK2_TEST_DIR) / "qx_test_sdk2.qxm");
    const std::vector<uint8_t> rate = FileBytes(fs::path(QX_QXM_DIR) / "kq_SAMPLERATE.qxm");
    fs::copy_file(fs::path(QX_SDK2_TEST_DIR) / "qx_sdk2_bad_endless_types.qxm", data / "qx_test_sdk2.qxm");
    ASSERT_NE(FileBytes(data / "qx_test_sdk2.qxm"), embedded);
    // The other library is there already, byte for byte: left as it is.
    fs::copy_file(fs::path(QX_QXM_DIR) / "kq_SAMPLERATE.qxm", data / "kq_SAMPLERATE.qxm");
    const auto later = fs::last_write_time(scaled.path) + std::chrono::hours(1);
    fs::last_write_time(data / "qx_test_sdk2.qxm", later);
    fs::last_write_time(data / "kq_SAMPLERATE.qxm", later);

    wave_road::StderrCapture err(scaled.dir / "stderr.txt");
    const std::vector<float> a = plain.render(44100.0);
    const std::vector<float> b = scaled.render(44100.0);
    const std::string text = err.finish();
    EXPECT_EQ(text.find("Can't load Module"), std::string::npos) << text;
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(Rms(a), 0.01);
    EXPECT_NEAR(Rms(b) / Rms(a), 0.441, 0.002) << "the embedded gain played";
    EXPECT_EQ(FileBytes(data / "qx_test_sdk2.qxm"), embedded);
    EXPECT_EQ(FileBytes(data / "kq_SAMPLERATE.qxm"), rate);
    EXPECT_EQ(fs::last_write_time(data / "kq_SAMPLERATE.qxm"), later) << "not rewritten";
}

// Names up to the file system's limit are written (their temporaries are
// shorter); longer ones, ".." and a zero character are told once each and
// nothing lands outside the data folder. Under an umask of 000 neither the
// data folder nor a written file may be written by others.
TEST(ShellSdk2, LongEmbeddedNamesAreWrittenBadOnesToldAndNothingIsWritableByOthers)
{
    const std::vector<uint8_t> notes = {'n', 'o', 't', 'e', 's'};
    const std::wstring n250 = L"notes_" + std::wstring(240, L'x') + L".txt";
    const std::wstring n255 = L"notes_" + std::wstring(245, L'y') + L".txt";
    const std::wstring n256 = L"notes_" + std::wstring(246, L'z') + L".txt";
    const std::wstring n4096 = std::wstring(4092, L'w') + L".txt";
    const std::wstring zero(L"no\0tes.txt", 10);
    Packed plain(SynthProject(false));
    Packed scaled(SynthProject(
        true, true, true,
        {{n250, notes}, {n255, notes}, {n256, notes}, {n4096, notes}, {L"..", notes}, {zero, notes}}));
    const fs::path data = scaled.dir / "sdk2";
    for (const Packed* p : {&plain, &scaled})
        KeepMappedToTheEnd(p->path);

    const mode_t saved = ::umask(0);
    wave_road::StderrCapture err(scaled.dir / "stderr.txt");
    const std::vector<float> a = plain.render(44100.0);
    const std::vector<float> b = scaled.render(44100.0);
    const std::string text = err.finish();
    ::umask(saved);

    ASSERT_GT(Rms(a), 0.01);
    EXPECT_NEAR(Rms(b) / Rms(a), 0.441, 0.002) << "the libraries still load";
    ASSERT_EQ(n250.size(), 250u);
    for (const std::wstring& n : {n250, n255})
        EXPECT_EQ(FileBytes(data / fs::path(n)), notes) << n.size();
    const std::string folder = data.string() + "/";
    const std::string told[] = {
        "Unable to write to VST Plugin Folder: the name is too long. File: " + folder +
            qx::WStringToUtf8(n256) + ".",
        "Unable to write to VST Plugin Folder: the name is too long. File: " + folder +
            qx::WStringToUtf8(n4096) + ".",
        "Unable to write to VST Plugin Folder: the name is not a plain file name. File: ...",
        "Unable to write to VST Plugin Folder: the name is not a plain file name. File: no\\0tes.txt.",
    };
    for (const std::string& t : told)
        EXPECT_EQ(Count(text, t), 1u) << t.substr(0, 120) << "\n" << text.substr(0, 2000);
    EXPECT_EQ(Count(text, "Unable to write"), std::size(told)) << "one message each";

    // What is there: the two libraries and the two long names, nothing else
    // (no temporary), and nothing beside the plug-in but its folder.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data))
    {
        ++files;
#if !defined(_WIN32) // no mode bits there
        EXPECT_EQ(ModeOf(e.path()), 0644u) << e.path().filename().string().substr(0, 40);
#endif
    }
    EXPECT_EQ(files, 4u);
#if !defined(_WIN32)
    EXPECT_EQ(ModeOf(data), 0755u);
#endif
    for (const auto& e : fs::directory_iterator(scaled.dir))
    {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "sdk2" + std::string(qx::test::kLibrarySuffix) || n == "sdk2" || n == "stderr.txt")
            << n;
    }
}
