#pragma once
// Observer links kept on both sides, so either side may be destroyed first.
// GUI thread only.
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
    void NotifyAll(int code, void* data = nullptr);
    // Calls the last watcher until none is left; each is expected to detach.
    void NotifyUntilDetached(int code);
    // Skips watchers detached by an earlier watcher of the same call.
    void NotifyAllSafe(int code, void* data = nullptr);
    const std::vector<Notifiable*>& getWatchers() const { return watchers; }

private:
    friend class Notifiable;
    std::vector<Notifiable*> watchers;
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
