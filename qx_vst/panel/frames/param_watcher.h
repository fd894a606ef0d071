#pragma once
// The protocol by which panel widgets follow one parameter's value: attach
// once to the parameter's notifier, hear value (31) and metadata (38)
// changes, forget the parameter when it goes away (8). GUI thread only.
#include <string>

#include "qx_vst/engine/graph/notifier.h"

namespace qx {

// Notification codes of watched parameters.
constexpr int PN_VALUE_CHANGED = 31;
constexpr int PN_METADATA_CHANGED = 38;

// What a watched parameter offers the widgets that show it.
class IWatchedParameter
{
public:
    virtual ~IWatchedParameter() = default;
    virtual std::wstring getDisplayText() const = 0;
    virtual double getNormalized() const = 0;
};

class ParamWatcher;

class ParamWatcherHelper : public Notifiable
{
public:
    explicit ParamWatcherHelper(ParamWatcher* owner) : owner_(owner) {}
    void OnNotify(Notifier* source, int code, void* data) override;

private:
    ParamWatcher* owner_;
};

class ParamWatcher
{
public:
    ParamWatcher() : helper_(this) {}
    ParamWatcher(const ParamWatcher&) = delete;
    ParamWatcher& operator=(const ParamWatcher&) = delete;

    virtual void OnValueChanged() = 0;
    virtual void OnMetaDataChanged() {}
    // Detaches from the watched notifier (the helper then leaves any other).
    virtual ~ParamWatcher();
    // Starts watching (and calls OnValueChanged once); null stops. An
    // earlier notifier is not detached: widgets attach once.
    virtual void Attach(Notifier* parameter);

    Notifier* getWatched() const { return watched_; }
    // The watched notifier as a parameter, or null.
    IWatchedParameter* getWatchedParameter() const;

private:
    friend class ParamWatcherHelper;
    Notifier* watched_ = nullptr;
    ParamWatcherHelper helper_;
};

} // namespace qx
