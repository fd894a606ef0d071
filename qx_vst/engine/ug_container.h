#pragma once
// The unit generator of one container: owns its modules and opens them. The
// container itself does no signal processing; it sits in the run list only to
// take its own events and messages.
#include <vector>

#include "qx_vst/engine/ug_base.h"

namespace qx {

class ug_container : public ug_base
{
public:
    ug_container();
    ~ug_container() override;

    ug_base* Create() override { return new ug_container(); }
    void open() override;
    void close() override;

    // Takes ownership; the module joins the container.
    void AddModule(ug_base* module);
    const std::vector<ug_base*>& getModules() const { return modules_; }

    // An adder for several sources into one input; null where none exists.
    virtual ug_base* CreateAdder(int32_t /*datatype*/) { return nullptr; }
    // Voice events (suspend, deactivate) addressed to a module of this container.
    virtual void OnVoiceEvent(EngineEvent* /*e*/) {}

private:
    std::vector<ug_base*> modules_;
};

} // namespace qx
