#pragma once
// Standard MIDI Files read by mido, an independent reader: a short python3
// script prints the header and every event mido reads, one line each:
//   "file <type> <tracks> <division>"
//   "track <n>"
//   "<delta> <byte> <byte> ..." for channel messages (status first)
//   "<delta> meta <type>" for meta events.
// scripts/setup.sh installs python3-mido.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace qx::test {

// The first interpreter that imports mido; empty when none does.
inline std::string MidoPython()
{
    for (const char* p : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(p) + " -c 'import mido' >/dev/null 2>&1").c_str()) == 0)
            return p;
    return {};
}

// The lines mido prints for the file; the last line is "error ..." when
// mido refuses it.
inline std::vector<std::string> MidoLines(const std::string& midiFile)
{
    const std::string python = MidoPython();
    if (python.empty())
    {
        ADD_FAILURE() << "python3 with mido is needed (scripts/setup.sh installs python3-mido)";
        return {};
    }
    // One script per process: tests run side by side, and a script another
    // process is rewriting reads as empty.
    const std::string script = ::testing::TempDir() + "qx_mido_dump_" + std::to_string(::getpid()) + ".py";
    {
        std::ofstream py(script);
        py << "import sys, mido\n"
              "try:\n"
              "    f = mido.MidiFile(sys.argv[1])\n"
              "except Exception as e:\n"
              "    print('error', type(e).__name__, e)\n"
              "    sys.exit(0)\n"
              "print('file', f.type, len(f.tracks), f.ticks_per_beat)\n"
              "for n, t in enumerate(f.tracks):\n"
              "    print('track', n)\n"
              "    for m in t:\n"
              "        if m.is_meta:\n"
              "            print(m.time, 'meta', m.type)\n"
              "        else:\n"
              "            print(m.time, ' '.join(str(b) for b in m.bytes()))\n";
    }
    std::vector<std::string> lines;
    const std::string command = python + " " + script + " '" + midiFile + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return lines;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), (int)buffer.size(), p))
    {
        std::string line(buffer.data());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    ::pclose(p);
    std::remove(script.c_str());
    return lines;
}

} // namespace qx::test
