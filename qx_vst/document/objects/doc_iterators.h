#pragma once
// Walks over the document: the children of one container, everything below
// a container (a container before its content), and the plugs a plug reaches
// along its wires, passing through container boundary pairs. Short-lived
// values on the stack of their users; GUI thread only. The child lists must
// not change while a walk is under way.
#include <cstddef>
#include <vector>

namespace qx {

class CContainer;
class CDocOb;
class CLine2;
class CPlug4;

// The direct children of a container, in list order.
class it_doc_ob
{
public:
    explicit it_doc_ob(const CContainer* container) : container_(container) {}
    void First() { position_ = 0; }
    void Next() { ++position_; }
    bool IsDone() const;
    CDocOb* CurrentItem() const;

private:
    const CContainer* container_;
    size_t position_ = 0;
};

// Everything below a container, depth first, a container before its content.
class it_doc_ob_recursive
{
public:
    explicit it_doc_ob_recursive(const CContainer* top) : top_(top) {}
    void First();
    void Next();
    bool IsDone() const { return levels_.empty(); }
    CDocOb* CurrentItem() const { return levels_.empty() ? nullptr : levels_.back().CurrentItem(); }

private:
    void settle();
    const CContainer* top_;
    std::vector<it_doc_ob> levels_;
};

// The plugs of ordinary modules that a plug reaches through wires, depth
// first; a boundary plug with a pair is passed through to the pair's wires, a
// boundary plug without one leads nowhere. A pair already being walked is
// not entered again, so looping boundary pairs in stored data end the walk.
class it_plug_destinations
{
public:
    explicit it_plug_destinations(CPlug4* start) : start_(start) {}
    void First();
    void Next();
    bool IsDone() const { return levels_.empty(); }
    CPlug4* CurrentItem() const;

private:
    struct Level
    {
        std::vector<CLine2*> wires;
        size_t position = 0;
        CPlug4* origin = nullptr;
        bool done() const { return position >= wires.size(); }
        CPlug4* far() const;
    };
    void push(CPlug4* origin);
    bool isOrigin(const CPlug4* plug) const;
    void settle();
    CPlug4* start_;
    std::vector<Level> levels_;
};

} // namespace qx
