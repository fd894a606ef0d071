// A stand-in for the sound player on Windows (the POSIX tests use a shell
// script): writes its arguments, one a line, the folder it runs in and the
// size of the file its first argument names (-1 when there is none) to
// "played.txt" there.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/process/program_arguments.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args = qx::platform::ProgramArguments(argc, argv);
    std::string text = std::to_string(args.size() - 1) + "\n";
    for (size_t i = 1; i < args.size(); ++i)
        text += args[i] + "\n";
    text += qx::file_io::Utf8Path(std::filesystem::current_path()) + "\n";
    std::error_code ec;
    const auto size = args.size() > 1 ? std::filesystem::file_size(qx::file_io::SystemPath(args[1]), ec) : 0;
    text += (args.size() > 1 && !ec ? std::to_string(size) : std::string("-1")) + "\n";
    std::FILE* f = qx::file_io::OpenFile("played.txt.part", "wb");
    if (!f)
        return 1;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // Whole or not at all for the test that waits for it.
    std::filesystem::rename("played.txt.part", "played.txt");
    return 0;
}
