#pragma once
// A wire between an output plug ("from") and an input plug ("to"). Owned by
// its container, where it sits behind every module; each end keeps it on its
// wire list without owning it. It carries the bend points, drawing style and
// rectangle of the structure view.
#include <cstdint>
#include <utility>
#include <vector>

#include "qx_vst/document/objects/doc_ob.h"

namespace qx {

class CPlug4;

constexpr int32_t kFirstVersionWithBendPoints = 118900;
constexpr int32_t kLastVersionWithoutWireStyle = 120549;

// A boundary plug whose pair leads to no module that takes part in the DSP.
bool isDeadEnd(CPlug4* plug);

class CLine2 : public CDocOb
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CLine2(); }

    CLine2() = default;
    // Oriented so that the output becomes "from"; the wire joins both plugs' lists.
    CLine2(CPlug4* a, CPlug4* b);
    // Leaves its container and both ends' lists, then tells each end it went.
    ~CLine2() override;

    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void DiscardLinks() override;

    std::wstring getName() const override { return L"Line"; }
    DocRect getRect(int32_t kind) const override { return kind == kViewStructure ? rect_ : DocRect{}; }
    void setRect(int32_t, const DocRect& rect) override { rect_ = rect; }
    void MoveBy(int32_t kind, int32_t dx, int32_t dy) override;
    // Bends near the one dragged end follow it; with both or neither end
    // dragged nothing moves here (the whole wire moves with MoveBy).
    void Drag(int32_t kind, int32_t dx, int32_t dy) override;

    CPlug4* getFrom() const { return from_; }
    CPlug4* getTo() const { return to_; }
    // The far end seen from one end (null when the plug is neither).
    CPlug4* getOtherEnd(const CPlug4* plug) const;
    // The end forgets this wire first (it is deleting its wires).
    void ForgetEnd(const CPlug4* plug);
    const std::vector<std::pair<int32_t, int32_t>>& getBendPoints() const { return bends_; }
    void setBendPoints(std::vector<std::pair<int32_t, int32_t>> bends) { bends_ = std::move(bends); }
    int32_t getStyle() const { return style_; }

private:
    CPlug4* from_ = nullptr;
    CPlug4* to_ = nullptr;
    std::vector<std::pair<int32_t, int32_t>> bends_;
    int32_t style_ = 1;
    DocRect rect_{};
};

} // namespace qx
