#pragma once
// "VST Input" -> "Soundfont Player" -> "VST Output": a project whose "File
// Name" names a bank (in the data folder, or embedded in the project).
// Played by the shell's SoundFont tests and rendered on both systems by the
// Windows stage (qx_stage_projects).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "support/project_builder.h"

namespace qx::test {

inline std::vector<uint8_t> SoundfontProject(
    const std::wstring& file, const std::vector<std::pair<std::wstring, std::vector<uint8_t>>>& embedded = {})
{
    ProjectBuilder p;
    const int sf = p.add(L"Soundfont Player", SoundfontPlayerPins(file));
    p.connect(p.boundary(0, DR_IN, DT_MIDI).second, p.plug(sf, 0));
    p.connect(p.plug(sf, 1), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    p.connect(p.plug(sf, 2), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    ProjectFileHeader header;
    header.pluginId = L"QxSf";
    header.embeddedFiles = embedded;
    return WriteProjectFile(header, p);
}

} // namespace qx::test
