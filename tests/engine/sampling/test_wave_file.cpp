// The WAV reader over files built here byte by byte: the formats it refuses
// with their messages, a partial last frame, the "smpl" loop cases, the
// samples as the stream decodes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qx_vst/engine/sampling/wave_file.h"
#include "qx_vst/engine/sampling/wave_stream.h"
#include "qx_vst/platform/file_io/read_source.h"

using namespace qx;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, as RIFF requires: 44100 is 0xAC44 and becomes 44 AC 00 00. n must not
// exceed 4, since a shift by 32 bits or more is undefined.
void Put(Bytes& b, uint32_t v, int n)
{
    for (int k = 0; k < n; ++k)
        b.push_back((uint8_t)(v >> (8 * k)));
}

// The id must have four characters, because exactly four are copied.
Bytes Chunk(const char* id, const Bytes& body)
{
    Bytes b(id, id + 4);
    Put(b, (uint32_t)body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    // Chunks start at even offsets, and the pad byte is not counted in the size. A body of 3 bytes
    // says 3 but takes up 4.
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

Bytes Fmt(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t align, uint32_t size = 16,
          uint32_t rate = 44100)
{
    Bytes b;
    Put(b, tag, 2);
    Put(b, channels, 2);
    Put(b, rate, 4);
    // Unsigned arithmetic wraps here for the 4 GHz case, which is harmless because that file is
    // meant to be refused anyway.
    Put(b, rate * align, 4);
    Put(b, align, 2);
    Put(b, bits, 2);
    // Cuts or zero-fills the 16 bytes written above. A size of 14 removes the bits field, the last
    // two bytes.
    b.resize(size);
    return b;
}

Bytes Smpl(int32_t loops, uint32_t start, uint32_t end)
{
    // The loop count sits at offset 28 and the first loop record at 36. The record is 24 bytes
    // long with start and end at its offsets 8 and 12, so a chunk with one loop has 60 bytes.
    Bytes b(28, 0);
    Put(b, (uint32_t)loops, 4);
    Put(b, 0, 4);
    if (loops > 0)
    {
        Put(b, 0, 4);
        Put(b, 0, 4);
        Put(b, start, 4);
        Put(b, end, 4);
        Put(b, 0, 4);
        Put(b, 0, 4);
    }
    return b;
}

// With a 16-byte format the data chunk begins at 12 + 8 + 16 = 36 and its size field at 40, which
// the damaged size cases rely on. The loop chunk follows the data and is left out when empty.
Bytes Wave(const Bytes& fmt, const Bytes& data, const Bytes& smpl = {})
{
    Bytes body = {'W', 'A', 'V', 'E'};
    const Bytes f = Chunk("fmt ", fmt), d = Chunk("data", data);
    body.insert(body.end(), f.begin(), f.end());
    body.insert(body.end(), d.begin(), d.end());
    if (!smpl.empty())
    {
        const Bytes s = Chunk("smpl", smpl);
        body.insert(body.end(), s.begin(), s.end());
    }
    return Chunk("RIFF", body);
}

WaveLoadResult Parse(const Bytes& file, WaveFormat& w)
{
    // The source is built over the caller's bytes, so they have to outlive it.
    const std::unique_ptr<file_io::ReadSource> source = file_io::MemoryReadSource(file.data(), file.size());
    return ReadWaveFormat(*source, w);
}

// Every frame, as a player reads it from the start.
std::vector<float> Samples(const Bytes& file)
{
    WaveStream s;
    if (s.Open(file_io::MemoryReadSource(file.data(), file.size())) != WaveLoadResult::kOk)
        return {};
    std::vector<float> out((size_t)(s.format().frames * s.format().channels));
    WaveStream::Stop why;
    const int32_t got = s.Read(out.data(), (int32_t)s.format().frames, false, why);
    // Read returns frames, not samples, so the count is multiplied by the channels before the
    // buffer is cut to what arrived.
    out.resize((size_t)got * s.format().channels);
    return out;
}

// The 32-bit size at `at` set to `size`.
Bytes Sized(Bytes b, size_t at, uint32_t size)
{
    // Only the size field changes. The file keeps its real length, so the size claims bytes that
    // aren't there.
    for (int k = 0; k < 4; ++k)
        b[at + k] = (uint8_t)(size >> (8 * k));
    return b;
}

} // namespace

TEST(WaveFile, RefusedFormatsSayWhy)
{
    const std::wstring invalid = L"This is not a valid WAVE file format";
    const std::wstring pcm =
        L"This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo.";
    const std::wstring other = L"This WAVE file format is not supported.  Convert it to PCM or Float.";
    const std::wstring cantOpen = L"Can't open: x. Check: filename is correct, check it's a WAVE file";
    const Bytes d(64, 0);
    struct Case
    {
        const char* what;
        Bytes file;
        std::wstring message;
    };
    // Several cases also fix which check wins. ADPCM with 4 bits is reported as invalid before its
    // tag is looked at, while 8-bit mu-law gets as far as the tag. A RIFF size past the file reads
    // as a file that can't be opened, but an inner chunk past it as an invalid format.
    const Case cases[] = {
        {"24-bit PCM", Wave(Fmt(1, 1, 24, 3), d), pcm},
        {"32-bit PCM", Wave(Fmt(1, 1, 32, 4), d), pcm},
        {"float tag, 16 bits", Wave(Fmt(3, 1, 16, 2), d), other},
        {"float tag, 64 bits", Wave(Fmt(3, 1, 64, 8), d), other},
        {"ADPCM", Wave(Fmt(2, 1, 4, 1), d), invalid}, // not whole bytes: invalid first
        {"mu-law", Wave(Fmt(7, 1, 8, 1), d), other},
        {"three channels", Wave(Fmt(1, 3, 16, 6), d), L"Multichannel WAVE file format is not supported"},
        {"fmt of 14 bytes", Wave(Fmt(1, 1, 16, 2, 14), d), invalid},
        {"0 channels", Wave(Fmt(1, 0, 16, 2), d), invalid},
        {"0 bits", Wave(Fmt(1, 1, 0, 2), d), invalid},
        {"12 bits", Wave(Fmt(1, 1, 12, 2), d), invalid},
        {"block align 0", Wave(Fmt(1, 1, 16, 0), d), invalid},
        {"no data chunk",
         Chunk("RIFF",
               [] {
                   Bytes b = {'W', 'A', 'V', 'E'};
                   const Bytes f = Chunk("fmt ", Fmt(1, 1, 16, 2));
                   b.insert(b.end(), f.begin(), f.end());
                   return b;
               }()),
         invalid},
        {"not WAVE", Chunk("RIFF", {'A', 'V', 'I', ' '}), invalid},
        {"65535 channels", Wave(Fmt(1, 65535, 16, 2), d), L"Multichannel WAVE file format is not supported"},
        {"rate 0", Wave(Fmt(1, 1, 16, 2, 16, 0), d), invalid},
        {"rate 4 GHz", Wave(Fmt(1, 1, 16, 2, 16, 4000000000u), d), invalid},
        // RIFF size at 4, "fmt " size at 16, "data" size at 40.
        {"RIFF past the file", Sized(Wave(Fmt(1, 1, 16, 2), d), 4, 0xFFFFFFF0u), cantOpen},
        {"data past the file", Sized(Wave(Fmt(1, 1, 16, 2), d), 40, 0x7FFFFFFFu), invalid},
        {"data of 4 GiB - 1", Sized(Wave(Fmt(1, 1, 16, 2), d), 40, 0xFFFFFFFFu), invalid},
        {"fmt past the file", Sized(Wave(Fmt(1, 1, 16, 2), d), 16, 0xFFFFFFFFu), invalid},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WaveFormat w;
        const WaveLoadResult r = Parse(c.file, w);
        EXPECT_NE(r, WaveLoadResult::kOk);
        EXPECT_EQ(WaveLoadMessage(r, L"x"), c.message);
        // The same file goes through the stream as well, so both ways in have to refuse it.
        EXPECT_TRUE(Samples(c.file).empty());
    }
    WaveFormat w;
    // An empty file counts as one that can't be opened, not as an invalid format.
    EXPECT_EQ(Parse({}, w), WaveLoadResult::kCantOpen);
    EXPECT_EQ(WaveLoadMessage(WaveLoadResult::kCantOpen, L"drums"),
              L"Can't open: drums. Check: filename is correct, check it's a WAVE file");
    WaveStream none;
    // A path that doesn't exist must come out of Open as a result code.
    EXPECT_EQ(none.Open(file_io::OpenReadSource("/nonexistent/qx/none.wav")), WaveLoadResult::kCantOpen);
}

TEST(WaveFile, SamplesAPartialLastFrameAndLoops)
{
    // 8-bit mono: 128 is 0, 255 is 127/128, 0 is -1.
    {
        // Eight-bit samples are unsigned around 128, so each becomes (v - 128) / 128.
        const Bytes f = Wave(Fmt(1, 1, 8, 1), {128, 255, 0});
        EXPECT_EQ(Samples(f), (std::vector<float>{0.0f, 127.0f / 128, -1.0f}));
    }
    // 16-bit stereo of 2 frames and 3 stray bytes: the partial frame is dropped.
    {
        Bytes d;
        for (int16_t v : {16384, -32768, 1, -1})
            Put(d, (uint16_t)v, 2);
        // Makes 11 bytes in frames of 4, and 11 / 4 gives 2 whole frames.
        d.insert(d.end(), {1, 2, 3});
        const Bytes f = Wave(Fmt(1, 2, 16, 4), d);
        WaveFormat w;
        ASSERT_EQ(Parse(f, w), WaveLoadResult::kOk);
        EXPECT_EQ(w.frames, 2);
        // Each value is divided by 32768, so 16384 gives 0.5. Division by a power of two is exact
        // here, which is why plain equality works.
        EXPECT_EQ(Samples(f), (std::vector<float>{0.5f, -1.0f, 1.0f / 32768, -1.0f / 32768}));
    }
    // Loops over 100 frames of 16-bit mono.
    struct Case
    {
        const char* what;
        Bytes smpl;
        bool loops;
        int64_t start, end;
    };
    Bytes cut = Smpl(1, 10, 90);
    // Keeps the 36 bytes before the loop record, so the count still says 1 with no record behind
    // it.
    cut.resize(36);
    const Case cases[] = {
        {"a loop", Smpl(1, 10, 90), true, 10, 90},
        {"no loop record", Smpl(0, 0, 0), false, 0, 0},
        {"count without the record", cut, false, 0, 0},
        {"end past the data", Smpl(1, 10, 101), false, 0, 0},
        {"end before start", Smpl(1, 50, 40), false, 0, 0},
        {"empty loop", Smpl(1, 50, 50), false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // 200 bytes of 16-bit mono are 100 frames, so a loop end of 101 lies past the data.
        const Bytes f = Wave(Fmt(1, 1, 16, 2), Bytes(200, 0), c.smpl);
        WaveFormat w;
        // A bad loop doesn't refuse the file: it loads, and the loop is simply not there.
        ASSERT_EQ(Parse(f, w), WaveLoadResult::kOk);
        EXPECT_EQ(w.hasLoop(), c.loops);
        if (c.loops)
        {
            EXPECT_EQ(w.loopStart, c.start);
            EXPECT_EQ(w.loopEnd, c.end);
        }
    }
}
