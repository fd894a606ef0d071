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

Notifier::~Notifier() { NotifyUntilDetached(8); }

void Notifier::Attach(Notifiable* w)
{
    watchers.push_back(w);
    w->notifiers.push_back(this);
}

void Notifier::Detach(Notifiable* w)
{
    if (eraseFirst(watchers, w))
        eraseFirst(w->notifiers, static_cast<Notifier*>(this));
}

void Notifier::NotifyAll(int code, void* data)
{
    for (size_t i = 0; i < watchers.size(); ++i)
        watchers[i]->OnNotify(this, code, data);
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
        notifiers.pop_back();
        eraseFirst(n->watchers, this);
    }
}

} // namespace qx
