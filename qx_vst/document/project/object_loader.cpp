/*
 * Reads a project's object graph from an archive, verifies it as a whole and only then hands it
 * out. Both entry points go through load, which has Checker prove that modules, plugs,
 * descriptions and wires refer to each other consistently, and which on an exception deletes what
 * this read made. The result owns the top modules and the loose objects. DropWiresAcrossDatatypes
 * is a separate step on a container tree: it settles the types of container plugs, removes the
 * wires whose ends still differ and returns lines that WiresLeftOutMessage turns into text.
 */
#include "qx_vst/document/project/object_loader.h"

#include <algorithm>
#include <deque>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/archive/archive.h"

namespace qx {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw ArchiveException(ArchiveException::Cause::BadData, "project: " + what);
}

bool isDescriptionNode(ArchiveObject* o)
{
    return dynamic_cast<IPlugDescriptionDecorator*>(o) && dynamic_cast<LoadedNode*>(o);
}

// Tests ownership in both directions, and the steps of run depend on their order: the walk from
// the top fills the ownership maps, and the pass over the created objects then looks for those
// that nothing claimed. One instance serves one run, since the maps are not cleared.
class Checker
{
public:
    Checker(const std::vector<CUG*>& modules, const std::vector<Archive::CreatedObject>& created)
        : modules_(modules)
    {
        for (const auto& c : created)
            created_.insert(c.object);
    }

    void run(std::vector<ArchiveObject*>& unowned, const std::vector<Archive::CreatedObject>& created)
    {
        // Every object once: at the top or in exactly one container, which
        // also rules out a container inside itself.
        std::unordered_set<CDocOb*> listed;
        std::vector<CUG*> modules;
        std::vector<CDocOb*> pending(modules_.begin(), modules_.end());
        while (!pending.empty())
        {
            CDocOb* ob = pending.back();
            pending.pop_back();
            // The pointer is looked up before the object is touched, so one from elsewhere is
            // refused without being read.
            if (!created_.count(ob))
                fail("a container lists an object of another read");
            // As an object is expanded at most once, this also ends the walk on a cyclic graph.
            if (!listed.insert(ob).second)
                fail("an object is listed twice, or a container holds itself");
            const uint8_t kind = kindOf(ob);
            if (kind & kWire)
                continue;
            if (!(kind & kModule))
                fail("a container lists an object that is neither a module nor a wire");
            auto* m = static_cast<CUG*>(ob);
            modules.push_back(m);
            if (kind & kContainer)
            {
                auto* k = static_cast<CContainer*>(m);
                if (CPatchManager* pm = k->getOwnPatchManager())
                    if (!patchManagerOwner_.emplace(pm, k).second)
                        fail("a patch manager shared by two containers");
                for (CDocOb* child : k->getChildren())
                    pending.push_back(child);
            }
        }
        // All plugs get their owner before the first wire is checked, because a wire may end at a
        // plug of any module.
        for (CUG* m : modules)
            for (CPlug4* p : m->getPlugs())
            {
                if (!created_.count(p))
                    fail("a module lists a plug of another read");
                if (!plugOwner_.emplace(p, m).second)
                    fail("a plug is listed twice or by two modules");
            }
        for (const auto& [plug, module] : plugOwner_)
            checkPlug(plug);
        for (const auto& c : created)
        {
            // The last branch keeps an object of no document kind when it came from the top or
            // from a LoadedNode; one read by another foreign object is left to that reader, the
            // same split that discard makes.
            ArchiveObject* o = c.object;
            const uint8_t kind = kindOf(o);
            if (kind & kModule)
            {
                if (!listed.count(static_cast<CUG*>(o)))
                    fail("a module that is not part of the document");
            }
            else if (kind & kPatchManager)
            {
                if (!patchManagerOwner_.count(static_cast<CPatchManager*>(o)))
                    fail("a patch manager that belongs to no container");
            }
            else if (kind & kPlug)
            {
                if (!plugOwner_.count(static_cast<CPlug4*>(o)))
                    fail("a plug that belongs to no module");
            }
            else if (kind & kWire)
                checkWire(static_cast<CLine2*>(o));
            else if (kind & kDescriptionNode)
            {
                if (!decoratorOwner_.count(dynamic_cast<IPlugDescriptionDecorator*>(o)))
                    fail("a plug description that belongs to no plug");
            }
            else if (!c.readBy || (kindOf(c.readBy) & kLoadedNode))
                unowned.push_back(o); // pin or module descriptions stored inline
        }
    }

private:
    // What an object is, found once per type: a cast across the class tree
    // searches all of it, and a project holds a few types many times over
    // (the demo's load made six thousand casts).
    enum : uint8_t
    {
        // Separate bits, because several can hold at once: a container is also a module, so one
        // that is a LoadedNode too gets 2 + 4 + 64 = 70, and a test for kModule accepts it.
        kWire = 1,
        kModule = 2,
        kContainer = 4,
        kPatchManager = 8,
        kPlug = 16,
        kDescriptionNode = 32,
        kLoadedNode = 64,
    };
    uint8_t kindOf(ArchiveObject* o)
    {
        if (!o)
            return 0;
        auto [it, fresh] = objectKinds_.try_emplace(&typeid(*o));
        if (fresh)
            it->second = (dynamic_cast<CLine2*>(o) ? kWire : 0) | (dynamic_cast<CUG*>(o) ? kModule : 0) |
                         (dynamic_cast<CContainer*>(o) ? kContainer : 0) |
                         (dynamic_cast<CPatchManager*>(o) ? kPatchManager : 0) |
                         (dynamic_cast<CPlug4*>(o) ? kPlug : 0) |
                         (isDescriptionNode(o) ? kDescriptionNode : 0) |
                         (dynamic_cast<LoadedNode*>(o) ? kLoadedNode : 0);
        return it->second;
    }

    // The same for a plug description.
    struct DescriptionKind
    {
        bool node = false;          // an object read from the project itself
        bool pin = false;           // a pin description (InterfaceObject)
        bool selfContained = false; // ends a chain on its own
    };
    const DescriptionKind& kindOf(IPlugDescriptionDecorator* d)
    {
        auto [it, fresh] = descriptionKinds_.try_emplace(&typeid(*d));
        if (fresh)
        {
            auto* obj = dynamic_cast<ArchiveObject*>(d);
            it->second = {obj && isDescriptionNode(obj), dynamic_cast<InterfaceObject*>(d) != nullptr,
                          dynamic_cast<PlugDescriptionSelfContained*>(d) != nullptr};
        }
        return it->second;
    }

    void checkPlug(CPlug4* p)
    {
        std::unordered_set<IPlugDescriptionDecorator*> seen;
        IPlugDescriptionDecorator* d = p->getDescription();
        if (!d)
            fail("a plug without description");
        for (;;)
        {
            // seen is needed beside decoratorOwner_, which records the project's own nodes but not
            // plain pin descriptions.
            if (!seen.insert(d).second)
                fail("a plug description chain with a cycle");
            const DescriptionKind& kind = kindOf(d);
            if (kind.node)
            {
                auto* obj = dynamic_cast<ArchiveObject*>(d);
                if (!created_.count(obj))
                    fail("a plug description of another read");
                if (!decoratorOwner_.emplace(d, p).second)
                    fail("a plug description shared by two plugs, or a chain with a cycle");
            }
            else if (!kind.pin)
                fail("a plug description of an unexpected kind");
            IPlugDescriptionDecorator* inner = d->getDecorated();
            if (!inner)
            {
                // The innermost link must be a pin or a kind that stands alone; a decorator with
                // nothing left to decorate is refused.
                if (!kind.pin && !kind.selfContained)
                    fail("a plug description chain without a pin description");
                break;
            }
            d = inner;
        }
        std::unordered_set<CLine2*> wires;
        for (CLine2* w : p->getWires())
        {
            if (!created_.count(w))
                fail("a plug lists a wire of another read");
            if (!wires.insert(w).second)
                fail("a plug lists one wire twice");
            if (w->getFrom() != p && w->getTo() != p)
                fail("a plug lists a wire that does not end at it");
        }
        // A missing pair is allowed. A present one must point back, as settle later gives both
        // sides one type in a single step.
        if (auto* io = dynamic_cast<CPlugIO4*>(p))
            if (CPlugIO4* pair = io->getPair())
                if (pair == io || pair->getPair() != io)
                    fail("a container plug whose pair does not name it back");
    }

    // Names the module of a plug that passed checkPlug, for the messages.
    std::string describe(CPlug4* p) const
    {
        // The plug is looked up before its name is read, so a pointer to an object of another read
        // is not followed.
        auto it = plugOwner_.find(p);
        if (it == plugOwner_.end())
            return "a plug that belongs to no module";
        return "the plug \"" + WStringToUtf8(p->getName()) + "\" of the module \"" +
               WStringToUtf8(it->second->getName()) + "\"";
    }

    // Completes the test begun in checkPlug: there a listed wire had to end at the plug, here both
    // ends have to list the wire.
    void checkWire(CLine2* w)
    {
        CPlug4* ends[2] = {w->getFrom(), w->getTo()};
        if (!ends[0] && !ends[1])
            fail("a wire with neither end");
        if (!ends[0] || !ends[1])
            fail("a wire with one end missing, at " + describe(ends[0] ? ends[0] : ends[1]));
        if (ends[0] == ends[1])
            fail("a wire from a plug to itself, at " + describe(ends[0]));
        for (int k = 0; k < 2; ++k)
        {
            CPlug4* e = ends[k];
            // Ownership is tested before getWires is called, as an end may point outside this
            // read.
            if (!plugOwner_.count(e))
                fail("a wire from " + describe(ends[1 - k]) + " to a plug that belongs to no module");
            const auto& list = e->getWires();
            if (std::find(list.begin(), list.end(), w) == list.end())
                fail("a wire that " + describe(e) + " does not list");
        }
    }

    const std::vector<CUG*>& modules_;
    std::unordered_set<ArchiveObject*> created_;
    // Besides naming the owner, an entry here means that the plug was reached from the top.
    std::unordered_map<CPlug4*, CUG*> plugOwner_;
    std::unordered_map<IPlugDescriptionDecorator*, CPlug4*> decoratorOwner_;
    std::unordered_map<CPatchManager*, CContainer*> patchManagerOwner_;
    // By the type's record: should one type have two, it is only worked out twice.
    std::unordered_map<const std::type_info*, uint8_t> objectKinds_;
    std::unordered_map<const std::type_info*, DescriptionKind> descriptionKinds_;
};

// Every object deleted once: first all links are forgotten, so that no
// destructor reaches another object.
void discard(const std::vector<Archive::CreatedObject>& created)
{
    for (const auto& c : created)
        if (auto* n = dynamic_cast<LoadedNode*>(c.object))
            n->DiscardLinks();
    // Decide everything before the first delete: a reader may go before the
    // objects it read.
    std::vector<ArchiveObject*> doomed;
    for (const auto& c : created)
    {
        const bool ours = dynamic_cast<LoadedNode*>(c.object) != nullptr;
        // A foreign object read by a foreign one (pins inside a module
        // description) goes with its reader.
        if (ours || !c.readBy || dynamic_cast<LoadedNode*>(c.readBy))
            doomed.push_back(c.object);
    }
    for (ArchiveObject* o : doomed)
        delete o;
}

std::vector<Archive::CreatedObject> createdSince(const Archive& ar, size_t first)
{
    std::vector<Archive::CreatedObject> all = ar.getCreatedObjects();
    // Keeps the tail: with first = 100 and 120 objects now, the last 20 remain. The min keeps the
    // iterator in range should the list be shorter than first, which gives an empty result.
    all.erase(all.begin(), all.begin() + (ptrdiff_t)std::min(first, all.size()));
    return all;
}

} // namespace

LoadedDocumentObjects::~LoadedDocumentObjects()
{
    for (CUG* m : modules_)
    {
        // A container frees its children's handles; nobody above frees the
        // top objects' ones, which would leave the document's registry
        // pointing at deleted objects.
        CQuillexDocBase* doc = m->getDocument();
        const int32_t handle = m->getHandle();
        // Worked out before the delete, while m can still be asked. The registry must also map the
        // handle to m, so that an entry naming another object is left alone.
        const bool registered = doc && handle >= 0 && doc->getRegistry().findObject(handle) == m;
        delete m;
        if (registered)
            doc->getRegistry().RemoveHandle(handle);
    }
    for (ArchiveObject* o : unowned_)
        delete o;
}

struct LoadedDocumentObjectsBuilder
{
    static void fill(LoadedDocumentObjects& r, std::vector<CUG*> modules, std::vector<ArchiveObject*> unowned)
    {
        r.modules_ = std::move(modules);
        r.unowned_ = std::move(unowned);
    }
};

namespace {

template <typename ReadTop> LoadedDocumentObjects load(Archive& ar, ReadTop readTop)
{
    // Objects from this index on were made by this read; earlier ones are neither checked nor
    // discarded.
    const size_t first = ar.getCreatedObjects().size();
    // While this is set, the objects of a failed read are left to discard, which unlinks them all
    // before it deletes the first. Both ways out switch it off again.
    ar.setKeepObjectsOnError(true);
    LoadedDocumentObjects result;
    try
    {
        std::vector<CUG*> modules = readTop();
        const auto created = createdSince(ar, first);
        std::vector<ArchiveObject*> unowned;
        // The checker is a temporary and is gone before the vector it refers to is moved.
        Checker(modules, created).run(unowned, created);
        LoadedDocumentObjectsBuilder::fill(result, std::move(modules), std::move(unowned));
    }
    catch (...)
    {
        discard(createdSince(ar, first));
        ar.setKeepObjectsOnError(false);
        throw;
    }
    ar.setKeepObjectsOnError(false);
    return result;
}

} // namespace

// Null when the read gave several top modules, none, or a single one that is no container.
CContainer* LoadedDocumentObjects::root() const
{
    return modules_.size() == 1 ? dynamic_cast<CContainer*>(modules_[0]) : nullptr;
}

LoadedDocumentObjects LoadDocumentObjects(Archive& ar)
{
    return load(ar, [&ar] {
        // A null entry in the list is skipped, so the result may hold fewer than n modules.
        const uint32_t n = ar.ReadCount(2);
        std::vector<CUG*> modules;
        for (uint32_t i = 0; i < n; ++i)
            if (CUG* m = ar.ReadObjectAs<CUG>())
                modules.push_back(m);
        return modules;
    });
}

LoadedDocumentObjects LoadRootContainer(Archive& ar)
{
    return load(ar, [&ar] {
        CContainer* root = ar.ReadObjectAs<CContainer>();
        if (!root)
            fail("no root container");
        return std::vector<CUG*>{root};
    });
}

namespace {

std::wstring describeEnd(CPlug4* p)
{
    CUG* owner = p->getOwner();
    return L"\"" + p->getName() + L"\" of \"" + (owner ? owner->getName() : std::wstring()) + L"\"";
}

// Every wire below top once, in document order: each module's plugs' wires,
// a container before its children.
std::vector<CLine2*> wiresInDocumentOrder(CContainer& top)
{
    std::vector<CLine2*> wires;
    std::unordered_set<CLine2*> seen;
    std::unordered_set<CUG*> visited;
    std::vector<CUG*> pending{&top};
    while (!pending.empty())
    {
        CUG* m = pending.back();
        pending.pop_back();
        if (!visited.insert(m).second)
            continue;
        // A wire listed at both its plugs is taken at the first one met. Wires with an end missing
        // are passed over, so the caller can use both ends without a null test.
        for (CPlug4* p : m->getPlugs())
            for (CLine2* w : p->getWires())
                if (w->getFrom() && w->getTo() && seen.insert(w).second)
                    wires.push_back(w);
        if (auto* k = dynamic_cast<CContainer*>(m))
        {
            const auto& children = k->getChildren();
            // Pushed backwards onto a stack: of the children A and B, B goes in first and A comes
            // out first, and A's whole subtree is visited before B.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                if (auto* child = dynamic_cast<CUG*>(*it))
                    pending.push_back(child);
        }
    }
    return wires;
}

} // namespace

// Example: a container plug without a pair stores type 1 and has two wires to plain plugs of type
// 2. With no other wires, the first turns the plug to type 2 and both stay. With a third wire to a
// plain plug of type 1, that one agrees and goes first, the plug keeps type 1 and the other two
// are dropped.
std::vector<std::wstring> DropWiresAcrossDatatypes(CContainer& top)
{
    // A container plug stores the type it took from its first wire, so the
    // wires that agree with what their ends say go first; a plug whose
    // stored type agrees with none of its wires takes the type of the first
    // of the others.
    std::vector<CLine2*> order;
    std::vector<CLine2*> disagreeing;
    for (CLine2* w : wiresInDocumentOrder(top))
        (w->getFrom()->getDatatype() == w->getTo()->getDatatype() ? order : disagreeing).push_back(w);
    order.insert(order.end(), disagreeing.begin(), disagreeing.end());

    // Container plugs that have taken a type (a pair always both sides).
    std::unordered_set<CPlugIO4*> typed;
    // Returns the plug while its type may still change, null for a plain plug or one already
    // settled.
    auto open = [&typed](CPlug4* p) -> CPlugIO4* {
        auto* io = dynamic_cast<CPlugIO4*>(p);
        return io && !typed.count(io) ? io : nullptr;
    };
    // order holds both groups by now, so its tail is cut off: with 5 wires of which 2 disagree,
    // the first 3 go here.
    std::deque<CLine2*> agreeQueue(order.begin(), order.end() - (ptrdiff_t)disagreeing.size());
    std::deque<CLine2*> otherQueue(disagreeing.begin(), disagreeing.end());
    auto enqueue = [&](CLine2* w) {
        (w->getFrom()->getDatatype() == w->getTo()->getDatatype() ? agreeQueue : otherQueue).push_back(w);
    };
    // A wire between two open container plugs says nothing about the type
    // yet: it waits until one of its ends has one.
    std::unordered_map<CPlugIO4*, std::vector<CLine2*>> waiting;
    // Fixes a container plug and its pair to one type and puts the wires that waited for either
    // back into a queue, chosen by the types as they are now.
    auto settle = [&](CPlugIO4* io, int32_t datatype) {
        for (CPlugIO4* side : {io, io->getPair()})
        {
            if (!side)
                continue;
            side->setDatatype(datatype);
            typed.insert(side);
            if (auto it = waiting.find(side); it != waiting.end())
            {
                // A wire waits under both its ends and can be woken twice; done filters out the
                // second time.
                const std::vector<CLine2*> woken = std::move(it->second);
                waiting.erase(it);
                for (CLine2* w : woken)
                    enqueue(w);
            }
        }
    };
    std::unordered_set<CLine2*> done;
    // Deleted after the loop, because order, the queues and waiting still hold plain pointers to
    // these wires.
    std::vector<CLine2*> dropped;
    size_t first = 0;
    for (;;)
    {
        while (!agreeQueue.empty() || !otherQueue.empty())
        {
            // Chosen anew for each wire, so that one which settle has just made agree goes before
            // the remaining disagreeing ones.
            std::deque<CLine2*>& q = agreeQueue.empty() ? otherQueue : agreeQueue;
            CLine2* w = q.front();
            q.pop_front();
            if (done.count(w))
                continue;
            CPlug4* from = w->getFrom();
            CPlug4* to = w->getTo();
            CPlugIO4* openFrom = open(from);
            CPlugIO4* openTo = open(to);
            if (openFrom && openTo)
            {
                waiting[openFrom].push_back(w);
                waiting[openTo].push_back(w);
                continue;
            }
            done.insert(w);
            // An open end takes the type of the fixed one, so the mismatch tested below arises
            // where both ends were fixed before.
            if (openFrom)
                settle(openFrom, to->getDatatype());
            if (openTo)
                settle(openTo, from->getDatatype());
            if (from->getDatatype() != to->getDatatype())
                dropped.push_back(w);
        }
        // Only wires between open container plugs are left: the first of
        // them gives its input end the output end's type.
        while (first < order.size() && done.count(order[first]))
            ++first;
        if (first == order.size())
            break;
        // Both ends are open here, as a typed end would have woken the wire and got it done. After
        // settle its input end is fixed, so the next round finishes at least this wire and the
        // outer loop comes to an end.
        CLine2* w = order[first];
        if (CPlugIO4* openTo = open(w->getTo()))
            settle(openTo, w->getFrom()->getDatatype());
        enqueue(w);
    }

    std::vector<std::wstring> lines;
    for (CLine2* w : dropped)
    {
        CPlug4* from = w->getFrom();
        CPlug4* to = w->getTo();
        lines.push_back(L"the wire from " + describeEnd(from) + L" to " + describeEnd(to));
        // Plugs, wire ends and parent let go of each other before the delete, so that no list
        // keeps a dangling pointer to the wire.
        from->forgetWireForLoad(w);
        to->forgetWireForLoad(w);
        w->ForgetEnd(from);
        w->ForgetEnd(to);
        if (CDocOb* parent = w->getParent())
            parent->RemoveChild(w);
        delete w;
    }
    return lines;
}

// An empty list gives an empty text. With 13 lines the first 10 are spelled out and the last row
// reads "(and 3 more such wires)".
std::wstring WiresLeftOutMessage(const std::vector<std::wstring>& lines)
{
    constexpr size_t kShown = 10;
    std::wstring text;
    for (size_t k = 0; k < lines.size() && k < kShown; ++k)
        text += (k ? L"\n" : L"") + (L"Can't connect different plug types: " + lines[k] + L" was left out.");
    if (lines.size() > kShown)
        text += L"\n(and " + std::to_wstring(lines.size() - kShown) + L" more such wires)";
    return text;
}

} // namespace qx
