#pragma once
// Edge-driven logic: "Step Counter", "Step Counter2", "Decade Counter",
// "Binary Counter" and "Shift Register". The base watches the inputs per
// sample only while one streams, otherwise at their static-value notices,
// and calls OnInputsChanged with the clock at the sample of the change; the
// outputs jump there through step-mode ramps and the module then sleeps.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/output_ramp.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

// Logic levels shared with the gates: high above 1/3 (3.33 V), low below
// 1/6 (1.67 V); in between and NaN keep the state.
namespace logic {
constexpr float kLow = 1.0f / 6.0f;  // 0.16666667
constexpr float kHigh = 1.0f / 3.0f; // 0.33333334
constexpr float kTrue = 0.5f;
constexpr float kFalse = 0.0f;
// The new logic state of an input that was `state`.
inline bool Level(bool state, float x) { return state ? !(x < kLow) : x > kHigh; }
} // namespace logic

class ug_logic_complex : public ug_base
{
public:
    ug_logic_complex();
    void open() override;
    void Wake() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    // With the clock at the change: reads the inputs, sets output targets.
    virtual void OnInputsChanged() {}

    void sub_process(int32_t offset, int32_t count);
    void ProcessOutputs(int32_t offset, int32_t count);

    int32_t inputCount() const { return (int32_t)inputs.size(); }
    int32_t outputCount() const { return (int32_t)outputs.size(); }

protected:
    // Input k's value at the module clock; 0 when the module lacks it.
    float InputValue(int32_t k) const;
    // Updates `state` from input k; true on a rising edge.
    bool Rise(int32_t k, bool& state) const;
    void SetOutput(int32_t k, float v);
    // Outputs 0.. show the bits of `value` that differ from `old`.
    void ShowBits(uint32_t value, uint32_t old);

    std::vector<OutputRamp> ramps;
    std::vector<UPlug*> inputs;
    std::vector<UPlug*> outputs;
    std::vector<uint8_t> inputBits;
    std::vector<const float*> readPointers;
    const float* silence = nullptr;
    bool streaming = false;
};

class ug_logic_counter : public ug_logic_complex
{
public:
    static const InternalPin kPins[3];
    ug_base* Create() override { return new ug_logic_counter(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnInputsChanged() override;

    int32_t step() const { return currentStep; }

protected:
    // A clock edge at the module clock may count.
    virtual bool Counts() const { return true; }

    int32_t stepCount = 0;
    int32_t currentStep = 0;
    bool resetState = false;
    bool clockState = false;
};

// Ignores an edge at time 0, such as a Clock high from the start.
class ug_logic_counter2 : public ug_logic_counter
{
public:
    ug_base* Create() override { return new ug_logic_counter2(); }

protected:
    bool Counts() const override { return clock > 0; }
};

class ug_logic_decade : public ug_logic_counter
{
public:
    static const InternalPin kPins[12];
    ug_base* Create() override { return new ug_logic_decade(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
};

class ug_logic_Bin_Count : public ug_logic_complex
{
public:
    static const InternalPin kPins[10];
    ug_base* Create() override { return new ug_logic_Bin_Count(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void OnInputsChanged() override;

    uint32_t value() const { return count; }

private:
    bool clockState = false;
    bool resetState = false;
    uint32_t count = 0; // wraps; the outputs show the low 8 bits
};

class ug_logic_shift : public ug_logic_complex
{
public:
    static const InternalPin kPins[13];
    ug_base* Create() override { return new ug_logic_shift(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void OnInputsChanged() override;

    uint32_t value() const { return shiftRegister; }

private:
    uint32_t shiftRegister = 0; // masked to the bits the outputs show
    bool resetState = false;
    bool dataState = false;
    bool clockState = false;
};

} // namespace qx
