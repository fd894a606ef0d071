// "MIDI Recorder": the files it writes as mido reads them, the file worker
// writing while the graph runs, a stalled disk (the ring drops and says how
// many at close) and a failed write (one message, recording stops).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/modules/control/ug_midi_recorder.h"
#include "qx_vst/platform/file_io/file_worker.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "support/mido_reader.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
constexpr float kRate = 44100.0f;

// A shell with a data folder and a file worker of its own.
struct FolderShell : TestShell
{
    std::wstring folder;
    file_io::FileWorker worker;
    // The extension is added only when the name has none, so "take" becomes "take.mid" while
    // "two.mid" stays as it is. A name that can't be combined within the folder comes back as an
    // empty string.
    std::wstring ResolveFileName(const std::wstring& n, const std::wstring& ext) override
    {
        std::wstring f = n;
        if (GetExtension(f).empty() && !ext.empty())
            f += L"." + ext;
        return CombinePathAndFileConfined(folder, f).value_or(std::wstring());
    }
    std::wstring getPluginDataFolder() override { return folder; }
    file_io::FileWorker* getFileWorker() override { return &worker; }
};

// Builds a running graph of one or more recorders over a real folder on disk. File name and ring
// size are set before master.Start(), and the files are complete only after close().
struct Rig
{
    fs::path dir;
    // Declared before the master, which is given its address, so the shell and its file worker are
    // built first and destroyed after it.
    FolderShell shell;
    QxAudioMaster master;
    ug_container* root;
    std::vector<ug_midi_recorder*> recorders;

    explicit Rig(std::vector<std::wstring> names = {L"take"}, uint32_t ringBytes = 0) : master(kRate, &shell)
    {
        // The process id and test name keep tests running in parallel out of each other's folders,
        // and anything left from an earlier run is removed first.
        dir = fs::path(::testing::TempDir()) /
              ("qx_recorder_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir); // the recorder makes the data folder inside
        shell.folder = Utf8ToWString((dir / "data").string()) + L"/";
        master.ChooseBlockSize(128);
        root = new ug_container();
        master.setRoot(root);
        for (const std::wstring& name : names)
        {
            auto* r = new ug_midi_recorder();
            r->master = &master;
            root->AddModule(r);
            r->CreateFixedPlugs();
            r->CreateAudioBuffers();
            r->CreateAllPlugStorage();
            *r->plugs[ug_midi_recorder::kFileName]->valueAs<std::wstring>() = name;
            // Zero means that the recorder keeps its own ring size.
            if (ringBytes)
                r->ringBytes = ringBytes;
            recorders.push_back(r);
        }
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    // The error_code form is used because a failed removal must not throw from a destructor.
    ~Rig()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    ug_midi_recorder* rec() const { return recorders.front(); }
    void midi(int64_t at, Bytes b, size_t k = 0)
    {
        recorders[k]->AddPinDataEvent(at, ug_midi_recorder::kMidiIn, DT_MIDI, b.data(), (int32_t)b.size());
    }
    // Runs in pieces of at most 441 samples, which is 10 ms at 44100 Hz. The last piece is shorter
    // when samples is no multiple of 441.
    void run(int64_t samples)
    {
        for (; samples > 0; samples -= 441)
            master.Run((int32_t)std::min<int64_t>(samples, 441));
    }
    void close() { root->close(); }
    std::string file(const char* name = "take.mid") const { return (dir / "data" / name).string(); }
    // How often `text` went to the GUI queue.
    int32_t queued(const std::wstring& text) const
    {
        // The queue holds text as UTF-16, so the search text is converted and compared at each
        // byte offset, without following the record structure. A queue shorter than the text gives
        // 0.
        const std::u16string u = ToUtf16(text);
        const auto& b = shell.toGui.bytes;
        const size_t n = u.size() * 2;
        int32_t count = 0;
        for (size_t at = 0; at + n <= b.size(); ++at)
            count += std::memcmp(b.data() + at, u.data(), n) == 0;
        return count;
    }
};

Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

int32_t Shown(const MessageCapture& c, const std::wstring& part)
{
    int32_t n = 0;
    for (const UserMessage& m : c.messages())
        n += m.text.find(part) != std::wstring::npos;
    return n;
}

} // namespace

// Times turn into ticks of one millisecond: 8820 samples are 200 ms and 441 are 10 ms. The
// rejected messages lie between the bend and the last note-off, so one that slipped through would
// also change the final delta.
TEST(MidiRecorder, WritesAFileMidoReadsAsPlayed)
{
    Rig r;
    r.midi(0, {0x94, 60, 100});         // channel 5 goes to channel 1
    r.midi(8820, {0x94, 60, 0});        // 200 ms later; velocity 0 is a note-off
    r.midi(8820 + 441, {0xC3, 5});      // one data byte
    r.midi(8820 + 2 * 441, {0xD0, 77}); // one data byte
    r.midi(8820 + 3 * 441, {0xB1, 7, 99});
    r.midi(8820 + 4 * 441, {0xE0, 0, 64});
    // Not recorded: SysEx, system messages, lone data, cut short, data of 128 and more.
    const Bytes longSysex(65536, 0x11);
    r.midi(9000, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    r.midi(9001, longSysex);
    r.midi(9002, {});
    r.midi(9003, {0xF0});
    r.midi(9004, {0xF8});
    r.midi(9005, {0x3C, 0x40});
    r.midi(9006, {0x90, 60});
    r.midi(9007, {0xC0});
    r.midi(9008, {0x90, 200, 1});
    r.midi(9009, {0xB0, 7, 128});
    // The bend is at 8820 + 4 * 441 = 10584 samples, or 240 ms, so the delta to 3000 ms is 2760.
    r.midi(3 * 44100, {0x80, 60, 64}); // 3 s: 2760 ms after the bend
    r.run(3 * 44100 + 100);
    r.close();
    const Bytes f = ReadAll(r.file());
    ASSERT_GE(f.size(), 32u);
    // The first 22 bytes are fixed: a header chunk with 8 bytes of data, the track tag, and the
    // upper half of the track length. Division E7 28 means 25 frames of 40 ticks, so 1000 ticks a
    // second. Read as a signed number it is 59176 - 65536 = -6360.
    const Bytes header(f.begin(), f.begin() + 22);
    EXPECT_EQ(header, (Bytes{'M', 'T',  'h',  'd', 0, 0,   0,   8,   0,   0, 0,
                             1,   0xE7, 0x28, 0,   0, 'M', 'T', 'r', 'k', 0, 0}));
    // Track data starts at byte 24, after the four length bytes at 20 to 23. The upper two were
    // checked as zero above, so the lower two hold the whole length.
    EXPECT_EQ((size_t)(f[22] << 8 | f[23]), f.size() - 24) << "track length";
    // The first event takes bytes 24 to 27, a one-byte delta of 0 and three bytes of message. The
    // next delta is 81 48, that is 1 * 128 + 72 = 200, and the status is 80 because velocity 0 was
    // turned into a note-off on channel 1.
    EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + 31), (Bytes{0x81, 0x48, 0x80})) << "delta 200";
    EXPECT_EQ(Bytes(f.end() - 4, f.end()), (Bytes{0x00, 0xFF, 0x2F, 0x00})) << "end of track";
    const Lines want = {"file 0 1 -6360", // division E7 28, signed as mido keeps it
                        "track 0",        "0 144 60 100", "200 128 60 0",   "10 192 5",           "10 208 77",
                        "10 176 7 99",    "10 224 0 64",  "2760 128 60 64", "0 meta end_of_track"};
    EXPECT_EQ(MidoLines(r.file()), want);
}

TEST(MidiRecorder, AnEmptyRecordingIs28BytesWithTrackLength4)
{
    Rig r({L"quillx"});
    r.run(44100);
    EXPECT_EQ(r.rec()->filePath(), r.shell.folder + L"quillx.mid");
    r.close();
    const Bytes f = ReadAll(r.file("quillx.mid"));
    // 24 bytes of headers and the four-byte end-of-track event, which is also the track length of
    // 4.
    ASSERT_EQ(f.size(), 28u);
    EXPECT_EQ(Bytes(f.begin() + 20, f.end()), (Bytes{0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00}));
    EXPECT_EQ(MidoLines(r.file("quillx.mid")), (Lines{"file 0 1 -6360", "track 0", "0 meta end_of_track"}));
}

TEST(MidiRecorder, TheWorkerWritesWhileTheGraphRunsForEveryRecorder)
{
    Rig r({L"one", L"two.mid"});
    for (int k = 0; k < 50; ++k)
    {
        r.midi(k * 441, {0x90, (uint8_t)(40 + k), 100}, 0);
        r.midi(k * 441, {0x80, (uint8_t)(40 + k), 0}, 1);
    }
    r.run(50 * 441);
    for (ug_midi_recorder* rec : r.recorders)
    {
        EXPECT_EQ(rec->fileWorker(), &r.shell.worker) << "one worker per plug-in";
        // Each event is a one-byte delta and three message bytes, and 10 ms still fits one byte,
        // so 50 events take 200 bytes.
        EXPECT_EQ(rec->trackBytes(), 4u + 49u * 4u) << "first delta 0, then 10 ms";
    }
    // Before any close: the bytes reach the files from the worker's thread.
    const auto start = std::chrono::steady_clock::now();
    // Polls because the worker writes in its own time. The ten-second limit turns a worker that
    // never writes into a failed check instead of a hang.
    while ((fs::file_size(r.file("one.mid")) < 24 + 200 || fs::file_size(r.file("two.mid")) < 24 + 200) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(fs::file_size(r.file("one.mid")), 24u + 200u);
    EXPECT_EQ(fs::file_size(r.file("two.mid")), 24u + 200u);
    r.close();
    EXPECT_EQ(MidoLines(r.file("two.mid")).size(), 2u + 50u + 1u);
    // Closing adds the four-byte end-of-track event, so 224 bytes become 228.
    EXPECT_EQ(fs::file_size(r.file("one.mid")), 28u + 200u);
}

TEST(MidiRecorder, AStalledDiskDropsEventsWithoutWaitingAndSaysHowManyAtClose)
{
    MessageCapture shown;
    Rig r({L"take"}, 64); // 16 events of 4 bytes fill the ring
    const std::wstring name = r.rec()->getModuleName(false);
    // Held before the graph runs, so nothing leaves the ring. The first 16 events fill its 64
    // bytes and the other 84 of 100 must be dropped.
    r.shell.worker.Hold(true);
    for (int k = 0; k < 100; ++k)
        r.midi(k * 441, {0x90, 60, (uint8_t)(1 + k)});
    r.run(100 * 441);
    EXPECT_EQ(r.rec()->droppedEvents(), 84u);
    EXPECT_EQ(r.rec()->trackBytes(), 64u);
    r.close(); // writes what waits even while the worker is held
    r.shell.worker.Hold(false);
    EXPECT_EQ(Shown(shown, name + L" : 84 MIDI events not recorded"), 1);
    const Lines lines = MidoLines(r.file());
    ASSERT_EQ(lines.size(), 2u + 16u + 1u);
    EXPECT_EQ(lines[2], "0 144 60 1");
    // Velocity counts the events from 1, so velocity 16 in the last note line proves that the
    // earliest events were kept and the later ones dropped.
    EXPECT_EQ(lines[17], "10 144 60 16");
    EXPECT_EQ(lines[18], "0 meta end_of_track");
}

TEST(MidiRecorder, AFailedWriteShowsErrorWritingFileOnceAndStopsRecording)
{
    struct Case
    {
        const char* what;
        rlim_t limit; // bytes a file may reach
        bool recordsAtFirst;
    };
    // The headers need 24 bytes, so a limit of 10 fails at once and recording never starts. A
    // limit of 44 leaves room for five four-byte events, and the failure comes later, on the
    // worker.
    for (const Case& c : {Case{"placeholder headers", 10, false}, Case{"an event", 24 + 20, true}})
    {
        MessageCapture shown;
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // By default SIGXFSZ ends the process. While it is ignored, the write returns an error
        // that the recorder can report.
        auto previous = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        rlimit low = old;
        // Only the soft limit is lowered, so the old value can be put back afterwards without
        // special rights.
        low.rlim_cur = c.limit;
        ::setrlimit(RLIMIT_FSIZE, &low);
        {
            Rig r;
            EXPECT_EQ(r.rec()->isRecording(), c.recordsAtFirst) << c.what;
            for (int k = 0; k < 10; ++k)
                r.midi(k * 441, {0x90, 60, 100});
            r.run(10 * 441);
            // The worker meets the limit; then the next events see the failure.
            const auto start = std::chrono::steady_clock::now();
            std::error_code ec;
            // The wait applies only to the case that records at first. If the size can't be read,
            // file_size returns the largest possible value and the loop ends.
            while (c.recordsAtFirst && fs::file_size(r.file(), ec) < c.limit &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Reaching the limit is not yet the failure, so the worker gets a moment to try the
            // write that goes past it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int k = 10; k < 30; ++k)
                r.midi(k * 441, {0x90, 60, 100});
            r.run(20 * 441);
            EXPECT_FALSE(r.rec()->isRecording()) << c.what;
            r.close();
            // The message may come through the GUI queue or the message service, depending on
            // where the failure was noticed. The sum must be one, so a report on both roads fails
            // too.
            EXPECT_EQ(r.queued(L"Error writing file") + Shown(shown, L"Error writing file"), 1) << c.what;
            // Events sent after the failure are not to be counted as dropped, so there is no
            // second message at close.
            EXPECT_EQ(Shown(shown, L"not recorded"), 0) << c.what;
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and signal handling belong to the whole process, so both are restored after the
        // rig's scope has ended and before the next case.
        std::signal(SIGXFSZ, previous);
    }
}
