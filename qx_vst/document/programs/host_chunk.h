#pragma once
// The block the host keeps for the plug-in's programs: one program (preset)
// or all 128 (bank), with the program names and, for every stored patch
// parameter, its values and MIDI automation assignment. Version 852174 is
// written; 852154, 852170-852173 and 852218 are read as well.
//
// Reading parses the whole block into a staging copy first and checks every
// count, length and size against the bytes present; only a block that is
// whole and names nothing it cannot place is applied. A block that fails
// changes nothing. GUI thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qx_vst/document/parameters/patch_parameter.h"

namespace qx {

class Archive;

constexpr int32_t kHostChunkVersion = 852174;

// What the chunk needs of a patch manager.
class IHostChunkPrograms
{
public:
    virtual ~IHostChunkPrograms() = default;
    // Every parameter in manager order; the chunk takes the stored ones.
    virtual std::vector<PatchParameter_base*> getChunkParameters() const = 0;
    virtual int32_t getChunkCurrentProgram() const = 0;
    virtual std::wstring getChunkProgramName(int32_t program) const = 0;
    // Drops "=" and ",".
    virtual void setChunkProgramName(int32_t program, const std::wstring& name) = 0;
    // The parameter with that handle; the default looks through the list.
    virtual PatchParameter_base* findChunkParameter(int32_t handle) const;
    // After a block was applied: the host refreshes its display.
    virtual void OnChunkApplied() {}
};

// A parameter that travels in the chunk: stored, with values, of a chunk datatype.
bool isChunkParameter(const PatchParameter_base& parameter);

void WriteHostChunk(Archive& ar, const IHostChunkPrograms& programs, bool preset);
std::vector<uint8_t> WriteHostChunk(const IHostChunkPrograms& programs, bool preset);

struct HostChunkResult
{
    enum class Status
    {
        Applied,
        UnknownVersion,    // ignored, as older plug-ins did
        Damaged,           // short, impossible counts, or a value nobody can skip
        MissingParameters, // an old block names parameters this project lacks
    };
    Status status = Status::Damaged;
    // For the user: set with MissingParameters.
    std::wstring message;
    bool applied() const { return status == Status::Applied; }
};

// Reads from the archive's position to its end.
HostChunkResult ReadHostChunk(Archive& ar, IHostChunkPrograms& programs, bool preset);
HostChunkResult ReadHostChunk(const void* data, size_t size, IHostChunkPrograms& programs, bool preset);

} // namespace qx
