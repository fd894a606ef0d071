#pragma once
// "Multiply": V1 x V2 in volts. Both inputs streaming run four samples at a
// time once the output is 16-byte aligned; the last group may run up to three
// samples past the span, so that path is taken only when all three buffers
// are the engine's own blocks with their slack.
#include "qx_vst/modules/control/ug_math_base.h"

namespace qx {

class ug_math_mult : public ug_math_base
{
public:
    static const InternalPin kPins[PN_COUNT];

    ug_math_mult() : ug_math_base(kPins, true)
    {
        bindRoutines<ug_math_mult>();
        both = &RunScalar; // until ChooseVectorPath
    }
    ug_base* Create() override { return new ug_math_mult(); }
    void open() override;
    void sub_process(int32_t offset, int32_t count) override;
    void sub_process_in2_static(int32_t offset, int32_t count) override;
    void sub_process_in1_static(int32_t offset, int32_t count) override;

    // True when input 1, input 2 and output are the sample blocks of their
    // plugs (32 bytes of slack each); made at open. It also picks the
    // routine the run loop calls while both inputs stream (and
    // sub_process calls), so that routine reads no flag, and on the vector
    // path the one that runs voice clones on that routine together.
    void ChooseVectorPath();
    bool vectorPath = false;

private:
    // The run loop lands on these themselves, not on a jump to them.
    static void RunVector(ug_base* m, int32_t offset, int32_t count);
    static void RunScalar(ug_base* m, int32_t offset, int32_t count);
    // Clones on RunVector two at a time, each sample by the same formula as
    // alone: the pair shares one loop's count and branch.
    static void BatchVector(ug_base* const* modules, int32_t clones, int32_t offset, int32_t count);
};

} // namespace qx
