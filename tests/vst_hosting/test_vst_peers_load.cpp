// Debian's Linux VST 2 plug-ins through the wrapper: each loads, reports what
// it is, closes and loads again (the sanitizer build checks what closing
// leaves behind); the two Zyn effects live side by side. A missing peer
// fails: scripts/setup.sh installs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "qx_vst/platform/message_box/message_service.h"
#include "vst_hosting/vst_double_rig.h"

namespace qx {
namespace {

using namespace test;

// Checks real plug-ins against a table of what each should report, by driving a VstEffectWrapper
// through load, queries, a resume and suspend, and close. The first test takes the rows one at a
// time, with a fresh owner and wrapper for each; the second keeps two wrappers open on one owner.
// Load gives a false result on success, hence the ASSERT_FALSE around it.
struct Peer
{
    const char* path;
    int32_t inputs, outputs;
    bool synth;
    int32_t parameters; // -1: any
};

const Peer kPeers[] = {
    {"/usr/lib/vst/Kars-vst.so", 0, 1, true, -1},
    {"/usr/lib/vst/MaBitcrush-vst.so", 1, 2, false, -1},
    {"/usr/lib/vst/3BandEQ-vst.so", 2, 2, false, -1},
    {"/usr/lib/lxvst/DragonflyRoomReverb-vst.so", 2, 2, false, -1},
    {"/usr/lib/lxvst/DragonflyPlateReverb-vst.so", 2, 2, false, -1},
    {"/usr/lib/vst/ZynReverb.so", 2, 2, false, -1},
    {"/usr/lib/vst/ZynEcho.so", 2, 2, false, -1},
    {"/usr/lib/vst/amsynth_vst.so", 0, 2, true, 41},
};

// Widens byte by byte without decoding, so it suits only ASCII paths such as those in the table.
std::wstring wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

// amsynth keeps its banks under the user's data folder: a private one.
void privateHome()
{
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "qx_vst_peers_home";
    std::filesystem::create_directories(home / "share");
    // The final 1 replaces a value already set; the change lasts for the rest of the process.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
}

TEST(VstPeers, EachLoadsClosesAndLoadsAgain)
{
    // Must precede the first Load, so that a plug-in reading these variables finds the private
    // folders.
    privateHome();
    for (const Peer& p : kPeers)
    {
        SCOPED_TRACE(p.path);
        ASSERT_TRUE(std::filesystem::exists(p.path)) << "scripts/setup.sh installs the peers";
        MessageCapture capture;
        RecordingOwner owner;
        VstEffectWrapper w(&owner);
        // Both rounds share one wrapper, so the second shows that Close left it able to load
        // again.
        for (int round = 0; round < 2; ++round)
        {
            // The streamed text is evaluated only when the assertion fails, so messages()[0] isn't
            // touched after a successful load, when the list is expected to be empty.
            ASSERT_FALSE(w.Load(wide(p.path)))
                << std::string(capture.messages()[0].text.begin(), capture.messages()[0].text.end());
            EXPECT_TRUE(capture.messages().empty());
            EXPECT_EQ(w.getNumInputs(), p.inputs);
            EXPECT_EQ(w.getNumOutputs(), p.outputs);
            EXPECT_EQ((w.effect()->flags & vst2::effFlagsIsSynth) != 0, p.synth);
            if (p.parameters >= 0)
            {
                EXPECT_EQ(w.getParameterCount(), p.parameters);
            }
            EXPECT_FALSE(w.getEffectName().empty());
            EXPECT_EQ(w.getProgramNames().size(), static_cast<size_t>(w.getNumPrograms()));
            // Rate and block size are set while the effect is still suspended, before resume.
            w.setSampleRate(44100.0f);
            w.setBlockSize(64);
            w.resume();
            w.suspend();
            w.Close();
        }
    }
}

TEST(VstPeers, BothZynEffectsLiveSideBySide)
{
    RecordingOwner owner;
    // Declared after the owner, so both wrappers are destroyed before the object they point to.
    VstEffectWrapper reverb(&owner), echo(&owner);
    ASSERT_FALSE(reverb.Load(L"/usr/lib/vst/ZynReverb.so"));
    ASSERT_FALSE(echo.Load(L"/usr/lib/vst/ZynEcho.so"));
    EXPECT_NE(reverb.getEffectName(), echo.getEffectName());
    // Distinct effect pointers show that the second load didn't hand back the first one's
    // instance.
    EXPECT_NE(reverb.effect(), echo.effect());
}

} // namespace
} // namespace qx
