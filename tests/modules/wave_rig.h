/*
 * Builds and drives a small audio graph in which one module under test plays or records files. A
 * test makes the module first, then connects sources and taps to it, because start() gives text
 * defaults only to inputs still unconnected and then builds and starts the graph. After that run()
 * advances the sample clock in blocks, setText() changes a pin in mid-run and messages() decodes
 * what has reached the shell's GUI stream. Destruction closes the graph before its folder is
 * deleted.
 */
#pragma once
// A graph for the WAV modules: a shell with a data folder (a fresh temporary
// one) and a file worker of its own, files written into the folder, and the
// message boxes the modules sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/file_io/file_worker.h"
#include "support/wave_writer.h"

namespace qx::test {

// Hands out a folder and a worker it does not own; the worker is null until the rig's constructor
// sets it.
struct DataShell : TestShell
{
    std::wstring folder;
    file_io::FileWorker* worker = nullptr;
    std::wstring getPluginDataFolder() override { return folder; }
    file_io::FileWorker* getFileWorker() override { return worker; }
};

struct WaveRig
{
    // Declared first, so it is destroyed last, after the shell and the master.
    file_io::FileWorker worker; // outlives the modules
    DataShell shell;
    QxAudioMaster master;
    ug_container* root = new ug_container();
    std::filesystem::path dir;
    bool closed = false;

    explicit WaveRig(float rate = 44100.0f) : master(rate, &shell)
    {
        master.ChooseBlockSize(128);
        master.setRoot(root);
        // The process id separates test programs running at once, the serial separates rigs within
        // one: the second rig of process 4711 gets "qx_wave_4711_2".
        static int serial = 0;
        dir = std::filesystem::temp_directory_path() /
              ("qx_wave_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(dir);
        shell.folder = dir.wstring();
        shell.worker = &worker;
    }
    ~WaveRig()
    {
        // The graph closes before the folder goes; the error code keeps a failed removal from
        // throwing out of the destructor.
        finish();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::wstring path(const char* name) const { return (dir / name).wstring(); }
    std::wstring write(const char* name, const wav::Bytes& bytes) const
    {
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before the path is returned.
        std::ofstream(dir / name, std::ios::binary)
            .write((const char*)bytes.data(), (std::streamsize)bytes.size());
        return path(name);
    }
    wav::Bytes read(const char* name) const
    {
        std::ifstream f(dir / name, std::ios::binary);
        return wav::Bytes(std::istreambuf_iterator<char>(f), {});
    }
    ug_base* make(const std::wstring& id, const InternalPin* pins, int32_t count)
    {
        ug_base* m = InternalModules::Create(id);
        EXPECT_NE(m, nullptr) << "not registered";
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        // Kept for start(), which sets defaults on the module made last; add() leaves these alone,
        // so sources and taps can follow.
        pinTable = pins;
        pinCount = count;
        module = m;
        return m;
    }
    template <class T> T* add()
    {
        auto* m = new T();
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    TestSource* constant(ug_base* m, int32_t plug, float value)
    {
        auto* s = add<TestSource>();
        s->running = false;
        s->value = value;
        ug_base::Connect(s->plugs[0], m->plugs[plug]);
        return s;
    }
    Player* player(ug_base* m, int32_t plug, std::vector<float> samples)
    {
        auto* s = add<Player>();
        s->samples = std::move(samples);
        ug_base::Connect(s->plugs[0], m->plugs[plug]);
        return s;
    }
    Tap* tap(ug_base* m, int32_t plug)
    {
        auto* t = add<Tap>();
        ug_base::Connect(m->plugs[plug], t->plugs[0]);
        return t;
    }
    // The pin defaults, then the file name (the project's value, read at open).
    void start(int32_t namePlug, const std::wstring& name)
    {
        for (int32_t i = 0; i < pinCount; ++i)
        {
            UPlug* p = module->plugs[i];
            // Outputs and connected inputs are skipped, so a pin fed by constant() or player()
            // gets no default.
            if (p->direction != DR_IN || p->isConnected() || !p->connections.empty())
                continue;
            std::string text;
            // The file name replaces the table's default on its own pin, and a null default gives
            // an empty text. Each character is cut to one byte, so names must be ASCII to arrive
            // unchanged.
            for (const wchar_t* c = i == namePlug ? name.c_str() : pinTable[i].defaultText; c && *c; ++c)
                text.push_back((char)*c);
            p->SetDefaultFromText(text);
        }
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
    }
    void run(int32_t samples)
    {
        while (samples > 0)
        {
            // No block exceeds the 128 chosen in the constructor: 300 samples run as 128, 128 and
            // 44.
            const int32_t n = samples < 128 ? samples : 128;
            master.Run(n);
            samples -= n;
        }
    }
    void setText(ug_base* m, int32_t plug, const std::wstring& text)
    {
        const std::u16string units = ToUtf16(text);
        // The size is in bytes, two for each UTF-16 unit and no terminator: "b.wav" is 10.
        m->AddPinDataEvent(master.getSampleClock(), plug, DT_TEXT, units.data(), (int32_t)units.size() * 2);
    }
    void finish()
    {
        // A test may call this itself; the flag keeps the destructor from closing the root twice.
        if (!closed)
            root->close();
        closed = true;
    }
    // The texts of the message boxes sent so far, without the module's name.
    std::vector<std::wstring> messages() const
    {
        const VectorStream& s = shell.toGui;
        std::vector<std::wstring> texts;
        // Each record has a 12-byte header with its id at 4 and its payload length at 8, so a
        // payload of 10 bytes puts the next record 22 further on. Fewer than 12 bytes left end the
        // walk.
        for (size_t at = 0; at + 12 <= s.bytes.size(); at += 12 + (size_t)s.wordAt(at + 8))
            if (s.wordAt(at + 4) == FourCC("mbox"))
            {
                // The payload starts with a count of UTF-16 units, and the units follow from byte
                // 16 of the record.
                const int32_t n = s.wordAt(at + 12);
                std::wstring t;
                for (int32_t k = 0; k < n; ++k)
                {
                    char16_t u;
                    std::memcpy(&u, s.bytes.data() + at + 16 + 2 * k, 2);
                    t.push_back((wchar_t)u);
                }
                // Cuts after the first spaced colon: "Player : Can't read: x" becomes "Can't read:
                // x". A text without one is kept whole.
                const size_t colon = t.find(L" : ");
                texts.push_back(colon == std::wstring::npos ? t : t.substr(colon + 3));
            }
        return texts;
    }

private:
    // Borrowed from the caller of make(), so the table must live until start() has read it.
    const InternalPin* pinTable = nullptr;
    int32_t pinCount = 0;
    ug_base* module = nullptr;
};

// Waits for work on another thread; the deadline only stops a hung test.
template <class F> bool Eventually(F done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so one that already holds returns true without
    // sleeping. It runs on the calling thread, about once a millisecond.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace qx::test
