#include "qx_vst/engine/graph/qx_audio_master.h"

#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/graph/event_pool.h"
#include "qx_vst/engine/graph/shared_lookup.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/ug_oversampler.h"
#include "qx_vst/platform/fpu/denormal_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qx {

QxAudioMaster::QxAudioMaster(float rate, IQxShellDsp* s) : shell(s), sampleRate(rate)
{
    walk_.clonesTogether = std::getenv("QX_RUN_CLONES_APART") == nullptr;
    shortcuts = std::getenv("QX_RUN_PLAIN") == nullptr;
    handle = kMasterHandle;
    handles[kMasterHandle] = this;
    timeInfo.tempo = 120.0;
    if (!ringPages.data())
        ringOnHeap = std::make_unique<Slot[]>(kRingSize);
    ring = ringPages.data() ? static_cast<Slot*>(ringPages.data()) : ringOnHeap.get();
}

QxAudioMaster::~QxAudioMaster()
{
    setRunning(false);
    transportListeners.clear();
    handles.clear();
    delete root;
    root = nullptr;
}

int32_t QxAudioMaster::BlockSizeFor(int32_t n)
{
    if (n < 96)
        return n > 0 ? n : 1;
    const int32_t d0 = n / 96;
    int32_t size = n;
    for (int32_t d = d0; d >= 1; --d)
        if (n % d == 0)
        {
            size = n / d;
            break;
        }
    const int32_t limit = n / std::max(192 - size, 30);
    for (int32_t c = d0 + 1; c < limit; ++c)
        if (n % c == 0)
        {
            size = n / c;
            break;
        }
    return size;
}

void QxAudioMaster::setRoot(ug_container* r)
{
    root = r;
    if (root)
        root->master = this;
}

namespace {

// Events the first block of a graph may take at once: its modules' open
// events and, on every wire, a first value and a state.
size_t FirstBlockEvents(const ug_container& c)
{
    size_t n = 0;
    for (ug_base* m : c.getModules())
    {
        n += 1;
        for (UPlug* p : m->plugs)
            if (p->direction == DR_OUT)
                n += 2 * p->connections.size();
        if (auto* s = dynamic_cast<ug_container*>(m))
            n += FirstBlockEvents(*s);
        else if (auto* o = dynamic_cast<ug_oversampler*>(m); o && o->getInnerContainer())
            n += FirstBlockEvents(*o->getInnerContainer());
    }
    return n;
}

} // namespace

void QxAudioMaster::Start()
{
    DenormalGuard fpu;
    master = this;
    clock = sampleClock = blockStart = subBlockEnd = 0;
    pending.store(false);
    runList_.Clear();
    eventHorizon = INT64_MIN;
    flatValid = false;
    if (root)
    {
        root->master = this;
        root->open();
    }
    queueServicePeriod = 0;
    if (root && !root->getPatchAutomator())
    {
        queueServicePeriod = QueueServicePeriod();
        nextQueueService = queueServicePeriod;
    }
    firstBlockEvents = 64 + (root ? FirstBlockEvents(*root) : 0);
    // Room for the flat copy of the run list: every module the graph holds
    // (a longer list is walked the careful way only).
    size_t listed = 0;
    for (SkipListNode* n = runList_.links[0].next; n != &runList_; n = n->links[0].next)
        ++listed;
    walk_.Reserve(std::max(listed, root ? RunListWalk::ModulesUnder(*root) : 0) + 64);
    ReserveEvents();
}

// The records the graph itself sends in its first block are written memory
// at once; payloads (most values fit in the record) and the host's worst
// case take memory only when first used.
void QxAudioMaster::ReserveEvents(size_t more) { events.Fill(firstBlockEvents + more, firstBlockEvents, 0); }

int32_t QxAudioMaster::QueueServicePeriod() const
{
    const int32_t b = std::max(1, blockSize);
    return std::max(1, (int32_t)sampleRate / (b * 100)) * b;
}

void QxAudioMaster::Run(int32_t n)
{
    if (n <= 0)
        return;
    DenormalGuard fpu;
    EventReserveScope eventScope(events);
    if (pending.load(std::memory_order_acquire))
        DoPendingWork();

    callStart = sampleClock;
    const int64_t B = blockSize;
    int64_t next = blockStart + B;
    int64_t remaining = n;
    while (remaining > 0)
    {
        if (sampleClock == next)
        {
            // The usual step onto the next block of the grid, without a division.
            blockStart = next;
            next += B;
        }
        else if (sampleClock > next)
        {
            blockStart = sampleClock - (sampleClock % B);
            next = blockStart + B;
        }
        const int32_t s = (int32_t)std::min<int64_t>(remaining, next - sampleClock);
        subBlockEnd = sampleClock + s;
        // The master's own, not through the interface: no virtual call.
        const int32_t offset = QxAudioMaster::getBlockOffset();
        if (queueServicePeriod > 0 && sampleClock >= nextQueueService)
        {
            // The next multiple of the period after the clock; in steady
            // blocks that is the one after this, without a division.
            nextQueueService += queueServicePeriod;
            if (sampleClock >= nextQueueService)
                nextQueueService = sampleClock - sampleClock % queueServicePeriod + queueServicePeriod;
            ServiceQueues();
        }

        // One slice of every listed module, from sampleClock to subBlockEnd.
        walk_.Run(runList_, *this, offset, s, subBlockEnd);
        sampleClock += s;
        remaining -= s;
    }
}

void QxAudioMaster::ActivateModule(EventProcessor* m)
{
    if (m->inRunList())
        return;
    EventProcessor* p = runList_.Insert(m);
    // The walk's links changed, and the newcomer's events count.
    eventHorizon = INT64_MIN;
    flatValid = false;
    const int64_t start = (p && p->clock != subBlockEnd) ? sampleClock : subBlockEnd;
    m->setBlockStartClock(start);
}

void QxAudioMaster::DeactivateModule(EventProcessor* m)
{
    if (m->inRunList())
    {
        runList_.Remove(m);
        eventHorizon = INT64_MIN;
        flatValid = false;
    }
}

void QxAudioMaster::ResumeModule(EventProcessor* m)
{
    if (m->sleeping)
        ActivateModule(m);
}

void QxAudioMaster::RegisterHandle(dsp_msg_target* object, int32_t h)
{
    handles.emplace(h, object);
    object->handle = h;
}

void QxAudioMaster::AllocateHandle(dsp_msg_target* object)
{
    const int32_t h = nextHandle--;
    RegisterHandle(object, h);
}

dsp_msg_target* QxAudioMaster::HandleToObject(int32_t h)
{
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : it->second;
}

void QxAudioMaster::CreateSharedLookup(const std::wstring& name, LookupTable** out, int32_t key, int32_t size,
                                       bool integer, bool create, bool shared)
{
    *out = SharedLookupTables::FindOrCreate(name, key, shared ? nullptr : this, size, integer, create);
}

void QxAudioMaster::ServiceQueues()
{
    if (shell)
        shell->ServiceQueues();
}

const vst2::VstTimeInfo* QxAudioMaster::getTimeInfo(int32_t fl)
{
    const vst2::VstTimeInfo* host = shell ? shell->getHostTimeInfo(fl | 0xa00) : nullptr;
    if (!host)
        return nullptr;
    std::memcpy(&timeInfo, host, sizeof timeInfo);
    const double delta = (double)(blockStart - callStart);
    const double clocksPerSample = timeInfo.tempo * 24.0 / (sampleRate * 60.0);
    const double clocks = delta * clocksPerSample + timeInfo.ppqPos * 24.0;
    timeInfo.samplePos += delta;
    if (fl & vst2::kVstPpqPosValid)
    {
        if (timeInfo.flags & vst2::kVstTransportPlaying)
        {
            timeInfo.ppqPos = clocks / 24.0;
            if (fl & vst2::kVstBarsValid)
                timeInfo.barStartPos = std::floor(timeInfo.ppqPos);
            if (clocksPerSample > 0.0)
                timeInfo.samplesToNextClock = (int32_t)((std::floor(clocks) - clocks) / clocksPerSample);
        }
        timeInfo.flags |= vst2::kVstPpqPosValid;
    }
    return &timeInfo;
}

void QxAudioMaster::AddTransportListener(TransportListener* listener)
{
    transportListeners.push_back(listener);
    if (shell)
        shell->RequestTimeInfo();
}

void QxAudioMaster::NotifyTransportListeners(const vst2::VstTimeInfo* info)
{
    for (TransportListener* l : transportListeners)
        l->OnTransport(info);
}

intptr_t QxAudioMaster::CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return shell ? shell->CallHost(opcode, index, value, ptr, opt) : 0;
}

void QxAudioMaster::WriteGuiMessage(int32_t id)
{
    my_output_stream* out = shell ? shell->getDspToGuiStream() : nullptr;
    if (out)
        *out << (int32_t)kMasterHandle << id << (int32_t)0;
}

void QxAudioMaster::RequestRestart()
{
    if (isRunning())
        WriteGuiMessage(FourCC("rest"));
}

void QxAudioMaster::OnFadeOutDone()
{
    if (shell)
        shell->ClearActive();
    WriteGuiMessage(FourCC("fade"));
}

void QxAudioMaster::RestartDsp()
{
    if (shell)
        shell->StopDsp();
}

bool QxAudioMaster::OnQueMessage(int32_t h, int32_t id, my_input_stream& stream)
{
    dsp_msg_target* target = HandleToObject(h);
    if (!target)
        return false;
    target->OnQueMessage(id, stream);
    return true;
}

void QxAudioMaster::setRunning(bool r)
{
    running.store(r, std::memory_order_release);
    if (!r)
        return;
    // Pushes made while stopped wait in the ring without a drain request: a
    // host that picks a program or a value before it resumes would lose it.
    drainRequested.store(1, std::memory_order_release);
    pending.store(true, std::memory_order_release);
}

bool QxAudioMaster::PushHostParameter(HostParameterRecord* record)
{
    uint32_t pos = writeIndex.load(std::memory_order_relaxed);
    for (;;)
    {
        const uint32_t index = pos & (kRingSize - 1);
        Slot& slot = ring[index];
        std::atomic_ref<uint32_t> sequence(slot.sequence);
        const uint32_t seq = sequence.load(std::memory_order_acquire) + index;
        const int32_t diff = (int32_t)(seq - pos);
        if (diff == 0)
        {
            if (writeIndex.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
            {
                slot.record = record;
                sequence.store(pos + 1 - index, std::memory_order_release);
                break;
            }
        }
        else if (diff < 0)
            return false; // full: every slot still waits for the reader
        else
            pos = writeIndex.load(std::memory_order_relaxed);
    }
    if (isRunning())
    {
        drainRequested.store(1, std::memory_order_release);
        pending.store(true, std::memory_order_release);
    }
    return true;
}

void QxAudioMaster::DrainHostParameters()
{
    for (;;)
    {
        const uint32_t index = readIndex & (kRingSize - 1);
        Slot& slot = ring[index];
        std::atomic_ref<uint32_t> sequence(slot.sequence);
        if (sequence.load(std::memory_order_acquire) + index != readIndex + 1)
            return; // empty, or claimed and not yet published: taken next time
        HostParameterRecord* r = slot.record;
        slot.record = nullptr;
        sequence.store(readIndex + kRingSize - index, std::memory_order_release);
        ++readIndex;
        r->ApplyOnDsp(this);
    }
}

void QxAudioMaster::RequestFade()
{
    if (!isRunning())
        return;
    fadeRequested.store(true, std::memory_order_release);
    pending.store(true, std::memory_order_release);
}

void QxAudioMaster::DoPendingWork()
{
    pending.store(false, std::memory_order_release);
    // Stopped: the request waits for setRunning(true).
    if (isRunning() && drainRequested.exchange(0, std::memory_order_acq_rel))
        DrainHostParameters();
    if (fadeRequested.exchange(false, std::memory_order_acq_rel))
    {
        // With no output port there is nothing to fade: report done at once.
        if (!shell || !shell->StartOutputFadeOut())
            OnFadeOutDone();
    }
}

} // namespace qx
