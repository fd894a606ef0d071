#pragma once
// What the envelope editor tests share: a packed project of MIDI -> "Midi to
// CV" gate -> "Multistage Env" -> output 0, its editor's face on the panel;
// and one instance of it played through the plug-in's entry with its editor
// in an X11 window of the test's own, the face found by its zoom buttons,
// read from the screen and dragged through XTest.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "editor/controls_project.h"
#include "editor/editor_rig.h"
#include "qx_vst/modules/synth/ug_envelope_ms.h"
#include "tools/qx_host_core.h"

namespace qx::test {

inline constexpr int32_t kEnvelopePanelWidth = 240, kEnvelopePanelHeight = 160;
// The face is 100 x 50 and shows 3 s; its zoom buttons' block, 24 x 20 at
// (w - 25, 1), is a grey face in a darker frame.
inline constexpr int32_t kEnvelopeFaceWidth = 100, kEnvelopeFaceHeight = 50;
inline constexpr uint32_t kEnvelopeZoomFace = 0xC0C0C0, kEnvelopeZoomFrame = 0x808080;
inline constexpr uint32_t kEnvelopeCurve = 0x00FF00, kEnvelopeSelected = 0xFFFFFF;

inline std::string PackedRuntime()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
           "/qx_vst/shell/qx_vst.so";
}

struct EnvelopeProjectForm
{
    // The editor's value plug ("patchValue"); projects stored before it
    // have the four audio-side plugs only.
    bool valuePlug = true;
    // Envelope texts the project itself stores for programs 0, 1, ... (in
    // its patch manager's record); none: the project stores no value.
    std::vector<std::wstring> storedTexts{};
};

inline std::vector<uint8_t> EnvelopeProject(const EnvelopeProjectForm& form = {})
{
    const int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;
    ProjectBuilder p;
    p.add(L"QX Patch Automator", {{IN, DT_ENUM, L"-1"}, {IN, DT_MIDI, L""}});
    const int cv = p.add(L"Midi to CV", MidiToCvPins());
    std::vector<BuilderPin> pins = {
        {IN, AUDIO, L"0"}, {IN, AUDIO, L"10"}, {OUT, AUDIO, L""}, {IN, DT_BOOL, L"0"}};
    if (form.valuePlug)
        pins.push_back({OUT, DT_TEXT, L""});
    const int env = p.add(L"Multistage Env", pins, 0, "Ctl_Env_Edit");
    p.modules[(size_t)env].tail = [](ProjectWriter& w) {
        for (int32_t v : {20, 20, 220, 120}) // the panel rectangle
            w.archive() << v;
    };
    if (!form.storedTexts.empty())
    {
        ProjectBuilder::Parameter text;
        text.module = env;
        text.parameterId = 0;
        text.name = L"patchValue";
        text.texts = form.storedTexts;
        text.isPrivate = true;
        p.parameters.push_back(text);
        if (form.valuePlug)
            p.plugs[(size_t)p.plug(env, ug_envelope_ms::PN_PATCH_VALUE)].pin.parameterId = 0;
    }
    p.connect(p.boundary(0, IN, DT_MIDI).second, p.plug(cv, 0));
    p.wire(cv, 3, env, ug_envelope_ms::PN_GATE);
    p.connect(p.plug(env, ug_envelope_ms::PN_OUT), p.boundary(0, OUT, AUDIO).second);
    ProjectFileHeader header;
    header.pluginId = L"QxEM";
    header.panelWidth = kEnvelopePanelWidth;
    header.panelHeight = kEnvelopePanelHeight;
    return WriteProjectFile(header, p);
}

// One instance of a packed envelope project.
class EnvelopeEditorHost
{
public:
    explicit EnvelopeEditorHost(TestDisplay& x) : x_(x) {}
    ~EnvelopeEditorHost() { closeEditor(); }
    EnvelopeEditorHost(const EnvelopeEditorHost&) = delete;
    EnvelopeEditorHost& operator=(const EnvelopeEditorHost&) = delete;

    // The editor in a new window at (0, 0); true once the face shows.
    bool openEditor()
    {
        parent = x_.makeParent(kEnvelopePanelWidth, kEnvelopePanelHeight);
        if (plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)) != 1)
            return false;
        editorOpen_ = true;
        return IdleUntil(plugin.effect(), [&] { return findFace(); });
    }
    void closeEditor()
    {
        if (editorOpen_)
            plugin.dispatch(vst2::effEditClose);
        editorOpen_ = false;
        if (parent)
            XDestroyWindow(x_.display, parent);
        parent = 0;
        XSetInputFocus(x_.display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(x_.display, False);
    }
    // The face's corner, found by its zoom buttons.
    bool findFace()
    {
        const std::vector<uint32_t> px = capture();
        const int32_t w = kEnvelopePanelWidth;
        for (int y = 0; y + 20 <= kEnvelopePanelHeight && !px.empty(); ++y)
            for (int x0 = 0; x0 + 24 <= w; ++x0)
                if (px[(size_t)(y * w + x0)] == kEnvelopeZoomFrame &&
                    px[(size_t)(y * w + x0 + 23)] == kEnvelopeZoomFrame &&
                    px[(size_t)((y + 19) * w + x0)] == kEnvelopeZoomFrame &&
                    px[(size_t)((y + 1) * w + x0 + 1)] == kEnvelopeZoomFace)
                {
                    faceX = x0 - (kEnvelopeFaceWidth - 25);
                    faceY = y - 1;
                    return true;
                }
        return false;
    }
    // Curve-green pixels inside the face.
    size_t curvePixels()
    {
        size_t n = 0;
        for (uint32_t p : facePixels())
            n += p == kEnvelopeCurve;
        return n;
    }
    // Where the face draws the curve and its points, whichever is selected
    // (green, or white for the selected point), row by row.
    std::vector<bool> curveMask()
    {
        std::vector<bool> mask;
        for (uint32_t p : facePixels())
            mask.push_back(p == kEnvelopeCurve || p == kEnvelopeSelected);
        return mask;
    }
    // Waits until the face's curve is drawn as `mask`.
    bool shows(const std::vector<bool>& mask)
    {
        return IdleUntil(plugin.effect(), [&] { return curveMask() == mask; });
    }
    void idle(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            plugin.dispatch(vst2::effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    // effIdle, as a host's GUI thread calls it, a few milliseconds apart.
    void idlePlugin(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            plugin.dispatch(vst2::effIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A drag with the left button between two points of the face.
    void drag(int fromX, int fromY, int toX, int toY)
    {
        x_.move(faceX + fromX, faceY + fromY);
        x_.button(1, true);
        idle(3);
        x_.move(faceX + toX, faceY + toY);
        idle(3);
        x_.button(1, false);
        idle(3);
    }
    // Output 0's mean from 0.55 s to 0.7 s of a render whose notes are held
    // from 0.02 s to 0.72 s; the rest of its 2 s lets them end. The editor
    // idles between blocks while it is open, the plug-in otherwise.
    float HeldLevel(int notes)
    {
        std::vector<host::MidiAt> events;
        for (int k = 0; k < notes; ++k)
        {
            host::MidiAt on;
            on.seconds = 0.02;
            on.bytes[0] = 0x90;
            on.bytes[1] = (uint8_t)(48 + k);
            on.bytes[2] = 100;
            events.push_back(on);
            host::MidiAt off = on;
            off.seconds = 0.72;
            off.bytes[0] = 0x80;
            events.push_back(off);
        }
        const double rate = 44100.0;
        double sum = 0;
        int64_t at = 0, n = 0;
        host::RenderBlocks(plugin, events, host::RenderSettings{rate, 256, 2.0},
                           [&](const float* const* out, int32_t, int32_t frames) {
                               for (int32_t i = 0; i < frames; ++i, ++at)
                                   if (at >= (int64_t)(0.55 * rate) && at < (int64_t)(0.7 * rate))
                                   {
                                       sum += out[0][i];
                                       ++n;
                                   }
                               plugin.dispatch(editorOpen_ ? vst2::effEditIdle : vst2::effIdle);
                           });
        return n ? (float)(sum / (double)n) : 0.0f;
    }

    host::HostedPlugin plugin;
    Window parent = 0;
    int faceX = 0, faceY = 0;

private:
    std::vector<uint32_t> capture()
    {
        return parent ? x_.capture(parent, kEnvelopePanelWidth, kEnvelopePanelHeight)
                      : std::vector<uint32_t>();
    }
    std::vector<uint32_t> facePixels()
    {
        const std::vector<uint32_t> px = capture();
        std::vector<uint32_t> face;
        for (int y = std::max(0, faceY);
             y < std::min(kEnvelopePanelHeight, faceY + kEnvelopeFaceHeight) && !px.empty(); ++y)
            for (int x0 = std::max(0, faceX); x0 < std::min(kEnvelopePanelWidth, faceX + kEnvelopeFaceWidth);
                 ++x0)
                face.push_back(px[(size_t)(y * kEnvelopePanelWidth + x0)]);
        return face;
    }

    TestDisplay& x_;
    bool editorOpen_ = false;
};

} // namespace qx::test
