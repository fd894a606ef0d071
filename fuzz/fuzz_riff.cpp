// Arbitrary bytes as a RIFF file walked with the requests the SoundFont and
// WAV readers make (and a few more, at every depth): a damaged file must end
// in an error, never read or allocate past the bytes present. With
// QX_RIFF_SEEDS the same file writes fixture files as seeds.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/engine/sampling/riff_chunk_reader.h"

#ifdef QX_RIFF_SEEDS
#include "support/sf2_writer.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using namespace qx::test;
    int n = 0;
    auto write = [&](const std::vector<uint8_t>& bytes) {
        std::ofstream f(std::string(argv[1]) + "/riff_" + std::to_string(n++), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    };
    write(SineBank(2).Bytes());
    const std::vector<uint8_t> d = {1, 2, 3};
    write(RiffList("RIFF", "WAVE",
                   {RiffChunk("fmt ", std::vector<uint8_t>(16, 1)), RiffChunk("data", d),
                    RiffChunk("smpl", std::vector<uint8_t>(60, 0))}));
    write(RiffList("RIFF", "TEST",
                   {RiffList("LIST", "aaaa", {RiffList("LIST", "bbbb", {RiffChunk("data", d)})}),
                    RiffChunk("data", d)}));
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qx;
    static const char* const kIds[] = {"smpl", "phdr", "pbag", "pgen", "shdr", "fmt ", "data", "data"};
    static const char* const kLists[] = {"sdta", "pdta", "pdta", "pdta", "pdta", "WAVE", "WAVE", "bbbb"};
    constexpr size_t n = sizeof kIds / sizeof kIds[0];
    RiffChunkReader reader;
    reader.Reset();
    uint32_t form = 0;
    if (reader.OpenMemory(data, size, form))
        return 0;
    RiffChunkData chunks[n];
    uint32_t counts[n] = {};
    int64_t offsets[n];
    for (size_t k = 0; k < n; ++k)
    {
        offsets[k] = -1;
        // Every other request skips its data; one keeps guard bytes.
        reader.AddRequest(RiffChunkRequest(L"chunk", kLists[k], kIds[k], k % 2 ? nullptr : &chunks[k],
                                           &counts[k], &offsets[k], (int32_t)k + 1, k == 0 ? 16 : 0));
    }
    reader.ReadChunks();
    for (size_t k = 0; k < n; ++k)
    {
        if (chunks[k].bytes)
        {
            // What was served lies inside the input, at its offset.
            if (offsets[k] < 8 || (uint64_t)offsets[k] + chunks[k].size > size)
                __builtin_trap();
            for (uint64_t i = 0; i < chunks[k].size; ++i)
                if (chunks[k].data()[i] != data[offsets[k] + (int64_t)i])
                    __builtin_trap();
        }
    }
    return 0;
}

#endif
