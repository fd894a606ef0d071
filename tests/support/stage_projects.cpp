// qx_stage_projects OUT_DIR FIXTURE.so FIXTURE.dll: writes the test projects
// the Windows stage packs into both systems' runtime and renders on both
// (scripts/run_windows.sh): the drum kit, an embedded SoundFont bank, and a
// synth whose level comes from the hosted plug-in fixture, once embedding
// each system's build of the fixture (hosted_linux.qx1, hosted_windows.qx1).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/drums_project.h"
#include "shell/soundfont_project.h"
#include "support/sf2_writer.h"
#include "vst_hosting/packed_vst_project.h"

namespace fs = std::filesystem;
using namespace qx;
using namespace qx::test;

namespace {

// Midi to CV -> saw -> VCA, its volume the fixture's first output: the
// fixture plays parameter 0 of its current program as a constant.
std::vector<uint8_t> HostedProject(const std::string& fixture)
{
    VstProject project;
    ProjectBuilder& p = project.builder;
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    const int osc = p.add(L"Oscillator", OscillatorPins(L"1"));
    const int vca = p.add(L"VCA", VcaPins());
    HostedPeer peer;
    peer.library = fixture;
    peer.inputs = 2;
    peer.outputs = 6;
    peer.record.uniqueId = ('Q' << 24) | ('x' << 16) | ('H' << 8) | '1';
    peer.record.parameterCount = 2;
    for (int k = 0; k < 8; ++k)
    {
        peer.record.programNames.push_back(L"Stage " + std::to_wstring(k));
        peer.record.values.push_back({0.35f, 0.5f});
    }
    const int hosted = project.addPeer(peer);
    p.connect(p.boundary(0, DR_IN, DT_MIDI).second, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);
    p.wire(osc, 3, vca, 0);
    p.connect(project.audioOut(hosted, peer.inputs, 0), p.plug(vca, 1));
    p.connect(p.plug(vca, 2), p.boundary(0, DR_OUT, DT_FSAMPLE).second);
    return project.bytes();
}

bool Write(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return (bool)out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: qx_stage_projects OUT_DIR FIXTURE.so FIXTURE.dll\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    const bool ok = Write(out / "drums.qx1", drums::DrumsProject()) &&
                    Write(out / "soundfont.qx1",
                          SoundfontProject(L"stage.sf2", {{L"stage.sf2", SineBank(40).Bytes()}})) &&
                    Write(out / "hosted_linux.qx1", HostedProject(argv[2])) &&
                    Write(out / "hosted_windows.qx1", HostedProject(argv[3]));
    if (!ok)
        std::fprintf(stderr, "qx_stage_projects: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
