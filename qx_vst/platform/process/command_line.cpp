// Splitting is the same everywhere; starting and collecting are each
// system's own (command_line_posix.cpp, command_line_win.cpp).
#include "qx_vst/platform/process/command_line.h"

namespace qx::platform {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
} // namespace

// Quotes group and are dropped, with no escape character: `a "b c"d ""` gives `a`, `b cd` and an
// empty argument. An unclosed quote runs to the end.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, quoted = false;
    for (char c : line)
    {
        if (c == '"')
        {
            quoted = !quoted;
            // A quote alone starts an argument, which is how "" yields an empty one.
            inArgument = true;
        }
        else if (!quoted && isBlank(c))
        {
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
        }
        else
        {
            current.push_back(c);
            inArgument = true;
        }
    }
    if (inArgument)
        args.push_back(current);
    return args;
}

int32_t StartCommand(const std::string& line, const std::string& folder)
{
    // A C string ends at its first NUL, so such a line could run cut short; it is refused.
    if (line.find('\0') != std::string::npos)
        return -1;
    return StartProgram(SplitCommandLine(line), folder);
}

} // namespace qx::platform
