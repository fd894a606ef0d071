// The import qx_bad_unresolved cannot resolve on Windows: this DLL is kept
// out of every folder the library is loaded from.
extern "C" __declspec(dllexport) void qx_sdk3_symbol_nobody_defines() {}
