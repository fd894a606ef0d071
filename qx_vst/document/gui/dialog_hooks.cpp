/*
 * Holds the single shared set of hooks, empty until filled in.
 */
#include "qx_vst/document/gui/dialog_hooks.h"

namespace qx {

DialogHooks& GetDialogHooks()
{
    static DialogHooks hooks;
    return hooks;
}

} // namespace qx
