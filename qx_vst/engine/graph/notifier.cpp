/*
 * Links watchers and notifiers through a list on each side, which attaching, detaching and both
 * destructors keep paired. NotifyAll walks the live list by index and registers a record of its
 * position on the stack. Each removal goes through RemoveWatcherAt, which corrects the records of
 * all walks in progress, so callbacks may detach watchers.
 */
#include "qx_vst/engine/graph/notifier.h"

#include <algorithm>

namespace qx {

namespace {
template <typename T> bool eraseFirst(std::vector<T*>& v, T* x)
{
    auto it = std::find(v.begin(), v.end(), x);
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
}
} // namespace

Notifier::~Notifier()
{
    NotifyUntilDetached(NOTIFY_GOING_AWAY);
    // A watcher that deleted the notifier while it was told: the walks
    // still on the stack stop without touching it again.
    for (Walk* w = walks; w; w = w->outer)
        w->notifierGone = true;
}

void Notifier::RemoveWatcherAt(size_t i)
{
    // With four watchers and a walk at next 2, end 4, removing index 0 gives next 1, end 3, still
    // the same watcher; removing index 3 changes only end.
    watchers.erase(watchers.begin() + (std::ptrdiff_t)i);
    for (Walk* w = walks; w; w = w->outer)
    {
        if (i < w->next)
            --w->next;
        if (i < w->end)
            --w->end;
    }
}

void Notifier::Attach(Notifiable* w)
{
    watchers.push_back(w);
    w->notifiers.push_back(this);
}

void Notifier::Detach(Notifiable* w)
{
    auto it = std::find(watchers.begin(), watchers.end(), w);
    if (it == watchers.end())
        return;
    RemoveWatcherAt((size_t)(it - watchers.begin()));
    eraseFirst(w->notifiers, static_cast<Notifier*>(this));
}

void Notifier::NotifyAll(int code, void* data)
{
    Walk walk{0, watchers.size(), walks, false};
    walks = &walk;
    while (walk.next < walk.end)
    {
        // Advancing next before the call lets a watcher detach itself: its index is then below
        // next, which steps back onto its successor.
        Notifiable* w = watchers[walk.next++];
        w->OnNotify(this, code, data);
        if (walk.notifierGone)
            return;
    }
    walks = walk.outer;
}

void Notifier::NotifyUntilDetached(int code)
{
    while (!watchers.empty())
    {
        Notifiable* last = watchers.back();
        const size_t before = watchers.size();
        last->OnNotify(this, code, nullptr);
        // A watcher that does not detach itself is detached here, so the loop ends.
        if (watchers.size() >= before && !watchers.empty() && watchers.back() == last)
            Detach(last);
    }
}

void Notifier::NotifyAllSafe(int code, void* data)
{
    // Watchers attached during the call are missing from the copy, so they are not told.
    const std::vector<Notifiable*> copy = watchers;
    for (Notifiable* w : copy)
        if (std::find(watchers.begin(), watchers.end(), w) != watchers.end())
            w->OnNotify(this, code, data);
}

Notifiable::~Notifiable()
{
    while (!notifiers.empty())
    {
        Notifier* n = notifiers.back();
        // Popping first guarantees progress, even if the notifier no longer lists this watcher.
        notifiers.pop_back();
        auto it = std::find(n->watchers.begin(), n->watchers.end(), this);
        if (it != n->watchers.end())
            n->RemoveWatcherAt((size_t)(it - n->watchers.begin()));
    }
}

} // namespace qx
