/*
 * Joins a wire to its two plugs, takes it apart again and moves its bend points along with dragged
 * modules. A wire made between two plugs works out which one is the output and then enters itself
 * on both wire lists. A wire read from an archive sets its own ends alone, since the plugs read
 * their wire lists themselves. On destruction it leaves its container and both lists before either
 * plug is told.
 */
#include "qx_vst/document/objects/line2.h"

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/objects/doc_iterators.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

const ArchiveClass CLine2::kArchiveClass("CLine2", 1, &CLine2::CreateObject);

bool isDeadEnd(CPlug4* plug) { return plug && plug->isIoPlug() && plug->isIoPairIdle(); }

CLine2::CLine2(CPlug4* a, CPlug4* b)
{
    // A boundary plug that leads nowhere has no direction of its own yet: the
    // other end decides, unless it leads nowhere as well.
    bool aIsTo;
    // Direction 0 is an input and 1 an output, so when a is an input the wire runs from b to a.
    if (!isDeadEnd(a))
        aIsTo = a->getDirection() == 0;
    else if (isDeadEnd(b))
    {
        // Both ends lead nowhere: a's direction counts if its wires reach an ordinary plug,
        // otherwise b's decides.
        it_plug_destinations reach(a);
        reach.First();
        aIsTo = reach.IsDone() ? b->getDirection() == 1 : a->getDirection() == 0;
    }
    else
        aIsTo = b->getDirection() == 1;
    from_ = aIsTo ? b : a;
    to_ = aIsTo ? a : b;
    // Both ends must be set by now, because AddWire asks the wire for its other end.
    from_->AddWire(this);
    to_->AddWire(this);
}

CLine2::~CLine2()
{
    if (parent_)
        parent_->RemoveChild(this);
    CPlug4* from = from_;
    CPlug4* to = to_;
    from_ = to_ = nullptr;
    if (from)
        from->RemoveWire(this);
    if (to && to != from)
        to->RemoveWire(this);
    // Comes after both lists have dropped the wire, because OnWireRemoved may delete a spare plug.
    if (from)
        from->OnWireRemoved(this);
    if (to && to != from)
        to->OnWireRemoved(this);
}

void CLine2::Serialize(Archive& ar)
{
    CDocOb::Serialize(ar);
    // A reference of another class is refused outright: a wire end that is
    // not a plug would leave a half-built wire behind.
    from_ = ar.ReadObjectAs<CPlug4>();
    to_ = ar.ReadObjectAs<CPlug4>();
    const int32_t v = ar.getDocumentVersion();
    if (v < kFirstVersionWithBendPoints)
        return;
    const uint32_t n = ar.ReadInt32Count(8, "archive: wire with a negative bend point count");
    bends_.resize((size_t)n);
    for (auto& [x, y] : bends_)
        ar >> x >> y;
    // Wires without a stored style get 0 if they have bends and keep the initial 1 if they have
    // none.
    if (v > kLastVersionWithoutWireStyle)
        ar >> style_;
    else if (n > 0)
        style_ = 0;
}

void CLine2::MoveBy(int32_t kind, int32_t dx, int32_t dy)
{
    for (auto& [x, y] : bends_)
    {
        x += dx;
        y += dy;
    }
    NotifyAll(NOTIFY_RECT, reinterpret_cast<void*>((intptr_t)kind));
}

void CLine2::Drag(int32_t kind, int32_t dx, int32_t dy)
{
    auto selected = [](CPlug4* p) { return p && p->getOwner() && p->getOwner()->isSelected(); };
    const bool fromSelected = selected(from_), toSelected = selected(to_);
    if (fromSelected == toSelected)
        return;
    // Bends follow when they lie strictly inside the dragged module's rectangle grown by 50 on
    // each side. For a module at 100, 100, 200, 150 that means x from 51 to 249 and y from 51 to
    // 199.
    DocRect area = (fromSelected ? from_ : to_)->getOwner()->getRect(kind);
    area[0] -= 50;
    area[1] -= 50;
    area[2] += 50;
    area[3] += 50;
    for (auto& [x, y] : bends_)
        if (x > area[0] && x < area[2] && y > area[1] && y < area[3])
        {
            x += dx;
            y += dy;
        }
    NotifyAll(NOTIFY_RECT, reinterpret_cast<void*>((intptr_t)kind));
}

void CLine2::DiscardLinks()
{
    CDocOb::DiscardLinks();
    from_ = to_ = nullptr;
}

CPlug4* CLine2::getOtherEnd(const CPlug4* plug) const
{
    if (plug == from_)
        return to_;
    if (plug == to_)
        return from_;
    return nullptr;
}

void CLine2::ForgetEnd(const CPlug4* plug)
{
    if (from_ == plug)
        from_ = nullptr;
    if (to_ == plug)
        to_ = nullptr;
}

} // namespace qx
