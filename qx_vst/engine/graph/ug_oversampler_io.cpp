/*
 * Filters audio between an outer graph and an inner patch running at another rate, and carries
 * events and plug states over with it. One module feeds the inner patch and one collects from it;
 * multiplying, they run Upsample and Decimate, dividing, Decimate and Expand. Their common base
 * builds the filters in open, either a shared FIR table or an elliptic cascade, with separate
 * filter memory per plug. The plugs share one phase, the count of high-rate samples before the
 * next low-rate one, so a routine handles its live pairs first and advances phase last. When a
 * source stops, its output streams on until the settle count shows that the filter has come to
 * rest.
 */
#include "qx_vst/engine/graph/ug_oversampler_io.h"

#include <algorithm>
#include <cmath>

#include "qx_vst/engine/graph/ug_oversampler.h"

namespace qx {

namespace {
constexpr uint32_t kIoModuleFlag = 0x40;
} // namespace

ug_oversampler_io::ug_oversampler_io() { flags |= kIoModuleFlag; }

ug_oversampler_io::~ug_oversampler_io() = default;

// Mirrors an outer plug on this module: an outer input becomes an output here, which feeds the
// inner patch, and the reverse. The boundary flag and pin id are dropped from the copy, so it does
// not pass for a boundary plug itself. Plugs and partners are matched by index later, so both
// lists have to grow in step.
UPlug* ug_oversampler_io::AddPartnerPlug(UPlug* outer)
{
    UPlug* p = UPlug::UPlugCopy(this, *outer);
    p->direction = outer->direction == DR_IN ? DR_OUT : DR_IN;
    p->flags &= ~(uint32_t)PF_BOUNDARY;
    p->pinId = -1;
    AddPlug(p);
    p->AllocateStorage();
    partners.push_back(outer);
    return p;
}

// For a plug that already exists. The partner is appended, not stored at n, so calls have to come
// in plug order from 0 or the indices stop matching.
UPlug* ug_oversampler_io::TakePlugWithPartner(int32_t n, UPlug* outer)
{
    partners.push_back(outer);
    return getPlug(n);
}

// The tolerance is absolute, not relative to the level. A NaN compares false, so such an output
// does not count as settled.
bool ug_oversampler_io::isNearConstant(float x, float v) const { return std::fabs(x - v) < kSettleTolerance; }

void ug_oversampler_io::open()
{
    const int32_t n = (int32_t)plugs.size();
    block_ = master ? master->getBlockSize() : 1;
    // Plugs added without a partner get a null entry, so an index valid for plugs is valid for
    // partners too.
    partners.resize((size_t)n, nullptr);
    audioPlugs_.clear();
    for (int32_t i = 0; i < n; ++i)
        if (plugs[(size_t)i]->datatype == DT_FSAMPLE && partners[(size_t)i])
            audioPlugs_.push_back(i);
    settle.assign((size_t)n, kStreaming);
    // Both modules' flag is clear on the side that keeps one sample in factor.
    keepsOneInFactor = !directionFlag;
    const bool dividing = oversampler && !oversampler->multiply;
    // One low-rate row, reused by plug after plug. It stays empty when multiplying, and Decimate
    // of the in module and Expand test its size before they fill it.
    scratch.assign(dividing ? (size_t)std::max(blockSize(), 1) : 0, 0.0f);
    int32_t s = oversampler ? oversampler->filterSetting : kOversamplerFallbackSetting;
    // One setting covers both filter kinds: values up to the limit are elliptic orders, larger
    // ones select a FIR length.
    firMode = s > kOversamplerMaxIirOrder;
    firTable = nullptr;
    if (firMode)
    {
        firTaps = OversamplerFirTaps(s, factor);
        void* entries = nullptr;
        bool first = false;
        // The name is made from taps and factor, so modules with the same pair use one table. Only
        // the caller that finds first set fills it.
        if (AllocateSharedTable(OversamplerFirTableName(firTaps, factor), &entries, -1.0f, firTaps * 4, first,
                                true) == 0 &&
            entries)
        {
            auto* table = static_cast<float*>(entries);
            if (first)
            {
                // The cutoff is a fraction of the higher rate and lands on half the lower one:
                // with factor 4 it is 0.125. The same table therefore serves both directions.
                DesignWindowedSinc(0.5 / factor, firTaps, table);
                NormaliseSincBranches(table, firTaps, factor);
            }
            firTable = table;
        }
        else
        {
            // Without the shared table the default elliptic design serves.
            firMode = false;
            s = kOversamplerFallbackSetting;
        }
    }
    if (firMode)
    {
        // Each plug owns 2 x taps floats of this one vector; with 64 taps, plug 3 starts at 384.
        // The states keep raw pointers into it, so it must not be resized after they are set.
        firMemory.assign((size_t)n * 2 * (size_t)firTaps, 0.0f);
        firStates.assign((size_t)n, OversamplerFirState{});
        for (int32_t i = 0; i < n; ++i)
        {
            firStates[(size_t)i].history = firMemory.data() + (size_t)i * 2 * (size_t)firTaps;
            firStates[(size_t)i].taps = firTaps;
        }
        firDecimators.clear();
        if (keepsOneInFactor)
        {
            firDecimators.resize((size_t)n);
            for (OversamplerFirDecimator& dec : firDecimators)
                dec.Load(firTable, firTaps, factor);
        }
    }
    else
    {
        EllipticDesign d;
        // A setting the design refuses falls back to the default order, so the cascade loaded
        // below comes from a usable design.
        if (!DesignOversamplerIir(s, factor, d))
            DesignOversamplerIir(kOversamplerFallbackSetting, factor, d);
        OversamplerIirState cascade;
        cascade.Load(d);
        // Every plug gets its own copy, since the cascade carries running filter state as well as
        // coefficients.
        iirStates.assign((size_t)n, cascade);
        iirDecimators.clear();
        groupedUpsampling = !keepsOneInFactor && factor >= kGroupedUpsamplingFactor;
        if (groupedUpsampling)
            iirInterpolator.Load(cascade, factor);
        else if (keepsOneInFactor)
        {
            iirDecimators.resize((size_t)n);
            for (OversamplerIirDecimator& dec : iirDecimators)
                if (!dec.Load(d, factor))
                {
                    iirDecimators.clear(); // the cascade serves
                    break;
                }
        }
    }
    ug_base::open();
}

// --- in ---

void ug_oversampler_in::open()
{
    ug_oversampler_io::open();
    // The choice of routine is queued as an event at the current clock instead of being made here,
    // so it looks at the connections as they are when the event runs.
    AddEventRunFunction<&ug_oversampler_in::SelectProcess>(clock);
}

void ug_oversampler_in::SelectProcess()
{
    // Without a wired audio input (a synth with MIDI in only) there is
    // nothing to upsample: its phase and position matter to no one else.
    bool audio = false;
    for (size_t i = 0; i < plugs.size(); ++i)
        audio =
            audio || (plugs[i]->datatype == DT_FSAMPLE && partners[i] && !partners[i]->connections.empty());
    // When dividing, the routine does nothing, because the work is done in Decimate, which is
    // called with an outer slice and reports how many inner samples it kept.
    if (directionFlag && audio)
        setSubProcess<&ug_oversampler_in::Upsample>();
    else
        setSubProcess<&ug_base::process_nothing>();
}

void ug_oversampler_in::HandleEvent(EngineEvent* e)
{
    switch (e->type)
    {
    case UET_EVENT_SETPIN:
    case UET_EVENT_MIDI:
        if (UPlug* p = getPlug(e->parm1))
            p->TransmitData(e->timestamp, e->parm2, e->payload());
        break;
    case UET_EVENT_STREAMING_START:
    case UET_EVENT_STREAMING_STOP:
        if (UPlug* p = getPlug(e->parm1))
        {
            // A stop is also passed on as running, because the filter still has a tail to deliver.
            // ST_STATIC follows from Upsample or Decimate once the output has settled.
            p->TransmitState(e->timestamp, ST_RUN);
            // Dividing, the oversampler noted the state when it handed the
            // event over, before this slice was filtered.
            if (directionFlag)
                NoteSourceState(p->index, e->type == UET_EVENT_STREAMING_START);
        }
        break;
    default: ug_base::HandleEvent(e); break;
    }
}

void ug_oversampler_in::NoteSourceState(int32_t index, bool streaming)
{
    // A source that stopped: the output streams on until the filter settles.
    if (index >= 0 && index < (int32_t)settle.size())
        settle[(size_t)index] = streaming ? kStreaming : kSourceTurnedStatic;
}

// Writes m high-rate samples, taking a low-rate one from src whenever n reaches 0. With factor 4,
// phase 2 and m = 5, the first two outputs finish the previous sample, the third takes a new one,
// and n ends at 1. The caller's phase is left alone, as the next plug needs the same start.
void ug_oversampler_io::InterpolatePlug(size_t i, const float* src, float* dst, int32_t m, int32_t phase)
{
    int32_t n = phase;
    if (firMode)
    {
        OversamplerFirState& f = firStates[i];
        for (int32_t k = 0; k < m; ++k)
        {
            if (n == 0)
            {
                // Only one input in factor is non-zero, which would lower the level by factor;
                // scaling the sample makes up for it. After the push, n picks the table branch,
                // from factor - 1 down to 0.
                f.Push(factor * *src++);
                n = factor;
            }
            --n;
            dst[k] = f.PolyphaseOutput(n, factor, firTable);
        }
        return;
    }
    OversamplerIirState& f = iirStates[i];
    // Held samples are not scaled by factor: with factor 4, a constant 0.5 goes in as 0.5 four
    // times here, and as 2, 0, 0, 0 while streaming, with the same mean. src is read even if the
    // slice takes no new sample, so it must point at a valid value.
    if (settle[i] > 0 || settle[i] == kSourceTurnedStatic)
    {
        // A static source is held rather than zero-stuffed: the images of
        // its constant would pass the elliptic stop band and the output
        // would never meet the settle tolerance.
        float x = *src;
        for (int32_t k = 0; k < m; ++k)
        {
            if (n == 0)
            {
                x = *src++;
                n = factor;
            }
            --n;
            dst[k] = f.Step(x);
        }
        return;
    }
    int32_t k = 0;
    // The rest of a group begun in the last call, then whole groups, then
    // the start of the next.
    for (; k < m && n != 0; ++k, --n)
        dst[k] = f.Step(0.0f);
    // A group may start only with n at 0, which the loop above ensures unless the slice has run
    // out. With factor 8, phase 3 and m = 21, that is 3 leftovers, 2 groups of 8 and 2 samples of
    // the next.
    for (; groupedUpsampling && k + factor <= m; k += factor)
        iirInterpolator.Group(f, factor * *src++, dst + k);
    for (; k < m; ++k)
    {
        float x = 0.0f;
        if (n == 0)
        {
            x = factor * *src++;
            n = factor;
        }
        --n;
        dst[k] = f.Step(x);
    }
}

// Counts down the samples that must stay near v in a row, and snaps them to exactly v. With a
// block of 64 and slices of 32, two clean slices are enough. One sample outside the tolerance
// restarts the count at a full block. True is the caller's cue to report the plug static.
bool ug_oversampler_io::SettleInterpolated(size_t i, float* dst, int32_t m, float v)
{
    settle[i] -= m;
    for (int32_t k = 0; k < m; ++k)
    {
        if (!isNearConstant(dst[k], v))
        {
            settle[i] = blockSize();
            break;
        }
        dst[k] = v;
    }
    if (settle[i] >= 1)
        return false;
    // The count can overshoot, as 10 - 32 = -22 does, and a negative value must not stay behind
    // where other code compares settle with its special states.
    settle[i] = 0;
    return true;
}

// Keeps the samples at phase, phase + factor and so on, packed together in dst: with factor 4,
// phase 2 and m = 8, those at 2 and 6.
void ug_oversampler_io::DecimateOther(size_t i, const float* src, int32_t m, int32_t phase, float* dst)
{
    if (firMode && !firDecimators.empty())
    {
        firDecimators[i].Run(src, m, phase, dst);
        return;
    }
    int32_t n = phase;
    int32_t w = 0;
    if (firMode)
    {
        OversamplerFirState& f = firStates[i];
        for (int32_t k = 0; k < m; ++k)
        {
            if (n == 0)
            {
                // The convolution is worked out only for samples that are kept; the others just
                // enter the history.
                dst[w++] = f.PushAndConvolve(src[k], firTable);
                n = factor;
            }
            else
                f.Push(src[k]);
            --n;
        }
        return;
    }
    OversamplerIirState& f = iirStates[i];
    for (int32_t k = 0; k < m; ++k)
    {
        // The recursive filter has to step on every sample, dropped ones included, because each
        // output feeds its later state.
        const float y = f.Step(src[k]);
        if (n == 0)
        {
            dst[w++] = y;
            n = factor;
        }
        --n;
    }
}

// Counts kept samples one by one, so the block's worth is measured at the low rate and takes
// factor times as long at the high one. Samples after a miss count again at once, and a slice that
// keeps none leaves the count unchanged.
bool ug_oversampler_io::SettleDecimated(size_t i, float* dst, int32_t produced, float v)
{
    for (int32_t k = 0; k < produced; ++k)
    {
        if (isNearConstant(dst[k], v))
        {
            dst[k] = v;
            --settle[i];
        }
        else
            settle[i] = blockSize();
    }
    if (settle[i] >= 1)
        return false;
    settle[i] = 0;
    return true;
}

void ug_oversampler_in::Upsample(int32_t o, int32_t m)
{
    const int32_t B = blockSize();
    const int32_t consumed = lowRateCount(m);
    ForEachLivePair(true, [&](const LivePair& p) {
        const size_t i = p.index;
        InterpolatePlug(i, p.src + position, p.dst + o, m, phase);
        if (settle[i] > 0)
        {
            // The source is static by now, so any sample of it gives the target value. The state
            // is stamped with the end of the slice, after the last sample written.
            if (SettleInterpolated(i, p.dst + o, m, p.src[position]))
                p.plug->TransmitState(clock + m, ST_STATIC);
        }
        else if (settle[i] == kSourceTurnedStatic)
            settle[i] = B;
    });
    position = wrapped(position + consumed, B);
    advancePhase(m);
}

// Reduces c outer samples from offset a to inner ones and returns how many it made. Filtering goes
// to scratch first, as the target may wrap around the inner block.
int32_t ug_oversampler_in::Decimate(int32_t a, int32_t c)
{
    const int32_t B = blockSize();
    const int32_t produced = lowRateCount(c);
    position = a;
    if (produced > (int32_t)scratch.size())
        return 0; // not opened for dividing
    // Inner samples start at the inner block's position and wrap with it.
    const int32_t h = master ? master->getBlockOffset() : 0;
    const int64_t end = (oversampler ? oversampler->innerClock : clock) + produced;
    ForEachLivePair(true, [&](const LivePair& p) {
        const size_t i = p.index;
        const float* src = p.src + a;
        float* kept = scratch.data();
        DecimatePlug(i, src, c, phase, kept);
        bool settled = false;
        if (settle[i] > 0)
            settled = SettleDecimated(i, kept, produced, src[0]);
        else if (settle[i] == kSourceTurnedStatic)
            settle[i] = B;
        // With a block of 64, h = 60 and produced = 10, four samples go to 60..63 and six to 0..5.
        const int32_t first = std::min(produced, B - h);
        std::copy(kept, kept + first, p.dst + h);
        std::copy(kept + first, kept + produced, p.dst);
        if (settled)
            p.plug->TransmitState(end, ST_STATIC);
    });
    advancePhase(c);
    return produced;
}

// --- out ---

ug_oversampler_out::ug_oversampler_out() { standardProcessBlock = false; }

void ug_oversampler_out::ProcessBlock(int32_t offset, int32_t count)
{
    // Every inner slice: without events, nothing but the routine.
    if (hasEvents()) [[unlikely]]
        SendEvents();
    if (count > 0)
    {
        subProcess(this, offset, count);
        // Advanced only after the routine, which stamps its states with clock + m.
        clock += count;
    }
}

void ug_oversampler_out::SendEvents()
{
    // Every queued event leaves now, whatever its time: the outer side
    // re-times it, and outer receivers run after the oversampler.
    while (hasEvents())
    {
        EngineEvent* e = eventsHead.prev;
        Unlink(e);
        const bool known = e->parm1 >= 0 && e->parm1 < (int32_t)partners.size();
        switch (e->type)
        {
        case UET_EVENT_STREAMING_START:
        case UET_EVENT_STREAMING_STOP:
            if (known)
            {
                // The real state is noted before the type is overwritten. Outside, a stop looks
                // like a start until Decimate finds the output settled and sends ST_STATIC.
                settle[(size_t)e->parm1] =
                    e->type == UET_EVENT_STREAMING_START ? kStreaming : kSourceTurnedStatic;
                e->type = UET_EVENT_STREAMING_START;
                if (oversampler)
                    oversampler->ForwardEventOut(partners[(size_t)e->parm1], e);
            }
            break;
        case UET_EVENT_SETPIN:
        case UET_EVENT_MIDI:
            if (known && oversampler)
                oversampler->ForwardEventOut(partners[(size_t)e->parm1], e);
            break;
        case UET_OPEN:
            if (oversampler && oversampler->multiply)
                setSubProcess<&ug_oversampler_out::Decimate>();
            else
                setSubProcess<&ug_base::process_nothing>();
            break;
        default:
            // Deferred calls and voice events are the module's own.
            ug_base::HandleEvent(e);
            break;
        }
        // The queue's events are owned here and freed whichever case ran, also when the plug index
        // is unknown, so a receiver must not keep the pointer.
        delete e;
    }
}

void ug_oversampler_out::Decimate(int32_t o, int32_t m)
{
    const int32_t B = blockSize();
    const int32_t produced = lowRateCount(m);
    ForEachLivePair(false, [&](const LivePair& p) {
        const size_t i = p.index;
        const float* src = p.src + o;
        // Written straight into the outer buffer with no wrap, so position + produced must stay
        // within the block.
        float* dst = p.dst + position;
        DecimatePlug(i, src, m, phase, dst);
        if (settle[i] > 0)
        {
            if (SettleDecimated(i, dst, produced, src[0]) && oversampler)
                oversampler->TransmitStateOut(clock + m, p.partner, ST_STATIC);
        }
        else if (settle[i] == kSourceTurnedStatic)
            settle[i] = B;
    });
    position = wrapped(position + produced, B);
    advancePhase(m);
}

// Makes c outer samples at offset a from the inner samples starting at e in the inner block.
void ug_oversampler_out::Expand(int32_t a, int32_t c, int32_t e)
{
    const int32_t B = blockSize();
    const int32_t taken = lowRateCount(c);
    position = a;
    if (taken > (int32_t)scratch.size() || B < 1)
        return; // not opened for dividing
    ForEachLivePair(false, [&](const LivePair& p) {
        const size_t i = p.index;
        const float* src = p.src;
        float* dst = p.dst + a;
        // The slice's inner samples in a row, wrapping with the inner block;
        // with none taken, the last one stands for the held value.
        float* row = scratch.data();
        for (int32_t k = 0; k < taken; ++k)
            row[k] = src[(e + k) % B];
        // Adding B keeps the index from going negative: at e = 0 the last inner sample is the one
        // at B - 1. InterpolatePlug and the settle test both read row[0], even if the slice takes
        // nothing.
        if (taken == 0)
            row[0] = src[(e + B - 1) % B];
        const float v = row[0];
        InterpolatePlug(i, row, dst, c, phase);
        if (settle[i] > 0)
        {
            // The outer output holds the constant from the end of the slice.
            if (SettleInterpolated(i, dst, c, v) && oversampler)
                p.partner->TransmitState(oversampler->clock + c, ST_STATIC);
        }
        else if (settle[i] == kSourceTurnedStatic)
            settle[i] = B;
    });
    advancePhase(c);
}

} // namespace qx
