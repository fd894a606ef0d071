#pragma once
// The test-double plug-ins (tests/vst_doubles) and an owner that records what
// a VstEffectWrapper passes on to it.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>
#include <vector>

#include "qx_vst/registry/vst_effect_wrapper.h"
#include "qx_vst/registry/vst_plugin_link.h"
#include "support/library_loaded.h"
#include "vst_doubles/double_log.h"

namespace qx::test {

inline std::string doublePath(const std::string& name)
{
    return std::string(QX_VST_DOUBLE_DIR) + "/" + name + kLibrarySuffix;
}

inline std::wstring doublePathW(const std::string& name)
{
    const std::string p = doublePath(name);
    return std::wstring(p.begin(), p.end());
}

// True while the loader still holds the object.
inline bool isMapped(const std::string& path) { return LibraryIsLoaded(path); }

// The double's log while the wrapper has it loaded (null otherwise).
inline DoubleLog* logOf(const std::string& path)
{
#if defined(_WIN32)
    HMODULE module = ::GetModuleHandleW(std::filesystem::path(path).wstring().c_str()); // no reference taken
    auto fn = module ? reinterpret_cast<DoubleLogFn>(
                           reinterpret_cast<void*>(::GetProcAddress(module, "qx_double_log")))
                     : nullptr;
    return fn ? fn() : nullptr;
#else
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return nullptr;
    auto fn = reinterpret_cast<DoubleLogFn>(dlsym(h, "qx_double_log"));
    dlclose(h); // still held by the wrapper
    return fn ? fn() : nullptr;
#endif
}

struct RecordingOwner : VST_HostApp
{
    int32_t idleStarts = 0, idleStops = 0, updates = 0, ioChanges = 0;
    std::vector<std::pair<int32_t, float>> automated;
    std::vector<int32_t> eventCounts;
    vst2::VstTimeInfo time{};
    int32_t blockSize = 96;
    IVstPluginDsp* dsp = nullptr; // gets the plug-in's MIDI, as the document object passes it on

    void StartIdle() override { ++idleStarts; }
    void StopIdle() override { ++idleStops; }
    void processEvents(vst2::VstEvents* e) override
    {
        eventCounts.push_back(e->numEvents);
        if (dsp)
            dsp->SendPluginMidi(e);
    }
    vst2::VstIntPtr setTime(void*) override { return 0; }
    vst2::VstTimeInfo* getTimeInfo(int32_t) override { return &time; }
    int32_t getSampleRate() override { return 48000; }
    int32_t getBlockSize() override { return blockSize; }
    int32_t openFileSelector(int32_t, const std::wstring&, std::wstring& chosen) override
    {
        chosen = L"/tmp/chosen.wav";
        return 1;
    }
    void automate(int32_t index, float value) override { automated.push_back({index, value}); }
    void OnUpdateDisplay() override { ++updates; }
    void OnIoChanged() override { ++ioChanges; }
};

} // namespace qx::test
