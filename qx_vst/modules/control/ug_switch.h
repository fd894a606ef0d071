#pragma once
// "Switch (1->Many)" and "Switch (Many->1)": route audio sample by sample by
// an integer choice, usually from a "List Entry". The many side is made of
// the document's copies of an auto-duplicating pin, counted at open. An
// output left behind carries zeros for one block and then stays silent.
// Audio thread.
#include <cstdint>
#include <vector>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/ug_base.h"

namespace qx {

class ug_switch : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_CHOICE = 0,
        PN_INPUT,
        PN_FIRST_OUTPUT, // "Spare Output" and its copies
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_switch(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void Wake() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;

    int16_t choice = 0;
    int32_t outputCount() const { return count; }
    // The plug index of the output in use, -1 before the first report.
    int32_t currentOutput() const { return current; }

private:
    void SelectOutput();
    void ChooseProcess();
    // Zeros on the outputs left behind; true while any still has some to write.
    bool Silence(int32_t o, int32_t n);
    void process_copy(int32_t o, int32_t n);
    void process_copy_silence(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);

    float* input = nullptr;
    int32_t inputState = ST_STOP;
    int32_t count = 0;
    std::vector<int32_t> countdown; // per output, samples of silence still to write
    int32_t current = -1;
    float* output = nullptr;
};

class ug_switch2 : public ug_base
{
public:
    enum Pin : int32_t
    {
        PN_CHOICE = 0,
        PN_OUTPUT,
        PN_FIRST_INPUT, // "Spare Input" and its copies
        PN_COUNT
    };
    static const InternalPin kPins[PN_COUNT];

    ug_base* Create() override { return new ug_switch2(); }
    void CreateFixedPlugs() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void OnPlugStateChange(int64_t timestamp, UPlug* plug, int32_t state) override;
    // The copies of "Spare Input" are linear: only "Choice" spreads polyphony.
    bool hasPolyphonicInput() const override;

    int16_t choice = 0;
    int32_t inputCount() const { return count; }
    // 0-based position of the input in use, -1 when there is none.
    int32_t currentInput() const { return current; }

private:
    void SelectInput();
    void ChooseProcess();
    void process_copy(int32_t o, int32_t n);
    void process_static(int32_t o, int32_t n);
    void process_silence(int32_t o, int32_t n);

    int32_t count = 0;
    int32_t current = -1;
    std::vector<int32_t> states; // per input, the stream state last reported
    const float* input = nullptr;
    float* output = nullptr;
};

} // namespace qx
