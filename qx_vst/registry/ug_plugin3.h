#pragma once
// The unit generator that runs a newer-interface module's audio object, and
// that module's host (gmpi::IMpHost). Made only by the Module_Info3
// descriptions, which hand it its audio object, description and flags. The
// host operations run on the audio thread (inside open, process or a message
// from the GUI); none of them throws, and none lets an exception out.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/engine/graph/ug_base.h"
#include "sdk/qx_sdk3/qx_sdk3.h"

namespace qx {

class ug_plugin3 : public ug_base, public gmpi::IMpHost
{
public:
    static constexpr int32_t kHostVersion = 120680;

    ug_plugin3();
    ~ug_plugin3() override;

    // Takes over one reference of the module's audio object.
    void setPlugin(gmpi::IMpPlugin* plugin);
    gmpi::IMpPlugin* getPlugin() const { return plugin_; }
    gmpi::IMpHost* host() { return this; }
    int32_t getBufferOffset() const { return bufferOffset_; }

    // --- ug_base ---
    void ProcessBlock(int32_t bufferOffset, int32_t sampleCount) override;
    ug_base* Create() override;
    ug_base* Clone() override;
    void open() override;
    void OnMessage(int32_t id, my_input_stream& stream) override;
    // One plug per DSP pin of the description, in pin-id order.
    void CreateFixedPlugs() override;
    // Gives the module every audio plug's buffer at this offset.
    void SetBuffers(int32_t offset);

    // --- gmpi::IMpUnknown: the runtime owns the host, so nothing counts ---
    int32_t queryInterface(const gmpi::MpGuid* iid, void** result) noexcept override;
    int32_t addRef() noexcept override { return 0; }
    int32_t release() noexcept override { return 0; }

    // --- gmpi::IMpHost ---
    int32_t setPin(int32_t blockRelativeTime, int32_t pinId, int32_t size, const void* data) noexcept override;
    int32_t setPinStreaming(int32_t blockRelativeTime, int32_t pinId, int32_t isStreaming) noexcept override;
    int32_t setSleep() noexcept override;
    int32_t sendMessageToGui(int32_t id, int32_t size, const void* data) noexcept override;
    int32_t getBlockSize(int32_t* result) noexcept override;
    int32_t getSampleRate(float* result) noexcept override;
    int32_t getHandle(int32_t* result) noexcept override;
    int32_t getHostId(int32_t maxChars, char16_t* result) noexcept override;
    int32_t getHostVersion(int32_t* result) noexcept override;
    int32_t getVendorName(int32_t maxChars, char16_t* result) noexcept override;
    int32_t createPinIterator(gmpi::IMpUnknown** result) noexcept override;
    int32_t isCloned(int32_t* result) noexcept override;
    int32_t createCloneIterator(gmpi::IMpUnknown** result) noexcept override;
    int32_t allocateSharedMemory(const char16_t* name, void** memory, float sampleRate, int32_t byteSize,
                                 int32_t* needsInitialising) noexcept override;
    int32_t resolveFilename(const char16_t* name, int32_t maxChars, char16_t* result) noexcept override;
    int32_t openProtectedFile(const char16_t* name, gmpi::IProtectedFile** result) noexcept override;

    // The record the module sees of an event, and back.
    static gmpi::MpEvent* RecordOf(EngineEvent* e);
    static EngineEvent* EventOf(gmpi::MpEvent* record);

private:
    UPlug* outputPlug(int32_t pinId) const;
    EngineEvent* TakeDueEvents(int64_t start, int64_t end);
    // A slice with no event: the module runs with no records.
    static void QuietTrampoline(ug_base* m, int32_t bufferOffset, int32_t sampleCount);
    void processMoved(int32_t bufferOffset, int32_t sampleCount);

    // The audio pins and their buffers as open found them (buffers are fixed
    // from open on, as for every module): an offset change is one call per
    // pin. The first few sit beside the module's pointer, in the line the
    // quiet path reads anyway; the rest (a wide module) in a list of their own.
    struct AudioPin
    {
        int32_t pinId;
        float* buffer;
    };
    static constexpr int32_t kNearPins = 3;
    const AudioPin& audioPin(int32_t k) const
    {
        return k < kNearPins ? nearPins_[k] : farPins_[k - kNearPins];
    }

    // One line holds what a slice reads here, moved or not.
    alignas(64) gmpi::IMpPlugin* plugin_ = nullptr;
    int32_t bufferOffset_ = 0;
    int32_t audioPinCount_ = 0;
    AudioPin nearPins_[kNearPins] = {};
    std::vector<AudioPin> farPins_;

public:
    // The description whose library made the audio object: the library
    // stays open while one of its objects lives (sdk3_library_host.h).
    const Module_Info* countedFor = nullptr;
};

// Copies text and its terminator into a caller's buffer of maxChars units: a
// longer text is cut to maxChars - 1 units; maxChars < 1 or a null buffer
// writes nothing. 0 when the whole text went in, else -1.
int32_t CopyHostText(const std::u16string& text, int32_t maxChars, char16_t* result);

// Payload sizes a pin of that datatype can take, as the receiving side reads
// them (audio streams carry no values).
bool Sdk3PayloadFits(int32_t datatype, int32_t size);

// A module's read-only view of an open file; null for no stream. The module
// frees it through close.
gmpi::IProtectedFile* MakeProtectedFile(std::unique_ptr<std::istream> file);

} // namespace qx
