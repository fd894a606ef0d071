#pragma once
// A written project's plug-in (loaded in-process through its entry) with its
// editor open in a window of the fixture's Xvfb display, for the tests that
// drive the editor's own views; skipped without a display. Include it last:
// it brings the Xlib rig, whose macros break the headers after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/panel/visual_ob.h"
#include "qx_vst/shell/qx_vst_editor.h"
#include "shell/shell_rig.h"
#include "tools/qx_editor_core.h"
// Xlib's macros last.
#include "editor/editor_rig.h"

namespace qx::test {

// Every visual of type T in the tree under `tree`, the root included.
template <typename T> std::vector<T*> FindAllVisuals(CVisualOb* tree)
{
    std::vector<T*> out;
    std::vector<CVisualOb*> todo{tree};
    while (!todo.empty())
    {
        CVisualOb* v = todo.back();
        todo.pop_back();
        if (auto* t = dynamic_cast<T*>(v))
            out.push_back(t);
        std::unique_ptr<it_visual_ob> it(v->createChildIterator());
        for (it->First(); !it->IsDone(); it->Next())
            todo.push_back(it->CurrentItem());
    }
    return out;
}

class ProjectEditorTest : public ::testing::Test
{
protected:
    // The plug-in of `project`, `prepare`d (sample rate, block size ...),
    // resumed, and its editor opened in the window.
    void OpenEditor(const std::vector<uint8_t>& project,
                    const std::function<void(ProjectPlugin&)>& prepare = {})
    {
        if (!x.display)
            GTEST_SKIP() << "no Xvfb display from the fixture";
        plugin = std::make_unique<ProjectPlugin>(project);
        ASSERT_FALSE(plugin->failed);
        if (prepare)
            prepare(*plugin);
        plugin->resume();
        std::string error;
        ASSERT_TRUE(window.open(plugin->effect, XvfbDisplay(), error)) << error;
        editor = plugin->vst->getEditorObject();
        ASSERT_TRUE(editor);
    }
    void TearDown() override
    {
        window.close();
        plugin.reset();
    }
    // Idles the window and the editor until `done` holds (or the wait's bound).
    bool idleUntil(const std::function<bool()>& done)
    {
        return IdleUntil(plugin->effect, [&] {
            window.idle();
            return done();
        });
    }
    // The window's pixel at p; 0xFFFFFFFF outside it or without a capture.
    uint32_t pixelAt(Point p)
    {
        host::PanelImage image;
        if (!window.capture(image) || p.x < 0 || p.y < 0 || p.x >= image.width || p.y >= image.height)
            return 0xFFFFFFFFu;
        return image.pixels[(size_t)(p.y * image.width + p.x)];
    }

    TestDisplay x;
    std::unique_ptr<ProjectPlugin> plugin;
    host::X11EditorWindow window;
    qx_vst_editor* editor = nullptr;
};

} // namespace qx::test
