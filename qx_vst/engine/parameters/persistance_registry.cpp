/*
 * Maps persistence ids to factories so that a patch parameter can be created from its id alone.
 * The built-in classes are registered by a static initialiser here; Create then looks the id up
 * and lets the stored factory allocate the object with new. The map holds plain pointers and does
 * not own the factories.
 */
#include "qx_vst/engine/parameters/persistance_registry.h"

#include "qx_vst/engine/parameters/dsp_patch_parameter.h"

namespace qx {

std::map<int32_t, const PersistanceRegisterBase*>& GetPersistanceRegistry()
{
    // Built on the first call, so a static initialiser in another source file can register before
    // this file's own have run.
    static std::map<int32_t, const PersistanceRegisterBase*> registry;
    return registry;
}

bool PersistanceRegistry::Register(int32_t id, const PersistanceRegisterBase* factory)
{
    if (!factory)
        return false;
    return GetPersistanceRegistry().emplace(id, factory).second;
}

dsp_patch_parameter_base* PersistanceRegistry::Create(int32_t id)
{
    auto& r = GetPersistanceRegistry();
    auto it = r.find(id);
    return it == r.end() ? nullptr : it->second->Create();
}

namespace {
// In this file, so that any user of Create links the built-in classes too.
template <typename T, int32_t Id> bool RegisterBuiltIn()
{
    // Static because the map keeps only its address.
    static const PersistanceRegister<T, Id> factory;
    return PersistanceRegistry::Register(Id, &factory);
}
[[maybe_unused]] const bool registered = RegisterBuiltIn<dsp_patch_parameter_text, PID_TEXT>() &&
                                         RegisterBuiltIn<dsp_patch_parameter_enum, PID_ENUM>() &&
                                         RegisterBuiltIn<dsp_patch_parameter_float, PID_FLOAT>() &&
                                         RegisterBuiltIn<dsp_patch_parameter_bool, PID_BOOL>() &&
                                         RegisterBuiltIn<dsp_patch_parameter_int, PID_INT>() &&
                                         RegisterBuiltIn<dsp_patch_parameter_blob, PID_BLOB>();
} // namespace

} // namespace qx
