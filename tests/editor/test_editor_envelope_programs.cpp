// The drawn envelope as a session keeps it: drawn with the mouse in the
// editor of a packed project (XTest drags in an X11 window), one envelope
// per program, switched by the host and copied to another program; the
// host's chunk restored into a new instance gives every program its own
// envelope back, heard (the held level of a note) and shown (the face).
// Projects stored before the editor's value plug load with the default
// envelope, and a project's own stored envelopes play as stored.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/envelope_rig.h"

using namespace qx::test;
namespace vst2 = qx::vst2;

namespace {

// A held note sits at the sustain point's level (the overall level is 10 V).
constexpr float kDefaultHeld = 0.8f;
// The sustain point (0.4 s, 0.8) of the default envelope lies at (13, 5) of
// the 100 x 50 face; a drag moves it in time to the pointer (13 is 0.39 s)
// and in level by the vertical distance over half the height.
constexpr int kSustainX = 13, kSustainY = 5;
constexpr float kHeld0 = 0.8f - 15.0f / 25.0f; // dragged down 15 pixels
constexpr float kHeld1 = 0.8f - 7.0f / 25.0f;  // dragged down 7 pixels

std::vector<uint8_t> BankChunk(qx::host::HostedPlugin& plugin)
{
    void* data = nullptr;
    const auto size = plugin.dispatch(vst2::effGetChunk, 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    return {(const uint8_t*)data, (const uint8_t*)data + size};
}

bool SetBankChunk(qx::host::HostedPlugin& plugin, std::vector<uint8_t>& chunk)
{
    return plugin.dispatch(vst2::effSetChunk, 0, (vst2::VstIntPtr)chunk.size(), chunk.data()) == 1;
}

class EnvelopeProgramsEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
    }
    TestDisplay x;
};

} // namespace

TEST_F(EnvelopeProgramsEditor, EachProgramKeepsItsDrawnEnvelopeThroughTheChunkIntoANewInstance)
{
    PackedCopy packed(PackedRuntime(), EnvelopeProject());
    std::vector<bool> shownDefault, shown0, shown1;
    std::vector<uint8_t> chunk;
    {
        EnvelopeEditorHost a(x);
        ASSERT_TRUE(a.plugin.load(packed.path)) << a.plugin.error();
        ASSERT_TRUE(a.openEditor()) << "the envelope never showed";
        shownDefault = a.curveMask();
        EXPECT_NEAR(a.HeldLevel(1), kDefaultHeld, 0.02f);

        // Program 0: the sustain point dragged down.
        a.drag(kSustainX, kSustainY, kSustainX, kSustainY + 15);
        ASSERT_TRUE(IdleUntil(a.plugin.effect(), [&] { return a.curveMask() != shownDefault; }))
            << "the drag did not move the point";
        shown0 = a.curveMask();
        EXPECT_NEAR(a.HeldLevel(1), kHeld0, 0.02f);

        // Program 1 has its own envelope, the default: the face and the
        // sound change with the program. Then it is drawn in its own way.
        a.plugin.dispatch(vst2::effSetProgram, 0, 1);
        EXPECT_TRUE(a.shows(shownDefault)) << "program 1 shows program 0's envelope";
        EXPECT_NEAR(a.HeldLevel(1), kDefaultHeld, 0.02f);
        a.drag(kSustainX, kSustainY, kSustainX, kSustainY + 7);
        ASSERT_TRUE(IdleUntil(a.plugin.effect(), [&] { return a.curveMask() != shownDefault; }));
        shown1 = a.curveMask();
        ASSERT_NE(shown1, shown0);
        EXPECT_NEAR(a.HeldLevel(1), kHeld1, 0.02f);

        // Back to program 0, and its envelope copied to program 3 (the host's
        // road to a program copy).
        a.plugin.dispatch(vst2::effSetProgram, 0, 0);
        EXPECT_TRUE(a.shows(shown0));
        EXPECT_NEAR(a.HeldLevel(1), kHeld0, 0.02f);
        EXPECT_EQ(a.plugin.dispatch(vst2::effCopyProgram, 3), 1);
        chunk = BankChunk(a.plugin);
        ASSERT_FALSE(chunk.empty());
    }

    // A new instance of the plug-in given the chunk, as a host reopening the session does.
    EnvelopeEditorHost b(x);
    ASSERT_TRUE(b.plugin.load(packed.path)) << b.plugin.error();
    ASSERT_TRUE(SetBankChunk(b.plugin, chunk));
    EXPECT_NEAR(b.HeldLevel(1), kHeld0, 0.02f) << "program 0 before the editor opens";
    ASSERT_TRUE(b.openEditor());
    EXPECT_TRUE(b.shows(shown0)) << "program 0's envelope is not shown";
    const struct
    {
        int32_t program;
        float held;
        const std::vector<bool>* shown;
    } programs[] = {
        {1, kHeld1, &shown1}, {2, kDefaultHeld, &shownDefault}, {3, kHeld0, &shown0}, {0, kHeld0, &shown0}};
    for (const auto& p : programs)
    {
        SCOPED_TRACE("program " + std::to_string(p.program));
        b.plugin.dispatch(vst2::effSetProgram, 0, p.program);
        EXPECT_TRUE(b.shows(*p.shown));
        EXPECT_NEAR(b.HeldLevel(1), p.held, 0.02f);
    }

    // A program chosen from a host thread reaches the GUI side through the
    // audio side; the envelope follows, the editor closed.
    b.closeEditor();
    std::thread([&] { b.plugin.dispatch(vst2::effSetProgram, 0, 1); }).join();
    // Its first block takes the program and tells the GUI side, which
    // follows at its next timer tick while the host idles the plug-in.
    b.HeldLevel(1);
    b.idlePlugin(40);
    EXPECT_NEAR(b.HeldLevel(1), kHeld1, 0.02f);
}

TEST_F(EnvelopeProgramsEditor, AProjectStoredWithoutTheValuePlugPlaysTheDefaultAndKeepsWhatIsDrawn)
{
    PackedCopy packed(PackedRuntime(), EnvelopeProject({.valuePlug = false}));
    std::vector<uint8_t> chunk;
    std::vector<bool> drawn;
    {
        EnvelopeEditorHost a(x);
        ASSERT_TRUE(a.plugin.load(packed.path)) << a.plugin.error();
        EXPECT_NEAR(a.HeldLevel(1), kDefaultHeld, 0.02f);
        ASSERT_TRUE(a.openEditor());
        const std::vector<bool> shownDefault = a.curveMask();
        a.drag(kSustainX, kSustainY, kSustainX, kSustainY + 15);
        ASSERT_TRUE(IdleUntil(a.plugin.effect(), [&] { return a.curveMask() != shownDefault; }));
        drawn = a.curveMask();
        EXPECT_NEAR(a.HeldLevel(1), kHeld0, 0.02f);
        chunk = BankChunk(a.plugin);
    }
    EnvelopeEditorHost b(x);
    ASSERT_TRUE(b.plugin.load(packed.path)) << b.plugin.error();
    ASSERT_TRUE(SetBankChunk(b.plugin, chunk));
    EXPECT_NEAR(b.HeldLevel(1), kHeld0, 0.02f);
    ASSERT_TRUE(b.openEditor());
    EXPECT_TRUE(b.shows(drawn));
}

TEST_F(EnvelopeProgramsEditor, TheProjectsOwnStoredEnvelopesPlayInTheirPrograms)
{
    // Program 0 holds at 0.5, program 1 at 0.3; the rest take program 0's.
    PackedCopy packed(PackedRuntime(), EnvelopeProject({.storedTexts = {L"(0.05,1)S(0.2,0.5)(0.5,0)",
                                                                        L"(0.05,1)S(0.2,0.3)(0.5,0)"}}));
    EnvelopeEditorHost a(x);
    ASSERT_TRUE(a.plugin.load(packed.path)) << a.plugin.error();
    EXPECT_NEAR(a.HeldLevel(1), 0.5f, 0.02f);
    a.plugin.dispatch(vst2::effSetProgram, 0, 1);
    EXPECT_NEAR(a.HeldLevel(1), 0.3f, 0.02f);
    a.plugin.dispatch(vst2::effSetProgram, 0, 7);
    EXPECT_NEAR(a.HeldLevel(1), 0.5f, 0.02f);
}

TEST_F(EnvelopeProgramsEditor, HugeAndJunkEnvelopeTextsPlayShowAndTravelWhole)
{
    // Program 0: 32,000 points, held at its sustain point's 0.5 (the points
    // past what the twin reads are not played). Program 1: junk without a
    // single item, silent. Program 2: items of junk numbers, read as 0.
    std::wstring huge = L"(0.05,0.5)S(0.1,0.5)";
    for (int i = 2; i < 32000; ++i)
        huge += L"(0.9,0.25)";
    std::vector<std::wstring> texts(128, qx::kDefaultEnvelopeText);
    texts[0] = huge;
    texts[1] = std::wstring(200000, L'x') + L"(" + std::wstring(200000, L',');
    texts[2] = L"S(zz,qq)(nan,inf)" + std::wstring(100000, L')');
    PackedCopy packed(PackedRuntime(), EnvelopeProject({.storedTexts = texts}));
    std::vector<uint8_t> chunk;
    {
        EnvelopeEditorHost a(x);
        ASSERT_TRUE(a.plugin.load(packed.path)) << a.plugin.error();
        EXPECT_NEAR(a.HeldLevel(1), 0.5f, 0.02f);
        ASSERT_TRUE(a.openEditor()) << "the face of 32,000 points never showed";
        for (int32_t program : {1, 2})
        {
            a.plugin.dispatch(vst2::effSetProgram, 0, program);
            EXPECT_NEAR(a.HeldLevel(1), 0.0f, 1e-6f) << program;
        }
        a.plugin.dispatch(vst2::effSetProgram, 0, 0);
        EXPECT_NEAR(a.HeldLevel(1), 0.5f, 0.02f);
        chunk = BankChunk(a.plugin);
    }
    // Nothing of them is lost on the way: the restored instance's chunk is the same.
    EnvelopeEditorHost b(x);
    ASSERT_TRUE(b.plugin.load(packed.path)) << b.plugin.error();
    ASSERT_TRUE(SetBankChunk(b.plugin, chunk));
    EXPECT_NEAR(b.HeldLevel(1), 0.5f, 0.02f);
    EXPECT_EQ(BankChunk(b.plugin), chunk);
}
