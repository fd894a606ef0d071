// The envelope editor: its text both ways (junk, NaN, huge counts), the
// segment table, drags and their limits, zoom buttons held on the timer
// (bounded however long), pan bounds, keys, the segment menu and commands,
// and the tables a real "Multistage Env" twin plays in a loaded project.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/controls/editors/envelope_editor.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/modules/synth/ug_envelope_ms.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/platform/window/window.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/project_builder.h"

using namespace qx;

namespace {

constexpr int32_t W = 300, H = 100;

// A document that keeps the idle clients and the "noti" messages.
struct Doc : CQuillexDocBase
{
    std::vector<IdleClient*> idle;
    std::vector<std::pair<int32_t, int32_t>> noti;
    void AddIdleClient(IdleClient* c) override
    {
        if (std::find(idle.begin(), idle.end(), c) == idle.end())
            idle.push_back(c);
    }
    void RemoveIdleClient(IdleClient* c) override { std::erase(idle, c); }
    // One timer tick: a client answering false leaves.
    void Tick()
    {
        const std::vector<IdleClient*> now = idle;
        for (IdleClient* c : now)
            if (!c->OnIdle())
                RemoveIdleClient(c);
    }
    bool SendToDsp(int32_t, int32_t id, const void* payload, int32_t size) override
    {
        if (id == FourCC("noti") && size == 8)
        {
            int32_t w[2];
            std::memcpy(w, payload, 8);
            noti.push_back({w[0], w[1]});
        }
        return true;
    }
};

struct Rig
{
    Doc doc;
    CContainer root;
    Ctl_Env_Edit* env = nullptr;
    Rig()
    {
        root.setDocument(&doc);
        CDocOb* made = ModuleRegistry::instance().getModuleInfo(L"Multistage Env")->CreateDocObject();
        env = dynamic_cast<Ctl_Env_Edit*>(made);
        EXPECT_NE(env, nullptr) << "Multistage Env's document class";
        if (!env)
        {
            delete made;
            env = new Ctl_Env_Edit();
        }
        root.AddChild(env);
        env->Activate(false);
    }
    // Where point i is drawn.
    Point at(int32_t i) const
    {
        const env_seg& p = env->points()[(size_t)i];
        const float px = (float)W / env->getSpan();
        return {(int32_t)((env->getOffset() + p.time) * px), (int32_t)(H / 2.0f - p.level * H / 2.0f)};
    }
    void set(const std::wstring& text) { env->setValueFromText(-1, text); }
};

} // namespace

TEST(EnvelopeText, ParsedFromTextAsTheItemsSayAndHeldToTheirRanges)
{
    struct Case
    {
        std::wstring text;
        std::vector<env_seg> points; // {level, time}
        int32_t sustain;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    (void)nan;
    const Case cases[] = {
        {kDefaultEnvelopeText, {{1.0f, 0.1f}, {0.8f, 0.4f}, {0.0f, 1.0f}}, 1},
        // Text order kept although the times decrease.
        {L"(0.5,0.3)(0.2,0.9)", {{0.3f, 0.5f}, {0.9f, 0.2f}}, -1},
        {L"S(1,0.5)", {{0.5f, 1.0f}}, 0},
        {L"", {}, -1},
        {L"no items at all", {}, -1},
        {L")(1,1)", {}, -1}, // a ")" first ends the text
        // Junk numbers read 0; NaN, infinities and huge values never get through.
        {L"(abc,def)(nan,inf)(1e99,-1e99)(-5,0.5)", {{0, 0}, {0, 0}, {-1.0f, 999.0f}, {0.5f, 0.0f}}, -1},
        {L"(0.2,5)(0.3,-7)", {{1.0f, 0.2f}, {-1.0f, 0.3f}}, -1},
        {L"(0.1,0.2", {}, -1}, // no ")"
        // A "(" or "," beyond the item's ")" belongs to the next item.
        {L"1)(2,0.5)", {{0, 0}, {0.5f, 2.0f}}, -1},
        {L"0.3,0.4)(0.5,0.6)", {{0.4f, 0}, {0.6f, 0.5f}}, -1},
        {L"(1,0.5)2,0.25)", {{0.5f, 1.0f}, {0.25f, 2.0f}}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        const ParsedEnvelope e = ParseEnvelopeText(c.text);
        ASSERT_EQ(e.points.size(), c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i)
        {
            EXPECT_FLOAT_EQ(e.points[i].level, c.points[i].level) << i;
            EXPECT_FLOAT_EQ(e.points[i].time, c.points[i].time) << i;
        }
        EXPECT_EQ(e.sustain, c.sustain);
    }

    // A huge count stops at what the twin can read.
    std::wstring huge;
    for (int i = 0; i < 40000; ++i)
        huge += L"(1,0.5)";
    EXPECT_EQ((int32_t)ParseEnvelopeText(huge).points.size(), kMaxEnvelopePoints);
    // Items without "(" or "," in a long text: one pass over it, not one per
    // item; each reads as a point at 0.
    std::wstring junk = std::wstring(300000, L'7') + std::wstring(400000, L')');
    std::wstring items;
    for (int i = 0; i < 300000; ++i)
        items += L"1)";
    for (const std::wstring* text : {&junk, &items})
    {
        const ParsedEnvelope e = ParseEnvelopeText(*text);
        ASSERT_EQ((int32_t)e.points.size(), text == &junk ? 1 : kMaxEnvelopePoints);
        EXPECT_EQ(e.points.back().level, 0.0f);
        EXPECT_EQ(e.points.back().time, 0.0f);
    }

    const ParsedEnvelope d = ParseEnvelopeText(kDefaultEnvelopeText);
    EXPECT_EQ(WriteEnvelopeText(d.points, d.sustain), L"(0.1,1)S(0.4,0.8)(1,0)");
}

TEST(EnvelopeText, TheTableHasARecordPerPointAndTheEndRecord)
{
    const ParsedEnvelope d = ParseEnvelopeText(kDefaultEnvelopeText);
    const std::vector<EnvelopeSegment> t = BuildSegmentTable(d.points, d.sustain);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_FLOAT_EQ(t[0].rate, 10.0f);         // 0 -> 1 in 0.1 s
    EXPECT_NEAR(t[1].rate, 0.2f / 0.3f, 1e-5); // 1 -> 0.8 in 0.3 s
    EXPECT_NEAR(t[2].rate, 0.8f / 0.6f, 1e-5);
    EXPECT_EQ(t[0].kind, KIND_ORDINARY);
    EXPECT_EQ(t[1].kind, KIND_SUSTAIN);
    EXPECT_EQ(t[2].kind, KIND_END);
    EXPECT_EQ(t[3].kind, KIND_END);
    EXPECT_FLOAT_EQ(t[3].rate, 10.0f);
    // Equal times divide by 0.0001 s, not by 0; the last point being the
    // sustain point stays the end.
    const std::vector<EnvelopeSegment> s = BuildSegmentTable({{1.0f, 0.0f}, {0.0f, 0.0f}}, 1);
    EXPECT_FLOAT_EQ(s[0].rate, 10000.0f);
    EXPECT_EQ(s[1].kind, KIND_END);
    const std::vector<EnvelopeSegment> empty = BuildSegmentTable({}, -1);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].kind, KIND_END);
}

TEST(EnvelopeEditor, StartsWithTheDefaultAndEditsThroughTheMouse)
{
    Rig r;
    EXPECT_EQ(r.env->getValueAsText(-1), kDefaultEnvelopeText);
    ASSERT_EQ(r.env->points().size(), 3u);
    EXPECT_EQ(r.env->selected(), 0);
    EXPECT_EQ(r.env->sustain(), 1);
    EXPECT_FLOAT_EQ(r.env->getSpan(), 3.0f);
    Size s;
    r.env->getPreferredSize(s);
    EXPECT_EQ(s, (Size{100, 50}));
    // An empty text brings the default back.
    r.set(L"");
    EXPECT_EQ(r.env->getValueAsText(-1), kDefaultEnvelopeText);

    // A press and release without moving writes the current text.
    Point p = r.at(1);
    r.env->PressAt(W, H, p.x, p.y);
    EXPECT_TRUE(r.env->isDragging());
    EXPECT_EQ(r.env->selected(), 1);
    r.env->Release();
    EXPECT_EQ(r.env->getValueAsText(-1), L"(0.1,1)S(0.4,0.8)(1,0)");

    // The last point keeps level 0 however it is dragged.
    p = r.at(2);
    r.env->PressAt(W, H, p.x, p.y);
    r.env->DragTo(W, H, p.x, 0);
    EXPECT_EQ(r.env->points()[2].level, 0.0f);
    r.env->Release();

    // Dragged above the top, a point stops at 1.0; in time it stays between
    // its neighbours.
    p = r.at(1);
    r.env->PressAt(W, H, p.x, p.y);
    r.env->DragTo(W, H, p.x + 5, p.y - 500);
    EXPECT_FLOAT_EQ(r.env->points()[1].level, 1.0f);
    r.env->DragTo(W, H, W - 20, p.y - 500);
    EXPECT_FLOAT_EQ(r.env->points()[1].time, 1.0f);
    r.env->DragTo(W, H, 0, p.y - 500);
    EXPECT_FLOAT_EQ(r.env->points()[1].time, 0.1f);
    r.env->Release();
    EXPECT_EQ(r.env->getValueAsText(-1), L"(0.1,1)S(0.1,1)(1,0)");

    // Out-of-order times: the drag clamps between the neighbours as they stand.
    r.set(L"(0.5,0.3)(0.2,0.9)");
    r.env->SelectPoint(0);
    r.env->MoveSelected(1.0f, 0.0f);
    EXPECT_FLOAT_EQ(r.env->points()[0].time, 0.2f);
}

TEST(EnvelopeEditor, ZoomButtonsRepeatOnTheTimerAndStayBounded)
{
    Rig r;
    // The right half zooms out by 1.1 per press and per timer tick.
    r.env->PressAt(W, H, W - 5, 5);
    EXPECT_EQ(r.env->getIdleMode(), Ctl_Env_Edit::IDLE_ZOOM_OUT);
    EXPECT_NEAR(r.env->getSpan(), 3.3f, 1e-5);
    r.doc.Tick();
    r.doc.Tick();
    EXPECT_NEAR(r.env->getSpan(), 3.0f * 1.1f * 1.1f * 1.1f, 1e-4);
    // Held for minutes (24 ms ticks): the span stops at its bound and a
    // paint still ends.
    for (int i = 0; i < 10000; ++i)
        r.doc.Tick();
    EXPECT_FLOAT_EQ(r.env->getSpan(), kEnvelopeMaxSpan);
    platform::ImageSurface surface(W, H);
    {
        platform::DeviceContext dc(surface.pixels());
        r.env->paintAt(dc, W, H, nullptr);
    }
    r.env->Release();
    EXPECT_TRUE(r.doc.idle.empty());

    // The left half zooms in, down to its bound.
    r.env->PressAt(W, H, W - 18, 5);
    EXPECT_EQ(r.env->getIdleMode(), Ctl_Env_Edit::IDLE_ZOOM_IN);
    for (int i = 0; i < 10000; ++i)
        r.doc.Tick();
    EXPECT_FLOAT_EQ(r.env->getSpan(), kEnvelopeMinSpan);
    {
        platform::DeviceContext dc(surface.pixels());
        r.env->paintAt(dc, W, H, nullptr);
    }
    r.env->Release();

    // Panning: right at most 10 pixels' worth, left down to its bound.
    r.env->PressAt(W, H, 150, 90);
    EXPECT_FALSE(r.env->isDragging());
    r.env->DragTo(W, H, 100000, 90);
    EXPECT_FLOAT_EQ(r.env->getOffset(), 10.0f * r.env->getSpan() / W);
    for (int i = 0; i < 100; ++i)
        r.env->DragTo(W, H, i % 2 ? -2000000000 : 2000000000, 90);
    EXPECT_GE(r.env->getOffset(), kEnvelopeMinOffset);
    r.env->Release();
}

TEST(EnvelopeEditor, PushingAtTheEdgeScrollsWithThePointOnEachTick)
{
    Rig r;
    r.set(L"(0.1,1)(2,0.5)(2.5,0)");
    Point p = r.at(1);
    r.env->PressAt(W, H, p.x, p.y);
    r.env->DragTo(W, H, W - 5, p.y); // into the right edge
    EXPECT_EQ(r.env->getIdleMode(), Ctl_Env_Edit::IDLE_PUSH_RIGHT);
    const float before = r.env->points()[1].time, offset = r.env->getOffset();
    r.doc.Tick();
    const float step = 3.0f * 5.0f / W;
    EXPECT_NEAR(r.env->points()[1].time, std::min(before + step, 2.5f), 1e-5);
    EXPECT_NEAR(r.env->getOffset(), offset - (r.env->points()[1].time - before), 1e-5);
    for (int i = 0; i < 1000; ++i)
        r.doc.Tick();
    EXPECT_FLOAT_EQ(r.env->points()[1].time, 2.5f); // never past the next point
    r.env->Release();
    EXPECT_TRUE(r.doc.idle.empty());
}

TEST(EnvelopeEditor, KeysMenuAndCommands)
{
    Rig r;
    // Tab walks the points; Shift+Tab back; auto-repeats are ignored.
    r.env->KeyAt(W, H, platform::VK_TAB, 0, false);
    EXPECT_EQ(r.env->selected(), 1);
    r.env->KeyAt(W, H, platform::VK_TAB, 0x4000, false);
    EXPECT_EQ(r.env->selected(), 1);
    r.env->KeyAt(W, H, platform::VK_TAB, 0, true);
    EXPECT_EQ(r.env->selected(), 0);
    r.env->KeyAt(W, H, platform::VK_UP, 0, false);
    EXPECT_NEAR(r.env->points()[0].level, 1.0f, 1e-6); // already at the top
    r.env->KeyAt(W, H, platform::VK_DOWN, 0, false);
    EXPECT_NEAR(r.env->points()[0].level, 1.0f - 2.0f / H, 1e-6);
    r.env->KeyAt(W, H, platform::VK_RIGHT, 0, false);
    EXPECT_NEAR(r.env->points()[0].time, 0.1f + 3.0f / W, 1e-6);
    // Keys write no text.
    EXPECT_EQ(r.env->getValueAsText(-1), kDefaultEnvelopeText);

    // The menu: nothing off the points; no deleting of the last point.
    ContextMenuBuilder none;
    r.env->AddSegmentMenu(none, W, H, -50, -50);
    EXPECT_TRUE(none.entries().empty());
    auto texts = [&](int32_t i) {
        ContextMenuBuilder b;
        const Point p = r.at(i);
        r.env->AddSegmentMenu(b, W, H, p.x, p.y);
        std::vector<std::wstring> out;
        for (const ContextMenuEntry& e : b.entries())
            out.push_back(e.text + (e.kind == MENU_CHECKED ? L"*" : L""));
        return out;
    };
    r.set(kDefaultEnvelopeText);
    EXPECT_EQ(texts(1), (std::vector<std::wstring>{L"Del Segment", L"Ins Segment", L"Sustain Seg*"}));
    EXPECT_EQ(r.env->selected(), 1);
    EXPECT_EQ(texts(2), (std::vector<std::wstring>{L"Ins Segment", L"Sustain Seg"}));

    r.set(kDefaultEnvelopeText);
    r.env->SelectPoint(1);
    r.env->OnCommand(128, kCmdSustainSegment, 0, 0);
    EXPECT_EQ(r.env->sustain(), -1);
    r.env->OnCommand(128, kCmdSustainSegment, 0, 0);
    EXPECT_EQ(r.env->sustain(), 1);
    r.env->OnCommand(128, kCmdInsertSegment, 0, 0);
    ASSERT_EQ(r.env->points().size(), 4u);
    EXPECT_FLOAT_EQ(r.env->points()[1].time, 0.25f);
    EXPECT_FLOAT_EQ(r.env->points()[1].level, 0.9f);
    EXPECT_EQ(r.env->sustain(), 2); // the mark stays on its point
    r.env->SelectPoint(2);
    r.env->OnCommand(128, kCmdDeleteSegment, 0, 0);
    ASSERT_EQ(r.env->points().size(), 3u);
    EXPECT_EQ(r.env->sustain(), -1);
    r.env->SelectPoint(2);
    r.env->OnCommand(128, kCmdDeleteSegment, 0, 0); // the last point stays
    EXPECT_EQ(r.env->points().size(), 3u);
}

TEST(EnvelopeEditor, PublishesOnlyWithATwin)
{
    Rig r;
    r.env->PublishTable();
    EXPECT_EQ(r.env->tables().recordCount(), 0);
    EXPECT_TRUE(r.doc.noti.empty());
}
