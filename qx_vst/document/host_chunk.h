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

#include "qx_vst/document/patch_manager.h"
#include "qx_vst/document/patch_parameter.h"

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
HostChunkResult ReadHostChunk(const void* data, size_t size, IHostChunkPrograms& programs,
                              bool preset);

// Binds the parameters of a container's programs to the minimal patch
// manager until the patch manager keeps them itself: the current program,
// names and program changes come from it; the parameters are listed here in
// manager order (not owned). GUI clients hear of changes through onFanOut.
class PatchManagerParameters : public IPatchParameterHost, public IHostChunkPrograms
{
public:
    explicit PatchManagerParameters(CPatchManager& manager) : manager_(manager) {}

    std::vector<PatchParameter_base*> parameters;
    using FanOutClient = void (*)(void* context, PatchParameter_base& parameter, int32_t field,
                                  int32_t voice, const void* data, int32_t size);
    FanOutClient onFanOut = nullptr;
    void* fanOutContext = nullptr;

    // --- IPatchParameterHost ---
    int32_t getCurrentProgram() const override;
    void FanOut(PatchParameter_base& parameter, int32_t field, int32_t voice, const void* data,
                int32_t size) override;
    bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) override;
    bool isProgramChangeIgnored(const CUG* owner) const override;
    // Calls OnProgramChanged on every parameter.
    void SetProgram(int32_t program) override;
    std::wstring getProgramName(int32_t program) const override;
    void setProgramName(int32_t program, const std::wstring& name) override;
    int32_t getMidiChannel() const override { return midiChannel_; }
    void setMidiChannel(int32_t channel) override;
    void RunPatchCommand(int32_t command) override;

    // --- IHostChunkPrograms ---
    std::vector<PatchParameter_base*> getChunkParameters() const override { return parameters; }
    int32_t getChunkCurrentProgram() const override { return getCurrentProgram(); }
    std::wstring getChunkProgramName(int32_t program) const override { return getProgramName(program); }
    void setChunkProgramName(int32_t program, const std::wstring& name) override
    {
        setProgramName(program, name);
    }

private:
    CPatchManager& manager_;
    int32_t midiChannel_ = 0;
};

// The minimal patch manager with parameters: the container's program copy,
// program change and host chunk reach them. A chunk that is not applied
// makes ReadChunk throw the archive's error, so that the container's
// setChunk answers false; an old block naming missing parameters also shows
// its message.
class ParameterPatchManager : public CPatchManager
{
public:
    explicit ParameterPatchManager(CContainer* container = nullptr)
        : CPatchManager(container), parameters_(*this)
    {
    }

    PatchManagerParameters& parameters() { return parameters_; }

    void SetProgram(int32_t program) override { parameters_.SetProgram(program); }
    void CopyCurrentProgram(int32_t first, int32_t last) override;
    void WriteChunk(Archive& ar, bool preset) override;
    void ReadChunk(Archive& ar, bool preset) override;
    void RegisterParameters(CQuillexDocBase* doc) override;

private:
    friend class PatchManagerParameters;
    void SetProgramOnly(int32_t program) { CPatchManager::SetProgram(program); }
    PatchManagerParameters parameters_;
};

} // namespace qx
