/*
 * Copies main's arguments into strings byte for byte, stopping at argc or at a null pointer.
 */
#include "qx_vst/platform/process/program_arguments.h"

namespace qx::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        args.emplace_back(argv[i]);
    return args;
}

} // namespace qx::platform
