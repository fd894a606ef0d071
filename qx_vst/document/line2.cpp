/*
 * Joins two plugs and keeps both plugs' wire lists in step with the wire's life: the constructor
 * enters the wire in both, the destructor takes it out. A wire read from an archive gets its ends
 * from Serialize, which adds nothing to those lists. Ends cleared by ForgetEnd or DiscardLinks are
 * left alone by the destructor.
 */
#include "qx_vst/document/line2.h"

#include "qx_vst/document/plug4.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

const ArchiveClass CLine2::kArchiveClass("CLine2", 1, &CLine2::CreateObject);

CLine2::CLine2(CPlug4* a, CPlug4* b)
{
    if (a->getDirection() == 0)
        std::swap(a, b);
    from_ = a;
    to_ = b;
    from_->AddWire(this);
    to_->AddWire(this);
}

CLine2::~CLine2()
{
    if (parent_)
        parent_->RemoveChild(this);
    CPlug4* from = from_;
    CPlug4* to = to_;
    // The ends are cleared before the plugs are called, and both lists are updated before either
    // plug is notified. A plug at both ends is told once.
    from_ = to_ = nullptr;
    if (from)
        from->RemoveWire(this);
    if (to && to != from)
        to->RemoveWire(this);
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
    int32_t n = 0;
    ar >> n;
    if (n < 0)
        throw ArchiveException(ArchiveException::Cause::BadData,
                               "archive: wire with a negative bend point count");
    // Multiplied in 64 bits, so a huge count cannot wrap round and pass the check.
    ar.RequireBytes((uint64_t)n * 8);
    bends_.resize((size_t)n);
    for (auto& [x, y] : bends_)
        ar >> x >> y;
    if (v > kLastVersionWithoutWireStyle)
        ar >> style_;
    else if (n > 0)
        style_ = 0;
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
