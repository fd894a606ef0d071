// Skins through the packed plug-in's entry: a skin folder made beside a
// packed copy (its data folder's "skins/"), whose tiled "background" the
// panel shows, painted without a display and compared with a reference
// image, and read back the same from a real window; a background carried in
// the project itself, drawn once on the window colour; a project naming no
// skin has none, and reads no folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "editor/editor_rig.h"
#include "support/image_compare.h"
#include "support/png_encode.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

// 16 x 16: red across, green down, a transparent diagonal (black in the panel).
std::vector<uint32_t> TileArgb()
{
    std::vector<uint32_t> argb;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            argb.push_back((x == y ? 0u : 0xFF000000u) | (x * 16 + 8) << 16 | (y * 16 + 8) << 8 | 0x60);
    return argb;
}

// A packed copy of the plug-in whose data folder holds `skins/...` files.
class PackedWithSkins
{
public:
    explicit PackedWithSkins(const ProjectFileHeader& header)
    {
        static int counter = 0;
        const std::string stem = "qx_skins_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        path = (fs::temp_directory_path() / (stem + ".so")).string();
        dataFolder = fs::temp_directory_path() / stem;
        ProjectBuilder body = DemoSynth();
        ProjectFileHeader h = header;
        qx::pack::PackProject(BuildDir() + "/qx_vst/shell/qx_vst.so", WriteProjectFile(h, body), path);
    }
    ~PackedWithSkins()
    {
        std::error_code ec;
        fs::remove(path, ec);
        fs::remove_all(dataFolder, ec);
    }
    void write(const std::string& relative, const std::vector<uint8_t>& bytes) const
    {
        const fs::path p = dataFolder / "skins" / relative;
        fs::create_directories(p.parent_path());
        WriteFileBytes(p.string(), bytes);
    }
    std::string path;
    fs::path dataFolder;
};

ProjectFileHeader Header(int32_t w, int32_t h)
{
    ProjectFileHeader header;
    header.panelWidth = w;
    header.panelHeight = h;
    return header;
}

uint32_t Expected(int32_t x, int32_t y)
{
    const uint32_t a = TileArgb()[(size_t)(y % 16) * 16 + (size_t)(x % 16)];
    return (a >> 24) == 0xFF ? a & 0xFFFFFF : 0u;
}

} // namespace

TEST(SkinnedEditor, ATiledBackgroundFromASkinFolderBesideThePlugin)
{
    // The project names its skin; the skin's images come from its folder.
    ProjectFileHeader header = Header(100, 70);
    header.skins.push_back(SkinRecord{L"default", {}, {}});
    PackedWithSkins packed(header);
    packed.write("default/background.png", EncodeArgbPng(16, 16, TileArgb()));
    // The description's own name in another case: found all the same.
    const std::string tiled = "tiled true\n";
    packed.write("default/Background.TXT", std::vector<uint8_t>(tiled.begin(), tiled.end()));
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    PanelImage image;
    std::string error;
    ASSERT_TRUE(RenderPanelOffscreen(p.effect(), image, error)) << error;
    ASSERT_EQ(image.width, 100);
    ASSERT_EQ(image.height, 70);
    // Exact integer drawing: compared without tolerance.
    EXPECT_TRUE(
        MatchesReference("skin_background_tiled", SurfaceOf(image.pixels, image.width, image.height),
                         std::string(QX_SOURCE_DIR) + "/tests/editor/reference/skin_background_tiled.png"));
    for (int32_t y = 0; y < 70; y += 7)
        for (int32_t x = 0; x < 100; x += 3)
            ASSERT_EQ(image.pixels[(size_t)y * 100 + x], Expected(x, y)) << x << "," << y;

    // A real window on the fixture's display reads back the same pixels.
    UseFixtureDisplay();
    X11EditorWindow host;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    PanelImage shown;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] {
        host.idle();
        return host.capture(shown) && shown.pixels == image.pixels;
    })) << "the window shows another image";
    host.close();
}

TEST(SkinnedEditor, ABackgroundCarriedInTheProjectIsDrawnOnceOnTheWindowColour)
{
    ProjectFileHeader header = Header(40, 30);
    SkinImageRecord background;
    background.name = L"background";
    background.png = EncodeArgbPng(16, 16, TileArgb());
    background.frameWidth = 16;
    background.frameHeight = 16;
    header.skins.push_back(SkinRecord{L"default", {background}, {}});
    PackedWithSkins packed(header);
    // A folder image of the same name is not read: the project's wins.
    packed.write("default/background.png", EncodeArgbPng(1, 1, {0xFFFFFF00}));
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    PanelImage image;
    std::string error;
    ASSERT_TRUE(RenderPanelOffscreen(p.effect(), image, error)) << error;
    ASSERT_EQ(image.width, 40);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(image.pixels[(size_t)y * 40 + x], x < 16 && y < 16 ? Expected(x, y) : 0xFFFFFFu)
                << x << "," << y;
}

TEST(SkinnedEditor, NoSkinFolderOrNoSkinLeaveThePanelBlack)
{
    // A skin without a folder.
    ProjectFileHeader header = Header(30, 20);
    header.skins.push_back(SkinRecord{L"default", {}, {}});
    {
        PackedWithSkins packed(header);
        HostedPlugin p;
        ASSERT_TRUE(p.load(packed.path)) << p.error();
        PanelImage image;
        std::string error;
        ASSERT_TRUE(RenderPanelOffscreen(p.effect(), image, error)) << error;
        for (uint32_t px : image.pixels)
            ASSERT_EQ(px, 0u);
    }
    // A project naming no skin has none: no folder is read.
    PackedWithSkins packed(Header(30, 20));
    packed.write("default/background.png", EncodeArgbPng(16, 16, TileArgb()));
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    PanelImage image;
    std::string error;
    ASSERT_TRUE(RenderPanelOffscreen(p.effect(), image, error)) << error;
    for (uint32_t px : image.pixels)
        ASSERT_EQ(px, 0u);
}
