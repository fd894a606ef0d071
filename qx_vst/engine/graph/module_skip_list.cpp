#include "qx_vst/engine/graph/module_skip_list.h"

#include <climits>
#include <cstdlib>

namespace qx {

ModuleSkipList::ModuleSkipList() : random_((uint32_t)std::rand())
{
    sortOrder = INT32_MIN;
    Clear();
}

void ModuleSkipList::Clear()
{
    for (auto& l : links.storage)
        l.next = l.prev = this;
    fingerValid_ = false;
}

int ModuleSkipList::levelForNewNode()
{
    random_ = random_ * 1664525u + 1013904223u;
    return 1 + __builtin_ctz(random_ | 16u);
}

EventProcessor* ModuleSkipList::Insert(EventProcessor* m)
{
    const int32_t key = m->sortOrder;
    SkipListNode* path[kSkipListLevels];
    // Reuse the last search path when the new key sorts after the last one.
    const bool useFinger = fingerValid_ && key <= fingerKey_;
    SkipListNode* x = this;
    for (int level = kSkipListLevels - 1; level >= 0; --level)
    {
        if (useFinger && finger_[level] != this)
            x = finger_[level]; // every finger node sorts at or before the new key
        for (;;)
        {
            SkipListNode* n = x->links[level].next;
            if (n == this || fromNode(n)->sortOrder < key)
                break;
            x = n;
        }
        path[level] = x;
    }
    // A module's voice clones (they share its handle) stay next to one
    // another among modules of equal order, so that the run loop can hand
    // them over in one call: a clone joins its last sibling, at level 0 only.
    if (m->handle != -1)
    {
        SkipListNode* x = path[0];
        for (int step = 0; step < kMostSiblingSearch && x != this; ++step)
        {
            EventProcessor* e = fromNode(x);
            if (e->sortOrder != key)
                break;
            if (e->handle == m->handle)
            {
                if (x != path[0])
                {
                    SkipListNode* after = x->links[0].next;
                    m->links[0].prev = x;
                    m->links[0].next = after;
                    x->links[0].next = m;
                    after->links[0].prev = m;
                    for (int level = 1; level < kSkipListLevels; ++level)
                        m->links[level].prev = m->links[level].next = nullptr;
                    fingerValid_ = false;
                    return e;
                }
                break;
            }
            x = x->links[0].prev;
        }
    }
    const int levels = levelForNewNode();
    for (int level = 0; level < levels; ++level)
    {
        SkipListNode* before = path[level];
        SkipListNode* after = before->links[level].next;
        m->links[level].prev = before;
        m->links[level].next = after;
        before->links[level].next = m;
        after->links[level].prev = m;
    }
    for (int level = levels; level < kSkipListLevels; ++level)
        m->links[level].prev = m->links[level].next = nullptr;
    for (int level = 0; level < kSkipListLevels; ++level)
        finger_[level] = path[level];
    fingerKey_ = key;
    fingerValid_ = true;
    return path[0] == this ? nullptr : fromNode(path[0]);
}

void ModuleSkipList::Remove(EventProcessor* m)
{
    for (int level = 0; level < kSkipListLevels; ++level)
    {
        SkipListNode::Link& l = m->links[level];
        if (!l.prev)
            continue;
        l.prev->links[level].next = l.next;
        l.next->links[level].prev = l.prev;
        l.prev = nullptr;
        // next is kept: a run-list walk standing on m still finds its successor.
    }
    fingerValid_ = false;
}

} // namespace qx
