/*
 * Converts a plug-in's programs to big-endian byte records and back, working only through the
 * VstProgramTarget it is given. putProgram and applyProgram are mirror images, so a change to one
 * layout needs the same change in the other. The target exposes just its current program, so bank
 * work selects each program in turn and finally selects the first one again. Save and Load put
 * file access around Build and Apply.
 */
#include "qx_vst/document/vst_plugin/vst_program_files.h"

#include <cstring>

#include "qx_vst/document/programs/program_files.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

namespace {

constexpr uint32_t kCcnK = 0x43636E4Bu;
constexpr uint32_t kFxCk = 0x4678436Bu;
constexpr uint32_t kFxBk = 0x4678426Bu;
const wchar_t* const kNotCompatible = L"This file not compatible\n";
const wchar_t* const kCutShort = L"This file is cut short\n";

// Shifts make the byte order independent of the machine: 0x43636E4B is stored as 43 63 6E 4B.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back((uint8_t)(v >> shift));
}

// Does no range check: callers must first make sure that four bytes exist at that offset.
uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | (uint32_t)b[at + 3];
}

void putFloat(std::vector<uint8_t>& b, float v)
{
    // Copies the bit pattern, not the numeric value: 1.0f becomes 0x3F800000 and is stored as 3F
    // 80 00 00.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(b, bits);
}

float getFloat(const std::vector<uint8_t>& b, size_t at)
{
    const uint32_t bits = get32(b, at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Writes seven words, 28 bytes. The readers rely on the resulting offsets: kind at 8, unique id at
// 16, count at 24.
void putCommon(std::vector<uint8_t>& b, uint32_t kind, VstProgramTarget& target, int32_t count)
{
    put32(b, kCcnK);
    put32(b, 0);
    put32(b, kind);
    put32(b, 1);
    put32(b, (uint32_t)target.getUniqueId());
    put32(b, (uint32_t)target.getFxVersion());
    put32(b, (uint32_t)count);
}

void putProgram(std::vector<uint8_t>& b, VstProgramTarget& target)
{
    const int32_t count = target.getParameterCount();
    putCommon(b, kFxCk, target, count);
    // Zero-filled so that a short name is padded; all 28 bytes are written, which brings the
    // header to 56.
    char name[VstProgramFiles::kNameBytes] = {};
    WStringToAnsiBuffer(target.getProgramName(), name, VstProgramFiles::kNameBytes);
    b.insert(b.end(), name, name + VstProgramFiles::kNameBytes);
    for (int32_t i = 0; i < count; ++i)
        putFloat(b, target.getParameter(i));
}

// Reads the program record at `at` into the current program; moves `at` past it.
bool applyProgram(VstProgramTarget& target, const std::vector<uint8_t>& bytes, size_t& at,
                  std::wstring& reason)
{
    // The unsigned subtraction cannot wrap, because `at` only moves over bytes already checked to
    // exist.
    if (bytes.size() - at < (size_t)VstProgramFiles::kProgramHeaderSize)
    {
        reason = kCutShort;
        return false;
    }
    if (get32(bytes, at) != kCcnK || get32(bytes, at + 8) != kFxCk ||
        (int32_t)get32(bytes, at + 16) != target.getUniqueId())
    {
        reason = kNotCompatible;
        return false;
    }
    const uint32_t count = get32(bytes, at + 24);
    const size_t values = at + (size_t)VstProgramFiles::kProgramHeaderSize;
    // Dividing avoids the overflow that 4 * count could cause with a huge stored count. With 44
    // bytes left, 11 values fit and a count of 12 is refused.
    if ((bytes.size() - values) / 4 < count)
    {
        reason = kCutShort;
        return false;
    }
    // All checks are done before the target is first changed, so a refused record leaves its
    // program as it was. The name ends at a zero byte or after 28 bytes.
    std::string name;
    for (int32_t i = 0; i < VstProgramFiles::kNameBytes && bytes[at + 28 + (size_t)i] != 0; ++i)
        name += (char)bytes[at + 28 + (size_t)i];
    target.setProgramName(AnsiToWString(name));
    const uint32_t own = (uint32_t)std::max(0, target.getParameterCount());
    for (uint32_t i = 0; i < count && i < own; ++i)
        target.setParameter((int32_t)i, getFloat(bytes, values + 4 * (size_t)i));
    // Steps over skipped values too, or the next bank record would be misread: from 156 with 10
    // values, 156 + 56 + 40 = 252.
    at = values + 4 * (size_t)count;
    return true;
}

} // namespace

std::vector<uint8_t> VstProgramFiles::Build(VstProgramTarget& target, bool isPreset)
{
    std::vector<uint8_t> out;
    if (isPreset)
    {
        putProgram(out, target);
        return out;
    }
    const int32_t current = target.getProgram();
    const int32_t programs = target.getProgramCount();
    putCommon(out, kFxBk, target, programs);
    // Pads the 28 bytes written so far to the full header, so the first program record starts at
    // 156.
    out.resize(kBankHeaderSize, 0);
    for (int32_t p = 0; p < programs; ++p)
    {
        target.setProgram(p);
        putProgram(out, target);
    }
    target.setProgram(current);
    return out;
}

bool VstProgramFiles::Apply(VstProgramTarget& target, bool isPreset, const std::vector<uint8_t>& bytes,
                            std::wstring& reason)
{
    size_t at = 0;
    if (isPreset)
        return applyProgram(target, bytes, at, reason);
    if (bytes.size() < (size_t)kBankHeaderSize)
    {
        reason = kCutShort;
        return false;
    }
    if (get32(bytes, 0) != kCcnK || get32(bytes, 8) != kFxBk ||
        (int32_t)get32(bytes, 16) != target.getUniqueId())
    {
        reason = kNotCompatible;
        return false;
    }
    const int64_t stored = (int64_t)get32(bytes, 24);
    // The 64-bit type keeps a large stored count positive; 128 stored programs and 16 in the
    // plug-in give 16.
    const int64_t programs = std::min<int64_t>(stored, std::max(0, target.getProgramCount()));
    const int32_t current = target.getProgram();
    at = kBankHeaderSize;
    bool ok = true;
    for (int32_t p = 0; p < programs && ok; ++p)
    {
        target.setProgram(p);
        ok = applyProgram(target, bytes, at, reason);
    }
    // Reached after a bad record as well, so the user's selection is restored either way.
    target.setProgram(current);
    return ok;
}

bool VstProgramFiles::Save(VstProgramTarget& target, bool isPreset, const std::string& path,
                           const std::string& dataFolder)
{
    return ProgramFiles::WriteBytes(path, Build(target, isPreset), dataFolder);
}

bool VstProgramFiles::Load(VstProgramTarget& target, bool isPreset, const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!ProgramFiles::ReadBytes(path, bytes))
        return false;
    std::wstring reason;
    if (!Apply(target, isPreset, bytes, reason))
    {
        // Apply sets a reason on each path that returns false, so there is text to show.
        MessageService::Show(reason);
        return false;
    }
    return true;
}

} // namespace qx
