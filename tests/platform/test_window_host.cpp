// Virtual windows on the off-screen host: routing, capture, focus, keys,
// invalidation and painting, posted commands, scroll bars, wheels, the
// context menu, tool tips and destruction in the middle of things.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "qx_vst/platform/timer/ui_clock.h"
#include "qx_vst/platform/window/window.h"

namespace qx::platform {
namespace {

// A copy of the message's plain values, because the WindowMessage is only a reference during the
// handler. Which fields mean something depends on the type: delta for wheels, code for commands
// and scrolling, other for focus changes. The window in other is only compared, so it may be gone
// by then.
struct Logged
{
    MessageType type;
    Point point;
    uint32_t keyFlags;
    uint32_t key;
    int32_t delta;
    int32_t code;
    int32_t pos;
    bool fromControl;
    Window* other;
};

// Both values are in surface coordinates: a child at {30, 20} paints with that origin, and its
// clip is offset by the same amount.
struct Painted
{
    Point origin;
    Rect clip;
};

// Paints its clip in one colour and logs every other message.
class Recorder : public Window
{
public:
    explicit Recorder(uint32_t colour = 0) : colour_(colour) {}

    // The order is record, default handling if asked for, then the callback. Callbacks can
    // therefore count the message they are handling, and the log is complete even if they destroy
    // the window.
    void HandleMessage(WindowMessage& m) override
    {
        if (m.type == MessageType::Paint)
        {
            paints.push_back({m.dc->getViewportOrg(), m.dc->getClipDevice()});
            // Filling the whole clip lets a test read from one pixel which window painted there
            // last.
            m.dc->fillRect(m.dc->getClipBox(), colour_);
        }
        else
            log.push_back(
                {m.type, m.point, m.keyFlags, m.key, m.delta, m.code, m.pos, m.fromControl, m.other});
        if (passOn)
            DefaultHandling(m);
        if (onMessage)
        {
            // A copy: the callback may delete this window.
            const auto callback = onMessage;
            // Has to stay the last statement, since no member may be read once the callback has
            // deleted this object.
            callback(m);
        }
    }

    std::vector<Logged> of(MessageType t) const
    {
        // Returns copies, so a result stays valid after clear() or further messages.
        std::vector<Logged> out;
        for (const Logged& l : log)
            if (l.type == t)
                out.push_back(l);
        return out;
    }
    std::vector<MessageType> types() const
    {
        std::vector<MessageType> out;
        for (const Logged& l : log)
            out.push_back(l.type);
        return out;
    }
    // Drops the records only; the callback and passOn stay in force for the next step.
    void clear()
    {
        log.clear();
        paints.clear();
    }

    std::vector<Logged> log;
    std::vector<Painted> paints;
    std::function<void(WindowMessage&)> onMessage;
    // Off by default, so a message stops at this window and the parent's log stays empty. Turn it
    // on to see what the default handling passes upwards.
    bool passOn = false;

private:
    uint32_t colour_;
};

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kTopColour = 0x101010;

// Gives each test a 200 by 150 surface with one top window, whose client coordinates equal surface
// coordinates. Tests add their own children and drive the host by injecting input.
class WindowHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = WindowHost::CreateOffscreen({200, 150});
        ASSERT_TRUE(host);
        ASSERT_TRUE(top.CreateTop(*host));
    }
    // Tests that set the artificial clock share it with the whole process, so it is released after
    // each test, whether used or not.
    void TearDown() override { ReleaseUiTimeForTest(); }

    // Masks off the top byte so that only the colour is compared. Nothing checks the range, so x
    // and y must lie on the surface.
    uint32_t pixel(int32_t x, int32_t y) const { return host->surface().row(y)[x] & 0xFFFFFF; }
    void click(Point p, uint32_t mods = 0)
    {
        host->InjectButton(1, true, p, mods);
        host->InjectButton(1, false, p, mods);
    }

    // Declared before top so that top is destroyed first, while its host still exists. Tests may
    // also reset the host early to check the other order.
    std::unique_ptr<WindowHost> host;
    Recorder top{kTopColour};
};

TEST_F(WindowHostTest, FrontChildGetsTheClickAndPaintsOnTopUntilTheOrderChanges)
{
    // hidden is white, covers the whole surface and is made last, so it would win every hit and
    // pixel if visibility were ignored.
    Recorder a(0xAA0000), b(0x00BB00), c(0x0000CC), hidden(0xFFFFFF);
    ASSERT_TRUE(a.Create(&top, {10, 10, 110, 90}, kChild, 1));
    ASSERT_TRUE(b.Create(&top, {60, 40, 160, 120}, kChild, 2)); // made later: on top
    ASSERT_TRUE(c.Create(&b, {0, 0, 20, 20}, kChild, 3));
    ASSERT_TRUE(hidden.Create(&top, {0, 0, 200, 150}, WS_CHILD, 4)); // not visible
    host->PaintInvalid();
    // The point lies in both a and b. The child c covers {60, 40, 80, 60} on the surface, and as
    // right and bottom are exclusive it just misses this pixel.
    EXPECT_EQ(pixel(80, 60), 0x00BB00u);
    EXPECT_EQ(pixel(62, 42), 0x0000CCu);
    EXPECT_EQ(pixel(20, 20), 0xAA0000u);
    EXPECT_EQ(pixel(190, 140), kTopColour);

    struct Case
    {
        const char* name;
        std::function<void()> before;
        Point at;
        Recorder* expected;
        Point client;
    };
    // The cases build on each other: the last one needs the order left by the one before. The
    // client points are the surface point less the window's corner, so {80, 60} is {20, 20} in b
    // at {60, 40} and {70, 50} in a at {10, 10}.
    const Case cases[] = {
        {"overlap, b in front", [] {}, {80, 60}, &b, {20, 20}},
        {"b's child", [] {}, {65, 45}, &c, {5, 5}},
        {"only a", [] {}, {20, 20}, &a, {10, 10}},
        {"no child: the top", [] {}, {190, 140}, &top, {190, 140}},
        {"a raised", [&] { a.BringToTop(); }, {80, 60}, &a, {70, 50}},
        {"a lowered again", [&] { a.SendToBottom(); }, {80, 60}, &b, {20, 20}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        k.before();
        // Cleared after before(), so messages caused by a change of order are not counted with the
        // click.
        for (Recorder* r : {&top, &a, &b, &c, &hidden})
            r->clear();
        click(k.at);
        const auto downs = k.expected->of(MessageType::LButtonDown);
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(downs[0].point, k.client);
        // The click was injected with no modifiers, so the host itself adds the flag of the button
        // that goes down.
        EXPECT_EQ(downs[0].keyFlags, MK_LBUTTON);
        EXPECT_EQ(k.expected->of(MessageType::LButtonUp).size(), 1u);
        size_t others = 0;
        for (Recorder* r : {&top, &a, &b, &c, &hidden})
            if (r != k.expected)
                others += r->log.size();
        EXPECT_EQ(others, 0u);
        // The search starts at top but returns the deepest window hit, such as c inside b, and top
        // itself when no child is there.
        EXPECT_EQ(top.ChildWindowFromPoint(k.at), k.expected);
    }

    // Raising repaints the raised window's area with it on top.
    a.BringToTop();
    host->PaintInvalid();
    EXPECT_EQ(pixel(80, 60), 0xAA0000u);
    EXPECT_EQ(pixel(150, 110), 0x00BB00u);

    // Outside the surface nobody is pressed.
    for (Recorder* r : {&top, &a, &b, &c})
        r->clear();
    click({-5, -5});
    click({250, 20});
    for (Recorder* r : {&top, &a, &b, &c})
        EXPECT_TRUE(r->log.empty());
}

// With a at {10, 20}, captured points are still given relative to its corner and are not clamped:
// {-40, 400} becomes {-50, 380} and {500, -7} becomes {490, -27}.
TEST_F(WindowHostTest, CaptureGetsMovesAndTheReleasePastTheEdge)
{
    Recorder a(0xAA0000);
    ASSERT_TRUE(a.Create(&top, {10, 20, 60, 70}, kChild, 1));
    a.onMessage = [&](WindowMessage& m) {
        if (m.type == MessageType::LButtonDown)
            a.SetCapture();
        if (m.type == MessageType::LButtonUp)
            Window::ReleaseCapture(a.getHost());
    };
    host->InjectButton(1, true, {20, 30}, 0);
    EXPECT_TRUE(a.hasCapture());
    // Only MK_SHIFT is passed in; MK_LBUTTON is expected too, because the host remembers the held
    // button.
    host->InjectMotion({-40, 400}, MK_SHIFT);
    host->InjectMotion({500, -7}, 0);
    host->InjectButton(1, false, {500, -7}, 0);
    const auto moves = a.of(MessageType::MouseMove);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].point, (Point{-50, 380}));
    EXPECT_EQ(moves[0].keyFlags, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(moves[1].point, (Point{490, -27}));
    const auto ups = a.of(MessageType::LButtonUp);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].point, (Point{490, -27}));
    EXPECT_EQ(ups[0].keyFlags, 0u);
    // Exactly one message, even though the window gives up the capture itself while handling the
    // release.
    EXPECT_EQ(a.of(MessageType::CaptureChanged).size(), 1u);
    EXPECT_EQ(host->capture(), nullptr);
    EXPECT_TRUE(top.log.empty());

    // Without a capture, moves beyond the surface reach nobody.
    a.clear();
    host->InjectMotion({-40, 400}, 0);
    host->InjectMotion({30, 40}, 0);
    ASSERT_EQ(a.of(MessageType::MouseMove).size(), 1u);
    EXPECT_EQ(a.of(MessageType::MouseMove)[0].point, (Point{20, 20}));
}

TEST_F(WindowHostTest, FocusMovesWithMessagesAndKeysFollowIt)
{
    Recorder a, b;
    ASSERT_TRUE(a.Create(&top, {0, 0, 50, 50}, kChild, 1));
    ASSERT_TRUE(b.Create(&top, {50, 0, 100, 50}, kChild, 2));

    // Without a focus window the top gets the keys.
    host->InjectKey(true, 'Q', u'q', 0);
    // One injected press gives two messages: KeyDown with the key code 'Q', then Char with the
    // character 'q'.
    EXPECT_EQ(top.types(), (std::vector{MessageType::KeyDown, MessageType::Char}));
    EXPECT_EQ(top.log[0].key, uint32_t{'Q'});
    EXPECT_EQ(top.log[1].key, uint32_t{'q'});
    top.clear();

    a.SetFocus();
    ASSERT_EQ(a.of(MessageType::SetFocus).size(), 1u);
    // Names the other window in the change, which is null here because nothing had the focus
    // before.
    EXPECT_EQ(a.of(MessageType::SetFocus)[0].other, nullptr);
    b.SetFocus();
    ASSERT_EQ(a.of(MessageType::KillFocus).size(), 1u);
    EXPECT_EQ(a.of(MessageType::KillFocus)[0].other, &b);
    ASSERT_EQ(b.of(MessageType::SetFocus).size(), 1u);
    EXPECT_EQ(b.of(MessageType::SetFocus)[0].other, &a);
    EXPECT_TRUE(b.hasFocus());
    b.clear();

    struct Key
    {
        uint32_t vk;
        char16_t ch;
    };
    // Tab, Return, Escape and Backspace must also produce a Char, with their control codes 9, 13,
    // 27 and 8, and none of them may be kept back for navigation.
    for (Key k : {Key{VK_TAB, 9}, Key{VK_RETURN, 13}, Key{VK_ESCAPE, 27}, Key{VK_BACK, 8}, Key{'A', u'a'}})
    {
        host->InjectKey(true, k.vk, k.ch, 0);
        host->InjectKey(false, k.vk, 0, 0);
        ASSERT_EQ(b.types(), (std::vector{MessageType::KeyDown, MessageType::Char, MessageType::KeyUp}));
        EXPECT_EQ(b.log[0].key, k.vk);
        EXPECT_EQ(b.log[1].key, uint32_t{k.ch});
        EXPECT_EQ(b.log[2].key, k.vk);
        b.clear();
    }
    // A key without a code still types; one without a character only presses.
    host->InjectKey(true, 0, u'\u00e9', 0);
    host->InjectKey(true, VK_LEFT, 0, 0);
    EXPECT_EQ(b.types(), (std::vector{MessageType::Char, MessageType::KeyDown}));
    b.clear();

    // The modifier keys count from their own press.
    host->InjectKey(true, VK_SHIFT, 0, 0);
    EXPECT_TRUE(host->isShiftDown());
    // The modifier argument describes the state before the event: 0 on the press and MK_SHIFT on
    // the release. The key of the event itself has to win, or the state would lag one event
    // behind.
    host->InjectKey(false, VK_SHIFT, 0, MK_SHIFT);
    EXPECT_FALSE(host->isShiftDown());

    // The native window losing the focus takes it from the window.
    b.clear();
    host->InjectFocusLost();
    EXPECT_EQ(b.types(), (std::vector{MessageType::KillFocus}));
    EXPECT_EQ(host->focus(), nullptr);
    // The focus does not fall back to top with a message; it is simply gone until some window asks
    // for it.
    EXPECT_TRUE(top.log.empty());
}

TEST_F(WindowHostTest, InvalidAreaPaintsEachWindowAtItsOriginClippedToItsVisibleClient)
{
    Recorder a(0xAA0000), inner(0x0000CC);
    ASSERT_TRUE(a.Create(&top, {30, 20, 130, 100}, kChild | WS_VSCROLL, 1));
    // The bar only appears once there is a range to scroll. It takes 16 pixels off a's 100, which
    // leaves a client 84 wide, ending at surface x 114.
    a.SetScrollInfo(SB_VERT, {0, 100, 10, 0});
    ASSERT_TRUE(inner.Create(&a, {70, 60, 200, 200}, kChild, 2)); // reaches past a's client
    // Creating windows invalidates their areas, so this is painted and cleared first to leave only
    // what the test asks for.
    host->PaintInvalid();
    top.clear();
    a.clear();
    inner.clear();
    EXPECT_FALSE(host->hasInvalidArea());

    const Rect part{5, 5, 15, 25};
    a.InvalidateRect(&part);
    host->PaintInvalid();
    ASSERT_EQ(top.paints.size(), 1u);
    // The parent paints the same area before its child does; a's corner {30, 20} turns {5, 5, 15,
    // 25} into {35, 25, 45, 45}.
    EXPECT_EQ(top.paints[0].clip, (Rect{35, 25, 45, 45}));
    ASSERT_EQ(a.paints.size(), 1u);
    EXPECT_EQ(a.paints[0].origin, (Point{30, 20}));
    EXPECT_EQ(a.paints[0].clip, (Rect{35, 25, 45, 45}));
    // inner starts at surface {100, 80}, outside the invalid part, so it gets no paint message at
    // all.
    EXPECT_TRUE(inner.paints.empty());

    // The whole of inner: cut by a's client area (less its bar) and the surface.
    a.clear();
    inner.InvalidateRect(nullptr);
    host->PaintInvalid();
    ASSERT_EQ(inner.paints.size(), 1u);
    EXPECT_EQ(inner.paints[0].origin, (Point{100, 80}));
    // inner would reach {230, 220} on the surface but is cut to a's client, which ends at {114,
    // 100}.
    EXPECT_EQ(inner.paints[0].clip, (Rect{100, 80, 114, 100}));
    EXPECT_EQ(pixel(113, 99), 0x0000CCu);
    EXPECT_NE(pixel(114, 99), 0x0000CCu); // a's scroll bar
    inner.clear();

    // Inverted and empty rects ask for nothing; negative ones are cut at the client.
    const Rect inverted{20, 20, 10, 10};
    a.InvalidateRect(&inverted);
    EXPECT_FALSE(host->hasInvalidArea());
    a.clear();
    const Rect negative{-50, -50, 3, 4};
    a.InvalidateRect(&negative);
    host->PaintInvalid();
    ASSERT_EQ(a.paints.size(), 1u);
    // Cut to {0, 0, 3, 4} in client coordinates first, then moved by {30, 20}.
    EXPECT_EQ(a.paints[0].clip, (Rect{30, 20, 33, 24}));
    a.clear();
    top.clear();

    // Overlapping rects merge into one paint; apart they stay apart; many become one.
    host->InvalidateScreen({0, 0, 10, 10});
    host->InvalidateScreen({5, 5, 20, 20});
    host->InvalidateScreen({150, 0, 160, 10});
    host->PaintInvalid();
    // The first two rects overlap and become their bounding box {0, 0, 20, 20}, which also covers
    // corners that neither asked for. The third touches neither and keeps its own paint.
    ASSERT_EQ(top.paints.size(), 2u);
    EXPECT_EQ(top.paints[0].clip, (Rect{0, 0, 20, 20}));
    EXPECT_EQ(top.paints[1].clip, (Rect{150, 0, 160, 10}));
    top.clear();
    // Nine separate strips, 5 wide and 15 apart. The last runs from 120 to 125, so the single
    // merged paint ends at 125.
    for (int32_t i = 0; i < 9; ++i)
        host->InvalidateScreen({i * 15, 140, i * 15 + 5, 145});
    host->PaintInvalid();
    ASSERT_EQ(top.paints.size(), 1u);
    EXPECT_EQ(top.paints[0].clip, (Rect{0, 140, 125, 145}));
}

TEST_F(WindowHostTest, MovingAndScrollingRepaintWhatTheyCoverAndUncover)
{
    Recorder a(0xAA0000), kid(0x00BB00);
    ASSERT_TRUE(a.Create(&top, {10, 10, 30, 30}, kChild, 1));
    host->PaintInvalid();
    // Both the old and the new place need a repaint: the first shows top's colour again, the
    // second shows a.
    a.MoveWindow({50, 10, 70, 30});
    top.clear();
    host->PaintInvalid();
    EXPECT_EQ(pixel(15, 15), kTopColour);
    EXPECT_EQ(pixel(55, 15), 0xAA0000u);
    a.OffsetWindow(100, 0);
    EXPECT_EQ(a.getWindowRect(), (Rect{150, 10, 170, 30}));

    // Scrolling moves the child windows along and repaints the client.
    Recorder s(0x222222);
    ASSERT_TRUE(s.Create(&top, {0, 50, 100, 150}, kChild, 2));
    ASSERT_TRUE(kid.Create(&s, {10, 10, 30, 30}, kChild, 3));
    host->PaintInvalid();
    s.clear();
    s.ScrollWindow(0, -5);
    // Window rects are relative to the parent, so the kid's top goes from 10 to 5 whatever s's own
    // place is.
    EXPECT_EQ(kid.getWindowRect(), (Rect{10, 5, 30, 25}));
    host->PaintInvalid();
    ASSERT_EQ(s.paints.size(), 1u);
    EXPECT_EQ(s.paints[0].clip, (Rect{0, 50, 100, 150}));
    // The kid now covers surface y 55 to 75 instead of 60 to 80. Row 57 is newly covered, and row
    // 77 is uncovered and must show s again.
    EXPECT_EQ(pixel(15, 57), 0x00BB00u);
    EXPECT_EQ(pixel(15, 77), 0x222222u);
}

TEST_F(WindowHostTest, PostedCommandsArriveOnTheNextPumpAndDieWithTheirWindow)
{
    Recorder a;
    // On the heap so that it can be destroyed between posting and pumping; its command must then
    // be dropped rather than delivered to a dead window.
    auto b = std::make_unique<Recorder>();
    ASSERT_TRUE(a.Create(&top, {0, 0, 10, 10}, kChild, 1));
    ASSERT_TRUE(b->Create(&top, {10, 0, 20, 10}, kChild, 2));
    a.PostCommand(41304);
    b->PostCommand(7);
    EXPECT_TRUE(a.log.empty());
    b.reset();
    int reposts = 0;
    // Posts once more from inside the handler. That command has to wait for the next pump, so a
    // handler that keeps posting cannot hold a single pump forever.
    a.onMessage = [&](WindowMessage& m) {
        if (m.type == MessageType::Command && reposts++ == 0)
            a.PostCommand(m.code + 1);
    };
    host->Pump();
    ASSERT_EQ(a.of(MessageType::Command).size(), 1u);
    EXPECT_EQ(a.of(MessageType::Command)[0].code, 41304);
    host->Pump();
    ASSERT_EQ(a.of(MessageType::Command).size(), 2u);
    EXPECT_EQ(a.of(MessageType::Command)[1].code, 41305);
}

TEST_F(WindowHostTest, ScrollBarPressesGiveScrollCodesAndTheThumbTracks)
{
    Recorder s;
    ASSERT_TRUE(s.Create(&top, {0, 0, 200, 150}, kChild | WS_VSCROLL | WS_HSCROLL, 1));
    EXPECT_EQ(s.getClientRect(), (Rect{0, 0, 200, 150})); // empty ranges: no bars
    s.SetScrollInfo(SB_VERT, {0, 125, 25, 0});
    s.SetScrollInfo(SB_HORZ, {0, 125, 25, 0});
    // Each bar takes 16 pixels: 200 - 16 = 184 and 150 - 16 = 134.
    EXPECT_EQ(s.getClientRect(), (Rect{0, 0, 184, 134}));
    // The last position at which a full page still fits, with the maximum included: 125 - 25 + 1 =
    // 101. SetScrollPos clamps to 0..101.
    EXPECT_EQ(s.GetScrollLimit(SB_VERT), 101);
    s.SetScrollPos(SB_VERT, 500);
    EXPECT_EQ(s.GetScrollPos(SB_VERT), 101);
    s.SetScrollPos(SB_VERT, -3);
    EXPECT_EQ(s.GetScrollPos(SB_VERT), 0);

    // The vertical bar runs x 184..200, y 0..134; the horizontal y 134..150, x 0..184.
    struct Case
    {
        const char* name;
        Point at;
        int32_t pos;
        MessageType type;
        int32_t code;
    };
    // The position is chosen so that the thumb is clear of the point pressed: near the end for a
    // page up, at 0 for a page down. The horizontal bar uses the same codes, so left is SB_LINEUP
    // and right is SB_LINEDOWN.
    const Case cases[] = {
        {"up arrow", {190, 5}, 50, MessageType::VScroll, SB_LINEUP},
        {"down arrow", {190, 128}, 50, MessageType::VScroll, SB_LINEDOWN},
        {"track above the thumb", {190, 20}, 100, MessageType::VScroll, SB_PAGEUP},
        {"track below the thumb", {190, 110}, 0, MessageType::VScroll, SB_PAGEDOWN},
        {"left arrow", {5, 140}, 50, MessageType::HScroll, SB_LINEUP},
        {"right arrow", {178, 140}, 50, MessageType::HScroll, SB_LINEDOWN},
        {"track right of the thumb", {160, 140}, 0, MessageType::HScroll, SB_PAGEDOWN},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        s.SetScrollPos(SB_VERT, k.pos);
        s.SetScrollPos(SB_HORZ, k.pos);
        s.clear();
        click(k.at);
        // Just the scroll code on the press and SB_ENDSCROLL on the release; the client must see
        // no mouse messages from its bars.
        ASSERT_EQ(s.log.size(), 2u);
        EXPECT_EQ(s.log[0].type, k.type);
        EXPECT_EQ(s.log[0].code, k.code);
        EXPECT_FALSE(s.log[0].fromControl);
        EXPECT_EQ(s.log[1].code, SB_ENDSCROLL);
    }

    // The corner between the bars does nothing.
    s.clear();
    // Right of 184 and below 134, so the point belongs to neither bar nor to the client.
    click({190, 140});
    EXPECT_TRUE(s.log.empty());

    // Dragging the thumb: track positions while moving, past the end
    // the last position, then the final position and the end.
    s.SetScrollPos(SB_VERT, 0);
    s.clear();
    host->InjectButton(1, true, {190, 20}, 0); // the thumb sits at the track's top
    // Pressing the thumb reports nothing by itself; the first message comes with the first move.
    EXPECT_TRUE(s.log.empty());
    host->InjectMotion({190, 40}, MK_LBUTTON);
    host->InjectMotion({150, 900}, MK_LBUTTON); // far below and left of the bar
    host->InjectButton(1, false, {150, 900}, 0);
    const auto v = s.of(MessageType::VScroll);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].code, SB_THUMBTRACK);
    // Only bounds are checked, because the exact value depends on how pixels of track map to
    // positions.
    EXPECT_GT(v[0].pos, 0);
    EXPECT_LT(v[0].pos, 101);
    EXPECT_EQ(v[1].code, SB_THUMBTRACK);
    // Leaving the bar sideways does not end the drag, and going past the end gives the limit, 101.
    EXPECT_EQ(v[1].pos, 101);
    EXPECT_EQ(v[2].code, SB_THUMBPOSITION);
    EXPECT_EQ(v[2].pos, 101);
    EXPECT_EQ(v[3].code, SB_ENDSCROLL);
    EXPECT_TRUE(s.of(MessageType::LButtonDown).empty());
    EXPECT_TRUE(s.of(MessageType::MouseMove).empty());

    // The bar is drawn in the non-client area; the client gets its own paint.
    host->PaintInvalid();
    EXPECT_NE(pixel(192, 70), pixel(100, 70));
}

TEST_F(WindowHostTest, AHeldArrowRepeatsAfterTheFirstDelayWhileThePointerStaysOnIt)
{
    Recorder s;
    ASSERT_TRUE(s.Create(&top, {0, 0, 200, 150}, kChild | WS_VSCROLL, 1));
    s.SetScrollInfo(SB_VERT, {0, 125, 25, 50});
    // Counts only SB_LINEDOWN over the whole log, so results add up until s.clear() and other
    // scroll codes do not show.
    const auto steps = [&] {
        int n = 0;
        for (const Logged& l : s.of(MessageType::VScroll))
            n += l.code == SB_LINEDOWN;
        return n;
    };
    const auto pumpAfter = [&](uint32_t ms) {
        AdvanceUiTimeForTest(ms);
        host->Pump();
        return steps();
    };
    // The clock has to be fixed before the press, because the first delay is measured from there.
    SetUiTimeForTest(5000);
    host->InjectButton(1, true, {190, 145}, 0); // the down arrow
    EXPECT_EQ(steps(), 1);
    host->Pump();
    // The press steps at once. The next step is due 400 ms later and the following ones every 50
    // ms, so 399 gives nothing and one more millisecond gives the second step.
    EXPECT_EQ(pumpAfter(399), 1) << "no repeat before the first delay";
    EXPECT_EQ(pumpAfter(1), 2);
    EXPECT_EQ(pumpAfter(49), 2);
    EXPECT_EQ(pumpAfter(1), 3);
    EXPECT_EQ(pumpAfter(50), 4);
    EXPECT_EQ(pumpAfter(500), 5) << "a late pump steps once";
    // Off the arrow (onto the track) it waits; back on it, it goes on.
    host->InjectMotion({190, 70}, MK_LBUTTON);
    EXPECT_EQ(pumpAfter(200), 5);
    host->InjectMotion({190, 140}, MK_LBUTTON);
    // Back on the arrow, the overdue step comes on the next pump, without another wait and without
    // making up the steps missed outside.
    EXPECT_EQ(pumpAfter(0), 6);
    EXPECT_TRUE(s.of(MessageType::MouseMove).empty());
    host->InjectButton(1, false, {190, 140}, 0);
    EXPECT_EQ(s.log.back().code, SB_ENDSCROLL);
    EXPECT_EQ(pumpAfter(1000), 6) << "released: no more steps";

    // The up arrow repeats its own code; a press on the track does not repeat.
    s.clear();
    host->InjectButton(1, true, {190, 5}, 0);
    // steps() counts only down steps, so 0 is right here. The up steps are read from the log: one
    // from the press and one after 400 ms.
    EXPECT_EQ(pumpAfter(400), 0);
    const auto up = s.of(MessageType::VScroll);
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[1].code, SB_LINEUP);
    host->InjectButton(1, false, {190, 5}, 0);
    s.clear();
    host->InjectButton(1, true, {190, 110}, 0);
    AdvanceUiTimeForTest(1000);
    host->Pump();
    host->InjectButton(1, false, {190, 110}, 0);
    // One page step and the end code, although a whole second passed with the button held.
    ASSERT_EQ(s.of(MessageType::VScroll).size(), 2u);
    EXPECT_EQ(s.of(MessageType::VScroll)[0].code, SB_PAGEDOWN);

    // A window destroyed by its own step stops the repeat.
    s.clear();
    // The message is logged before this runs, so steps() is already 2 inside the second step, and
    // the window goes away while the repeat is still delivering it.
    s.onMessage = [&](WindowMessage& m) {
        if (m.type == MessageType::VScroll && m.code == SB_LINEDOWN && steps() == 2)
            s.Destroy();
    };
    host->InjectButton(1, true, {190, 145}, 0);
    EXPECT_EQ(pumpAfter(400), 2);
    EXPECT_FALSE(s.exists());
    // The Recorder object and its log outlive the window, so the count can still be read and must
    // not grow.
    EXPECT_EQ(pumpAfter(400), 2);
    host->InjectButton(1, false, {190, 145}, 0);
}

TEST_F(WindowHostTest, WheelsGoUnderThePointerAndUnhandledOnesClimb)
{
    Recorder a;
    ASSERT_TRUE(a.Create(&top, {20, 20, 120, 120}, kChild, 1));
    a.passOn = true; // unhandled: to the parent
    struct Case
    {
        int32_t button;
        MessageType type;
        int32_t delta;
    };
    // Buttons 4 to 7 are the X11 wheel buttons: up, down, left and right. One notch is 120,
    // positive for up and for right.
    for (Case k : {Case{4, MessageType::MouseWheel, 120}, Case{5, MessageType::MouseWheel, -120},
                   Case{6, MessageType::MouseHWheel, -120}, Case{7, MessageType::MouseHWheel, 120}})
    {
        a.clear();
        top.clear();
        host->InjectButton(k.button, true, {30, 40}, MK_CONTROL);
        host->InjectButton(k.button, false, {30, 40}, MK_CONTROL);
        // Press and release were both injected, but only the press counts as a notch.
        ASSERT_EQ(a.log.size(), 1u) << k.button;
        EXPECT_EQ(a.log[0].type, k.type);
        EXPECT_EQ(a.log[0].delta, k.delta);
        EXPECT_EQ(a.log[0].point, (Point{30, 40})); // screen coordinates
        EXPECT_EQ(a.log[0].keyFlags, MK_CONTROL);
        // a hands the message to the default handling, which passes it to the parent once with the
        // same delta.
        ASSERT_EQ(top.log.size(), 1u);
        EXPECT_EQ(top.log[0].delta, k.delta);
    }
}

TEST_F(WindowHostTest, RightReleaseIsFollowedByTheContextMenuAtTheScreenPoint)
{
    Recorder a;
    ASSERT_TRUE(a.Create(&top, {20, 20, 120, 120}, kChild, 1));
    host->InjectButton(3, true, {50, 60}, 0);
    host->InjectButton(3, false, {50, 60}, 0);
    ASSERT_EQ(a.types(),
              (std::vector{MessageType::RButtonDown, MessageType::RButtonUp, MessageType::ContextMenu}));
    // Button messages use client coordinates, {50, 60} less {20, 20}, while the menu message below
    // keeps the surface point.
    EXPECT_EQ(a.log[0].point, (Point{30, 40}));
    EXPECT_EQ(a.log[0].keyFlags, MK_RBUTTON);
    EXPECT_EQ(a.log[2].point, (Point{50, 60}));

    // A window that goes away on its release gets no menu message.
    auto b = std::make_unique<Recorder>();
    ASSERT_TRUE(b->Create(&top, {130, 20, 180, 70}, kChild, 2));
    // Deletes the window in the middle of the release, before the host would send the menu
    // message.
    b->onMessage = [&](WindowMessage& m) {
        if (m.type == MessageType::RButtonUp)
            b.reset();
    };
    host->InjectButton(3, true, {140, 30}, 0);
    host->InjectButton(3, false, {140, 30}, 0);
    EXPECT_FALSE(b);
    // The menu message must not go to top instead, even though top is now what lies under the
    // pointer.
    EXPECT_TRUE(top.of(MessageType::ContextMenu).empty());
}

class TipWindow : public Recorder
{
public:
    // Returns the index plus one as the tool's identity, so the host can tell tools apart, and -1
    // when no tool is hit. The first matching rect wins. An empty rect matches nothing but still
    // shifts the numbers of those after it.
    intptr_t OnToolHitTest(Point client, ToolInfo& info) override
    {
        ++hitTests;
        for (size_t i = 0; i < tools.size(); ++i)
        {
            if (tools[i].contains(client))
            {
                info.rect = tools[i];
                return static_cast<intptr_t>(i + 1);
            }
        }
        return -1;
    }
    bool OnToolText(std::wstring& t) override
    {
        t = text;
        return true;
    }
    std::vector<Rect> tools{{10, 10, 60, 40}, {70, 10, 120, 40}};
    std::wstring text = L"Hello tip";
    int hitTests = 0;
};

// The bounding box of the tip's pale fill, and whether a black frame surrounds it.
struct TipBox
{
    Rect fill;
    bool framed = false;
};
// Collects the pixels of the fill colour over the whole surface; an empty fill means that no tip
// is on screen.
TipBox FindTip(const WindowHost& host)
{
    const PixelSurface& s = host.surface();
    TipBox box;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
            if ((s.row(y)[x] & 0xFFFFFF) == 0xFFFFE1)
                box.fill = box.fill.unite({x, y, x + 1, y + 1});
    if (box.fill.isEmpty())
        return box;
    const Rect f = box.fill.inflate(1, 1);
    // The bounds are tested first, so the corner reads stay on the surface, and framed is false
    // for a tip whose frame would run over the edge.
    box.framed = f.left >= 0 && f.top >= 0 && f.right <= s.width && f.bottom <= s.height &&
                 (s.row(f.top)[f.left] & 0xFFFFFF) == 0 && (s.row(f.bottom - 1)[f.right - 1] & 0xFFFFFF) == 0;
    return box;
}

TEST_F(WindowHostTest, ToolTipShowsAfterTheDelayAndGoesWhenThePointerLeaves)
{
    TipWindow t;
    ASSERT_TRUE(t.Create(&top, {0, 0, 200, 150}, kChild, 1));
    t.EnableToolTips();
    host->setToolTipDelayMs(500);
    SetUiTimeForTest(1000);

    host->InjectMotion({20, 20}, 0);
    host->Pump();
    EXPECT_TRUE(host->shownTipText().empty());
    AdvanceUiTimeForTest(499);
    host->InjectMotion({21, 20}, 0); // the same tool: the delay runs on
    host->Pump();
    EXPECT_TRUE(host->shownTipText().empty());
    // 499 + 1 makes exactly 500 ms since the pointer first came onto the tool, and the tip appears
    // with the next pump.
    AdvanceUiTimeForTest(1);
    host->Pump();
    EXPECT_EQ(host->shownTipText(), L"Hello tip");
    const TipBox box = FindTip(*host);
    ASSERT_FALSE(box.fill.isEmpty());
    EXPECT_TRUE(box.framed);
    // The tip has to lie below and to the right of the pointer at {21, 20}, so that it does not
    // cover it.
    EXPECT_GT(box.fill.left, 21);
    EXPECT_GT(box.fill.top, 20);

    // Onto the other tool: hidden, and a fresh delay.
    host->InjectMotion({80, 20}, 0);
    host->Pump();
    EXPECT_TRUE(host->shownTipText().empty());
    // Checks the pixels as well as the state: the area under the tip must have been repainted.
    EXPECT_TRUE(FindTip(*host).fill.isEmpty());
    AdvanceUiTimeForTest(500);
    host->Pump();
    EXPECT_EQ(host->shownTipText(), L"Hello tip");

    // Away from every tool: hidden.
    host->InjectMotion({150, 100}, 0);
    // Checked without a pump, since the move itself hides the tip.
    EXPECT_TRUE(host->shownTipText().empty());

    // A press hides it and the same tool shows no tip again.
    host->InjectMotion({20, 20}, 0);
    AdvanceUiTimeForTest(500);
    host->Pump();
    EXPECT_FALSE(host->shownTipText().empty());
    click({20, 20});
    AdvanceUiTimeForTest(1000);
    host->Pump();
    EXPECT_TRUE(host->shownTipText().empty());

    // A long text near the corner wraps at the widest line and stays on the surface.
    t.tools = {{}, {0, 0, 200, 150}}; // another tool than the one pressed
    t.text = L"a long tool tip text that wraps onto several lines";
    host->setMaxTipWidth(60);
    host->InjectMotion({195, 145}, 0);
    AdvanceUiTimeForTest(500);
    host->Pump();
    // The text is reported as given, without the line breaks added for drawing.
    ASSERT_EQ(host->shownTipText(), t.text);
    const TipBox corner = FindTip(*host);
    EXPECT_TRUE(corner.framed);
    // The limit of 60 applies to the text; the box may be up to 8 pixels wider for its margins.
    EXPECT_LE(corner.fill.width(), 60 + 8);
    EXPECT_GT(corner.fill.height(), 40);
}

TEST_F(WindowHostTest, DestroyingWindowsDropsTheirFocusCaptureAndChildren)
{
    auto a = std::make_unique<Recorder>();
    // A local that outlives its parent. Destroying a must take away the kid's window while the C++
    // object stays usable, with exists() false.
    Recorder kid;
    ASSERT_TRUE(a->Create(&top, {0, 0, 100, 100}, kChild, 1));
    ASSERT_TRUE(kid.Create(a.get(), {10, 10, 50, 50}, kChild, 2));
    kid.SetFocus();
    kid.SetCapture();
    a.reset();
    EXPECT_FALSE(kid.exists());
    EXPECT_EQ(host->focus(), nullptr);
    EXPECT_EQ(host->capture(), nullptr);
    // With the focus gone, keys must reach top again and not the destroyed kid; the move below
    // checks the same for the capture.
    host->InjectKey(true, 'A', u'a', 0);
    EXPECT_EQ(top.of(MessageType::KeyDown).size(), 1u);
    host->InjectMotion({20, 20}, 0);
    EXPECT_EQ(top.of(MessageType::MouseMove).size(), 1u);
    EXPECT_TRUE(kid.log.empty() || kid.of(MessageType::MouseMove).empty());

    // A window deleting itself in its press handler: nothing touches it after.
    auto self = std::make_unique<Recorder>();
    ASSERT_TRUE(self->Create(&top, {0, 0, 100, 100}, kChild, 3));
    self->onMessage = [&](WindowMessage& m) {
        if (m.type == MessageType::LButtonDown)
        {
            // Captures just before deleting itself, so the destructor has to give the capture
            // back. The release half of the click then arrives with no window left to receive it.
            self->SetCapture();
            self.reset();
        }
    };
    click({5, 5});
    EXPECT_FALSE(self);
    EXPECT_EQ(host->capture(), nullptr);

    // Making a child of a window-less parent fails.
    Recorder orphan, parentless;
    EXPECT_FALSE(orphan.Create(&parentless, {0, 0, 5, 5}, kChild, 4));
    EXPECT_FALSE(orphan.Create(nullptr, {0, 0, 5, 5}, kChild, 4));

    // The host going first leaves its windows window-less.
    Recorder late;
    ASSERT_TRUE(late.Create(&top, {0, 0, 5, 5}, kChild, 5));
    // The fixture destroys top only later, so a window must also cope with being torn down after
    // its host.
    host.reset();
    EXPECT_FALSE(late.exists());
    EXPECT_FALSE(top.exists());
}

// Takes every mouse message and all keys except 'X'. Returning true keeps the input from the
// windows.
class Swallow : public InputFilter
{
public:
    bool FilterMouse(MessageType type, Point, uint32_t) override
    {
        mice.push_back(type);
        return true;
    }
    bool FilterKey(MessageType type, uint32_t key, uint32_t) override
    {
        keys.emplace_back(type, key);
        // A Char message carries the character, so the 'x' that follows a passed 'X' press does
        // not match and is swallowed. That is why top sees KeyDown alone.
        return key != 'X';
    }
    void FilterCancelled() override { ++cancelled; }
    std::vector<MessageType> mice;
    std::vector<std::pair<MessageType, uint32_t>> keys;
    int cancelled = 0;
};

TEST_F(WindowHostTest, InputFilterSeesInputFirstAndHearsWhenItEnds)
{
    Swallow f, g;
    host->setInputFilter(&f);
    click({10, 10});
    host->InjectMotion({11, 11}, 0);
    host->InjectButton(4, true, {11, 11}, 0);
    host->InjectKey(true, 'A', u'a', 0); // swallowed: no character either
    host->InjectKey(true, 'X', u'x', 0); // passed: then its character is offered
    EXPECT_EQ(f.mice, (std::vector{MessageType::LButtonDown, MessageType::LButtonUp, MessageType::MouseMove,
                                   MessageType::MouseWheel}));
    // The press of 'A' gives one entry, because swallowing it also drops its character; 'X' gives
    // two.
    ASSERT_EQ(f.keys.size(), 3u);
    EXPECT_EQ(f.keys[2], (std::pair{MessageType::Char, uint32_t{'x'}}));
    EXPECT_EQ(top.types(), (std::vector{MessageType::KeyDown}));
    host->setInputFilter(&g);
    // Being replaced counts as an end, and each filter is told once.
    EXPECT_EQ(f.cancelled, 1);
    // Reset while g still exists, because the host calls the filter when it goes away.
    host.reset();
    EXPECT_EQ(g.cancelled, 1);
}

// Records what the window layer asks of the native window.
class ProbeHost : public WindowHost
{
public:
    // A 40 by 30 surface with 40 pixels per row. The base is built before pixels_, so its
    // constructor may keep the address but must not use the pixels yet.
    ProbeHost() : WindowHost(PixelSurface{pixels_, 40, 30, 40}) {}
    std::vector<bool> grabs;
    int focusRequests = 0;

protected:
    void TakeNativeFocus() override { ++focusRequests; }
    void GrabPointer(bool on) override { grabs.push_back(on); }

private:
    uint32_t pixels_[40 * 30] = {};
};

TEST(WindowHostNative, TheKeyboardIsTakenOnAClickAndThePointerGrabbedWhileHeld)
{
    // Declared before the windows, so they are destroyed while the host is still there.
    ProbeHost host;
    Recorder top, a;
    ASSERT_TRUE(top.CreateTop(host));
    ASSERT_TRUE(a.Create(&top, {0, 0, 20, 30}, kChild | WS_VSCROLL, 1));
    a.onMessage = [&](WindowMessage& m) {
        if (m.type == MessageType::LButtonDown)
        {
            a.SetFocus();
            a.SetCapture();
        }
    };
    top.SetFocus(); // as a panel opening: the host keeps its keyboard
    EXPECT_EQ(host.focusRequests, 0);
    host.InjectButton(1, true, {5, 5}, 0);
    EXPECT_EQ(host.focusRequests, 1);
    EXPECT_EQ(host.grabs, (std::vector<bool>{true}));
    Window::ReleaseCapture(&host);
    host.InjectButton(1, false, {5, 5}, 0);
    // The capture ended while the button was still down, so the later release must not let go a
    // second time.
    EXPECT_EQ(host.grabs, (std::vector<bool>{true, false}));

    // Operating a scroll bar holds the pointer until the release.
    a.SetScrollInfo(SB_VERT, {0, 100, 10, 0});
    host.grabs.clear();
    host.InjectButton(1, true, {10, 25}, 0); // the down arrow
    host.InjectButton(1, false, {10, 25}, 0);
    // No window asked for a capture here; the bar takes and gives back the pointer by itself.
    EXPECT_EQ(host.grabs, (std::vector<bool>{true, false}));

    // A capture ended by destroying its window lets the pointer go.
    a.SetCapture();
    // Drops the grab caused by the SetCapture above, leaving only what Destroy does.
    host.grabs.clear();
    a.Destroy();
    EXPECT_EQ(host.grabs, (std::vector<bool>{false}));
}

TEST(WindowHostSizes, PanelSizesAreClampedAndHugeOnesRefused)
{
    struct Case
    {
        Size asked;
        Size got;
    };
    // Each side is clamped on its own to 1..32767, so {-5, 20} becomes {1, 20}.
    for (Case k : {Case{{0, 0}, {1, 1}}, Case{{-5, 20}, {1, 20}}, Case{{40000, 10}, {32767, 10}},
                   Case{{320, 200}, {320, 200}}})
    {
        auto h = WindowHost::CreateOffscreen(k.asked);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->size(), k.got);
    }
    // Each side is within the limit, but together they make over a billion pixels, about 4.3 GB at
    // four bytes each. Creation must return null for this instead of clamping.
    EXPECT_FALSE(WindowHost::CreateOffscreen({32767, 32767}));
}

TEST(WindowHostX11, WithoutADisplayThereIsNoWindowAndAMessage)
{
    const char* was = std::getenv("DISPLAY");
    // Copied before unsetenv, which may invalidate the pointer from getenv.
    const std::string saved = was ? was : "";
    unsetenv("DISPLAY");
    std::string error;
    auto h = WindowHost::CreateX11Child(0x1234, {100, 100}, error);
    // Put back before the checks, so that a failure here does not change the environment of later
    // tests.
    if (!saved.empty())
        setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_FALSE(h);
    EXPECT_EQ(error, "no X display");
}

TEST(VirtualKeys, KeysymsMapToTheirCodes)
{
    struct Case
    {
        unsigned long keysym;
        uint32_t vk;
    };
    // Values of the X keysym table.
    const Case cases[] = {
        {0x61, 'A'},
        {0x5A, 'Z'},
        {0x30, '0'},
        {0x39, '9'},
        {0xFFBE, VK_F1},
        {0xFFC9, VK_F1 + 11},
        {0xFF51, VK_LEFT},
        {0xFF54, VK_DOWN},
        {0xFF50, VK_HOME},
        {0xFF57, VK_END},
        {0xFF55, VK_PRIOR},
        {0xFF56, VK_NEXT},
        {0xFF63, VK_INSERT},
        {0xFFFF, VK_DELETE},
        {0xFF09, VK_TAB},
        {0xFE20, VK_TAB},
        {0xFF0D, VK_RETURN},
        {0xFF8D, VK_RETURN},
        {0xFF1B, VK_ESCAPE},
        {0xFF08, VK_BACK},
        {0x20, VK_SPACE},
        {0xFFE1, VK_SHIFT},
        {0xFFE4, VK_CONTROL},
        {0xFFE9, VK_MENU},
        {0xFFB0, VK_NUMPAD0},
        {0xFFB9, VK_NUMPAD0 + 9},
        {0xFFAA, VK_MULTIPLY},
        {0xFFAB, VK_ADD},
        {0xFFAD, VK_SUBTRACT},
        {0xFFAE, VK_DECIMAL},
        {0xFFAF, VK_DIVIDE},
        {0x21, 0},
        {0xE9, 0},
    };
    // Letters map to their upper-case code whatever the case of the keysym, so 0x61 gives 'A'.
    // Several keysyms can share a code, such as 0xFF0D and 0xFF8D for Return. A result of 0 means
    // a key that only types, as with 0x21 and 0xE9.
    for (const Case& k : cases)
        EXPECT_EQ(VirtualKeyFromKeysym(k.keysym), k.vk) << std::hex << k.keysym;
}

} // namespace
} // namespace qx::platform
