// qx_demo_project: writes the demo project (a small stereo synthesiser:
// MIDI to CV, oscillator, ADSR and VCA) as a project file ready for qx_pack.
//   qx_demo_project OUT.qx1
#include <fstream>
#include <iostream>

#include "support/project_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: qx_demo_project OUT\n";
        return 2;
    }
    qx::test::ProjectFileHeader header;
    header.pluginId = L"QxDm";
    header.vendor = L"qx_vst";
    header.product = L"qx_vst demo synth";
    header.vstFlags = 1; // a synthesiser
    qx::test::ProjectBuilder synth = qx::test::DemoSynth(false, 0, true);
    synth.modules[0].name = L"Demo Synth";
    // The root's voice count is the host's "Polyphony" (used when the graph
    // is next built).
    synth.hostControlParameter(0, 21, L"Polyphony", 6, 1, 32);
    const std::vector<uint8_t> bytes = qx::test::WriteProjectFile(header, synth);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if (!out)
    {
        std::cerr << "qx_demo_project: cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << "qx_demo_project: " << bytes.size() << " bytes -> " << argv[1] << "\n";
    return 0;
}
