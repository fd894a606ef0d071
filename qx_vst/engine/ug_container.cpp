/*
 * Opens and closes its modules in the order they were added, and deletes them in reverse order.
 */
#include "qx_vst/engine/ug_container.h"

namespace qx {

ug_container::ug_container() { setIdle(); }

ug_container::~ug_container()
{
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        delete *it;
}

void ug_container::AddModule(ug_base* module)
{
    module->container = this;
    modules_.push_back(module);
}

void ug_container::open()
{
    if (master)
        master->ActivateModule(this);
    flags |= UGF_OPEN;
    for (ug_base* m : modules_)
    {
        // Must precede the module's open, because a nested container reads master there.
        m->master = master;
        m->open();
    }
}

void ug_container::close()
{
    for (ug_base* m : modules_)
        m->close();
    ug_base::close();
}

} // namespace qx
