/*
 * Reads a RIFF file in one pass and copies the requested chunks into the caller's outputs. Each
 * open call wraps its input as a read source and goes on to the header check, which fills level 0
 * of a stack; ReadChunks then walks the file, using that stack instead of recursion for nested
 * LISTs. Requests must be added before the walk. The walk closes the source, so another one needs
 * another open.
 */
#include "qx_vst/engine/sampling/riff_chunk_reader.h"

#include <cstring>
#include <new>

#include "qx_vst/engine/text/text_util.h"

namespace qx {

namespace {
constexpr uint32_t kRiff = RiffCode("RIFF");
constexpr uint32_t kList = RiffCode("LIST");

uint32_t ReadLe32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

std::wstring At(uint64_t offset) { return L" at offset " + std::to_wstring(offset); }

// A caller's source, read through without being closed by the walk.
class Borrowed : public file_io::ReadSource
{
public:
    explicit Borrowed(file_io::ReadSource& s) : s_(s) {}
    uint64_t size() const override { return s_.size(); }
    bool ReadAt(uint64_t offset, void* into, size_t n) override { return s_.ReadAt(offset, into, n); }

private:
    file_io::ReadSource& s_;
};
} // namespace

std::wstring RiffCodeText(uint32_t code)
{
    // The lowest byte is the first character, undoing RiffCode: 0x46464952 gives "RIFF".
    std::wstring s;
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t c = (code >> (8 * i)) & 0xFF;
        s.push_back(c >= 0x20 && c < 0x7F ? (wchar_t)c : L'?');
    }
    return s;
}

void RiffChunkReader::Reset()
{
    source_.reset();
    requests_.clear();
    depth_ = 0;
    error_.clear();
}

// The constant true lets a caller record the text, close the source and report failure in one
// return statement.
bool RiffChunkReader::Fail(const std::wstring& text)
{
    error_ = text;
    source_.reset();
    return true;
}

bool RiffChunkReader::OpenSource(std::unique_ptr<file_io::ReadSource> source, uint32_t& formType)
{
    formType = 0;
    source_.reset();
    if (!source)
        return Fail(L"The file cannot be opened.");
    source_ = std::move(source);
    return ReadRiffHeader(formType);
}

bool RiffChunkReader::OpenFile(const std::wstring& path, uint32_t& formType)
{
    return OpenSource(file_io::OpenReadSource(WStringToUtf8(path)), formType);
}

bool RiffChunkReader::OpenStream(std::istream& file, uint32_t& formType)
{
    return OpenSource(file_io::StreamReadSource(file), formType);
}

bool RiffChunkReader::OpenMemory(const uint8_t* bytes, size_t size, uint32_t& formType)
{
    return OpenSource(file_io::MemoryReadSource(bytes, size), formType);
}

bool RiffChunkReader::OpenSource(file_io::ReadSource& source, uint32_t& formType)
{
    // The reader owns and frees only the wrapper, so the caller's source has to outlive the walk.
    return OpenSource(std::make_unique<Borrowed>(source), formType);
}

bool RiffChunkReader::ReadRiffHeader(uint32_t& formType)
{
    formType = 0;
    depth_ = 0;
    if (!source_)
        return Fail(L"No file is open.");
    uint8_t h[12];
    if (!source_->ReadAt(0, h, sizeof h))
        return Fail(L"The file is too short for a RIFF header.");
    if (ReadLe32(h) != kRiff)
        return Fail(L"The file is not a RIFF file.");
    // The field leaves out the 8 bytes of id and size, so a value of 100 ends the form at offset
    // 108. Bytes after that are not walked.
    const uint64_t size = ReadLe32(h + 4);
    if (size < 4)
        return Fail(L"The RIFF chunk is too small for its form type.");
    // The form's size is checked here so that every chunk checked against
    // its parent is also inside the file.
    if (8 + size > source_->size())
        return Fail(L"The RIFF chunk runs past the end of the file (" + std::to_wstring(8 + size) +
                    L" bytes declared, " + std::to_wstring(source_->size()) + L" present).");
    // Children start at 12, after id, size and form type. A size of 4 puts the end at 12 as well,
    // which is an empty form.
    stack_[0] = {ReadLe32(h + 8), 12, 8 + size};
    formType = stack_[0].type;
    return false;
}

// Count and offset are set before the data is touched, so a request without a data output costs no
// read.
bool RiffChunkReader::Serve(const RiffChunkRequest& r, uint64_t dataStart, uint32_t size)
{
    // Counts whole elements: 100 bytes of 46-byte records give 2.
    if (r.count)
        *r.count = r.elementSize > 0 ? size / (uint32_t)r.elementSize : 0;
    if (r.offset)
        *r.offset = (int64_t)dataStart;
    if (!r.data)
        return false;
    // A chunk met again replaces the earlier buffer.
    r.data->clear();
    // The walk has already checked size against the enclosing chunk, so a damaged size cannot ask
    // for more than the file holds plus the padding.
    const uint64_t total = (uint64_t)size + 2ull * r.padding;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]);
    if (!buffer)
        return Fail(L"Not enough memory for the chunk \"" + RiffCodeText(r.chunkId) + L"\"" + At(dataStart) +
                    L".");
    std::memset(buffer.get(), 0, r.padding);
    std::memset(buffer.get() + r.padding + size, 0, r.padding);
    if (!source_->ReadAt(dataStart, buffer.get() + r.padding, size))
        return Fail(L"The chunk \"" + RiffCodeText(r.chunkId) + L"\"" + At(dataStart) + L" cannot be read.");
    // Handed over only after a full read; if the read fails, the output stays empty from the clear
    // above.
    r.data->bytes = std::move(buffer);
    r.data->size = size;
    r.data->padding = r.padding;
    return false;
}

bool RiffChunkReader::ReadChunks()
{
    // This also wipes the text of a failed open, so a caller has to act on the result of the open
    // before walking.
    error_.clear();
    if (!source_)
        return Fail(L"No file is open.");
    for (;;)
    {
        Level& level = stack_[depth_];
        // A finished level returns to its parent, whose next was moved past the LIST before the
        // descent. Reaching the end of level 0 ends the walk.
        if (level.next >= level.end)
        {
            if (depth_ == 0)
                break;
            --depth_;
            continue;
        }
        const uint64_t at = level.next;
        if (level.end - at < 8)
            return Fail(L"A chunk header" + At(at) + L" is cut short by the end of its enclosing chunk.");
        uint8_t h[8];
        if (!source_->ReadAt(at, h, sizeof h))
            return Fail(L"The chunk header" + At(at) + L" cannot be read.");
        const uint32_t id = ReadLe32(h);
        const uint32_t size = ReadLe32(h + 4);
        const uint64_t dataStart = at + 8;
        const uint64_t dataEnd = dataStart + size; // 64-bit: never wraps
        if (dataEnd > level.end)
            return Fail(L"The chunk \"" + RiffCodeText(id) + L"\"" + At(at) + L" (" + std::to_wstring(size) +
                        L" bytes) runs past the end of " +
                        (depth_ == 0 ? std::wstring(L"the RIFF form") : L"its LIST") + L".");
        // The pad byte of an odd size; a last chunk without one is taken as it is.
        level.next = dataEnd + (size & 1);
        if (level.next > level.end)
            level.next = level.end;

        if (id == kList)
        {
            if (size < 4)
                return Fail(L"The LIST chunk" + At(at) + L" is too small for its type.");
            // stack_ has kMaxDepth entries, so a LIST met at depth 29 has no level left to use.
            if (depth_ + 1 >= kMaxDepth)
                return Fail(L"LIST chunks nest deeper than " + std::to_wstring(kMaxDepth) + L" levels" +
                            At(at) + L".");
            uint8_t t[4];
            if (!source_->ReadAt(dataStart, t, sizeof t))
                return Fail(L"The LIST chunk" + At(at) + L" cannot be read.");
            // The first child follows the 4-byte type. The end leaves out a pad byte, which the
            // parent's next has already counted.
            stack_[++depth_] = {ReadLe32(t), dataStart + 4, dataEnd};
            continue;
        }
        // Searches backwards so that the last added request wins. A chunk that no request names
        // costs just the read of its header.
        for (size_t k = requests_.size(); k-- > 0;)
        {
            const RiffChunkRequest& r = requests_[k];
            if (r.listType == level.type && r.chunkId == id)
            {
                if (Serve(r, dataStart, size))
                    return true;
                break;
            }
        }
    }
    source_.reset();
    return false;
}

} // namespace qx
