// The document tests link no module library; the graph-generation tests
// build the few modules they play with, one file each.
#include "qx_vst/modules/control/ug_patch_automator_out.cpp"
