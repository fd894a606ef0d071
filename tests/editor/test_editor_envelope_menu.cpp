// The envelope editor's segment menu as a user reaches it: a packed
// project's "Multistage Env" on the panel, opened through the plug-in's
// entry in an X11 window; a right click on its sustain point through XTest,
// "Del Segment" chosen from the menu with the keys. The face then shows two
// points, and the next notes, more than the envelope has voices, no longer
// hold: the twin plays the edited table.
#include <gtest/gtest.h>

#include <memory>

#include "editor/envelope_rig.h"

using namespace qx::test;
namespace vst2 = qx::vst2;

namespace {

class EnvelopeMenuEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        packed = std::make_unique<PackedCopy>(PackedRuntime(), EnvelopeProject({.valuePlug = false}));
        editor = std::make_unique<EnvelopeEditorHost>(x);
        ASSERT_TRUE(editor->plugin.load(packed->path)) << editor->plugin.error();
        ASSERT_TRUE(editor->openEditor()) << "the envelope never showed";
    }
    void TearDown() override { editor.reset(); }
    size_t curvePixels() { return editor->curvePixels(); }
    void idle(int times) { editor->idle(times); }
    float HeldLevel(int notes) { return editor->HeldLevel(notes); }

    TestDisplay x;
    std::unique_ptr<PackedCopy> packed;
    std::unique_ptr<EnvelopeEditorHost> editor;
};

} // namespace

TEST_F(EnvelopeMenuEditor, DeletingTheSustainPointFromItsMenuChangesTheFaceAndTheNextNotes)
{
    // The default envelope holds at its sustain point's 8 V.
    const float held = HeldLevel(1);
    ASSERT_GT(held, 0.05f);
    const float heldMany = HeldLevel(12); // more notes than the envelope has voices
    ASSERT_GT(heldMany, held);
    const size_t before = curvePixels();
    ASSERT_GT(before, 20u);

    // The sustain point (0.4 s, 0.8) of a 100 x 50 face showing 3 s lies at (13, 5).
    x.click(editor->faceX + 13, editor->faceY + 5, 3);
    idle(10);
    x.tap(XK_Down); // the first entry, "Del Segment"
    idle(3);
    x.tap(XK_Return);
    // One square and one segment fewer.
    ASSERT_TRUE(IdleUntil(editor->plugin.effect(), [&] { return curvePixels() < before - 10; }))
        << before << " -> " << curvePixels();

    // Without a sustain point the envelope falls from 10 V at 0.1 s to 0 at
    // 1 s while the notes are still held (about 0.4 of the held 8 V here).
    const float after = HeldLevel(1);
    EXPECT_LT(after, held * 0.7f) << held << " -> " << after;
    EXPECT_GT(after, held * 0.2f) << held << " -> " << after;
    const float afterMany = HeldLevel(12);
    EXPECT_LT(afterMany, heldMany * 0.7f) << heldMany << " -> " << afterMany;
    EXPECT_GT(afterMany, heldMany * 0.2f) << heldMany << " -> " << afterMany;
}
