#pragma once
// Projects carrying the tests' newer-interface module library
// (tests/qxm3): the library embedded, its module types described in the
// project's list as the system archives them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "support/sdk3_test_pins.h"

namespace qx::test {

inline const wchar_t* const kSdk3Library = L"qx_test_sdk3.qxm";

inline std::vector<uint8_t> Sdk3LibraryBytes()
{
    std::ifstream f(std::filesystem::path(QX_SDK3_DIR) / "qx_test_sdk3.qxm", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline PinRecord Sdk3Pin(int32_t id, int32_t direction, int32_t datatype, const wchar_t* name)
{
    PinRecord p;
    p.pinId = id;
    p.direction = direction;
    p.datatype = datatype;
    p.name = name;
    return p;
}

// A module of the library described with its pins (`name` shown).
inline LibraryModuleRecord Sdk3Record(const wchar_t* id, const wchar_t* name)
{
    LibraryModuleRecord r;
    r.id = id;
    r.name = name;
    r.dspPins = PinRecordsOf<PinRecord>(Sdk3DspPins(id));
    r.file = kSdk3Library;
    return r;
}

// "QX Test Gain": 0 audio in, 1 float gain in, 2 audio out (in times gain).
inline LibraryModuleRecord Sdk3GainRecord() { return Sdk3Record(L"QX Test Gain", L"Test Gain"); }

// The library embedded, the records described in the project's list.
inline ProjectFileHeader Sdk3Header(std::vector<LibraryModuleRecord> records)
{
    ProjectFileHeader h;
    h.pluginId = L"QxS3";
    h.embeddedFiles.push_back({kSdk3Library, Sdk3LibraryBytes()});
    h.descriptions = [records](ProjectWriter& w) {
        for (const LibraryModuleRecord& r : records)
            w.libraryModule(r);
    };
    return h;
}

} // namespace qx::test
