#pragma once
// Two inputs, one output, a per-sample formula. The run routine is chosen
// from the inputs' stream states, so a constant input is read once per span;
// a constant output is computed once, filled for one countdown, then the
// module sleeps. Audio thread only once open.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_math_base : public ug_base
{
public:
    enum Pin
    {
        PN_INPUT1 = 0,
        PN_INPUT2,
        PN_OUTPUT,
        PN_COUNT
    };

    // `pins` is the derived module's three-entry table; with `zeroShortCut`
    // an input held at exactly 0 makes the output a static 0.
    ug_math_base(const InternalPin* pins, bool zeroShortCut);

    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    bool hasPolyphonicInput() const override;

    // Both inputs stream; input 2 constant; input 1 constant.
    virtual void sub_process(int32_t offset, int32_t count) = 0;
    virtual void sub_process_in2_static(int32_t offset, int32_t count) = 0;
    virtual void sub_process_in1_static(int32_t offset, int32_t count) = 0;
    void sub_process_static(int32_t offset, int32_t count);
    void sub_process_fill(int32_t offset, int32_t count);

    float* input1 = nullptr;
    float* input2 = nullptr;
    float* output = nullptr;
    float staticValue = 0.0f;

protected:
    // The three routines called without a virtual dispatch per span; a
    // derived class binds its own in its constructor.
    template <class Derived> void bindRoutines()
    {
        both = [](ug_base* m, int32_t o, int32_t n) { static_cast<Derived*>(m)->Derived::sub_process(o, n); };
        in2Static = [](ug_base* m, int32_t o, int32_t n) {
            static_cast<Derived*>(m)->Derived::sub_process_in2_static(o, n);
        };
        in1Static = [](ug_base* m, int32_t o, int32_t n) {
            static_cast<Derived*>(m)->Derived::sub_process_in1_static(o, n);
        };
    }
    SubProcessFn both = nullptr;
    SubProcessFn in2Static = nullptr;
    SubProcessFn in1Static = nullptr;
    // Runs voice clones of `both` together; null where a module has none.
    BatchFn bothBatch = nullptr;

    const InternalPin* pinTable;
    const bool zeroShortCut;
    // The short-cut applied at the last state change: the output is 0 whatever
    // the other input carries (an infinite or NaN sample included).
    bool zeroOutput = false;
};

} // namespace qx
