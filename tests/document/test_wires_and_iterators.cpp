// Wires between plugs and the three walks over the document: a container's
// children, everything below a container, and the plugs a plug reaches
// through container boundaries.
#include <gtest/gtest.h>

#include <memory>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/doc_iterators.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/notifier.h"

using namespace qx;

namespace {

std::unique_ptr<InterfaceObject> pin(int32_t direction, uint32_t flags = 0)
{
    InternalPin p{L"P", direction, 5, L"", L"", flags, nullptr};
    return std::make_unique<InterfaceObject>(0, p);
}

struct Pins
{
    std::unique_ptr<InterfaceObject> out = pin(1), in = pin(0), io = pin(0, IO_CONTAINER_PLUG);
};

CUG* module(CContainer& parent, const wchar_t* name)
{
    auto* m = new CUG();
    m->setName(name);
    parent.AddChild(m);
    return m;
}

CPlug4* plug(CUG& owner, InterfaceObject* description)
{
    CPlug4* p = owner.CreatePlug(description);
    owner.AddPlug(p);
    return p;
}

CPlugIO4* ioPlug(CUG& owner, InterfaceObject* description, int32_t direction)
{
    auto* p = static_cast<CPlugIO4*>(plug(owner, description));
    p->setDirection(direction);
    return p;
}

std::vector<CPlug4*> destinations(CPlug4* start)
{
    std::vector<CPlug4*> found;
    it_plug_destinations it(start);
    for (it.First(); !it.IsDone(); it.Next())
        found.push_back(it.CurrentItem());
    return found;
}

struct Watcher : Notifiable
{
    std::vector<std::pair<int, intptr_t>> seen;
    void OnNotify(Notifier* source, int code, void* data) override
    {
        seen.emplace_back(code, (intptr_t)data);
        if (code == NOTIFY_GOING_AWAY)
            source->Detach(this);
    }
};

// root: M1 -> K, where K's input is paired with the output of the IO module
// inside K, which feeds M2 and M3; K also holds an empty container.
struct Tree
{
    Pins pins;
    CContainer root;
    CUG* m1;
    CContainer* k;
    CContainer* empty;
    CUG* io;
    CUG* m2;
    CUG* m3;
    CPlug4* m1Out;
    CPlugIO4* kIn;
    CPlugIO4* ioOut;
    CPlug4* m2In;
    CPlug4* m3In;

    Tree()
    {
        root.setName(L"root");
        m1 = module(root, L"M1");
        k = new CContainer();
        k->setName(L"K");
        root.AddChild(k);
        io = module(*k, L"IO");
        m2 = module(*k, L"M2");
        m3 = module(*k, L"M3");
        empty = new CContainer();
        empty->setName(L"Empty");
        k->AddChild(empty);
        m1Out = plug(*m1, pins.out.get());
        kIn = ioPlug(*k, pins.io.get(), 0);
        ioOut = ioPlug(*io, pins.io.get(), 1);
        kIn->setPair(ioOut);
        m2In = plug(*m2, pins.in.get());
        m3In = plug(*m3, pins.in.get());
        k->ConnectPlugs(ioOut, m2In);
        k->ConnectPlugs(ioOut, m3In);
        root.ConnectPlugs(m1Out, kIn);
    }
};

} // namespace

TEST(DocumentIterators, ChildrenFlatAndInDepthInListOrder)
{
    Tree t;
    auto names = [](auto& it) {
        std::wstring s;
        for (it.First(); !it.IsDone(); it.Next())
            s += (dynamic_cast<CLine2*>(it.CurrentItem()) ? L"W" : it.CurrentItem()->getName()) + L" ";
        return s;
    };
    it_doc_ob flat(&t.root);
    EXPECT_EQ(names(flat), L"K M1 W ");
    // A container comes before its content; an empty one is passed over.
    it_doc_ob_recursive deep(&t.root);
    EXPECT_EQ(names(deep), L"K Empty M3 M2 IO W W M1 W ");
    it_doc_ob_recursive none(t.empty);
    none.First();
    EXPECT_TRUE(none.IsDone());
    EXPECT_EQ(none.CurrentItem(), nullptr);
}

TEST(DocumentIterators, DestinationsPassThroughContainerBoundaries)
{
    Tree t;
    // Reaches the modules inside, never the container's own plug.
    EXPECT_EQ(destinations(t.m1Out), (std::vector<CPlug4*>{t.m2In, t.m3In}));
    // From inside, outwards through the pair to the module that feeds K.
    EXPECT_EQ(destinations(t.m2In), (std::vector<CPlug4*>{t.m1Out}));
    // A boundary plug without a pair leads nowhere.
    t.kIn->setPair(nullptr);
    EXPECT_TRUE(destinations(t.m1Out).empty());
}

TEST(DocumentIterators, BoundaryPairsThatLoopEndTheWalk)
{
    // S -> A (paired with A'), A' -> B (paired with B'), B' -> A and B' -> N:
    // the walk reaches N once and does not go round for ever.
    Pins pins;
    CContainer k;
    CUG* s = module(k, L"S");
    CUG* x = module(k, L"X");
    CUG* y = module(k, L"Y");
    CUG* n = module(k, L"N");
    CPlug4* sOut = plug(*s, pins.out.get());
    CPlugIO4* a = ioPlug(*x, pins.io.get(), 0);
    CPlugIO4* a2 = ioPlug(*y, pins.io.get(), 1);
    CPlugIO4* b = ioPlug(*x, pins.io.get(), 0);
    CPlugIO4* b2 = ioPlug(*y, pins.io.get(), 1);
    a->setPair(a2);
    b->setPair(b2);
    CPlug4* nIn = plug(*n, pins.in.get());
    k.ConnectPlugs(sOut, a);
    k.ConnectPlugs(a2, b);
    k.ConnectPlugs(b2, a);
    k.ConnectPlugs(b2, nIn);
    EXPECT_EQ(destinations(sOut), (std::vector<CPlug4*>{nIn}));
}

TEST(Wires, OrientationFollowsTheEndsThatLeadSomewhere)
{
    // A boundary plug without a pair leaves (with its spare) when its wire
    // goes, so every case gets plugs of its own.
    enum End
    {
        OUT,
        IN,
        DEAD_IN,
        DEAD_OUT,
        REACHING
    };
    struct Case
    {
        const char* what;
        End a, b;
        bool aIsFrom;
    };
    const Case cases[] = {
        {"an input first", IN, OUT, false},
        {"an output first", OUT, IN, true},
        {"a dead end takes the other end's side", DEAD_OUT, OUT, false},
        {"a dead end takes the other end's side (input)", DEAD_IN, IN, true},
        {"two dead ends, the first reaching nothing", DEAD_IN, DEAD_OUT, false},
        {"two dead ends, the first reaching nothing (output)", DEAD_OUT, DEAD_IN, true},
        {"two dead ends, the first reaching a module", REACHING, DEAD_OUT, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Pins pins;
        CContainer k;
        CUG* m = module(k, L"M");
        CUG* other = module(k, L"O");
        auto make = [&](End e, CUG* owner) -> CPlug4* {
            switch (e)
            {
            case OUT: return plug(*owner, pins.out.get());
            case IN: return plug(*owner, pins.in.get());
            case DEAD_IN: return ioPlug(*owner, pins.io.get(), 0);
            case DEAD_OUT: return ioPlug(*owner, pins.io.get(), 1);
            case REACHING:
            {
                CPlugIO4* p = ioPlug(*owner, pins.io.get(), 0);
                k.ConnectPlugs(p, plug(*module(k, L"I"), pins.in.get()));
                return p;
            }
            }
            return nullptr;
        };
        CPlug4* a = make(c.a, m);
        CPlug4* b = make(c.b, other);
        CLine2* w = k.ConnectPlugs(a, b);
        EXPECT_EQ(w->getFrom(), c.aIsFrom ? a : b);
        EXPECT_EQ(w->getTo(), c.aIsFrom ? b : a);
        EXPECT_TRUE(a->isConnectedTo(b));
        EXPECT_EQ(k.getChildren().back(), w);
    }
}

TEST(Wires, DraggingOneEndMovesTheBendsNearIt)
{
    Pins pins;
    CContainer k;
    CUG* a = module(k, L"A");
    CUG* b = module(k, L"B");
    a->setRect(kViewStructure, {0, 0, 20, 20});
    b->setRect(kViewStructure, {300, 300, 320, 320});
    CLine2* w = k.ConnectPlugs(plug(*a, pins.out.get()), plug(*b, pins.in.get()));
    const std::vector<std::pair<int32_t, int32_t>> bends = {{10, 10}, {69, -49}, {70, 10}, {200, 200}};
    w->setBendPoints(bends);
    Watcher watcher;
    w->Attach(&watcher);

    w->Drag(kViewStructure, 5, 5); // neither end selected
    EXPECT_EQ(w->getBendPoints(), bends);
    a->setSelected(true, false);
    b->setSelected(true, false);
    w->Drag(kViewStructure, 5, 5); // both
    EXPECT_EQ(w->getBendPoints(), bends);
    EXPECT_TRUE(watcher.seen.empty());

    b->setSelected(false, false);
    w->Drag(kViewStructure, 5, 5);
    // The catch area is A's box grown by 50 on every side, edges excluded.
    EXPECT_EQ(w->getBendPoints(),
              (std::vector<std::pair<int32_t, int32_t>>{{15, 15}, {74, -44}, {70, 10}, {200, 200}}));
    w->MoveBy(kViewStructure, -15, -15);
    EXPECT_EQ(w->getBendPoints().front(), (std::pair<int32_t, int32_t>{0, 0}));
    EXPECT_EQ(watcher.seen, (std::vector<std::pair<int, intptr_t>>{{35, 256}, {35, 256}}));
    w->Detach(&watcher);
}
