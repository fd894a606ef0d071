#pragma once
// The two modules an oversampler puts into its inner container: the in
// module brings each outer input inside (zero-stuffing and a low-pass), the
// out module takes each inner result out (low-pass and one sample in
// factor). Both carry value, MIDI and stream-state events across and
// declare a filtered output static once it has settled on a constant.
// Built on the build thread; filters designed at open; audio thread after.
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
    // Set by the out module: its IIR keeps one sample in factor.
    bool keepsOneInFactor = false;

private:
    std::vector<float> firMemory;
};

class ug_oversampler_in : public ug_oversampler_io
{
public:
    ug_base* Create() override { return new ug_oversampler_in(); }
    void HandleEvent(EngineEvent* e) override;
    void open() override;
    void SelectProcess();
    void Upsample(int32_t offset, int32_t count);
};

class ug_oversampler_out : public ug_oversampler_io
{
public:
    ug_oversampler_out();
    ug_base* Create() override { return new ug_oversampler_out(); }
    void ProcessBlock(int32_t offset, int32_t count) override;
    void Decimate(int32_t offset, int32_t count);
};

} // namespace qx
