// amsynth's archived state (its chunk) restored inside a packed project: the
// project names the plug-in with a Windows folder in other letter case; the
// runtime writes the embedded amsynth into its data folder, finds it among
// the known files, loads it from there and applies the chunk. Played through
// the entry, the chunk that turns the master volume down is silent where the
// plug-in's own state sounds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "qx_vst/registry/vst_effect_wrapper.h"
#include "vst_hosting/packed_vst_project.h"
#include "vst_hosting/vst_double_rig.h"

namespace qx {
namespace {

using namespace test;
using namespace qx::host;

const char* const kAmsynth = "/usr/lib/vst/amsynth_vst.so";

// The chunk amsynth gives after the named parameter is set, with the counts
// that make it fit.
VstPluginRecord ChunkState(const std::wstring& parameter, float value)
{
    RecordingOwner owner;
    VstEffectWrapper w(&owner);
    VstPluginRecord r;
    EXPECT_FALSE(w.Load(std::wstring(kAmsynth, kAmsynth + std::strlen(kAmsynth))));
    EXPECT_TRUE(w.programsAreChunks()) << "amsynth keeps its programs as chunks";
    bool found = false;
    for (int32_t i = 0; i < w.getParameterCount(); ++i)
        if (w.getParameterName(i) == parameter)
        {
            w.setParameter(i, value);
            found = true;
        }
    EXPECT_TRUE(found) << "amsynth names a parameter " << std::string(parameter.begin(), parameter.end());
    void* data = nullptr;
    const int32_t size = w.getChunk(&data, false);
    EXPECT_GT(size, 0);
    r.uniqueId = w.getUniqueId();
    r.chunkFlag = true;
    r.chunk.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + std::max(size, 0));
    r.parameterCount = w.getParameterCount();
    r.currentProgram = w.getProgram();
    r.programNames = w.getProgramNames();
    return r;
}

// root MIDI -> amsynth -> the root's two outputs; the module names the
// plug-in as a Windows project would, in capitals.
std::vector<uint8_t> AmsynthProject(VstPluginRecord state)
{
    std::string upper = fs::path(kAmsynth).filename().string();
    for (char& c : upper)
        c = (char)std::toupper((unsigned char)c);
    state.file = L"C:\\Program Files\\Synths\\" + std::wstring(upper.begin(), upper.end());
    VstProject p;
    const int m = p.addPeer({kAmsynth, 0, 2, state});
    p.builder.connect(p.builder.boundary(0, DR_IN, DT_MIDI).second, p.builder.plug(m, 0));
    for (int k = 0; k < 2; ++k)
        p.builder.connect(p.audioOut(m, 0, k), p.builder.boundary(0, DR_OUT, DT_FSAMPLE).second);
    return p.bytes();
}

std::vector<std::vector<float>> Play(const std::string& plugin)
{
    HostedPlugin host;
    EXPECT_TRUE(host.load(plugin)) << host.error();
    if (!host.effect())
        return {};
    // A chord of more notes than most patches have voices, held, then released.
    std::vector<MidiAt> notes;
    for (uint8_t k = 0; k < 12; ++k)
        notes.push_back({0.05 + 0.01 * k, {0x90, (uint8_t)(48 + 3 * k), 100}});
    for (uint8_t k = 0; k < 12; ++k)
        notes.push_back({0.8, {0x80, (uint8_t)(48 + 3 * k), 0}});
    return Render(host, notes, RenderSettings{44100.0, 256, 1.0});
}

TEST(VstPackedState, AmsynthsArchivedChunkIsRestoredFromItsDataFolder)
{
    ASSERT_TRUE(fs::exists(kAmsynth)) << "scripts/setup.sh installs amsynth";
    // Nothing archived fits: the plug-in keeps its own sounding preset.
    PackedPlugin own(AmsynthProject({}), "amsynth_own");
    PackedPlugin muted(AmsynthProject(ChunkState(L"master_vol", 0.0f)), "amsynth_muted");
    const auto sounding = Play(own.path);
    const auto silent = Play(muted.path);
    ASSERT_EQ(sounding.size(), 2u);
    ASSERT_EQ(silent.size(), 2u);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_GT(Rms(sounding[(size_t)c], 4410, 30000), 1e-3) << "the plug-in was loaded and plays";
        EXPECT_LT(Rms(silent[(size_t)c], 4410, 30000), 1e-5) << "the archived master volume of 0";
    }
    // The plug-in was written beside the packed library and loaded from there.
    EXPECT_TRUE(fs::exists(muted.dir / "amsynth_muted" / fs::path(kAmsynth).filename()));
}

} // namespace
} // namespace qx
