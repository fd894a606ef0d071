// The document tests link no module library; the graph-generation tests
// build the few synthesis modules they play with, one file each.
#include "qx_vst/modules/synth/ug_default_setter.cpp"
