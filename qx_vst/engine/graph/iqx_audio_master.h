#pragma once
// The engine as modules see it: rates, clocks, run list, handles, shared
// tables, host time and the shell. The audio master implements it.
#include <cstdint>
#include <string>

#include "qx_vst/platform/vst2/vst2_time_info.h"

namespace qx {

class EventProcessor;
class dsp_msg_target;
class IQxShellDsp;
class LookupTable;
class ug_container;

// Receives the host's time record once per host call (the patch automator).
class TransportListener
{
public:
    virtual ~TransportListener() = default;
    virtual void OnTransport(const vst2::VstTimeInfo* info) = 0;
};

class IQxAudioMaster
{
public:
    virtual float getSampleRate() = 0;
    virtual int32_t getBlockSize() = 0;
    virtual int64_t getSampleClock() = 0;
    // Buffer index at which the current slice starts.
    virtual int32_t getBlockOffset() = 0;
    virtual int64_t getSubBlockEnd() = 0;
    virtual int64_t getBlockStart() = 0;
    virtual void ActivateModule(EventProcessor* module) = 0;
    virtual void DeactivateModule(EventProcessor* module) = 0;
    virtual void ResumeModule(EventProcessor* module) = 0;
    // An existing entry for the handle is kept; the object always gets the handle.
    virtual void RegisterHandle(dsp_msg_target* object, int32_t handle) = 0;
    virtual void AllocateHandle(dsp_msg_target* object) = 0;
    virtual dsp_msg_target* HandleToObject(int32_t handle) = 0;
    virtual IQxShellDsp* getShell() = 0;
    // Finds, or with create makes, a named table; out is null when none could be had.
    virtual void CreateSharedLookup(const std::wstring& name, LookupTable** out, int32_t key, int32_t size,
                                    bool integer, bool create, bool shared) = 0;
    virtual void ServiceQueues() = 0;
    virtual const vst2::VstTimeInfo* getTimeInfo(int32_t flags) = 0;
    virtual void AddTransportListener(TransportListener* listener) = 0;
    // A time of the container `other` in the clock of the patch this master
    // runs (an oversampler's inner master scales it).
    virtual int64_t ConvertTime(ug_container* other, int64_t time) = 0;
    virtual intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) = 0;
    virtual void RequestRestart() = 0;
    virtual void OnFadeOutDone() = 0;
    virtual ~IQxAudioMaster() = default;

    // No module in the run list has an event stamped earlier (a lower
    // bound, not the exact time): posting an event lowers it, so the run
    // loop can tell a slice in which no module has anything due.
    int64_t eventHorizon = INT64_MIN;
    // The run loop's flat copy of its list is as the list is, marks and all:
    // a module joining or leaving the list clears it, and so does a module
    // taking or dropping a batch routine (its entry's mark would be stale).
    bool flatValid = false;
    // Off (QX_RUN_PLAIN in the environment when the graph is made): every
    // slice asks every module for due events, voice monitors never sleep and
    // voice mutes copy what they pass; renders to compare against.
    bool shortcuts = true;
};

} // namespace qx
