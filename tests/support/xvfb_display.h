#pragma once
// The display of the Xvfb server the CTest fixture "xvfb" started for the
// X11 tests (tests/support/xvfb_fixture.sh). Tests open it explicitly or set
// DISPLAY to it before creating a host.
#include <fstream>
#include <string>

namespace qx::test {

// ":N", or empty when the fixture did not run (the binary started by hand
// without ctest).
inline std::string XvfbDisplay()
{
#ifdef QX_XVFB_STATE
    std::ifstream in(QX_XVFB_STATE);
    std::string display;
    if (in && std::getline(in, display) && !display.empty() && display[0] == ':')
        return display;
#endif
    return {};
}

} // namespace qx::test
