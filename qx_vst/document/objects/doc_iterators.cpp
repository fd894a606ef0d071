/*
 * Steps through a document tree, or along the wires from a plug, with an explicit stack of levels
 * instead of recursion. In both stacked walks First seeds the stack, Next moves on from the
 * current item, and settle drops finished levels until the top one stands on an item or nothing is
 * left. An empty stack is the end of the walk, so First must run before CurrentItem can give
 * anything.
 */
#include "qx_vst/document/objects/doc_iterators.h"

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/objects/plug4.h"

namespace qx {

bool it_doc_ob::IsDone() const { return !container_ || position_ >= container_->getChildren().size(); }

CDocOb* it_doc_ob::CurrentItem() const { return IsDone() ? nullptr : container_->getChildren()[position_]; }

void it_doc_ob_recursive::First()
{
    levels_.clear();
    levels_.emplace_back(top_);
    levels_.back().First();
    if (levels_.back().IsDone())
        levels_.pop_back();
}

void it_doc_ob_recursive::Next()
{
    if (levels_.empty())
        return;
    // The container itself has just been visited, so its children come next. Its own level stays
    // on it until settle pops the child level and steps past it; an empty container is popped
    // again at once.
    if (auto* c = dynamic_cast<CContainer*>(levels_.back().CurrentItem()))
    {
        levels_.emplace_back(c);
        levels_.back().First();
    }
    else
        levels_.back().Next();
    settle();
}

void it_doc_ob_recursive::settle()
{
    while (!levels_.empty())
    {
        if (!levels_.back().IsDone())
            return;
        levels_.pop_back();
        if (!levels_.empty())
            levels_.back().Next();
    }
}

CPlug4* it_plug_destinations::Level::far() const
{
    return done() ? nullptr : wires[position]->getOtherEnd(origin);
}

void it_plug_destinations::push(CPlug4* origin)
{
    Level level;
    level.wires = origin->getWires();
    level.origin = origin;
    levels_.push_back(std::move(level));
}

bool it_plug_destinations::isOrigin(const CPlug4* plug) const
{
    for (const Level& l : levels_)
        if (l.origin == plug)
            return true;
    return false;
}

void it_plug_destinations::First()
{
    levels_.clear();
    if (!start_)
        return;
    push(start_);
    settle();
}

void it_plug_destinations::Next()
{
    if (levels_.empty())
        return;
    ++levels_.back().position;
    settle();
}

CPlug4* it_plug_destinations::CurrentItem() const { return levels_.empty() ? nullptr : levels_.back().far(); }

void it_plug_destinations::settle()
{
    while (!levels_.empty())
    {
        Level& level = levels_.back();
        if (level.done())
        {
            levels_.pop_back();
            // This level was entered through the wire the level below still stands on, so that
            // wire is now used up.
            if (!levels_.empty())
                ++levels_.back().position;
            continue;
        }
        CPlug4* far = level.far();
        auto* io = dynamic_cast<CPlugIO4*>(far);
        if (!far || io)
        {
            // A wire that lost its far end, a boundary plug without a pair,
            // or a pair already being walked: nothing to reach this way.
            CPlugIO4* pair = io ? io->getPair() : nullptr;
            // The position stays on this wire while the pair's wires are walked.
            if (pair && !isOrigin(pair))
                push(pair);
            else
                ++level.position;
            continue;
        }
        return;
    }
}

} // namespace qx
