// An older-interface module library whose GUI pins keep a value per
// program: "QX Sdk2 Patch Memory". Its GUI pins (declared by the DSP
// object, GUI side only, patch memory) are "Level" (float), "Steps" (int),
// "Mode" (enum), "On" (bool), "Name" (text) and "Data" (blob, which no
// mapper holds). The GUI object sends every pin's value to its DSP object
// ("sdk" messages, user id = pin index, a float; text as its length) when
// the pin changes and when the DSP object says it opened. The DSP object
// plays them as two constant outputs: "Out" = Level, "Code" = Steps +
// 10 Mode + 100 On + 1000 length of Name. A note-on at its "MIDI In" makes
// the GUI object write the note number modulo 10 into "Steps", as a
// module's own GUI sets a value.
#include "sdk/qx_sdk2/qx_gui_base.h"
#include "sdk/qx_sdk2/qx_module_base.h"

#include <cstring>

namespace {

using namespace qx::sdk2;

enum Pin : int32_t
{
    PIN_OUT = 0,
    PIN_CODE,
    PIN_LEVEL,
    PIN_STEPS,
    PIN_MODE,
    PIN_ON,
    PIN_NAME,
    PIN_DATA,
    PIN_MIDI,
    PIN_COUNT
};
constexpr int32_t kOpened = 100; // DSP to GUI: send every value
constexpr int32_t kNote = 101;   // DSP to GUI: a note-on's number
constexpr int32_t kPatchMemoryGuiPin = IO_UI_COMMUNICATION | IO_PATCH_STORE;

class PatchMemDsp : public QXModule_base
{
public:
    using QXModule_base::QXModule_base;

    bool getPinProperties(int32_t index, QXPinProperties* p) override
    {
        // GUI pins are described from the GUI's side: DR_IN is the
        // document's output, which holds the value.
        switch (index)
        {
        case PIN_OUT:
            p->variable = &out_;
            p->direction = DR_OUT;
            p->datatype = DT_FSAMPLE;
            p->name = "Out";
            return true;
        case PIN_CODE:
            p->variable = &code_;
            p->direction = DR_OUT;
            p->datatype = DT_FSAMPLE;
            p->name = "Code";
            return true;
        case PIN_LEVEL: gui(p, DT_FLOAT, "Level", "0.25"); return true;
        case PIN_STEPS: gui(p, DT_INT, "Steps", "1"); return true;
        case PIN_MODE:
            gui(p, DT_ENUM, "Mode", "0");
            p->extra = "a,b,c";
            return true;
        case PIN_ON: gui(p, DT_BOOL, "On", "0"); return true;
        case PIN_NAME: gui(p, DT_TEXT, "Name", "ab"); return true;
        case PIN_DATA: gui(p, DT_BLOB, "Data", ""); return true;
        case PIN_MIDI:
            p->variable = nullptr;
            p->direction = DR_IN;
            p->datatype = DT_MIDI;
            p->name = "MIDI In";
            return true;
        default: return false;
        }
    }

    void open() override
    {
        QXModule_base::open();
        setSubProcess(static_cast<ProcessFn>(&PatchMemDsp::run));
        for (int32_t k = 0; k < 2; ++k)
            if (QXPin* out = getPin(k))
                out->TransmitStatusChange(SampleClock(), ST_RUN);
    }

    // Messages sent while the plug-in was suspended may be gone: ask again.
    void Resume() override { asked_ = false; }

    void OnGuiNotify(int32_t userId, int32_t size, void* data) override
    {
        float v = 0.0f;
        if (userId < PIN_LEVEL || userId >= PIN_DATA || size != (int32_t)sizeof v || !data)
            return;
        std::memcpy(&v, data, sizeof v);
        values_[userId] = v;
    }

    void OnMidiData(int32_t, int32_t message, int16_t) override
    {
        const int32_t status = message & 0xF0, note = (message >> 8) & 0x7F, velocity = (message >> 16) & 0x7F;
        if (status == 0x90 && velocity > 0)
            CallHost(QXH_MESSAGE_TO_GUI, sizeof note, kNote, const_cast<int32_t*>(&note));
    }

private:
    static void gui(QXPinProperties* p, int32_t datatype, const char* name, const char* value)
    {
        p->variable = nullptr;
        p->direction = DR_IN;
        p->datatype = datatype;
        p->name = name;
        p->defaultValue = value;
        p->flags = kPatchMemoryGuiPin;
    }
    void run(int32_t offset, int32_t count)
    {
        // Once running, the GUI object is asked for every value.
        if (!asked_)
        {
            asked_ = true;
            int32_t hello = 1;
            CallHost(QXH_MESSAGE_TO_GUI, sizeof hello, kOpened, &hello);
        }
        const float level = values_[PIN_LEVEL];
        const float code = values_[PIN_STEPS] + 10.0f * values_[PIN_MODE] + 100.0f * values_[PIN_ON] +
                           1000.0f * values_[PIN_NAME];
        for (int32_t i = offset; i < offset + count; ++i)
        {
            out_[i] = level;
            code_[i] = code;
        }
    }

    float* out_ = nullptr;
    float* code_ = nullptr;
    float values_[PIN_COUNT] = {};
    bool asked_ = false;
};

class PatchMemGui : public QXGUI_base
{
public:
    using QXGUI_base::QXGUI_base;

    void OnGuiPinValueChange(QxGuiPin* pin) override
    {
        if (pin)
            send(pin->getIndex());
    }
    void OnModuleMsg(int32_t userId, int32_t size, void* data) override
    {
        if (userId == kOpened)
            for (int32_t k = PIN_LEVEL; k < PIN_DATA; ++k)
                send(k);
        int32_t note = 0;
        if (userId == kNote && size == (int32_t)sizeof note && data)
        {
            std::memcpy(&note, data, sizeof note);
            getPin(PIN_STEPS)->setValueInt(note % 10);
        }
    }

private:
    void send(int32_t index)
    {
        if (index < PIN_LEVEL || index >= PIN_DATA)
            return;
        QxGuiPin* pin = getPin(index);
        float v = index == PIN_LEVEL  ? pin->getValueFloat()
                  : index == PIN_NAME ? (float)pin->getValueText().size()
                                      : (float)pin->getValueInt();
        CallHost(QXGH_MESSAGE_TO_DSP, sizeof v, index, &v);
    }
};

} // namespace

QX_SDK2_EXPORT int32_t getModuleProperties(int32_t index, QXModuleProperties* properties)
{
    if (index != 0 || !properties)
        return 0;
    properties->name = "QX Sdk2 Patch Memory";
    properties->id = "QX Sdk2 Patch Memory";
    properties->about = "Plays its GUI pins' values.";
    properties->flags = 0;
    properties->gui_flags = 0x100; // structure only
    properties->sdk_version = kSdkVersion;
    return 1;
}

QX_SDK2_EXPORT void* makeModule(int32_t index, int32_t kind, QXHostCallback callback, void* hostData)
{
    QX_SDK2_GUARD(nullptr, {
        if (index != 0)
            return nullptr;
        if (kind == kKindDsp)
            return (new PatchMemDsp(callback, hostData))->getBlock();
        if (kind == kKindGui)
            return (new PatchMemGui(callback, hostData))->getBlock();
        return nullptr;
    })
}
