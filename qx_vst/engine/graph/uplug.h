#pragma once
// One pin of a running unit generator, its sample block and its wires.
// Built and wired while the graph is built; used on the audio thread after.
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"

namespace qx {

class ug_base;
class UPlug;
class InterfaceObject;

// Sample buffer of an audio output: blockSize floats plus 32 bytes of slack,
// 32-byte aligned, zeroed at creation. Connected inputs read it directly.
class USampBlock
{
public:
    explicit USampBlock(int32_t sampleCount);
    virtual ~USampBlock();
    USampBlock(const USampBlock&) = delete;
    USampBlock& operator=(const USampBlock&) = delete;

    float* buffer = nullptr;
    int32_t size = 0;
};

struct PlugConnection
{
    PlugConnection(UPlug* from, UPlug* to); // enters itself into both plugs' lists
    void Unlink();                          // removes itself from both lists
    UPlug* from;
    UPlug* to;
};

// A module's handle on one of its MIDI outputs; set when the plug is connected.
struct MidiOutput
{
    UPlug* plug = nullptr;
    void TransmitMidi(int64_t timestamp, const void* bytes, int32_t length, const void* bytes2 = nullptr,
                      int32_t length2 = 0);
};

class UPlug
{
public:
    UPlug(ug_base* owner, int32_t direction, int32_t datatype);
    // Copies direction, datatype, flags and pin id; nothing else.
    static UPlug* UPlugCopy(ug_base* owner, const UPlug& other);
    static UPlug* UPlugFromDescription(ug_base* owner, InterfaceObject* description);
    virtual ~UPlug();
    UPlug(const UPlug&) = delete;
    UPlug& operator=(const UPlug&) = delete;

    // Binds the plug to a module variable (and, for audio, a buffer member set at open).
    void BindVariable(void* variable, float** buffer = nullptr)
    {
        value = variable;
        bufferMember = buffer;
    }

    void AllocateStorage();
    void FreeStorage();
    // Inline: modules that run every slice (the oversampler's io modules)
    // ask for their buffers each time.
    float* getBuffer() const
    {
        USampBlock* b = getSampleBlock();
        return b ? b->buffer : nullptr;
    }
    USampBlock* getSampleBlock() const
    {
        if (datatype != DT_FSAMPLE || !value)
            return nullptr;
        if (direction == DR_OUT)
            return static_cast<USampBlock*>(value);
        return *static_cast<USampBlock* const*>(value);
    }
    float getValue() const;
    bool isConnected() const;
    bool isAudio() const { return datatype == DT_FSAMPLE; }
    bool isMidi() const { return datatype == DT_MIDI; }

    // Parses 8-bit text into the variable (audio: volts x 0.1 into the whole block).
    void ParseValue(const std::string& text);
    void CopyValue(const UPlug& other);

    void TransmitState(int64_t timestamp, int32_t state);
    void TransmitData(int64_t timestamp, int32_t length, const void* bytes);
    void TransmitDataToVoice(int64_t timestamp, int32_t voiceId, int32_t length, const void* bytes);

    // Gives an input its constant value by driving it from a hidden output.
    void SetDefaultFromText(const std::string& text);
    void MarkPolyphonic();
    void OwnerPropagateUpstream();
    // Collapses a container boundary: sources feed the receivers directly.
    void MoveConnectionsToTied();

    void RemoveConnection(PlugConnection* c);
    void DeleteConnections();
    UPlug* getTiedPlug() const { return tiedPlug; }

    template <typename T> T* valueAs() const { return static_cast<T*>(value); }

    ug_base* owner;
    void* value = nullptr;
    float** bufferMember = nullptr;
    int32_t direction;
    int32_t datatype;
    UPlug* tiedPlug = nullptr;
    uint32_t flags = 0;
    UPlug* redirect = nullptr;
    std::vector<PlugConnection*> connections;
    intptr_t storage = 0; // inline 4-byte value, owned object, or an input's source block
    int32_t state = ST_STOP;
    int64_t lastStaticTime = kTimeNever;
    int32_t pinId = -1;
    int32_t index = -1;
};

} // namespace qx
