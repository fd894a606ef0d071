#pragma once
// The run list: awake modules in descending sort order, as a 5-level skip list
// with a search finger. Audio thread only (or the build thread before start).
#include <cstdint>

#include "qx_vst/engine/graph/event_processor.h"

namespace qx {

class ModuleSkipList : public EventProcessor
{
public:
    ModuleSkipList();

    // Inserts after every module of equal or higher order, or right after
    // the last of its voice clones among those of equal order; returns the
    // module before it at level 0, or null when it became the first.
    EventProcessor* Insert(EventProcessor* module);
    void Remove(EventProcessor* module);
    void Clear();

    EventProcessor* first() { return next(this); }
    bool isHead(const SkipListNode* n) const { return n == this; }
    static EventProcessor* next(SkipListNode* n) { return fromNode(n->links[0].next); }

private:
    // How far back among equal orders Insert looks for a sibling clone.
    static constexpr int kMostSiblingSearch = 64;
    int levelForNewNode();
    SkipListNode* finger_[kSkipListLevels] = {};
    int32_t fingerKey_ = 0;
    bool fingerValid_ = false;
    uint32_t random_;
};

} // namespace qx
