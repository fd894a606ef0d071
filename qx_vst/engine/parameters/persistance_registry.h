#pragma once
// Patch-parameter classes by persistence id (the same ids the GUI twins answer
// to getTypeId). Filled by static initialisers before any instance exists;
// read while graphs are built.
#include <cstdint>
#include <map>

namespace qx {

class dsp_patch_parameter_base;

class PersistanceRegisterBase
{
public:
    virtual ~PersistanceRegisterBase() = default;
    virtual dsp_patch_parameter_base* Create() const = 0;
};

template <typename T, int32_t Id> class PersistanceRegister : public PersistanceRegisterBase
{
public:
    static constexpr int32_t id = Id;
    dsp_patch_parameter_base* Create() const override { return new T(); }
};

std::map<int32_t, const PersistanceRegisterBase*>& GetPersistanceRegistry();

namespace PersistanceRegistry {
// An id that is already present keeps its first factory (false).
bool Register(int32_t id, const PersistanceRegisterBase* factory);
// A new parameter, or null for an unknown id.
dsp_patch_parameter_base* Create(int32_t id);
} // namespace PersistanceRegistry

// Persistence ids of the built-in parameter classes.
enum PersistenceId : int32_t
{
    PID_TEXT = 20,
    PID_ENUM = 21,
    PID_FLOAT = 22,
    PID_BOOL = 23,
    PID_INT = 24,
    PID_BLOB = 28,
};

} // namespace qx
