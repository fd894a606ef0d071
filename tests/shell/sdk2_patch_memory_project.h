#pragma once
// The packed project of the older-interface test library "QX Sdk2 Patch
// Memory" (tests/qxm2/sdk2_patchmem_library.cpp): the module plays what its
// GUI pins hold. Output 0 is Level, output 1 the code Steps + 10 Mode + 100
// On + 1000 x the length of Name. Level (0.25, 0.5, 0.75) and Steps (1, 2,
// 3) are stored for programs 0 to 2; Mode and On are not stored.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"
#include "tools/qx_host_core.h"

namespace qx::test {

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The module's two outputs to the plug-in's two; `library` false leaves the
// library out of the project.
inline std::vector<uint8_t> PatchMemoryProject(bool library = true, const wchar_t* pluginId = L"QxPM")
{
    ProjectBuilder p;
    p.add(L"QX Patch Automator", {{qx::DR_IN, qx::DT_ENUM, L"-1"}, {qx::DR_IN, qx::DT_MIDI, L""}});
    const int m = p.add(L"QX Sdk2 Patch Memory",
                        {{qx::DR_OUT, qx::DT_FSAMPLE, L""},
                         {qx::DR_OUT, qx::DT_FSAMPLE, L""},
                         {qx::DR_OUT, qx::DT_FLOAT, L"0.25"},
                         {qx::DR_OUT, qx::DT_INT, L"1"},
                         {qx::DR_OUT, qx::DT_ENUM, L"0"},
                         {qx::DR_OUT, qx::DT_BOOL, L"0"},
                         {qx::DR_OUT, qx::DT_TEXT, L"ab"},
                         {qx::DR_OUT, qx::DT_BLOB, L""},
                         {qx::DR_IN, qx::DT_MIDI, L""}},
                        0, "CPlugin2");
    // The GUI pins as a stored project keeps them: each with its value
    // object's decorator, patch memory, parameter ids in pin order.
    for (int k = 2; k < 8; ++k)
    {
        ProjectBuilder::Plug& gui = p.plugs[(size_t)p.plug(m, k)];
        gui.sdk2Values = true;
        gui.pin.flags |= IO_UI_COMMUNICATION | IO_PATCH_STORE | IO_SDK2_GUI_PIN;
        gui.pin.parameterId = k - 2;
    }
    p.modules[(size_t)m].tail = [](ProjectWriter& w) {
        for (int32_t v : {0, 0, 0, 0}) // the panel rectangle
            w.archive() << v;
    };
    p.connect(p.boundary(0, qx::DR_IN, qx::DT_MIDI).second, p.plug(m, 8));
    p.connect(p.plug(m, 0), p.boundary(0, qx::DR_OUT, qx::DT_FSAMPLE).second);
    p.connect(p.plug(m, 1), p.boundary(0, qx::DR_OUT, qx::DT_FSAMPLE).second);
    // Stored values of programs 0, 1 and 2; the others take program 0's.
    ProjectBuilder::Parameter level;
    level.module = m;
    level.parameterId = 0;
    level.name = L"Level";
    level.value = 0.25f;
    level.programValues = {0.5f, 0.75f};
    level.minimum = 0.0f;
    level.maximum = 1.0f;
    level.handle = 5000;
    ProjectBuilder::Parameter steps = level;
    steps.parameterId = 1;
    steps.name = L"Steps";
    steps.integer = true;
    steps.value = 1;
    steps.programValues = {2, 3};
    steps.maximum = 9;
    steps.handle = 5001;
    p.parameters = {level, steps};
    ProjectFileHeader h;
    h.pluginId = pluginId;
    if (library)
        h.embeddedFiles.push_back({L"qx_sdk2_patchmem.qxm", FileBytes(std::filesystem::path(QX_SDK2_TEST_DIR) /
                                                                      "qx_sdk2_patchmem.qxm")});
    return WriteProjectFile(h, p);
}

// The host index of the parameter named `name`, -1 when there is none.
inline int32_t ParameterIndex(qx::host::HostedPlugin& p, const std::string& name)
{
    for (int32_t i = 0; i < p.effect()->numParams; ++i)
    {
        char text[64] = {};
        p.dispatch(qx::vst2::effGetParamName, i, 0, text);
        if (name == text)
            return i;
    }
    return -1;
}

} // namespace qx::test
