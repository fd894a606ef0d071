// The plug-in's only exports: the VST 2 entry under its two names.
#include "qx_vst/shell/qx_vst_effect.h"

extern "C" qx::vst2::AEffect* VSTPluginMain(qx::vst2::audioMasterCallback host) noexcept
{
    using namespace qx::vst2;
    try
    {
        if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;
        bool failed = false;
        auto* effect = new qx::QxVst(host, failed);
        if (failed)
        {
            delete effect;
            return nullptr;
        }
        return effect->getAeffect();
    }
    catch (...)
    {
        return nullptr;
    }
}

// The older hosts' name for the same entry. C++ cannot define a function
// called main with this signature, so it gets another name and this label.
extern "C" qx::vst2::AEffect* qx_vst_main_entry(qx::vst2::audioMasterCallback host) noexcept __asm__("main");
extern "C" qx::vst2::AEffect* qx_vst_main_entry(qx::vst2::audioMasterCallback host) noexcept
{
    return VSTPluginMain(host);
}
