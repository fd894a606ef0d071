/*
 * Checks how modules keep their plugs: which pairs may be joined, how a module sorts them, how a
 * plug layers changes over its pin, and what watchers are told. A test builds pin descriptions,
 * has a CUG create plugs from them and puts the plugs into the module's list. Building a CLine2
 * from two plugs joins them and changes what later CanConnect calls answer, so the order of the
 * checks matters. Pins are declared ahead of the modules because a plug keeps pointing at its pin
 * and must not outlive it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/description/interface_object.h"

using namespace qx;

namespace {

std::unique_ptr<InterfaceObject> pin(int32_t id, int32_t direction, int32_t datatype, uint32_t flags = 0,
                                     const wchar_t* def = L"")
{
    InternalPin p{L"P", direction, datatype, def, L"", flags, nullptr};
    return std::make_unique<InterfaceObject>(id, p);
}

} // namespace

TEST(Plugs, CanConnectAnswersWithTheExactTexts)
{
    // Direction 0 is an input and 1 an output; the F and A pins differ in datatype, 6 against 5.
    auto outF = pin(0, 1, 6), inF = pin(1, 0, 6), inA = pin(2, 0, 5), outA = pin(3, 1, 5);
    auto guiIn = pin(4, 0, 6, IO_UI_COMMUNICATION);
    CUG a, b, c;
    CPlug4* ao = a.CreatePlug(outF.get());
    CPlug4* ao2 = a.CreatePlug(outF.get());
    CPlug4* aa = a.CreatePlug(outA.get());
    CPlug4* bi = b.CreatePlug(inF.get());
    CPlug4* ba = b.CreatePlug(inA.get());
    CPlug4* bg = b.CreatePlug(guiIn.get());
    CPlug4* co = c.CreatePlug(outF.get());
    for (CPlug4* p : {ao, ao2, aa})
        a.AddPlug(p);
    for (CPlug4* p : {bi, ba, bg})
        b.AddPlug(p);
    c.AddPlug(co);

    // Starts with text in it, so the first check shows that CanConnect empties the message even
    // when it refuses without a reason.
    std::wstring m = L"stale";
    EXPECT_FALSE(CanConnect(ao, ao, m));
    EXPECT_EQ(m, L"");
    EXPECT_FALSE(CanConnect(ao, ao2, m));
    EXPECT_EQ(m, L"Can't connect module to itself.");
    EXPECT_FALSE(CanConnect(ao, co, m));
    EXPECT_EQ(m,
              L"Can't connect. An output must go to an input (plugs on the left = Inputs, right = Outputs");
    EXPECT_FALSE(CanConnect(aa, bi, m));
    EXPECT_EQ(m, L"Can't connect different plug types (eg you can't connect a voltage p_to a filename)");
    // Same datatype and a valid direction, so the UI flag on the input is the sole ground for
    // refusal.
    EXPECT_FALSE(CanConnect(ao, bg, m));
    EXPECT_EQ(m, L"Can't connect different plug types (GUI->DSP)");
    EXPECT_TRUE(CanConnect(ao, bi, m));
    EXPECT_EQ(m, L"");

    new CLine2(ao, bi); // owned through the plugs' wire lists
    // bi now has its one wire. The text follows the argument order: input first speaks of one
    // output, output first speaks of one input.
    EXPECT_FALSE(CanConnect(bi, co, m));
    EXPECT_EQ(m, L"This type of plug accepts only one output");
    EXPECT_FALSE(CanConnect(co, bi, m));
    EXPECT_EQ(m, L"This type of plug accepts only one input");
    // The datatype 5 pair gets its own wire, and repeating that pair is reported as already
    // connected.
    new CLine2(aa, ba);
    EXPECT_FALSE(CanConnect(aa, ba, m));
    EXPECT_EQ(m, L"These two plugs are already connected");
}

TEST(Plugs, PlugOrderPutsGuiFirstUnlessDescribedFromTheUnitGenerator)
{
    auto dsp2 = pin(2, 0, 6), gui5 = pin(5, 0, 6, IO_UI_COMMUNICATION);
    auto io0 = pin(0, 0, 6, IO_CONTAINER_PLUG), dsp2b = pin(2, 1, 6);
    CUG m;
    CPlug4* d = m.CreatePlug(dsp2.get());
    CPlug4* g = m.CreatePlug(gui5.get());
    CPlug4* io = m.CreatePlug(io0.get());
    CPlug4* d2 = m.CreatePlug(dsp2b.get());
    // Inserted as IO, DSP, GUI, DSP, so the expected list can come only from sorting. The GUI flag
    // outranks the id, and d and d2 share id 2, which leaves them in insertion order.
    m.insertPlugSorted(io);
    m.insertPlugSorted(d);
    m.insertPlugSorted(g);
    m.insertPlugSorted(d2);
    EXPECT_EQ(m.getPlugs(), (std::vector<CPlug4*>{g, d, d2, io}))
        << "GUI 5 before DSP 2, equal plugs keep their order, IO last";
}

TEST(Plugs, DecoratorsSortByPriorityAndADefaultGoesWhenItReturnsToTheInner)
{
    auto p = pin(1, 0, 6, 0, L"0.5");
    CUG m;
    CPlug4* plug = m.CreatePlug(p.get());
    m.AddPlug(plug);

    plug->setValueText(L"2"); // an input: becomes its default
    // Kept so that later checks can find this decorator after others are wrapped around it or
    // slipped beneath it.
    auto* def = plug->getDescription();
    EXPECT_EQ(def->getPriority(), 40);
    EXPECT_EQ(plug->getDefault(), L"2");
    plug->setName(L"Named");
    EXPECT_EQ(plug->getDescription()->getPriority(), 20) << "the name decorator goes outside";
    EXPECT_EQ(plug->getDescription()->getDecorated(), def);
    // The chain from the outside is now 20, 40, 50, pin: priority decides the place, not the order
    // of the calls.
    plug->setId(9);
    EXPECT_EQ(plug->getId(), 9);
    EXPECT_EQ(def->getDecorated()->getPriority(), 50) << "pin id decorator inside the default";

    // Equal to the pin's default, so the override is dropped and the chain becomes 20, 50, pin.
    // def is no longer part of it and must not be used from here on.
    plug->setValueText(L"0.5"); // back to the pin's own default
    EXPECT_EQ(plug->getDefault(), L"0.5");
    EXPECT_EQ(plug->getDescription()->getDecorated()->getPriority(), 50) << "default decorator gone";
    EXPECT_EQ(plug->getInnermost(), p.get());
}

TEST(Plugs, ConnectingTheSpareLeavesANewSpareAndDisconnectingRemovesIt)
{
    auto dup = pin(0, 0, 5, IO_AUTODUPLICATE), out = pin(1, 1, 5);
    CUG sink, source;
    sink.AddPlug(sink.CreatePlug(dup.get()));
    CPlug4* o = source.CreatePlug(out.get());
    source.AddPlug(o);
    // Wiring the spare turns it into an ordinary plug, and the module appends a fresh spare at
    // index 1.
    CLine2* w = new CLine2(o, sink.getPlug(0));
    EXPECT_EQ(sink.getPlugCount(), 2);
    EXPECT_TRUE(sink.getPlug(1)->isSpareAutoDuplicate());
    w->Delete();
    EXPECT_EQ(sink.getPlugCount(), 1);
    EXPECT_EQ(sink.getPlugNameList(sink.getPlug(0), L"x"), L"x") << "not an automatic list";
}

TEST(Plugs, ModuleRectAndNameNotifyOnlyOnChange)
{
    struct Watch : Notifiable
    {
        std::vector<int> codes;
        void OnNotify(Notifier*, int code, void*) override { codes.push_back(code); }
    } watch;
    CUG m;
    m.Attach(&watch);
    m.setRect(kViewStructure, {1, 2, 3, 4});
    m.setRect(kViewStructure, {1, 2, 3, 4});
    // A plain module takes no panel rectangle: no notification follows and the stored value stays
    // empty.
    m.setRect(kViewPanel, {5, 6, 7, 8});
    m.setName(L"A");
    m.setName(L"A");
    EXPECT_EQ(watch.codes, (std::vector<int>{NOTIFY_RECT, NOTIFY_CAPTION}));
    EXPECT_EQ(m.getRect(kViewPanel), DocRect{});
    m.Detach(&watch);
}

// A plug that goes tells each of its watchers while it is still a plug, even
// when each lets go of it as it hears the news.
TEST(Plugs, EveryWatcherHearsThePlugGoAwayFromThePlugItself)
{
    struct Watch : Notifiable
    {
        std::vector<int> codes;
        int fromThePlug = 0;
        void OnNotify(Notifier* source, int code, void*) override
        {
            codes.push_back(code);
            // Past the plug's own destructor the source is a bare notifier.
            if (dynamic_cast<CPlug4*>(source))
                ++fromThePlug;
            // Detaching here changes the watcher list while the plug is still walking it. With
            // three watchers, a neighbour skipped by that walk would show up as an empty code
            // list.
            if (code == NOTIFY_GOING_AWAY)
                source->Detach(this);
        }
    } first, second, third;
    auto in = pin(0, 0, 6);
    CUG m;
    CPlug4* p = m.CreatePlug(in.get());
    m.AddPlug(p);
    for (Watch* w : {&first, &second, &third})
        p->Attach(w);
    m.RemovePlug(p); // deletes it
    for (Watch* w : {&first, &second, &third})
    {
        EXPECT_EQ(w->codes, std::vector<int>{NOTIFY_GOING_AWAY});
        EXPECT_EQ(w->fromThePlug, 1);
        EXPECT_TRUE(w->getNotifiers().empty());
    }
}
