/*
 * Drops controls from a feature's list and looks features up by their listed name.
 */
#include "qx_vst/document/gui/features.h"

namespace qx {

generic_feature::~generic_feature()
{
    while (!controls_.empty())
    {
        generic_control* c = controls_.front();
        // Removed before the call, so a control that detaches in OnVariableGone cannot disturb the
        // loop.
        controls_.erase(controls_.begin());
        c->OnVariableGone();
    }
}

void generic_feature::Detach(generic_control* control)
{
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

generic_feature* findByEnumeratedName(has_features* object, const std::wstring& name)
{
    if (!object)
        return nullptr;
    FeatureInfo info;
    for (int32_t i = 0; object->getFeatureInfo(i, info); ++i)
    {
        if (info.name == name)
            return info.variable ? info.variable : info.object;
        // Fields the next entry leaves unset must not keep this one's values.
        info = FeatureInfo();
    }
    return nullptr;
}

} // namespace qx
