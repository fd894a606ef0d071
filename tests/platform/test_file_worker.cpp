// The file worker: bytes appended to a small ring arrive in order across its
// wrap, a full ring refuses whole appends, and Detach writes what waits even
// while the worker is held.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "qx_vst/platform/file_io/file_worker.h"

using namespace qx::file_io;
namespace fs = std::filesystem;

namespace {

// Runs FileWorker and CreateForWriting on real files and reads the results back from disk. The
// first test sends bytes through a stream's ring and keeps a copy of each accepted append to
// compare with the file. The second checks that a link's target keeps its content. An unopenable
// file reads as empty here, so it shows up as a mismatch.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

} // namespace

TEST(FileWorker, BytesArriveInOrderAcrossTheRingsWrapAndAFullRingRefusesWholeAppends)
{
    const std::string path =
        (fs::path(::testing::TempDir()) / ("qx_file_worker_" + std::to_string(::getpid()))).string();
    std::vector<uint8_t> want;
    {
        FileWorker worker;
        std::FILE* f = CreateForWriting(path);
        ASSERT_NE(f, nullptr);
        FileWorker::Stream* s = worker.Attach(f, 10); // rounded up to 16
        ASSERT_EQ(s->capacity(), 16u);
        uint8_t next = 0;
        // 7 and 16 share no factor, so chunks start at shifting ring offsets: the third accepted
        // chunk covers bytes 14 to 20, crossing the 16-byte end.
        for (int k = 0; k < 200; ++k)
        {
            uint8_t chunk[7];
            for (uint8_t& b : chunk)
                b = next++;
            if (!s->Append(chunk, 7))
            {
                // If 14 to 20 were refused, next would go from 21 back to 14. The retry uses up
                // another of the 200 rounds.
                next = (uint8_t)(next - 7); // refused whole: sent again below
                ASSERT_TRUE(worker.WaitUntilWritten(s, 10000));
                continue;
            }
            want.insert(want.end(), chunk, chunk + 7);
        }
        // Emptying the ring before the hold leaves room for the tail.
        ASSERT_TRUE(worker.WaitUntilWritten(s, 10000));
        worker.Hold(true);
        const uint8_t tail[5] = {1, 2, 3, 4, 5};
        ASSERT_TRUE(s->Append(tail, 5));
        want.insert(want.end(), tail, tail + 5);
        EXPECT_FALSE(s->Append(tail, 17)) << "longer than the ring";
        bool ok = false;
        std::FILE* back = worker.Detach(s, ok); // held: written here
        EXPECT_TRUE(ok);
        ASSERT_EQ(back, f);
        // Detach hands the file back still open, and closing it flushes buffered bytes before
        // ReadAll looks.
        std::fclose(back);
    }
    EXPECT_EQ(ReadAll(path), want);
    fs::remove(path);
}

TEST(FileWorker, ALinkAtTheNameIsNotWrittenThrough)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("qx_file_link_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    ASSERT_TRUE(MakeFolder(dir.string()));
    EXPECT_TRUE(MakeFolder(dir.string())) << "an existing folder";
    const fs::path target = dir / "target", link = dir / "link";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, link);
    EXPECT_EQ(CreateForWriting(link.string()), nullptr);
    EXPECT_EQ(CreateForWriting(""), nullptr);
    // Truncating through the link would leave 0 bytes instead of the 4 of "kept".
    EXPECT_EQ(ReadAll(target.string()).size(), 4u);
    fs::remove_all(dir);
}
