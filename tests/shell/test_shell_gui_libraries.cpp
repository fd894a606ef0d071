// The drawing and window libraries come with the editor, not with the
// plug-in: the demo as built, loaded and rendering through its entry in a
// host that links no GUI library, maps none of them; its editor painted
// off-screen still shows the skin (ShellDemo), and when a library cannot be
// opened at that moment the editor says so and the host carries on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_tool.h"

namespace fs = std::filesystem;

namespace {

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }
std::string Demo() { return BuildDir() + "/demo/qx_demo.so"; }

} // namespace

TEST(ShellGuiLibraries, ARenderWithoutTheEditorMapsNoGuiLibrary)
{
    std::string output;
    ASSERT_EQ(qx::test::RunTool(BuildDir() + "/tests/render_maps_probe " + Demo(), output), 0) << output;
    // It did render: the chord is there.
    ASSERT_EQ(output.rfind("peak ", 0), 0u) << output;
    EXPECT_GT(std::stod(output.substr(5)), 0.01) << output;
    EXPECT_NE(output.find("qx_demo.so"), std::string::npos) << output;
    for (const char* library : {"libcairo", "libpixman", "libfontconfig", "libfreetype", "libX11", "libxcb",
                                "libpng", "libXrender", "libXext"})
        EXPECT_EQ(output.find(library), std::string::npos) << library << " is mapped:\n" << output;
}

TEST(ShellGuiLibraries, AnEditorWhoseLibraryCannotBeOpenedSaysWhichAndTheHostGoesOn)
{
    // A broken libcairo.so.2 found first on the loader's path: what a user
    // meets with a missing or damaged drawing library.
    const fs::path dir = fs::temp_directory_path() / ("qx_broken_cairo_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "libcairo.so.2") << "not a library\n";
    const fs::path png = dir / "panel.png";
    std::string output;
    const int status = qx::test::RunTool("LD_LIBRARY_PATH=" + dir.string() + " " + BuildDir() +
                                             "/tools/qx_panel_png " + Demo() + " " + png.string(),
                                         output);
    fs::remove_all(dir);
    EXPECT_GT(status, 0) << output; // exited with an error, not killed
    EXPECT_NE(output.find("The editor cannot open: libcairo.so.2"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(png));
}
