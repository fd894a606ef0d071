// The envelope editor's own window on an off-screen panel: a press on a
// point, a drag and a release through the window host move the point and
// write the text; a press and drag off the points pans.
#include <gtest/gtest.h>

#include "panel/subcontrol_rig.h"
#include "qx_vst/controls/envelope_editor.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {
namespace {

class EnvelopePanel : public test::SubControlRig
{
};

TEST_F(EnvelopePanel, DragsAPointThroughItsWindow)
{
    CDocOb* made = ModuleRegistry::instance().getModuleInfo(L"Multistage Env")->CreateDocObject();
    std::unique_ptr<Ctl_Env_Edit> env(dynamic_cast<Ctl_Env_Edit*>(made));
    ASSERT_TRUE(env);
    env->Activate(false);
    CVisualOb* v = static_cast<hasOwnerDrawn&>(*env).CreateVisual(root);
    ASSERT_NE(v, nullptr);
    v->setRect({10, 10, 310, 110}); // 300 x 100
    open();
    v->Open();
    host->Pump();
    // The sustain point (0.4 s, 0.8) sits at (40, 10) in the window: its
    // square's left edge is green.
    EXPECT_EQ(pixel(10 + 40 - 3, 10 + 10), 0x00FF00u);
    press({10 + 40, 10 + 10});
    EXPECT_EQ(env->selected(), 1);
    move({10 + 60, 10 + 30});
    release({10 + 60, 10 + 30});
    EXPECT_NEAR(env->points()[1].time, 0.6f, 1e-5);
    EXPECT_NEAR(env->points()[1].level, 0.4f, 1e-5);
    EXPECT_EQ(env->getValueAsText(-1), L"(0.1,1)S(0.6,0.4)(1,0)");
    // Off the points: the view pans with the pointer.
    press({10 + 200, 10 + 90});
    move({10 + 190, 10 + 90});
    release({10 + 190, 10 + 90});
    EXPECT_NEAR(env->getOffset(), -10.0f * 3.0f / 300.0f, 1e-5);
    root->RemoveAndDelete(v);
}

} // namespace
} // namespace qx
