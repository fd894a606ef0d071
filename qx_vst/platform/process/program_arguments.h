#pragma once
// A program's command-line arguments as UTF-8, whatever the system hands
// main (on Windows argv is in the ANSI code page; the wide command line is
// read instead).
#include <string>
#include <vector>

namespace qx::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace qx::platform
