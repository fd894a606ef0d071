#pragma once
// "AND Gate", "OR Gate", "XOR Gate", "NAND Gate", "NOR Gate" with any number
// of "Input" plugs, and "NOT Gate". Logic levels as ug_logic_complex.h; the
// output never streams: it changes at the sample an input crosses, is
// announced there as a static value, and the module sleeps one block later
// unless an input streams.
#include <cstdint>

#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/modules/synth/ug_generic_1_1.h"

namespace qx {

class ug_logic_gate : public ug_base
{
public:
    static const InternalPin kPins[2];

    ug_logic_gate();
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    // The gate's function of the input bits.
    virtual bool Evaluate() = 0;

    void UpdateOutput(int64_t time);
    void sub_process(int32_t offset, int32_t count);

    int32_t inputCount() const { return numInputs; }
    float outputValue() const { return outValue; }

protected:
    int32_t CountSet() const;

    int32_t numInputs = 0;
    std::vector<uint8_t> inputBits;
    int32_t highestInputState = ST_STOP;
    std::vector<int32_t> inputStates;
    std::vector<const float*> readPointers;
    float outValue = -99.0f; // no evaluation gives it: the first one always sends
    float* output = nullptr;
    const float* silence = nullptr;

private:
    void InitialUpdate() { UpdateOutput(clock); }
};

class ug_logic_AND : public ug_logic_gate
{
public:
    ug_base* Create() override { return new ug_logic_AND(); }
    bool Evaluate() override { return CountSet() == numInputs; }
};

class ug_logic_NAND : public ug_logic_gate
{
public:
    ug_base* Create() override { return new ug_logic_NAND(); }
    bool Evaluate() override { return CountSet() != numInputs; }
};

class ug_logic_OR : public ug_logic_gate
{
public:
    ug_base* Create() override { return new ug_logic_OR(); }
    bool Evaluate() override { return CountSet() > 0; }
};

class ug_logic_NOR : public ug_logic_gate
{
public:
    ug_base* Create() override { return new ug_logic_NOR(); }
    bool Evaluate() override { return CountSet() == 0; }
};

class ug_logic_XOR : public ug_logic_gate
{
public:
    ug_base* Create() override { return new ug_logic_XOR(); }
    bool Evaluate() override { return (CountSet() & 1) != 0; }
};

class ug_logic_not : public ug_generic_1_1
{
public:
    ug_base* Create() override { return new ug_logic_not(); }
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    void sub_process(int32_t offset, int32_t count) override;
    // Applies the input's value at the module clock.
    void CheckInput();

    float outputValue() const { return outValue; }

private:
    void Apply(float x);
    void AnnounceOutput();

    bool inputState = false;
    float outValue = 0.5f; // a low input gives a high output
    int32_t inputStreamState = ST_STOP;
};

} // namespace qx
