// Arbitrary bytes as a host chunk, read as a bank and as a preset into a set
// of parameters of every datatype: the reader must not crash, and a block it
// refuses must leave every value, name and assignment as it was.
//
// Built a second time with QX_HOST_CHUNK_SEEDS, the same file writes valid
// blocks of every version into a folder as seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/programs/host_chunk.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/platform/archive/archive.h"

using namespace qx;

namespace {

struct Rig : CPatchManager
{
    CPatchManager& manager = *this;
    std::vector<PatchParameter_base*> owned; // in the order added

    Rig()
    {
        const int32_t stored = ParameterDescription::kStored;
        add<PatchParameter_int>(1, stored, L"Gain");
        add<PatchParameter_enum>(2, stored, L"Mode");
        add<PatchParameter_float>(3, stored, L"Cut");
        add<PatchParameter_bool>(4, stored, L"On");
        add<PatchParameter_text>(5, stored, L"File");
        add<PatchParameter_blob>(6, stored, L"Data");
        add<PatchParameter_float>(7, stored | ParameterDescription::kIgnoreProgramChange, L"Cut");
        add<PatchParameter_int>(8, stored, L"Key");
        static_cast<PatchParameter_enum*>(owned[1])->metadata().setText(L"A=3,B,C");
        for (int i = 0; i < (int)owned.size(); ++i)
        {
            owned[(size_t)i]->legacyHandle = 100 + i;
            owned[(size_t)i]->legacyChunkFlag = i % 2 == 0;
        }
        manager.SetProgram(3);
    }
    bool SendToDsp(int32_t, int32_t, const void*, int32_t) override { return true; }

    template <typename P> void add(int32_t handle, int32_t flags, const std::wstring& name)
    {
        ParameterDescription d;
        d.flags = flags;
        d.name = name;
        auto p = std::make_unique<P>(nullptr, d);
        p->setHandle(handle);
        P* raw = p.get();
        AddParameter(std::move(p));
        raw->CreateStores(true);
        owned.push_back(raw);
    }

    // Names, assignments and voice 0's values: everything a block can reach.
    // Run after every input: kept out of the coverage map (it adds no
    // feature of the reader) and built with plain copies, which kept the
    // target at a few hundred runs a second.
    __attribute__((no_sanitize("coverage"))) std::vector<uint8_t> state() const
    {
        std::vector<uint8_t> out;
        out.reserve(64 * 1024);
        auto put = [&out](const void* data, size_t size) {
            const size_t at = out.size();
            out.resize(at + size);
            if (size)
                std::memcpy(out.data() + at, data, size);
        };
        for (int32_t i = 0; i < 128; ++i)
        {
            const std::wstring name = manager.getProgramName(i);
            put(name.data(), name.size() * sizeof(wchar_t));
            out.push_back(0);
        }
        for (const auto& p : owned)
        {
            put(&p->automation, 4);
            put(p->automationSysex.data(), p->automationSysex.size() * sizeof(wchar_t));
            const PatchStorageBase* s = p->getStore(0);
            for (int32_t prog = 0; prog < p->getProgramCount(); ++prog)
            {
                const int32_t n = s->getSize(prog);
                put(&n, 4);
                put(s->getData(prog), (size_t)n);
            }
        }
        return out;
    }
};

} // namespace

#ifndef QX_HOST_CHUNK_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Most inputs are refused and leave the rig as it was, so one rig per
    // form is kept and built again only after a block was applied.
    static std::unique_ptr<Rig> rigs[2];
    static std::vector<uint8_t> fresh[2];
    for (int form = 0; form < 2; ++form)
    {
        const bool preset = form == 1;
        if (!rigs[form])
        {
            rigs[form] = std::make_unique<Rig>();
            fresh[form] = rigs[form]->state();
        }
        Rig& rig = *rigs[form];
        const HostChunkResult r = ReadHostChunk(data, size, rig, preset);
        if (!r.applied())
        {
            if (rig.state() != fresh[form])
                std::abort(); // a refused block changed something
            continue;
        }
        (void)WriteHostChunk(rig, preset);
        rigs[form].reset();
    }
    return 0;
}

#else

namespace {

struct Bytes
{
    std::vector<uint8_t> b;
    Bytes& i16(int16_t v)
    {
        b.push_back((uint8_t)(v & 0xFF));
        b.push_back((uint8_t)((uint16_t)v >> 8));
        return *this;
    }
    Bytes& i32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
        return *this;
    }
    Bytes& text(const std::wstring& t)
    {
        Archive ar;
        ar.WriteString(t);
        b.insert(b.end(), ar.getBytes().begin(), ar.getBytes().end());
        return *this;
    }
    Bytes& names(int n)
    {
        i32(n);
        for (int i = 0; i < n; ++i)
            text(L"n" + std::to_wstring(i));
        return *this;
    }
};

void Save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    Rig rig;
    for (const auto& p : rig.owned)
    {
        p->automation = 0x02000007;
        p->automationSysex = L"F0 7F";
    }
    static_cast<PatchParameter_text*>(rig.owned[4])->setValue(L"a file.wav", 0, 3);
    static_cast<PatchParameter_float*>(rig.owned[2])->setValue(2.5f, 0, 9);
    rig.manager.setProgramName(L"Lead", 3);
    Save(folder, "bank_852174", WriteHostChunk(rig, false));
    Save(folder, "preset_852174", WriteHostChunk(rig, true));
    Save(folder, "legacy_852154",
         Bytes().i32(852154).i32(2).i32(0).i32(0).names(2).text(L"1").text(L"2").text(L"3").text(L"4").b);
    Save(folder, "legacy_852170", Bytes().i32(852170).i32(1).i32(100).names(2).text(L"5").text(L"6").b);
    Save(
        folder, "legacy_852171",
        Bytes().i32(852171).i32(0).i32(2).i32(100).i32(101).names(2).i32(2).i32(7).i32(8).i32(2).i16(0).i16(4).b);
    Save(
        folder, "legacy_852172",
        Bytes().i32(852172).i32(0).i32(2).i32(102).i32(999).names(2).i32(6).i32(1).i32(0).i32(0).i32(1).i16(5).b);
    Save(folder, "legacy_852173", Bytes().i32(852173).i32(1).i32(1).names(2).i32(8).i32(2).i32(1).i32(2).b);
    Save(folder, "legacy_852218", Bytes().i32(852218).i32(1).text(L"Cut").names(2).text(L"0.5").text(L"1").b);
    return 0;
}

#endif
