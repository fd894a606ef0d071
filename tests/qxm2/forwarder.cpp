// A library that defines no entry of its own but depends on one that
// exports main: dlsym finds main through it, in the other object.
extern "C" int qx_sdk2_forwarder_marker() { return 1; }
