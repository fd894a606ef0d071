#pragma once
// Observer links kept on both sides, so either side may be destroyed first.
// GUI thread only.
#include <cstddef>
#include <vector>

namespace qx {

class Notifiable;

class Notifier
{
public:
    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    // Every watcher receives code 8 from the departing notifier.
    virtual ~Notifier();

    void Attach(Notifiable* watcher);
    void Detach(Notifiable* watcher);
    // Tells every watcher attached when the call begins, once, in order; one
    // detached meanwhile (by itself or by another) is skipped, one attached
    // meanwhile waits for the next call. Allocates nothing.
    void NotifyAll(int code, void* data = nullptr);
    // Calls the last watcher until none is left; each is expected to detach.
    void NotifyUntilDetached(int code);
    // Skips watchers detached by an earlier watcher of the same call.
    void NotifyAllSafe(int code, void* data = nullptr);
    const std::vector<Notifiable*>& getWatchers() const { return watchers; }

private:
    friend class Notifiable;
    // One NotifyAll in progress (calls may nest), on that call's stack: the
    // next watcher to tell and the end of the watchers it started with.
    struct Walk
    {
        size_t next;
        size_t end;
        Walk* outer;
        bool notifierGone;
    };
    // Keeps the walks in progress on the same watchers after the one at i goes.
    void RemoveWatcherAt(size_t i);
    std::vector<Notifiable*> watchers;
    Walk* walks = nullptr;
};

class Notifiable
{
public:
    Notifiable() = default;
    Notifiable(const Notifiable&) = delete;
    Notifiable& operator=(const Notifiable&) = delete;
    virtual ~Notifiable();
    virtual void OnNotify(Notifier* source, int code, void* data) = 0;
    const std::vector<Notifier*>& getNotifiers() const { return notifiers; }

private:
    friend class Notifier;
    std::vector<Notifier*> notifiers;
};

} // namespace qx
