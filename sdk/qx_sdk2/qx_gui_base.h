#pragma once
// Module-side GUI classes of the older interface, compiled into every
// library built on it. QXGUI_base turns the GUI block's dispatch entry into
// virtual operations; QxGuiPin reads and writes one GUI pin through the
// host. A GUI object lives on the GUI thread only.
//
// The dispatch trampoline catches whatever a module throws and answers 0.
#include "sdk/qx_sdk2/qx_sdk2.h"

#include <string>

namespace qx::sdk2 {

class QXGUI_base;

// One GUI pin of a GUI object: every call goes to the host at once.
class QxGuiPin
{
public:
    QxGuiPin() = default;
    QxGuiPin(int32_t index, QXGUI_base* module) : index_(index), module_(module) {}

    int32_t getIndex() const { return index_; }
    QXGUI_base* getModule() const { return module_; }

    // 0 when the host has no such pin.
    int32_t getValueInt();
    float getValueFloat();
    void setValueInt(int32_t value);
    void setValueFloat(float value);
    // Narrow text in code page 1252.
    void setValueText(const std::string& text);
    std::string getValueText();
    // The pin's list or file extension, wide (UTF-16).
    std::u16string getExtraData();

private:
    friend class QXGUI_base;
    int32_t index_ = 0;
    QXGUI_base* module_ = nullptr;
};

class QXGUI_base
{
public:
    QXGUI_base(QXHostCallback callback, void* hostData);
    virtual ~QXGUI_base();
    QXGUI_base(const QXGUI_base&) = delete;
    QXGUI_base& operator=(const QXGUI_base&) = delete;

    virtual intptr_t dispatcher(int32_t opcode, intptr_t index, intptr_t value, void* ptr, float opt);
    virtual void Initialise(bool loaded_from_file);
    virtual void close();
    // In place of a device context the host hands a pixel surface.
    virtual void paint(QXPixelSurface* surface, QXWndInfo* info);
    virtual void OnLButtonDown(QXWndInfo* info, uint32_t flags, qxpoint point);
    virtual void OnLButtonUp(QXWndInfo* info, uint32_t flags, qxpoint point);
    virtual void OnMouseMove(QXWndInfo* info, uint32_t flags, qxpoint point);
    virtual void OnWindowOpen(QXWndInfo* info);
    virtual void OnWindowClose(QXWndInfo* info);
    // True to keep receiving idle calls.
    virtual bool OnIdle();
    virtual void OnNewConnection(int32_t pin);
    virtual void OnDisconnect(int32_t pin);
    virtual void OnModuleMsg(int32_t userId, int32_t size, void* data);
    virtual void OnGuiPinValueChange(QxGuiPin* pin);

    // The block makeModule hands to the host.
    QXGUI_struct_base* getBlock() { return &block_; }

    // 0 without a host callback.
    intptr_t CallHost(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    void AddGuiPlug(int32_t datatype, int32_t direction, const char* name);
    void SetCapture(QXWndInfo* info);
    void ReleaseCapture(QXWndInfo* info);
    bool GetCapture(QXWndInfo* info);
    // One process-wide pin rebound to (this, index) on every call: use it at
    // once and keep no pointer.
    QxGuiPin* getPin(int32_t index);
    void SetupPins() {}

private:
    static intptr_t dispatchEffectClass(void* block, int32_t opcode, intptr_t index, intptr_t value,
                                        void* ptr, float opt);

    QXHostCallback callback_;
    QXGUI_struct_base block_;
};

} // namespace qx::sdk2
