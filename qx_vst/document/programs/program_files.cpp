#include "qx_vst/document/programs/program_files.h"

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/file_io/guarded_write.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/platform/file_io/system_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <random>
#include <string>

namespace qx {

namespace {

constexpr uint32_t kCcnK = 0x43636E4Bu;
constexpr uint32_t kFPCh = 0x46504368u;
constexpr uint32_t kFBCh = 0x46424368u;
constexpr uint32_t kAnyId = 0x20202020u; // "    "
constexpr uint32_t kQXdt = 0x51586474u;  // "QXdt"

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)(v >> 24);
    b[at + 1] = (uint8_t)(v >> 16);
    b[at + 2] = (uint8_t)(v >> 8);
    b[at + 3] = (uint8_t)v;
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | (uint32_t)b[at + 3];
}

std::wstring fourCharText(uint32_t id)
{
    std::wstring s;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const char c = (char)((id >> shift) & 0xFF);
        if (c == 0)
            break;
        s += Cp1252ToWString(std::string(1, c));
    }
    return s;
}

// A name beside path that no other save (in this process or another) picks.
std::string TemporaryName(const std::string& path)
{
    static std::atomic<uint32_t> counter{0};
    static const uint32_t salt = std::random_device{}();
    return path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" +
           std::to_string(counter.fetch_add(1) + 1) + ".tmp";
}

std::wstring systemError()
{
    std::wstring text = AnsiToWString(std::strerror(errno));
    return text.size() > 1024 ? text.substr(0, 1024) : text;
}

// True when nothing was refused; otherwise the one message that says why.
bool writeAllowed(const std::string& path, file_io::WriteRefusal why)
{
    if (why == file_io::WriteRefusal::None)
        return true;
    const std::wstring reason = file_io::RefusalText(why, file_io::FileKind::ProgramFile);
    MessageService::Show(L"Couldn't write file: " +
                             (reason.empty() ? systemError() : Utf8ToWString(path) + L": " + reason),
                         kMsgWarning);
    return false;
}

} // namespace

std::vector<uint8_t> ProgramFiles::Build(ProgramFileHost& host, bool isPreset)
{
    const std::vector<uint8_t> chunk = host.getChunk(isPreset);
    if (chunk.empty())
        return {};
    std::vector<uint8_t> out(kHeaderSize, 0);
    put32(out, 0, kCcnK);
    put32(out, 4, 0); // not the size of what follows
    put32(out, 8, isPreset ? kFPCh : kFBCh);
    put32(out, 12, 1);
    put32(out, 16, (uint32_t)host.getUniqueId());
    put32(out, 20, (uint32_t)host.getFxVersion());
    put32(out, 24, isPreset ? 1u : (uint32_t)host.getMaxPrograms());
    if (isPreset)
    {
        char name[kNameBytes] = {};
        WStringToCp1252Buffer(host.getProgramName(), name, kNameBytes);
        std::memcpy(out.data() + 28, name, kNameBytes);
        put32(out, 56, (uint32_t)chunk.size());
    }
    else
    {
        out.resize(kBankChunkOffset, 0);
        put32(out, 156, (uint32_t)chunk.size());
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

bool ProgramFiles::Apply(ProgramFileHost& host, bool isPreset, const std::vector<uint8_t>& bytes,
                         std::wstring& reason)
{
    const size_t chunkAt = isPreset ? kHeaderSize : kBankChunkOffset;
    if (bytes.size() < 12)
    {
        reason = L"This file is too short to be a program or bank file";
        return false;
    }
    // A bank read as a program (or the reverse) or a foreign file is refused.
    if (get32(bytes, 0) != kCcnK || get32(bytes, 8) != (isPreset ? kFPCh : kFBCh))
    {
        reason = isPreset ? L"This file is not a program file" : L"This file is not a bank file";
        return false;
    }
    if (bytes.size() < chunkAt)
    {
        reason = L"This file is too short to be a program or bank file";
        return false;
    }
    const uint32_t id = get32(bytes, 16);
    const uint32_t own = (uint32_t)host.getUniqueId();
    if (id != own && id != kAnyId && id != kQXdt && own != kQXdt)
    {
        reason = L"This file not compatible - " + fourCharText(id);
        return false;
    }
    // The chunk size comes from the file: it must fit in what the file holds.
    const uint32_t size = get32(bytes, isPreset ? 56 : 156);
    if (size > bytes.size() - chunkAt || size > 0x7FFFFFFFu)
    {
        reason = L"This file is incomplete: its chunk is cut short";
        return false;
    }
    // The name goes in first, as the chunk may carry one of its own that
    // wins; a chunk that is refused takes the old name back with it.
    std::wstring oldName;
    if (isPreset)
    {
        oldName = host.getProgramName();
        std::string name;
        for (int i = 0; i < kNameBytes && bytes[28 + i] != 0; ++i)
            name += (char)bytes[28 + i];
        host.setProgramName(Cp1252ToWString(name));
    }
    if (!host.setChunk(bytes.data() + chunkAt, (int32_t)size, isPreset))
    {
        if (isPreset)
            host.setProgramName(oldName);
        reason = L"This file's program data could not be read";
        return false;
    }
    return true;
}

bool ProgramFiles::Save(ProgramFileHost& host, bool isPreset, const std::string& path,
                        const std::string& dataFolder)
{
    // The chunk first: a file that exists is never emptied for nothing.
    const std::vector<uint8_t> bytes = Build(host, isPreset);
    if (bytes.empty())
    {
        MessageService::Show(L"Save Disabled by plugin");
        return false;
    }
    return WriteBytes(path, bytes, dataFolder);
}

bool ProgramFiles::WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                              const std::string& dataFolder)
{
    // Only a bank or program file is replaced (a project may name any
    // path), never through a link at the name, and no folder is made.
    const file_io::FileKind kind = file_io::FileKind::ProgramFile;
    if (!writeAllowed(path, file_io::CheckReplaceable(path, kind, dataFolder)))
        return false;
    // A temporary of our own beside the target, opened exclusively: nothing
    // planted there or left by another save is written through.
    std::string temp;
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < 100 && !f; ++attempt)
    {
        temp = TemporaryName(path);
        file_io::WriteRefusal why = file_io::WriteRefusal::None;
        f = file_io::CreateNew(temp, why, dataFolder);
        if (!f && errno != EEXIST)
            break;
    }
    if (!f)
    {
        MessageService::Show(L"Couldn't open file: " + systemError(), kMsgWarning);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
    {
        const std::wstring why = systemError();
        std::remove(temp.c_str());
        MessageService::Show(L"Couldn't write file: " + why, kMsgWarning);
        return false;
    }
    // Looked at again as it goes into place: the name may have changed meanwhile.
    const file_io::WriteRefusal placed = file_io::MoveIntoPlace(temp, path, kind, dataFolder);
    if (placed != file_io::WriteRefusal::None)
    {
        const int e = errno;
        std::remove(temp.c_str());
        errno = e;
        return writeAllowed(path, placed);
    }
    return true;
}

bool ProgramFiles::ReadBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::FILE* f = file_io::OpenFile(path, "rb");
    if (!f)
    {
        MessageService::Show(L"Couldn't open file: " + systemError(), kMsgWarning);
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

bool ProgramFiles::Load(ProgramFileHost& host, bool isPreset, const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!ReadBytes(path, bytes))
        return false;
    std::wstring reason;
    if (!Apply(host, isPreset, bytes, reason))
    {
        MessageService::Show(reason);
        return false;
    }
    return true;
}

} // namespace qx
