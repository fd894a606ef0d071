#pragma once
// What document objects need of their document: the handle registry, the
// modified and loaded flags, the object-changed hook, the idle service and
// the road to the DSP side. The plug-in's document fills these in; the base
// does nothing where the plug-in does nothing. GUI thread only.
#include <cstdint>

#include "qx_vst/engine/snowflake.h"

namespace qx {

class CDocOb;
class IdleClient;

class CQuillexDocBase
{
public:
    virtual ~CQuillexDocBase() = default;

    SnowflakeRegistry& getRegistry() { return registry_; }
    bool isModified() const { return modified_; }
    virtual void SetModifiedFlag(bool modified) { modified_ = modified; }
    virtual void OnObjectChanged(CDocOb* /*object*/, int /*code*/, void* /*data*/) {}
    // True once the loaded document is complete.
    bool isLoaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }

    virtual void AddIdleClient(IdleClient* /*client*/) {}
    virtual void RemoveIdleClient(IdleClient* /*client*/) {}
    // One message into the GUI-to-DSP queue; false (nothing sent) while no
    // DSP runs.
    virtual bool SendToDsp(int32_t /*handle*/, int32_t /*id*/, const void* /*payload*/,
                           int32_t /*size*/)
    {
        return false;
    }

private:
    SnowflakeRegistry registry_;
    bool modified_ = false;
    bool loaded_ = false;
};

} // namespace qx
