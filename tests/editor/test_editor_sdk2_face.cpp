// An older-interface module library with a panel face in a packed project,
// through the plug-in's VST 2 entry with the editor in a real X11 window:
// the test library "qx_sdk2_face.qxm" (loaded by the plug-in from its data
// folder) paints its box on the panel, a click through XTest changes its
// "Clicks" pin, and its "sdk" message goes to its DSP object and back,
// which the box shows by turning green; in a project stored without a
// patch automator too, since the root container makes its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor/editor_rig.h"
#include "qx_vst/engine/values/engine_types.h"
#include "support/image_compare.h"
#include "support/project_builder.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"
#include "tools/qx_pack_core.h"

using namespace qx::host;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRed = 0xC00000, kYellow = 0xC0C000, kGreen = 0x00C000, kGround = 0x000040;

std::string BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The demo synth with the face module on the panel at (20, 20).
class PackedFace
{
public:
    explicit PackedFace(bool storedAutomator)
    {
        path = (fs::temp_directory_path() / ("qx_sdk2_face_" + std::to_string(::getpid()) + ".so")).string();
        ProjectFileHeader header;
        header.panelWidth = 200;
        header.panelHeight = 120;
        ProjectBuilder body = DemoSynth();
        // The editor puts a patch automator into every project; older ones may lack it.
        if (storedAutomator)
            body.add(L"QX Patch Automator", {{qx::DR_IN, qx::DT_ENUM, L"-1"}, {qx::DR_IN, qx::DT_MIDI, L""}});
        const int face = body.add(L"QX Sdk2 Face", {}, 0, "CPlugin2");
        body.modules[(size_t)face].tail = [](ProjectWriter& w) {
            for (int32_t v : {20, 20, 80, 70}) // the panel rectangle
                w.archive() << v;
        };
        header.embeddedFiles.push_back(
            {L"qx_sdk2_face.qxm", FileBytes(fs::path(QX_SDK2_TEST_DIR) / "qx_sdk2_face.qxm")});
        qx::pack::PackProject(BuildDir() + "/qx_vst/shell/qx_vst.so", WriteProjectFile(header, body), path);
    }
    ~PackedFace() { fs::remove(path); }
    std::string path;
};

// The box's top-left corner in the image: the first pixel of its colour.
bool FindColour(const PanelImage& image, uint32_t colour, int& x, int& y)
{
    for (int32_t j = 0; j < image.height; ++j)
        for (int32_t i = 0; i < image.width; ++i)
            if ((image.pixels[(size_t)j * image.width + i] & 0xFFFFFF) == colour)
            {
                x = i;
                y = j;
                return true;
            }
    return false;
}

class Sdk2Face : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
    }
    void RoundTrip(bool storedAutomator);
    TestDisplay x;
};

} // namespace

TEST_F(Sdk2Face, TheLibraryPaintsItsFaceAndAClickMakesTheRoundTripToItsDspObject)
{
    for (bool storedAutomator : {true, false})
    {
        SCOPED_TRACE(storedAutomator ? "automator stored" : "no automator stored");
        RoundTrip(storedAutomator);
    }
}

void Sdk2Face::RoundTrip(bool storedAutomator)
{
    PackedFace packed(storedAutomator);
    HostedPlugin p;
    ASSERT_TRUE(p.load(packed.path)) << p.error();
    X11EditorWindow host;
    std::string error;
    ASSERT_TRUE(host.open(p.effect(), XvfbDisplay(), error)) << error;
    PanelImage image;
    int bx = 0, by = 0;
    ASSERT_TRUE(IdleUntil(p.effect(), [&] { return host.capture(image) && FindColour(image, kRed, bx, by); }))
        << "the face was not painted";

    // The face: 40 x 30, the box at (10, 8) .. (30, 22) on the ground.
    const int fx = bx - 10, fy = by - 8;
    ASSERT_GE(fx, 0);
    ASSERT_GE(fy, 0);
    ASSERT_LE(fx + 40, image.width);
    ASSERT_LE(fy + 30, image.height);
    std::vector<uint32_t> face(40 * 30);
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 40; ++i)
            face[(size_t)j * 40 + i] = image.pixels[(size_t)(fy + j) * image.width + fx + i] & 0xFFFFFF;
    EXPECT_EQ(face[0], kGround);
    EXPECT_EQ(face[39 + 29 * 40], kGround);
    EXPECT_TRUE(MatchesReference("sdk2_face", SurfaceOf(face, 40, 30),
                                 std::string(QX_SOURCE_DIR) + "/tests/editor/reference/sdk2_face.png"));

    // Audio runs while the editor idles, as in a host. The click turns the
    // box yellow (the count is on "Clicks"), and green once the DSP side's
    // echo of the "sdk" message is on "Echo".
    bool clicked = false, green = false;
    int blocks = 0;
    RenderBlocks(p, {}, RenderSettings{44100.0, 256, 1.0}, [&](const float* const*, int32_t, int32_t) {
        if (++blocks == 4)
            x.click(bx + 10, by + 7);
        p.dispatch(qx::vst2::effEditIdle);
        int cx = 0, cy = 0;
        if (!host.capture(image))
            return;
        clicked = clicked || (FindColour(image, kYellow, cx, cy) && cx == bx && cy == by);
        green = green || (FindColour(image, kGreen, cx, cy) && cx == bx && cy == by);
    });
    EXPECT_TRUE(clicked || green) << "the click did not reach the module's pin";
    EXPECT_TRUE(green) << "the echo of the click did not come back from the DSP side";
    int rx = 0, ry = 0;
    EXPECT_FALSE(FindColour(image, kRed, rx, ry)) << "the face was not repainted after the click";
    host.close();
}
