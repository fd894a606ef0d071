#pragma once
// Newer-interface module libraries for the registry tests: a data folder of
// their own with copies of the test libraries (tests/qxm3), descriptions
// read from archived Module_Info3 records as a project carries them, and
// their audio objects placed in a small graph.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modules/synth_fixture.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/sdk3_library_host.h"
#include "qx_vst/registry/ug_plugin3.h"
#include "support/sdk3_test_pins.h"
#include "tests/registry/archive_writer.h"

namespace qx::test {

constexpr int32_t kSdk3RecordVersion = 120300;

// The pins of the test library's modules, as their descriptions list them.
inline std::vector<ArchivedPinRecord> Sdk3Pins(const std::wstring& id)
{
    return PinRecordsOf<ArchivedPinRecord>(Sdk3DspPins(id));
}

struct Sdk3Record
{
    std::wstring id = L"QX Test Gain";
    std::wstring file = L"qx_test_sdk3.qxm";
    int32_t ugFlags = 0;
    int32_t graphicsApi = 0;
    bool gui = false;
    bool dsp = true;
};

// An archived Module_Info3, read back as the project load reads it.
inline std::unique_ptr<Module_Info3> ReadSdk3Description(const Sdk3Record& r)
{
    RecordWriter w(kSdk3RecordVersion);
    DescriptionRecord d;
    d.id = r.id;
    d.name = r.id;
    d.dspPins = Sdk3Pins(r.id);
    w.description(d, "Module_Info3");
    w.ar << r.ugFlags << r.graphicsApi << r.file << (uint8_t)(r.gui ? 1 : 0) << (uint8_t)(r.dsp ? 1 : 0);
    Archive in(w.bytes());
    in.setDocumentVersion(kSdk3RecordVersion);
    auto* mi = dynamic_cast<Module_Info3*>(readArchiveModuleInfo(in));
    EXPECT_NE(mi, nullptr);
    return std::unique_ptr<Module_Info3>(mi);
}

// A fresh data folder; libraries are copied in by name.
class Sdk3Folder
{
public:
    Sdk3Folder()
    {
        static int n = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("qx_sdk3_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        sdk3::SetLibraryFolder(Utf8ToWString(path_.string()));
    }
    ~Sdk3Folder()
    {
        sdk3::SetLibraryFolder(L"");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Copies a built test library, under its own name or another.
    void add(const std::string& built, const std::string& as = "")
    {
        std::filesystem::copy_file(std::filesystem::path(QX_SDK3_DIR) / built,
                                   path_ / (as.empty() ? built : as),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }
    // Joined with '/' as the runtime joins the data folder and a name (on
    // Windows too, where the folder's own separators are '\\').
    std::wstring pathOf(const std::string& name) const { return Utf8ToWString(path_.string() + "/" + name); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Places a module made by its description in the graph, as graph
// generation does: its plugs from the description's DSP pins. Null (and a
// failure) when the description makes no U.
template <class U> U* AddLibraryModule(SynthGraph& g, Module_Info& d)
{
    ug_base* m = d.CreateDspInstance();
    auto* u = dynamic_cast<U*>(m);
    EXPECT_NE(u, nullptr);
    if (!u)
    {
        delete m;
        return nullptr;
    }
    u->master = &g.master;
    g.root->AddModule(u);
    g.master.AllocateHandle(u);
    u->CreateFixedPlugs();
    u->CreateAudioBuffers();
    u->CreateAllPlugStorage();
    return u;
}

inline ug_plugin3* AddSdk3Module(SynthGraph& g, Module_Info& d) { return AddLibraryModule<ug_plugin3>(g, d); }

// A value event into an input at a time, as a wire delivers it.
template <class T> void SendValue(ug_base* m, int32_t plug, int64_t time, T value)
{
    m->AddPinDataEvent(time, plug, m->plugs[(size_t)plug]->datatype, &value, (int32_t)sizeof value);
}

// "sdk" messages the modules wrote to the DSP-to-GUI queue.
struct SdkMessage
{
    int32_t handle, id;
    std::vector<uint8_t> data;
};
inline std::vector<SdkMessage> SdkMessages(const VectorStream& s)
{
    std::vector<SdkMessage> out;
    size_t at = 0;
    while (at + 12 <= s.bytes.size())
    {
        const int32_t handle = s.wordAt(at), what = s.wordAt(at + 4), length = s.wordAt(at + 8);
        if (what == FourCC("sdk") && length >= 8)
        {
            SdkMessage m{handle, s.wordAt(at + 12), {}};
            const int32_t size = s.wordAt(at + 16);
            m.data.assign(s.bytes.begin() + (std::ptrdiff_t)(at + 20),
                          s.bytes.begin() + (std::ptrdiff_t)(at + 20 + (size_t)size));
            out.push_back(std::move(m));
        }
        at += 12 + (size_t)(length > 0 ? length : 0);
    }
    return out;
}

// Queue-message bytes for OnQueMessage.
class ByteInput : public my_input_stream
{
public:
    explicit ByteInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void Read(void* data, int size) override
    {
        const size_t n = std::min<size_t>((size_t)size, bytes_.size() - pos_);
        std::memcpy(data, bytes_.data() + pos_, n);
        std::memset((uint8_t*)data + n, 0, (size_t)size - n);
        pos_ += n;
    }
    bool canRead(int64_t n) override { return n >= 0 && (uint64_t)n <= bytes_.size() - pos_; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

inline std::vector<uint8_t> SdkPayload(int32_t id, const std::string& data)
{
    std::vector<uint8_t> b(8 + data.size());
    const int32_t size = (int32_t)data.size();
    std::memcpy(b.data(), &id, 4);
    std::memcpy(b.data() + 4, &size, 4);
    std::memcpy(b.data() + 8, data.data(), data.size());
    return b;
}

} // namespace qx::test
