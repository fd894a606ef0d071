/*
 * Edits and tears down a plug's description chain, a singly linked list from the outermost
 * decorator to the shared description. An element whose getDecorated is null counts as innermost,
 * so it is neither displaced nor deleted here.
 */
#include "qx_vst/engine/description/plug_description_decorator.h"

namespace qx {

void PlugDescriptionDecorator::ReleaseChain(IPlug* p)
{
    // The inner call must return before the delete, since inner_ is gone afterwards. Decorators
    // therefore die from the inside out, and the caller's head pointer is stale on return.
    if (inner_)
        inner_->ReleaseChain(p);
    delete this;
}

void InsertIntoChain(IPlugDescriptionDecorator*& head, IPlugDescriptionDecorator* d)
{
    if (!d)
        return;
    const int32_t priority = d->getPriority();
    if (head && head->getDecorated() && priority >= head->getPriority())
    {
        IPlugDescriptionDecorator* prev = head;
        IPlugDescriptionDecorator* cur = head->getDecorated();
        // With priorities 20, 60 and the innermost, a new 40 stops at 60 and lands between 20 and
        // 60.
        while (cur->getDecorated() && cur->getPriority() < priority)
        {
            prev = cur;
            cur = cur->getDecorated();
        }
        d->setDecorated(cur);
        prev->setDecorated(d);
        return;
    }
    d->setDecorated(head);
    head = d;
}

bool RemoveFromChain(IPlugDescriptionDecorator*& head, IPlugDescriptionDecorator* d)
{
    if (!d || !d->getDecorated())
        return false;
    if (head == d)
    {
        head = d->getDecorated();
        delete d;
        return true;
    }
    for (IPlugDescriptionDecorator* e = head; e; e = e->getDecorated())
        if (e->getDecorated() == d)
        {
            e->setDecorated(d->getDecorated());
            delete d;
            return true;
        }
    return false;
}

} // namespace qx
