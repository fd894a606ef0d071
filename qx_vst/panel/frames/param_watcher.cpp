/*
 * Relays a watched parameter's notices to its widget, with a helper as the listener, and drops the
 * link from whichever side dies first.
 */
#include "qx_vst/panel/frames/param_watcher.h"

#include "qx_vst/panel/visual_ob.h"

namespace qx {

void ParamWatcherHelper::OnNotify(Notifier* source, int code, void* /*data*/)
{
    switch (code)
    {
    case PN_VALUE_CHANGED: owner_->OnValueChanged(); break;
    case PN_METADATA_CHANGED: owner_->OnMetaDataChanged(); break;
    case NOTIFY_GOING_AWAY:
        if (source == owner_->watched_)
        {
            // The base Attach with null only clears watched_, so the destructor will not touch the
            // dying notifier; the helper is detached separately.
            owner_->Attach(nullptr);
            source->Detach(this);
        }
        break;
    default: break;
    }
}

ParamWatcher::~ParamWatcher()
{
    if (watched_)
        watched_->Detach(&helper_);
}

void ParamWatcher::Attach(Notifier* parameter)
{
    watched_ = parameter;
    if (!parameter)
        return;
    parameter->Attach(&helper_);
    OnValueChanged();
}

IWatchedParameter* ParamWatcher::getWatchedParameter() const
{
    return dynamic_cast<IWatchedParameter*>(watched_);
}

} // namespace qx
