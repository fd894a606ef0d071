// The RIFF walker over the three roads it reads (a memory block, an open
// stream, a path): one table of files and requests, each case walked on
// every road with the same results and offsets; then the damaged files, each
// a clear error with nothing read or allocated past the bytes present (the
// sanitizer build is where an over-read would show).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/engine/sampling/riff_chunk_reader.h"
#include "support/sf2_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds small RIFF files in memory, walks them with the reader and compares what each request
// received. Walk does one run on one road: it opens the file, adds the requests, reads the chunks
// and copies the outcome into a Result. WalkAll repeats that for memory, stream and path and
// expects equal results, so the tables state each expectation once. The tests cover well-formed
// files, files refused on opening, damage found during the walk, and a bank cut at many places.
Bytes Data(std::initializer_list<uint8_t> b) { return Bytes(b); }

// One request: a chunk id together with the type of the list directly around it. The same id in
// another list does not match.
struct Want
{
    const char* list;
    const char* id;
    // When false, the reader gets a null data pointer and only the count and the offset come back.
    bool withData;
    // Divides the chunk size into the reported count, rounding down: 10 bytes with an element size
    // of 4 count as 2.
    int32_t elementSize;
};

struct Served
{
    bool served = false;
    Bytes data;
    bool hasData = false;
    // This and the offset of -1 mark a request the reader never touched, which a served empty
    // chunk with count 0 must not resemble.
    uint32_t count = 0xFFFFFFFF;
    int64_t offset = -1;
    bool operator==(const Served&) const = default;
};

struct Result
{
    bool openFailed = false;
    uint32_t form = 0;
    bool walkFailed = false;
    std::wstring error;
    std::vector<Served> served;
    // The error text is left out, so the three roads must fail alike but may word it differently.
    bool operator==(const Result& o) const
    {
        return openFailed == o.openFailed && form == o.form && walkFailed == o.walkFailed &&
               served == o.served;
    }
};

enum class Road
{
    Memory,
    Stream,
    Path
};

std::string TempFile(const Bytes& b)
{
    static int n = 0;
    // The process id separates test programs running at the same time, and the counter separates
    // files within one. The caller removes the file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qx_riff_" + std::to_string(::getpid()) + "_" + std::to_string(n++)))
                                 .string();
    // The temporary stream is destroyed at the end of the statement, so the data is flushed and
    // the file closed before the path is used.
    std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
    return path;
}

Result Walk(const Bytes& file, const std::vector<Want>& wants, Road road)
{
    Result r;
    RiffChunkReader reader;
    reader.Reset();
    std::string path;
    std::ifstream stream;
    // The open calls and ReadChunks return true on failure.
    if (road == Road::Memory)
        r.openFailed = reader.OpenMemory(file.data(), file.size(), r.form);
    else
    {
        path = TempFile(file);
        if (road == Road::Stream)
        {
            stream.open(path, std::ios::binary);
            r.openFailed = reader.OpenStream(stream, r.form);
        }
        else
            r.openFailed = reader.OpenFile(std::wstring(path.begin(), path.end()), r.form);
    }
    // Both vectors get their full size before any request is added, because the requests keep
    // pointers into their elements and later growth would leave those dangling.
    std::vector<RiffChunkData> data(wants.size());
    r.served.resize(wants.size());
    if (!r.openFailed)
    {
        for (size_t k = 0; k < wants.size(); ++k)
            reader.AddRequest(RiffChunkRequest(L"chunk", wants[k].list, wants[k].id,
                                               wants[k].withData ? &data[k] : nullptr, &r.served[k].count,
                                               &r.served[k].offset, wants[k].elementSize));
        r.walkFailed = reader.ReadChunks();
    }
    // Fetched before the Reset below, as are the chunk bytes, so that the result does not depend
    // on the reader's state afterwards.
    r.error = reader.getError();
    for (size_t k = 0; k < wants.size(); ++k)
    {
        Served& s = r.served[k];
        // The offset is the only sign of being served that works for requests with and without
        // data.
        s.served = s.offset >= 0;
        s.hasData = data[k].bytes != nullptr;
        if (s.hasData)
            s.data.assign(data[k].data(), data[k].data() + data[k].size);
    }
    // Closed before removed (Windows keeps an open file's name).
    reader.Reset();
    stream.close();
    if (!path.empty())
        std::filesystem::remove(path);
    return r;
}

// Walks on every road; the three agree, and the memory result is returned.
Result WalkAll(const Bytes& file, const std::vector<Want>& wants)
{
    const Result m = Walk(file, wants, Road::Memory);
    EXPECT_EQ(Walk(file, wants, Road::Stream), m) << "stream";
    EXPECT_EQ(Walk(file, wants, Road::Path), m) << "path";
    return m;
}

// The count is passed separately because it is in elements: the same 4 bytes count as 2 with an
// element size of 2.
Served Chunk(Bytes data, uint32_t count, int64_t offset)
{
    Served s;
    s.served = true;
    s.hasData = true;
    s.data = std::move(data);
    s.count = count;
    s.offset = offset;
    return s;
}
// Expects a chunk that was found but not read, so hasData stays false.
Served Skipped(uint32_t count, int64_t offset)
{
    Served s;
    s.served = true;
    s.count = count;
    s.offset = offset;
    return s;
}
Served NotFound() { return Served{}; }

struct Case
{
    const char* name;
    Bytes file;
    std::vector<Want> wants;
    // Entry k answers request k, so both lists must have the same length.
    std::vector<Served> expected;
};

} // namespace

TEST(RiffChunkReader, ServesRequestsAlikeFromMemoryStreamAndPath)
{
    const Bytes abcd = Data({'a', 'b', 'c', 'd'});
    // Offsets run from the start of the file to a chunk's payload. In the case with unnamed
    // chunks, the junk payload starts at 12 + 8 = 20 and ends at 26 with its pad. The skipped LIST
    // takes 12 + 8 + 3 + 1 = 24 bytes, up to 50, and the next header puts the payload at 58.
    const std::vector<Case> cases = {
        // RIFF header 12, LIST header 12 ("aaaa"), LIST header 12 ("bbbb"), then the chunk's header.
        {"a chunk inside two nested LISTs is found by the inner type",
         RiffList("RIFF", "TEST",
                  {RiffList("LIST", "aaaa", {RiffList("LIST", "bbbb", {RiffChunk("data", abcd)})}),
                   RiffChunk("data", Data({9}))}),
         {{"bbbb", "data", true, 1}, {"aaaa", "data", true, 1}, {"TEST", "data", true, 1}},
         {Chunk(abcd, 4, 44), NotFound(), Chunk(Data({9}), 1, 56)}},
        {"two requests for one chunk: only the one added last is served",
         RiffList("RIFF", "TEST", {RiffChunk("fmt ", abcd)}),
         {{"TEST", "fmt ", true, 1}, {"TEST", "fmt ", true, 2}},
         {NotFound(), Chunk(abcd, 2, 20)}},
        {"a request without data skips the chunk and still counts it and gives its offset",
         RiffList("RIFF", "TEST", {RiffChunk("data", Bytes(10, 7))}),
         {{"TEST", "data", false, 4}},
         {Skipped(2, 20)}},
        {"an odd-sized chunk's pad byte is stepped over",
         RiffList("RIFF", "TEST", {RiffChunk("odd ", Data({1, 2, 3})), RiffChunk("next", abcd)}),
         {{"TEST", "odd ", true, 1}, {"TEST", "next", true, 1}},
         {Chunk(Data({1, 2, 3}), 3, 20), Chunk(abcd, 4, 32)}},
        {"chunks no request names are skipped at any depth",
         RiffList("RIFF", "TEST",
                  {RiffChunk("junk", Bytes(5, 1)), RiffList("LIST", "skip", {RiffChunk("data", Bytes(3, 2))}),
                   RiffChunk("data", abcd)}),
         {{"TEST", "data", true, 1}},
         {Chunk(abcd, 4, 58)}},
        {"a zero-sized chunk is served empty",
         RiffList("RIFF", "TEST", {RiffChunk("zero", {}), RiffChunk("data", abcd)}),
         {{"TEST", "zero", true, 1}, {"TEST", "data", true, 1}},
         {Chunk({}, 0, 20), Chunk(abcd, 4, 28)}},
        {"a chunk met twice is served again, the later data kept",
         RiffList("RIFF", "TEST", {RiffChunk("data", abcd), RiffChunk("data", Data({5, 6}))}),
         {{"TEST", "data", true, 1}},
         {Chunk(Data({5, 6}), 2, 32)}},
        {"an odd last chunk without its pad byte is taken as it is",
         [] {
             Bytes b = RiffList("RIFF", "TEST", {RiffChunk("odd ", Data({1, 2, 3}))});
             b.pop_back(); // the pad
             // The form now holds its type, one chunk header and 3 bytes, 15 in all. Left at 16,
             // the size would reach past the file and opening would fail. Sizes are little-endian,
             // so one byte is enough here.
             b[4] = 4 + 8 + 3;
             return b;
         }(),
         {{"TEST", "odd ", true, 1}},
         {Chunk(Data({1, 2, 3}), 3, 20)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Result r = WalkAll(c.file, c.wants);
        EXPECT_FALSE(r.openFailed);
        EXPECT_EQ(r.form, RiffCode("TEST"));
        EXPECT_FALSE(r.walkFailed) << std::string(r.error.begin(), r.error.end());
        ASSERT_EQ(r.served.size(), c.expected.size());
        for (size_t k = 0; k < c.expected.size(); ++k)
        {
            SCOPED_TRACE("request " + std::to_string(k));
            EXPECT_EQ(r.served[k].served, c.expected[k].served);
            EXPECT_EQ(r.served[k].hasData, c.expected[k].hasData);
            EXPECT_EQ(r.served[k].data, c.expected[k].data);
            EXPECT_EQ(r.served[k].offset, c.expected[k].offset);
            // For a request that found nothing the expected count is only a marker, so it is not
            // compared.
            if (c.expected[k].served)
            {
                EXPECT_EQ(r.served[k].count, c.expected[k].count);
            }
        }
    }
}

TEST(RiffChunkReader, RefusesToOpenWhatIsNoWholeRiffFile)
{
    const Bytes good = RiffList("RIFF", "TEST", {RiffChunk("data", Data({1, 2}))});
    // Each file breaks one condition for opening. In the last, 0xFFFFFFF8 plus the 8 header bytes
    // is 2^32, which becomes 0 in 32 bits, so the size check needs a wider type.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"not RIFF", RiffList("RIFX", "TEST", {RiffChunk("data", Data({1, 2}))})},
        {"empty", {}},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 11)},
        {"form size below its type", RiffChunk("RIFF", Data({'T', 'E'}))},
        {"form past the file", Bytes(good.begin(), good.end() - 1)},
        {"form size near 2^32", RiffList("RIFF", "TEST", {}, 0xFFFFFFF8)},
    };
    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE(name);
        const Result r = WalkAll(file, {{"TEST", "data", true, 1}});
        EXPECT_TRUE(r.openFailed);
        EXPECT_EQ(r.form, 0u);
        EXPECT_FALSE(r.error.empty());
        EXPECT_FALSE(r.served[0].served);
    }
    RiffChunkReader reader;
    reader.Reset();
    // Starts non-zero so that the check below proves a failed open clears it.
    uint32_t form = 1;
    EXPECT_TRUE(reader.OpenFile(L"/nonexistent/qx/file.wav", form));
    EXPECT_EQ(form, 0u);
    // POSIX systems can open a folder for reading, so the reader may notice only when it asks for
    // size or data.
    EXPECT_TRUE(reader.OpenFile(std::filesystem::temp_directory_path().wstring(), form)) << "a folder";
}

TEST(RiffChunkReader, DamagedChunksEndTheWalkWithAnErrorKeepingWhatCameBefore)
{
    const Bytes first = RiffChunk("aaaa", Data({1, 2}));
    // Puts the damage behind a good chunk in a form whose own size is right, so the file opens and
    // only the walk can fail.
    auto inForm = [&](const Bytes& damaged) {
        std::vector<uint8_t> data;
        PutId(data, "TEST");
        data.insert(data.end(), first.begin(), first.end());
        data.insert(data.end(), damaged.begin(), damaged.end());
        return RiffChunk("RIFF", data);
    };
    // Nested LISTs, one deeper than the stack holds.
    auto deep = [](int levels) {
        // Built from the inside out. The form takes one level itself, so kMaxDepth LISTs are
        // already one too many.
        Bytes inner = RiffChunk("data", Data({1}));
        for (int k = 0; k < levels; ++k)
            inner = RiffList("LIST", "deep", {inner});
        return inner;
    };
    // The extra number after a chunk's contents replaces its true size: the first case claims 40
    // bytes and has 4.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"a chunk past its form", inForm(RiffChunk("data", Data({1, 2, 3, 4}), 40))},
        {"a chunk past its LIST", inForm(RiffList("LIST", "list", {RiffChunk("data", Data({1, 2}), 9)}))},
        {"a size near 2^32 (offset + size wraps in 32 bits)",
         inForm(RiffChunk("data", Data({1, 2}), 0xFFFFFFF0))},
        {"a LIST too small for its type", inForm(RiffChunk("LIST", Data({'l', 'i'})))},
        {"a LIST claiming to enclose its own header", inForm(RiffList("LIST", "self", {}, 0xFFFFFFFF))},
        {"a header cut short inside its LIST", inForm(RiffList("LIST", "list", {Data({'d', 'a', 't', 'a'})}))},
        {"LISTs deeper than the stack", inForm(deep(RiffChunkReader::kMaxDepth))},
    };
    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE(name);
        // The second and third requests name chunks that lie inside the damage, so they must stay
        // unserved in every case.
        const Result r =
            WalkAll(file, {{"TEST", "aaaa", true, 1}, {"deep", "data", true, 1}, {"list", "data", true, 1}});
        ASSERT_FALSE(r.openFailed);
        EXPECT_TRUE(r.walkFailed);
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(r.served[0].data, Data({1, 2})) << "served before the damage";
        EXPECT_FALSE(r.served[1].served);
        EXPECT_FALSE(r.served[2].served);
    }
    // One level less fits: the form and 29 LISTs.
    const Result ok = WalkAll(inForm(deep(RiffChunkReader::kMaxDepth - 1)), {{"deep", "data", true, 1}});
    EXPECT_FALSE(ok.walkFailed);
    EXPECT_EQ(ok.served[0].data, Data({1}));
}

TEST(RiffChunkReader, TruncatedAtEveryChunkBoundaryIsAnErrorNeverAnOverRead)
{
    Sf2Bank bank = SineBank(4);
    const Bytes file = bank.Bytes();
    // Every prefix that ends on a chunk boundary or inside a header.
    for (size_t cut = 0; cut < file.size(); cut += (cut < 200 || file.size() - cut < 600) ? 1 : 97)
    {
        // The cut moves byte by byte near both ends, where it meets many headers, and in steps of
        // 97 in between.
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // An exact copy, so that reading even one byte past the cut leaves the vector's memory.
        const Bytes part(file.begin(), file.begin() + (std::ptrdiff_t)cut);
        const Result r = Walk(part, {{"pdta", "shdr", true, 46}, {"sdta", "smpl", true, 2}}, Road::Memory);
        // The form's size no longer fits the file: refused at the header.
        EXPECT_TRUE(r.openFailed);
    }
    // The form's size cut to match: the chunk that now runs past it is the
    // error, unless the cut falls between two of the form's chunks.
    std::vector<size_t> boundaries;
    // Collects where the form's direct children start, from after the 12-byte header. Each step
    // adds the 8-byte chunk header and the little-endian size; no pad is added, so sizes must be
    // even. The top byte is widened first because shifting it by 24 as an int could overflow.
    for (size_t at = 12; at < file.size();)
    {
        boundaries.push_back(at);
        at += 8 + (file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | (size_t)file[at + 7] << 24);
    }
    // Starts at 13 because a cut at 12 leaves a complete form without chunks.
    for (size_t cut = 13; cut < file.size(); cut += 53)
    {
        // A cut between two chunks leaves a shorter but well-formed file, which the walk has no
        // reason to reject.
        if (std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end())
            continue;
        Bytes part(file.begin(), file.begin() + (std::ptrdiff_t)cut);
        // The form size does not count the first 8 bytes of the file: a cut at 66 stores 58. With
        // it corrected, opening succeeds and the broken chunk is left for the walk to find.
        const uint32_t size = (uint32_t)cut - 8;
        part[4] = (uint8_t)size;
        part[5] = (uint8_t)(size >> 8);
        part[6] = (uint8_t)(size >> 16);
        part[7] = (uint8_t)(size >> 24);
        const Result r = Walk(part, {{"pdta", "shdr", true, 46}}, Road::Memory);
        ASSERT_FALSE(r.openFailed);
        EXPECT_TRUE(r.walkFailed) << "cut at " << cut;
    }
}
