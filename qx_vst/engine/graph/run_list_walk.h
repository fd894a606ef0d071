#pragma once
// One slice of every module in a run list: the walk the audio master and an
// oversampler's inner master share (docs/engine.md, "flat walk"). The horizon
// and the copy's validity live in the master (modules lower and clear them);
// the copy itself lives here. Audio thread, except Reserve.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/module_skip_list.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_container;

class RunListWalk
{
public:
    // Room for the flat copy of a list of up to `entries` - 1 modules (a
    // longer list is walked by its links only). Allocates: before the first
    // block.
    void Reserve(size_t entries) { flat_.assign(entries, kMarked); }
    // The modules a container holds, nested containers' included (not an
    // oversampler's inner ones: it runs them itself).
    static size_t ModulesUnder(const ug_container& c);

    // One slice of `count` samples from buffer offset `offset`, ending at
    // clock `end`, of every module in `list`, whose master is `owner`. The
    // usual slice (the copy valid, nothing due) goes down the flat copy from
    // the caller's own loop.
    void Run(ModuleSkipList& list, IQxAudioMaster& owner, int32_t offset, int32_t count, int64_t end)
    {
        if (owner.flatValid && owner.shortcuts && owner.eventHorizon >= end) [[likely]]
        {
            const int64_t horizon = owner.eventHorizon;
            if (const uintptr_t* last = RunFlat(owner, offset, count, end)) [[unlikely]]
                RunRest(list, owner, offset, count, last, horizon);
            return;
        }
        RunRest(list, owner, offset, count, nullptr, 0);
    }

    // Whether a module's voice clones due in the same slice go to its batch
    // routine in one call (not with QX_RUN_CLONES_APART set in the
    // environment when the graph is made: renders to compare against).
    bool clonesTogether = true;

private:
    // The slice's walk after the flat copy stopped at `last` (a call posted
    // something due or changed the list; `horizon` was the horizon before the
    // slice), or, with `last` null, the whole slice.
    void RunRest(ModuleSkipList& list, IQxAudioMaster& owner, int32_t offset, int32_t count,
                 const uintptr_t* last, int64_t horizon);
    // Every module of the flat copy in turn, until a call posts an event due
    // in the slice or changes the list: returns that call's entry, or null at
    // the end. A plain module is one call; a marked entry is one that is not
    // (or the end), run out of line.
    const uintptr_t* RunFlat(IQxAudioMaster& owner, int32_t offset, int32_t s, int64_t end)
    {
        const int64_t count = s;
        for (const uintptr_t* p = flat_.data();; ++p)
        {
            const uintptr_t entry = *p;
            if (entry & kMarked) [[unlikely]]
            {
                if (entry <= kBits)
                    return nullptr; // the end
                p = RunMarked(p, offset, s);
            }
            else
            {
                ug_base* u = static_cast<ug_base*>(reinterpret_cast<EventProcessor*>(entry));
                u->subProcess(u, offset, s);
                u->clock += count;
            }
            if (owner.eventHorizon < end) [[unlikely]]
                return p;
        }
    }
    const uintptr_t* RunMarked(const uintptr_t* p, int32_t offset, int32_t count);
    EventProcessor* RunFlatDue(IQxAudioMaster& owner, const uintptr_t* from, int32_t offset, int32_t count,
                               int64_t& earliest);
    const uintptr_t* RunFlatClones(const uintptr_t* p, int32_t offset, int32_t count);
    uintptr_t FlatEntry(EventProcessor* module, uintptr_t before) const;

    // The run list in order, as the last careful walk from a slice's start
    // found it; valid (owner.flatValid) until a module joins or leaves the
    // list. An entry is a module's pointer, marked in its low bit when its
    // block is more than one call of its routine (a module with its own
    // block routine, or one whose clones may run together); a marked null
    // ends the list. The next bit says the module is a clone of the same
    // root as the entry before, so gathering a batch reads no module's
    // clone root (a cache line away from its clock).
    static constexpr uintptr_t kMarked = 1;
    static constexpr uintptr_t kSameRoot = 2;
    static constexpr uintptr_t kBits = kMarked | kSameRoot;
    std::vector<uintptr_t> flat_;
    int32_t flatCount_ = 0;
};

} // namespace qx
