// A user's own files outside the plug-in's data folder, named by full path
// (what the file chooser hands back for a file chosen there), through the
// packed plug-in's entry: a "Wave Player" plays a loop kept beside the
// plug-in, a "Wave Recorder" and a "MIDI Recorder" write their takes there,
// and the same holds in a new instance given the first one's chunk, whose
// takes replace the earlier ones. Where a stored path names somebody
// else's file (a text file, a link, a device of sorts, a folder that is
// gone) the recorder leaves it as it is and says so once, and the host
// keeps hearing the patch.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "qx_vst/engine/text/text_util.h"
#include "shell/wave_road.h"
#include "support/mido_reader.h"
#include "support/wave_writer.h"
#include "tools/qx_host_core.h"

using namespace qx::host;
using namespace qx::test;
using namespace qx::test::wave_road;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t MIDI = qx::DT_MIDI;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string Text(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// "Wave Player" on `loop` (gate 10 V, pitch 5 V) to both host outputs;
// `wave` records both host inputs; `midi` records the host's MIDI.
std::vector<uint8_t> Project(const std::wstring& loop, const std::vector<std::wstring>& wave,
                             const std::vector<std::wstring>& midi)
{
    ProjectBuilder p;
    const int player =
        p.add(L"Wave Player",
              {{IN, AUDIO, L"10"}, {IN, AUDIO, L"5"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}, {IN, TEXT, loop}});
    p.connect(p.plug(player, 2), p.boundary(0, OUT, AUDIO).second);
    p.connect(p.plug(player, 3), p.boundary(0, OUT, AUDIO).second);
    const int inL = p.boundary(0, IN, AUDIO).second, inR = p.boundary(0, IN, AUDIO).second;
    for (const std::wstring& name : wave)
    {
        const int rec = p.add(L"Wave Recorder", {{IN, AUDIO, L""},
                                                 {IN, AUDIO, L""},
                                                 {IN, TEXT, name},
                                                 {IN, ENUM, L"0"},
                                                 {IN, DOUBLE, L"0"},
                                                 {IN, BOOL, L"0"},
                                                 {IN, BOOL, L"0"}});
        p.connect(inL, p.plug(rec, 0));
        p.connect(inR, p.plug(rec, 1));
    }
    const int midiIn = p.boundary(0, IN, MIDI).second;
    for (const std::wstring& name : midi)
    {
        const int rec = p.add(L"MIDI Recorder", {{IN, TEXT, name}, {IN, MIDI, L""}, {IN, ENUM, L"-1"}});
        p.connect(midiIn, p.plug(rec, 1));
    }
    ProjectFileHeader header;
    header.pluginId = L"QxUf";
    return WriteProjectFile(header, p);
}

// A mono 16-bit loop of 2,000 frames.
std::vector<int16_t> Loop()
{
    std::vector<int16_t> v(2000);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = (int16_t)(8 * (int)(k % 1000) - 4000);
    return v;
}

std::vector<std::vector<float>> Input(float level)
{
    std::vector<std::vector<float>> in(2, std::vector<float>((size_t)(0.5 * kRate)));
    for (size_t k = 0; k < in[0].size(); ++k)
    {
        in[0][k] = level * (float)std::sin(2 * M_PI * 440.0 * (double)k / kRate);
        in[1][k] = -in[0][k];
    }
    return in;
}

struct Played
{
    std::vector<std::vector<float>> out;
    std::vector<uint8_t> chunk;
};

// Plays 0.5 s of `input` and a note of `key`, idling between blocks (the
// timer shows messages); restores `chunk` first when there is one and
// hands back the instance's own chunk.
Played Play(const Packed& packed, const std::vector<std::vector<float>>& input, uint8_t key,
            const std::vector<uint8_t>& chunk = {})
{
    Played played;
    played.out.resize(2);
    HostedPlugin plugin;
    plugin.sampleRate = kRate;
    EXPECT_TRUE(plugin.load(packed.plugin)) << plugin.error();
    if (!chunk.empty())
    {
        EXPECT_EQ(
            plugin.dispatch(qx::vst2::effSetChunk, 0, (qx::vst2::VstIntPtr)chunk.size(), (void*)chunk.data()),
            1);
    }
    RenderSettings settings{kRate, 512, 0.5};
    settings.idleBetweenBlocks = true;
    settings.input = &input;
    std::vector<MidiAt> notes(2);
    notes[0].seconds = 0.1;
    notes[0].bytes[0] = 0x90;
    notes[0].bytes[1] = key;
    notes[0].bytes[2] = 100;
    notes[1] = notes[0];
    notes[1].seconds = 0.3;
    notes[1].bytes[0] = 0x80;
    int32_t blocks = 0;
    RenderBlocks(plugin, notes, settings, [&](const float* const* ch, int32_t count, int32_t n) {
        for (int32_t c = 0; c < 2 && c < count; ++c)
            played.out[(size_t)c].insert(played.out[(size_t)c].end(), ch[c], ch[c] + n);
        if (blocks++ < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the GUI timer's first ticks
    });
    void* data = nullptr;
    const auto size = plugin.dispatch(qx::vst2::effGetChunk, 0, 0, &data);
    if (size > 0 && data)
        played.chunk.assign((const uint8_t*)data, (const uint8_t*)data + size);
    plugin.unload(); // the graph closes: the recorders finish their files
    return played;
}

// The loop's frames on both outputs (5 V at full scale), then silence.
void ExpectLoopHeard(const std::vector<std::vector<float>>& out)
{
    const std::vector<int16_t> v = Loop();
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_GE(out[c].size(), v.size() + 100);
        size_t differ = 0;
        for (size_t k = 0; k < v.size(); ++k)
            differ += std::fabs(out[c][k] - (float)v[k] / 32768.0f * 0.5f) > 1e-6f;
        EXPECT_EQ(differ, 0u) << "channel " << c;
        EXPECT_EQ(out[c][v.size() + 50], 0.0f);
    }
}

// The recorded left channel's first frames, 16-bit, against the input.
void ExpectRecorded(const fs::path& file, const std::vector<std::vector<float>>& in)
{
    const std::vector<uint8_t> f = ReadAll(file);
    ASSERT_GE(f.size(), 44u + 4u * 1000u) << file;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(Get32(f, 40), (uint32_t)(f.size() - 44));
    for (size_t k : {10u, 500u, 999u})
    {
        const int16_t v = (int16_t)(f[44 + 4 * k] | f[45 + 4 * k] << 8);
        EXPECT_EQ(v, (int16_t)std::nearbyint(in[0][k] * 32768.0f)) << k;
    }
}

bool HasNote(const fs::path& midi, int key)
{
    for (const std::string& line : MidoLines(midi.string()))
        if (line.find(" 144 " + std::to_string(key) + " 100") != std::string::npos)
            return true;
    return false;
}

// Where Packed(…, tag) puts the plug-in: known before it is made, so the
// project can name the user's folder beside it.
fs::path PackedDir(const std::string& tag)
{
    return fs::temp_directory_path() / (tag + "_" + std::to_string(::getpid()));
}

} // namespace

TEST(ShellUserFiles, ALoopAndTakesOutsideTheDataFolderPlayAndAreWrittenAgainAfterAReopen)
{
    // Beside the plug-in: its data folder "plug" (never made here) and the
    // user's own folder "mine".
    const fs::path mine = PackedDir("qx_user_files") / "mine";
    const auto full = [&](const char* name) { return (mine / name).wstring(); };
    // Named without extensions: the player and the recorders add theirs.
    Packed packed(Project(full("loop"), {full("take")}, {full("take")}), "qx_user_files");
    fs::create_directories(mine);
    {
        const wav::Bytes loop = wav::Wave(wav::Fmt(1, 1, 16), wav::Pcm16(Loop()));
        std::ofstream(mine / "loop.wav", std::ios::binary)
            .write((const char*)loop.data(), (std::streamsize)loop.size());
    }

    const std::vector<std::vector<float>> first = Input(0.2f), second = Input(0.4f);
    std::string text;
    Played a;
    {
        StderrCapture err(packed.dir / "stderr.txt");
        a = Play(packed, first, 60);
        text = err.finish();
    }
    EXPECT_EQ(text.find("File open error"), std::string::npos) << text;
    EXPECT_EQ(text.find("Can't"), std::string::npos) << text;
    ExpectLoopHeard(a.out);
    ExpectRecorded(mine / "take.wav", first);
    EXPECT_TRUE(HasNote(mine / "take.mid", 60));
    EXPECT_FALSE(fs::exists(packed.data())) << "nothing went into the data folder";

    // Reopened (a new instance, given the first one's chunk as a host
    // restores a session): the loop plays again and both takes are
    // replaced by the new ones.
    Played b;
    {
        StderrCapture err(packed.dir / "stderr2.txt");
        b = Play(packed, second, 64, a.chunk);
        text = err.finish();
    }
    EXPECT_EQ(text.find("File open error"), std::string::npos) << text;
    ExpectLoopHeard(b.out);
    ExpectRecorded(mine / "take.wav", second);
    EXPECT_TRUE(HasNote(mine / "take.mid", 64));
    EXPECT_FALSE(HasNote(mine / "take.mid", 60));
}

TEST(ShellUserFiles, ARecorderNeverReplacesAnotherKindOfFileNorWritesThroughALinkAndSaysSoOnce)
{
    const fs::path dir = PackedDir("qx_user_refuse"), mine = dir / "mine", data = dir / "plug";
    // WAV takes: a text file, a link to somebody's WAV, a folder that is
    // gone, and a text file inside the data folder (the same rule there).
    // MIDI takes: a text file, a dangling link.
    const std::vector<std::wstring> waves = {(mine / "notes.txt").wstring(), (mine / "link.wav").wstring(),
                                             (mine / "gone" / "take.wav").wstring(), L"inside"};
    const std::vector<std::wstring> midis = {(mine / "song.txt").wstring(), (mine / "dangling.mid").wstring()};
    Packed packed(Project(L"", waves, midis), "qx_user_refuse");
    fs::create_directories(mine);
    fs::create_directories(data);
    std::ofstream(mine / "notes.txt") << "the user's notes";
    std::ofstream(mine / "song.txt") << "lyrics";
    std::ofstream(data / "inside.wav") << "a text file with a WAV's name";
    const wav::Bytes theirs = wav::Wave(wav::Fmt(1, 1, 16), wav::Pcm16(std::vector<int16_t>(100, 7)));
    std::ofstream(mine / "victim.wav", std::ios::binary)
        .write((const char*)theirs.data(), (std::streamsize)theirs.size());
    fs::create_symlink(mine / "victim.wav", mine / "link.wav");
    fs::create_symlink(mine / "nothing.mid", mine / "dangling.mid");

    const std::vector<std::vector<float>> in = Input(0.2f);
    std::string text;
    Played played;
    {
        StderrCapture err(packed.dir / "stderr.txt");
        played = Play(packed, in, 60);
        text = err.finish();
    }
    const struct
    {
        fs::path path;
        const char* reason;
    } refused[] = {
        {mine / "notes.txt", "(the file there is not a WAV file and was left as it is)"},
        {mine / "link.wav", "(the name is a link, which is not written through)"},
        {mine / "gone" / "take.wav", "(its folder does not exist)"},
        {data / "inside.wav", "(the file there is not a WAV file and was left as it is)"},
        {mine / "song.txt", "(the file there is not a MIDI file and was left as it is)"},
        {mine / "dangling.mid", "(the name is a link, which is not written through)"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(Count(text, "File open error : " + r.path.string() + " " + r.reason), 1u)
            << r.path << "\n"
            << text.substr(0, 2000);
    EXPECT_EQ(Count(text, "File open error"), std::size(refused)) << "one message each";
    EXPECT_EQ(Text(mine / "notes.txt"), "the user's notes");
    EXPECT_EQ(Text(mine / "song.txt"), "lyrics");
    EXPECT_EQ(Text(data / "inside.wav"), "a text file with a WAV's name");
    EXPECT_EQ(ReadAll(mine / "victim.wav"), theirs);
    EXPECT_FALSE(fs::exists(mine / "gone")) << "no folder made";
    EXPECT_FALSE(fs::exists(mine / "nothing.mid")) << "nothing made through the link";
    // No restart: the patch went on (its player has no file: silence all along).
    ASSERT_EQ(played.out.size(), 2u);
    EXPECT_GE(played.out[0].size(), in[0].size() - 512);
}

// Links planted in the data folder, to a folder of the user's beside it:
// takes named through them write nothing there and say so once each; a
// take in a real folder is written, and so is one at the full path the file
// chooser hands back for a file chosen through such a link. Names that are
// no file name there are refused with their reason. Under an umask of 000
// a take gets no group or other write bits.
TEST(ShellUserFiles, TakesNamedThroughALinkInTheDataFolderWriteNothingOutsideAndSaySo)
{
    const fs::path dir = PackedDir("qx_user_linked"), mine = dir / "mine", data = dir / "plug";
    const std::wstring tooLong(4096, L'n');
    const std::vector<std::wstring> waves = {
        L"evil/take", L"sub/evil/take",           L"sub/take", (mine / "chosen").wstring(),
        L"../escape", std::wstring(L"ta\0ke", 5), tooLong};
    const std::vector<std::wstring> midis = {L"evil/song", L"sub/song"};
    Packed packed(Project(L"", waves, midis), "qx_user_linked");
    fs::create_directories(mine);
    fs::create_directories(data / "sub");
    fs::create_directory_symlink(mine, data / "evil");
    fs::create_directory_symlink(mine, data / "sub" / "evil");

    const std::vector<std::vector<float>> in = Input(0.2f);
    std::string text;
#if !defined(_WIN32)
    const mode_t saved = ::umask(0);
#endif
    {
        StderrCapture err(packed.dir / "stderr.txt");
        Play(packed, in, 60);
        text = err.finish();
    }
#if !defined(_WIN32)
    ::umask(saved);
#endif
    const std::string linked = " (a folder in the name is a link, which is not followed)";
    const std::string notInside = " (the name is not a file name inside the data folder)";
    const std::string told[] = {
        "File open error : " + (data / "evil" / "take.wav").string() + linked,
        "File open error : " + (data / "sub" / "evil" / "take.wav").string() + linked,
        "File open error : " + (data / "evil" / "song.mid").string() + linked,
        "File open error : ../escape" + notInside,
        "File open error : ta\\0ke" + notInside,
        "File open error : " + data.string() + "/" + qx::WStringToUtf8(tooLong) +
            ".wav (the name is too long)",
    };
    for (const std::string& t : told)
        EXPECT_EQ(Count(text, t), 1u) << t.substr(0, 200) << "\n" << text.substr(0, 2000);
    EXPECT_EQ(Count(text, "File open error"), std::size(told)) << "one message each";
    // In the user's folder only the take chosen there; the rest in the data folder.
    std::vector<std::string> theirs;
    for (const auto& e : fs::directory_iterator(mine))
        theirs.push_back(e.path().filename().string());
    EXPECT_EQ(theirs, std::vector<std::string>{"chosen.wav"});
    ExpectRecorded(mine / "chosen.wav", in);
    ExpectRecorded(data / "sub" / "take.wav", in);
    EXPECT_TRUE(HasNote(data / "sub" / "song.mid", 60));
    EXPECT_FALSE(fs::exists(dir / "escape.wav"));
#if !defined(_WIN32) // no mode bits there
    struct stat st
    {
    };
    ASSERT_EQ(::stat((data / "sub" / "take.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
}

// Names Windows keeps for devices or changes (NUL and CON with any
// extension, a character no file name holds, a trailing space the system
// drops): there a recorder refuses them with the reason, once each, and
// writes nothing (no device is opened); on Linux they are plain names and
// the takes are written as named. A plain name beside them is recorded.
TEST(ShellUserFiles, RecorderNamesThatAreNoPlainFileOnWindowsAreRefusedThereAndWrittenOnLinux)
{
    const std::vector<std::wstring> waves = {L"NUL", L"con.wav", L"a<b", L"take.wav ", L"kept"};
    const std::vector<std::wstring> midis = {L"aux", L"Com1.mid"};
    const std::vector<std::string> leaves = {"NUL.wav",   "con.wav", "a<b.wav",
                                             "take.wav ", "aux.mid", "Com1.mid"};
    Packed packed(Project(L"", waves, midis), "qx_user_reserved");
    const fs::path data = packed.data();
    const std::vector<std::vector<float>> in = Input(0.2f);
    std::string text;
    {
        StderrCapture err(packed.dir / "stderr.txt");
        Play(packed, in, 60);
        text = err.finish();
    }
    ExpectRecorded(data / "kept.wav", in);
#if defined(_WIN32)
    for (const std::string& leaf : leaves)
        EXPECT_EQ(Count(text, leaf + " (the name is not a plain file name)"), 1u) << leaf << "\n" << text;
    EXPECT_EQ(Count(text, "File open error"), leaves.size()) << "one message each";
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(data))
        written.push_back(e.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{"kept.wav"});
#else
    EXPECT_EQ(Count(text, "File open error"), 0u) << text;
    for (size_t k = 0; k < 4; ++k)
        ExpectRecorded(data / leaves[k], in);
    for (size_t k = 4; k < leaves.size(); ++k)
        EXPECT_TRUE(HasNote(data / leaves[k], 60)) << leaves[k];
#endif
}
