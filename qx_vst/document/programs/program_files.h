#pragma once
// VST program (".fxp", one program) and bank (".fxb", all programs) files with
// opaque chunks. Every 4-byte header field is big-endian. GUI thread.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// What a module with programs gives the readers and writers.
class ProgramFileHost
{
public:
    virtual ~ProgramFileHost() = default;
    virtual int32_t getUniqueId() = 0;
    virtual int32_t getFxVersion() = 0;
    virtual int32_t getMaxPrograms() = 0;
    virtual std::wstring getProgramName() = 0; // the current program's
    virtual void setProgramName(const std::wstring& name) = 0;
    // The chunk of the current program (isPreset) or of the whole bank; empty when none.
    virtual std::vector<uint8_t> getChunk(bool isPreset) = 0;
    // False when the chunk cannot be read; the host then keeps what it had.
    virtual bool setChunk(const uint8_t* data, int32_t size, bool isPreset) = 0;
};

namespace ProgramFiles {
constexpr int32_t kHeaderSize = 60;
constexpr int32_t kBankChunkOffset = 160;
constexpr int32_t kNameBytes = 28; // 27 bytes of text and a zero

// The file's bytes; empty when the host gives no chunk.
std::vector<uint8_t> Build(ProgramFileHost& host, bool isPreset);
// Checks and applies a file's bytes. On refusal returns false and sets the
// user-facing reason; nothing is applied then.
bool Apply(ProgramFileHost& host, bool isPreset, const std::vector<uint8_t>& bytes, std::wstring& reason);

// The file forms on disk; problems are shown through the message service.
// Below `dataFolder` (when given) no link on the way is followed.
bool Save(ProgramFileHost& host, bool isPreset, const std::string& path, const std::string& dataFolder = {});
bool Load(ProgramFileHost& host, bool isPreset, const std::string& path);

// Whole files: written through a fresh temporary beside the target, then
// renamed over it; read in full. Problems are told through the message service.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                const std::string& dataFolder = {});
bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes);
} // namespace ProgramFiles

} // namespace qx
