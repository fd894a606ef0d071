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

namespace qx::test
{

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

// "QX Test Gain": 0 audio in, 1 float gain in, 2 audio out (in times gain).
inline LibraryModuleRecord Sdk3GainRecord()
{
    LibraryModuleRecord r;
    r.id = L"QX Test Gain";
    r.name = L"Test Gain";
    r.dspPins = {Sdk3Pin(0, DR_IN, DT_FSAMPLE, L"Signal"), Sdk3Pin(1, DR_IN, DT_FLOAT, L"Gain"),
                 Sdk3Pin(2, DR_OUT, DT_FSAMPLE, L"Out")};
    r.file = kSdk3Library;
    return r;
}

// The library embedded, the records described in the project's list.
inline ProjectFileHeader Sdk3Header(std::vector<LibraryModuleRecord> records)
{
    ProjectFileHeader h;
    h.pluginId = L"QxS3";
    h.embeddedFiles.push_back({kSdk3Library, Sdk3LibraryBytes()});
    h.descriptions = [records](ProjectWriter& w)
    {
        for (const LibraryModuleRecord& r : records)
            w.libraryModule(r);
    };
    return h;
}

} // namespace qx::test
