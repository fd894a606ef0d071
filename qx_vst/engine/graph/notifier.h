#pragma once
// Observer links kept on both sides, so either side may be destroyed first.
// GUI thread only.
#include <cstddef>
#include <vector>

namespace qx {

// Notification codes, one list for every notifier: document objects,
// parameters and visuals (the data a code carries in parentheses).
enum NotifyCode : int
{
    NOTIFY_GOING_AWAY = 8, // the notifier is being destroyed: let go of it
    NOTIFY_SELECTION = 9,  // (bool)
    NOTIFY_CAPTION = 10,   // (the text)
    NOTIFY_SCROLL = 13,    // (Point*: the scroll position)
    NOTIFY_CHILD_ADDED = 17,
    NOTIFY_CHILD_REMOVED = 18,
    NOTIFY_DSP_EXCLUDED = 19, // (bool byte)
    NOTIFY_REFRESH = 20,
    NOTIFY_CHILD_CHANGED = 25, // (the child): its plugs changed
    // One code: the program names changed, and the owner-drawn visuals of
    // the notifier repaint.
    NOTIFY_PROGRAM_NAMES = 28,
    NOTIFY_REPAINT = NOTIFY_PROGRAM_NAMES,
    NOTIFY_PLUG_LIST = 29,
    NOTIFY_VALUE_CHANGED = 31, // (0, or 1 from the value-changed flag)
    NOTIFY_RECT = 35,          // (the view kind)
    NOTIFY_SELECTION_2 = 36,
    NOTIFY_METADATA_CHANGED = 38,
    NOTIFY_OTHER_ICON = 44,     // (bool byte)
    NOTIFY_BRING_TO_FRONT = 54, // (the object)
    NOTIFY_SEND_TO_BACK = 55,   // (the object)
    NOTIFY_PLUG_DEFAULT_TO_GUI = 57,
    NOTIFY_SDK_MESSAGE = 60, // (Sdk3Message*: from the audio object)
    NOTIFY_GROUP_MOVED = 62, // (Point*)
    // Before a hosted plug-in closes with its module: a panel showing its
    // editor lets go of it then (the wrapper is gone by the going-away notice).
    NOTIFY_VST_PLUGIN_CLOSING = 7601,
};

class Notifiable;

class Notifier
{
public:
    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    // Every watcher receives NOTIFY_GOING_AWAY from the departing notifier.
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
