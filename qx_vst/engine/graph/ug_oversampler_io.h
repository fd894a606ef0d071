#pragma once
// The two modules an oversampler puts into its inner container: the in
// module brings each outer input inside (zero-stuffing and a low-pass), the
// out module takes each inner result out (low-pass and one sample in
// factor). Both carry value, MIDI and stream-state events across and
// declare a filtered output static once it has settled on a constant.
// Built on the build thread; filters designed at open; audio thread after.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qx_vst/engine/graph/oversampler_filters.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_oversampler;

class ug_oversampler_io : public ug_base
{
public:
    ug_oversampler_io();
    ~ug_oversampler_io() override;

    // A plug of the opposite direction paired with an outer plug of the oversampler.
    UPlug* AddPartnerPlug(UPlug* outer);
    // Plug n (made by cloning) paired with an outer plug.
    UPlug* TakePlugWithPartner(int32_t n, UPlug* outer);
    void open() override;

    // Settle values per plug.
    static constexpr int32_t kStreaming = -1;
    static constexpr int32_t kSourceTurnedStatic = -2;

    ug_oversampler* oversampler = nullptr;
    int64_t position = 0;
    int32_t factor = 1;
    bool directionFlag = false;
    int32_t phase = 0;
    bool firMode = false;
    int32_t firTaps = 0;
    const float* firTable = nullptr; // shared, not owned
    std::vector<OversamplerFirState> firStates;
    std::vector<OversamplerIirState> iirStates;
    // The out module's filters in the form that computes only kept samples.
    std::vector<OversamplerIirDecimator> iirDecimators;
    std::vector<OversamplerFirDecimator> firDecimators;
    // The in module's cascades over zero-stuffed input, a group at a time
    // from this factor on (below it the cascade sample by sample is faster).
    static constexpr int32_t kGroupedUpsamplingFactor = 8;
    bool groupedUpsampling = false;
    OversamplerIirInterpolator iirInterpolator;
    std::vector<UPlug*> partners;
    std::vector<int32_t> settle;

protected:
    // Tolerance within which a filtered sample counts as the constant.
    static constexpr float kSettleTolerance = 1e-6f;
    bool isNearConstant(float x, float v) const;
    // Set at open: this module keeps one sample in factor (the out module
    // when the oversampler multiplies, the in module when it divides).
    bool keepsOneInFactor = false;

    // Plug i's interpolator: count outputs to dst, one sample taken from src
    // whenever the phase counter runs out (zero-stuffed with gain factor, or
    // held while the source settles).
    void InterpolatePlug(size_t i, const float* src, float* dst, int32_t count, int32_t phase);
    // Plug i's decimator: count samples from src, the kept ones to dst. The
    // elliptic form that computes only kept samples (the usual) is called
    // here, the others in DecimateOther.
    void DecimatePlug(size_t i, const float* src, int32_t count, int32_t phase, float* dst)
    {
        if (!firMode && !iirDecimators.empty())
            iirDecimators[i].Run(src, count, phase, dst);
        else
            DecimateOther(i, src, count, phase, dst);
    }
    void DecimateOther(size_t i, const float* src, int32_t count, int32_t phase, float* dst);
    // Settling of plug i over its count new outputs against v; true when
    // the plug has just become static.
    bool SettleInterpolated(size_t i, float* out, int32_t count, float v);
    bool SettleDecimated(size_t i, float* out, int32_t count, float v);
    // The samples to be taken or made from count samples at the high rate.
    // Every inner slice asks: a power-of-two factor (the usual) takes a
    // shift or a mask where the value is not negative, not a division.
    int32_t lowRateCount(int32_t count) const
    {
        if (count <= 0)
            return 0;
        const int32_t a = factor + count - phase - 1;
        return a >= 0 && factor > 0 && (factor & (factor - 1)) == 0 ? a >> __builtin_ctz((unsigned)factor)
                                                                    : a / factor;
    }
    void advancePhase(int32_t count)
    {
        if (count >= 0 && factor > 0 && (factor & (factor - 1)) == 0)
        {
            const int32_t t = phase - (count & (factor - 1)) + factor;
            if (t >= 0)
            {
                phase = t & (factor - 1);
                return;
            }
        }
        phase = (int32_t)((phase - count % factor + factor) % factor);
    }
    // (position + count) mod B, without a division for the usual step.
    static int64_t wrapped(int64_t position, int32_t B)
    {
        return position >= 0 && position < 2 * (int64_t)B ? (position >= B ? position - B : position)
                                                          : position % B;
    }
    // The outer block size (the inner one is the same), read at open: the
    // graph's buffers are made for it, so it holds while the module is open.
    int32_t blockSize() const { return block_; }

    // An audio plug of this module whose partner is live, and the buffers
    // the direction's loop reads and writes.
    struct LivePair
    {
        size_t index;
        UPlug* plug;
        UPlug* partner;
        const float* src;
        float* dst;
    };
    // fn(const LivePair&) for each audio plug with a partner that is still
    // filtered (not settled) and both buffers. fromPartner: the partner is
    // the read side and must have a source (the in module's outer inputs);
    // otherwise this module's plug is read and the partner written.
    template <class Fn> void ForEachLivePair(bool fromPartner, Fn&& fn)
    {
        for (const int32_t k : audioPlugs_)
        {
            const size_t i = (size_t)k;
            if (settle[i] == 0)
                continue;
            UPlug* plug = plugs[i];
            UPlug* partner = partners[i];
            if (fromPartner && partner->connections.empty())
                continue;
            UPlug* from = fromPartner ? partner : plug;
            UPlug* to = fromPartner ? plug : partner;
            const float* src = from->getBuffer();
            float* dst = to->getBuffer();
            if (!src || !dst)
                continue;
            fn(LivePair{i, plug, partner, src, dst});
        }
    }

    // Dividing: a block of the inner side's samples, contiguous (the inner
    // blocks wrap where the outer slices do not). Made at open.
    std::vector<float> scratch;

private:
    std::vector<float> firMemory;
    // The audio plugs with a partner, in plug order (fixed once open).
    std::vector<int32_t> audioPlugs_;
    int32_t block_ = 1;
};

class ug_oversampler_in : public ug_oversampler_io
{
public:
    ug_base* Create() override { return new ug_oversampler_in(); }
    void HandleEvent(EngineEvent* e) override;
    void open() override;
    void SelectProcess();
    void Upsample(int32_t offset, int32_t count);
    // Dividing: the outer inputs' count samples from the outer offset,
    // filtered, into the inner block from its position. Returns the inner
    // samples made.
    int32_t Decimate(int32_t offset, int32_t count);
    // The outer source of plug `index` started (or stopped) streaming.
    void NoteSourceState(int32_t index, bool streaming);
};

class ug_oversampler_out : public ug_oversampler_io
{
public:
    ug_oversampler_out();
    ug_base* Create() override { return new ug_oversampler_out(); }
    void ProcessBlock(int32_t offset, int32_t count) override;
    void Decimate(int32_t offset, int32_t count);
    // Dividing: count outer samples from the outer offset, made from the
    // inner samples the slice produced from the inner block position e.
    void Expand(int32_t offset, int32_t count, int32_t e);

private:
    void SendEvents();
};

} // namespace qx
