// qx_pack: writes a copy of the runtime library carrying a project.
//   qx_pack RUNTIME.so PROJECT.qx1 OUT.so
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/qx_pack_core.h"

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: qx_pack RUNTIME.so PROJECT OUT.so\n";
        return 2;
    }
    try
    {
        std::ifstream f(argv[2], std::ios::binary);
        if (!f)
        {
            std::cerr << "qx_pack: cannot read " << argv[2] << "\n";
            return 1;
        }
        // The empty braces build the iterator that marks the end of the stream. An empty project
        // file gives an empty archive, which is packed all the same.
        const std::vector<uint8_t> archive{std::istreambuf_iterator<char>(f), {}};
        qx::pack::PackProject(argv[1], archive, argv[3]);
        std::cout << "qx_pack: " << archive.size() << " project bytes -> " << argv[3] << "\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        // File errors from PackProject are thrown and end here as exit status 1; status 2 is kept
        // for a wrong argument count.
        std::cerr << "qx_pack: " << e.what() << "\n";
        return 1;
    }
}
