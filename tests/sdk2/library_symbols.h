#pragma once
// The names a shared object defines in its dynamic symbol table, read with
// the system's nm, as a user checking the file would.
#include <cstdio>
#include <set>
#include <string>

namespace qx::sdk2::test {

// Empty when nm cannot read the file.
inline std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return {};
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, out))
    {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t space = text.find_last_of(' ');
        const std::string name = space == std::string::npos ? text : text.substr(space + 1);
        // Version nodes of the version script are not entries.
        const size_t type = space == std::string::npos ? 0 : text.find_last_of(' ', space - 1);
        if (type != std::string::npos && text.substr(type + 1, 1) == "A")
            continue;
        names.insert(name);
    }
    if (pclose(out) != 0)
        return {};
    return names;
}

} // namespace qx::sdk2::test
