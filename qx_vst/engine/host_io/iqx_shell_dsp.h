#pragma once
// What the DSP side needs of the plug-in shell. Every call here is made on the
// audio thread unless noted; none may block.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/vst2/vst2_time_info.h"

namespace qx {

namespace file_io {
class FileWorker;
}
class my_output_stream;
class QueClient;
class IQxAudioMaster;
class ug_vst_in;
class ug_vst_out;

// An exported host parameter change pushed from a non-GUI thread; applied on
// the audio thread when the master drains its ring.
class HostParameterRecord
{
public:
    virtual ~HostParameterRecord() = default;
    virtual void ApplyOnDsp(IQxAudioMaster* master) = 0;
};

class IQxShellDsp
{
public:
    virtual ~IQxShellDsp() = default;

    // The DSP-to-GUI queue as a stream whose writes commit at once; null when none.
    virtual my_output_stream* getDspToGuiStream() = 0;
    // Reads the GUI-to-DSP queue into the master, then serves waiting DSP-side writers.
    virtual void ServiceQueues() = 0;
    virtual void AddQueueWriter(QueClient* client, bool sendNow) = 0;
    virtual void RequestTimeInfo() = 0;
    // The path of a module's file name, the default extension added to a
    // name without one: a full path as given, any other name inside the data
    // folder (empty when it would leave it).
    virtual std::wstring ResolveFileName(const std::wstring& name, const std::wstring& defaultExt) = 0;
    // The bytes of a file embedded in the project and kept in memory ("wav",
    // "mid", "sf2") of that file name (any letter case, the default
    // extension added), or null. Any thread but the audio thread: the kept
    // files do not change once the project is loaded.
    virtual const std::vector<uint8_t>* FindEmbeddedFile(const std::wstring& /*name*/,
                                                         const std::wstring& /*defaultExt*/)
    {
        return nullptr;
    }
    virtual std::wstring getPluginDataFolder() = 0;
    // Any thread but the audio thread: a module's file opened for reading
    // by name, through the application's file service (the resolved file on
    // disk, else a file the project embeds and keeps in memory); null when
    // there is none. This default opens the resolved path.
    virtual std::unique_ptr<std::istream> OpenFile(const std::wstring& name, const std::wstring& defaultExt);
    virtual void getVendorAndProduct(std::wstring& vendor, std::wstring& product) = 0;
    // GUI thread: asks the running master to fade out.
    virtual void RequestFade() = 0;

    // Plug-in hooks the master uses.
    virtual const vst2::VstTimeInfo* getHostTimeInfo(int32_t /*flags*/) { return nullptr; }
    virtual intptr_t CallHost(int32_t /*opcode*/, int32_t /*index*/, intptr_t /*value*/, void* /*ptr*/,
                              float /*opt*/)
    {
        return 0;
    }
    // Starts the output port's fade-out; false when no output port is registered.
    virtual bool StartOutputFadeOut() { return false; }
    // Clears the plug-in's active flag.
    virtual void ClearActive() {}
    // GUI side: stop and delete the running DSP.
    virtual void StopDsp() {}

    // Host ports: "VST Input" and "VST Output" register from open and
    // unregister from close; unregistering a port that is not the registered
    // one leaves the registration alone.
    virtual void RegisterInputPort(ug_vst_in* /*port*/) {}
    virtual void UnregisterInputPort(ug_vst_in* /*port*/) {}
    virtual void RegisterOutputPort(ug_vst_out* /*port*/) {}
    virtual void UnregisterOutputPort(ug_vst_out* /*port*/) {}
    // True when the host's outputs are overwritten (processReplacing), false
    // when the port adds into them (process).
    virtual bool isProcessReplacing() { return true; }
    // Records a command line (UTF-8) that the GUI thread starts at its next
    // timer tick; false when it was dropped (no shell, or too many waiting).
    // Lock-free and allocation-free.
    virtual bool RecordCommandStart(const char* /*utf8*/, uint32_t /*length*/) { return false; }
    // The plug-in instance's file worker (recorders write through it); null
    // when the shell has none. Any thread; the worker outlives the graph.
    virtual file_io::FileWorker* getFileWorker() { return nullptr; }
};

} // namespace qx
