#pragma once
// Program (".fxp") and bank (".fxb") files of a hosted plug-in that keeps its
// programs as parameter values, not chunks: a 56-byte program record header
// ("CcnK", size 0, "FxCk", version 1, unique id, plug-in version, parameter
// count, 28-byte name) and that many float32 values; a bank is a 156-byte
// header ("CcnK", 0, "FxBk", 1, id, version, program count, 128 zero bytes)
// and one program record per program. Every word is big-endian. GUI thread.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// What the readers and writers need of the plug-in.
class VstProgramTarget
{
public:
    virtual ~VstProgramTarget() = default;
    virtual int32_t getUniqueId() = 0;
    virtual int32_t getFxVersion() = 0;
    virtual int32_t getProgramCount() = 0;
    virtual int32_t getParameterCount() = 0;
    virtual int32_t getProgram() = 0;
    virtual void setProgram(int32_t program) = 0;
    virtual std::wstring getProgramName() = 0; // the current program's
    virtual void setProgramName(const std::wstring& name) = 0;
    virtual float getParameter(int32_t index) = 0;
    virtual void setParameter(int32_t index, float value) = 0;
};

namespace VstProgramFiles {
constexpr int32_t kProgramHeaderSize = 56;
constexpr int32_t kBankHeaderSize = 156;
constexpr int32_t kNameBytes = 28;

// The current program (isPreset) or every program, each selected in turn;
// the current program is selected again at the end.
std::vector<uint8_t> Build(VstProgramTarget& target, bool isPreset);
// Applies a file's bytes: the current program (isPreset) or programs 0 ..
// the smaller of both counts - 1, each selected in turn, then the current
// one again. False with the reason for the user when the file is not for
// this plug-in or is cut short; programs applied before the bad record stay.
// Values beyond the plug-in's parameter count are skipped.
bool Apply(VstProgramTarget& target, bool isPreset, const std::vector<uint8_t>& bytes, std::wstring& reason);

// The files on disk; problems are told through the message service. Below
// `dataFolder` (when given) no link on the way is followed.
bool Save(VstProgramTarget& target, bool isPreset, const std::string& path,
          const std::string& dataFolder = {});
bool Load(VstProgramTarget& target, bool isPreset, const std::string& path);
} // namespace VstProgramFiles

} // namespace qx
