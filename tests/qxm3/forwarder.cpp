// A library that defines no factory of its own but depends on one that does:
// the loader finds MP_GetFactory through it, in the other object.
extern "C" int qx_sdk3_forwarder_marker() { return 1; }
