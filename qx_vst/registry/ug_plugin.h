#pragma once
// The unit generators that run one DSP object of an older-interface module
// library: ug_plugin for an object made by the library's single entry main,
// ug_plugin2 for one made by makeModule. Made and bound by
// Module_Info_Plugin; they turn the module's pin records into plugs, drive
// it through its dispatch entry and answer its host calls (CallHost). Audio
// thread once the graph runs, except getPinList and the binding.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"
#include "sdk/qx_sdk2/qx_sdk2.h"

namespace qx {

class Module_Info_Plugin;

class ug_plugin : public ug_base
{
public:
    ug_plugin();
    ~ug_plugin() override;

    // The older-entry block: takes the dispatch and process entries, and
    // writes this unit generator into the block's host slot.
    void BindLegacy(sdk2::QXLegacyBlock* block);

    // --- ug_base ---
    void Resume() override;
    void ProcessBlock(int32_t bufferOffset, int32_t sampleCount) override;
    ug_base* Create() override;
    ug_base* Clone() override;
    void OnProgramChange(int64_t timestamp, int32_t program) override;
    void Wake() override;
    void getPinList(std::vector<InterfaceObject*>& pins) override;
    void open() override;
    void close() override;
    void OnMessage(int32_t id, my_input_stream& stream) override;
    void CreateAudioBuffers() override;
    // One plug per DSP-side pin of the module's own list, bound to its variables.
    void CreateFixedPlugs() override;
    bool canSleep() override;

    // A module's call of its host (opcodes 0 to 24); never throws.
    virtual intptr_t CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);
    // A dispatch call; skipped (0) without a dispatch entry or once closed.
    intptr_t Dispatch(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);
    // A module's 32-bit time stamp on the 64-bit clock: the value nearest
    // the module's clock with those low 32 bits.
    int64_t toHostClock(int32_t t) const;

    // A text plug's 8-bit copy the module reads through its char* variable.
    struct TextPin
    {
        int32_t pin = 0;
        std::vector<char> buffer;
        char** variable = nullptr;
        char* ownWord = nullptr; // the variable when the module named none
    };
    TextPin* findTextPin(int32_t pin);

    void* getBlock() const { return block_; }
    // What the module's pin list broke (too many pins, a datatype or a
    // direction outside the interface); empty when it is sound.
    const std::wstring& getPinListError() const { return pinListError_; }

    Module_Info_Plugin* description = nullptr;

protected:
    // Engine-internal events are the base's; everything else the module's.
    static bool isEngineEvent(const EngineEvent* e);
    // The record an event becomes for the module (pin events set the pin's state).
    bool RecordOf(EngineEvent* e, sdk2::QxEvent& record);
    void SetPinFromEvent(EngineEvent* e);
    void SetText(int32_t pin, const std::wstring& text);
    void ReleaseModule();

    sdk2::QXDispatch dispatcher_ = nullptr;
    void* block_ = nullptr;
    sdk2::QXLegacyProcess legacyProcess_ = nullptr;
    std::vector<std::unique_ptr<TextPin>> textPins_;
    std::wstring pinListError_;
    bool closed_ = false;
};

class ug_plugin2 : public ug_plugin
{
public:
    // Takes the object, dispatch, process and event entries of the block.
    void Bind(sdk2::QXMod_struct_base2* block);

    void ProcessBlock(int32_t bufferOffset, int32_t sampleCount) override;
    void HandleEvent(EngineEvent* e) override { DeliverEvent(e); }
    ug_base* Create() override;
    ug_base* Clone() override;
    bool canSleep() override { return !hasEvents(); }
    intptr_t CallHost(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt) override;

    void DeliverEvent(EngineEvent* e);
    using ug_plugin::SetPinFromEvent;

private:
    void callProcess(int32_t offset, int32_t count);

    void* object_ = nullptr;
    sdk2::QXProcess process_ = nullptr;
    sdk2::QXEventEntry event_ = nullptr;
};

} // namespace qx
