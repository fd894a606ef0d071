/*
 * Splits the process's wide command line and encodes each argument as UTF-8; argv is used only
 * when the split fails.
 */
#include "qx_vst/platform/process/program_arguments.h"

#include "qx_vst/platform/archive/text_encoding.h"

#include <windows.h>
#include <shellapi.h>

namespace qx::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!wide)
    {
        for (int i = 0; i < argc && argv && argv[i]; ++i)
            args.emplace_back(argv[i]);
        return args;
    }
    for (int i = 0; i < count; ++i)
        args.push_back(EncodeUtf8(wide[i]));
    // The pointer array and its strings are one block, so a single LocalFree releases both.
    LocalFree(wide);
    return args;
}

} // namespace qx::platform
