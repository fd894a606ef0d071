// Host audio and MIDI ports: the MIDI byte ring, the ports' buffer handling,
// the fade-out, and MIDI from the host through the patch back to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "qx_vst/engine/host_io/byte_fifo.h"
#include "qx_vst/engine/host_io/ug_midi_device.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "support/counting_allocator.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// --- the ring ---

std::vector<uint8_t> Bytes(int32_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v(n);
    // Steps of 7 wrap modulo 256 and repeat only after 256 bytes, so shifted or swapped pieces
    // show up in a comparison.
    for (int32_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(seed + i * 7);
    return v;
}

uint32_t WordAt(const ByteFifo& f, int32_t at)
{
    // Copied bytewise, which needs no alignment; `at` must leave four bytes before the buffer's
    // end.
    uint32_t w;
    std::memcpy(&w, f.data() + at, 4);
    return w;
}

// Moves both offsets of an empty ring to `at` (a multiple of 4).
void MoveTo(ByteFifo& f, int32_t at)
{
    while (f.getWriteOffset() != at)
    {
        // The distance still to go, measured forwards round the ring.
        const int32_t gap = (at - f.getWriteOffset() + f.getSize()) % f.getSize();
        // A payload that is a multiple of 4 takes 16 bytes more in the ring, so gap - 16 lands
        // exactly on the target: from 0 to 1020 the payload is 1004. A gap below 16 is too small
        // for any record, so an empty one steps past the target and the next round finishes the
        // lap.
        const int32_t n = gap >= 16 ? std::min<int32_t>(gap - 16, f.maxPayload()) : 0;
        const auto b = Bytes(n);
        ASSERT_TRUE(f.Write(0, b.data(), n));
        int64_t t;
        std::vector<uint8_t> sink(f.getSize());
        // Reading each record back keeps the ring empty, so both offsets arrive together.
        ASSERT_EQ(f.ReadRecord(t, sink.data(), (int32_t)sink.size()), n);
    }
}

TEST(ByteFifo, RecordsTakeHeaderPayloadAndAtLeastOnePaddingByte)
{
    // The size is 12 header bytes plus the payload and one more byte, rounded up to a multiple of
    // 4. Payload 3 gives 12 + 4 = 16, and payload 4 already needs 12 + 8 = 20.
    const std::pair<int32_t, int32_t> cases[] = {{0, 16}, {1, 16}, {3, 16},   {4, 20},
                                                 {7, 20}, {8, 24}, {300, 316}};
    for (auto [n, size] : cases)
    {
        ByteFifo f(1024);
        const auto b = Bytes(n);
        ASSERT_TRUE(f.Write(5, b.data(), n)) << n;
        EXPECT_EQ(f.getWriteOffset(), size) << "payload " << n;
        // One byte of the 1024 is never used, because a completely full ring would have equal
        // offsets and look empty.
        EXPECT_EQ(f.freeSpace(), 1023 - size);
        int64_t t;
        const uint8_t *p1, *p2;
        int32_t n1, n2;
        // Read returns the padded length, here the record without its 12 header bytes, while n1
        // and n2 count real payload only.
        EXPECT_EQ(f.Read(t, p1, n1, p2, n2), size - 12);
        EXPECT_EQ(n1, n);
        EXPECT_EQ(n2, 0);
        EXPECT_EQ(0, n ? std::memcmp(p1, b.data(), n) : 0);
        // Read has already moved past the header, so the caller must skip exactly the returned
        // length to reach the next record.
        f.Skip(size - 12);
        EXPECT_TRUE(f.isEmpty());
    }
}

TEST(ByteFifo, HeaderWordsWrapAtTheBufferEnd)
{
    ByteFifo f(1024);
    MoveTo(f, 1020);
    // Wider than 32 bits, so both time words hold something and a swap would be noticed.
    const int64_t t = 0x123456789abLL;
    const uint8_t msg[3] = {0x90, 60, 100};
    ASSERT_TRUE(f.Write(t, msg, 3));
    // The header is three words: low half of the time, high half, then the length. Offsets are
    // multiples of 4, so the wrap falls between words and never inside one.
    EXPECT_EQ(WordAt(f, 1020), (uint32_t)(t & 0xffffffff));
    EXPECT_EQ(WordAt(f, 0), (uint32_t)(t >> 32));
    EXPECT_EQ(WordAt(f, 4), 3u);
    EXPECT_EQ(0, std::memcmp(f.data() + 8, msg, 3));
    // 1020 + 16 = 1036, which wraps to 12.
    EXPECT_EQ(f.getWriteOffset(), 12);

    // Peeking leaves the record in place, so the Read below still finds it.
    EXPECT_EQ(f.PeekTime(), t);
    int64_t got;
    const uint8_t *p1, *p2;
    int32_t n1, n2;
    EXPECT_EQ(f.Read(got, p1, n1, p2, n2), 4);
    EXPECT_EQ(got, t);
    EXPECT_EQ(p1, f.data() + 8);
    EXPECT_EQ(n1, 3);
    EXPECT_EQ(n2, 0);
}

TEST(ByteFifo, PayloadWrappingTheEndComesOutInTwoPiecesOrJoinedWhole)
{
    ByteFifo f(1024);
    MoveTo(f, 1008); // header 1008..1019, payload 1020..1023 then 0..
    const auto sysex = Bytes(10, 0xF0);
    ASSERT_TRUE(f.Write(77, sysex.data(), 10));
    int64_t t;
    const uint8_t *p1, *p2;
    int32_t n1, n2;
    // Ten bytes are padded to 12. Four of them fit at 1020..1023, and the other six continue at
    // the buffer's start.
    EXPECT_EQ(f.Read(t, p1, n1, p2, n2), 12);
    EXPECT_EQ(n1, 4);
    EXPECT_EQ(p2, f.data());
    EXPECT_EQ(n2, 6);
    std::vector<uint8_t> joined(p1, p1 + n1);
    joined.insert(joined.end(), p2, p2 + n2);
    EXPECT_EQ(joined, sysex);
    f.Skip(12);
    EXPECT_TRUE(f.isEmpty());

    // The same through ReadRecord, with a long SysEx.
    MoveTo(f, 900);
    const auto longSysex = Bytes(500, 3);
    // The header takes 900..911, so 112 payload bytes lie before the end and 388 after the wrap.
    ASSERT_TRUE(f.Write(78, longSysex.data(), 500));
    std::vector<uint8_t> dest(f.maxPayload());
    EXPECT_EQ(f.ReadRecord(t, dest.data(), 499), -1) << "too small: nothing consumed";
    EXPECT_FALSE(f.isEmpty());
    ASSERT_EQ(f.ReadRecord(t, dest.data(), (int32_t)dest.size()), 500);
    EXPECT_EQ(t, 78);
    EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + 500), longSysex);
    EXPECT_TRUE(f.isEmpty());
}

TEST(ByteFifo, EmptyRingReadsNothing)
{
    ByteFifo f(1024);
    EXPECT_TRUE(f.isEmpty());
    // 0 is also a valid time, so only isEmpty tells an empty ring from a record at time 0.
    EXPECT_EQ(f.PeekTime(), 0);
    // The outputs start with non-zero values to show that Read clears the pointers and lengths
    // even when there is nothing to read.
    int64_t t = 99;
    const uint8_t* p1 = f.data();
    const uint8_t* p2 = f.data();
    int32_t n1 = 5, n2 = 5;
    EXPECT_EQ(f.Read(t, p1, n1, p2, n2), 0);
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n1 + n2, 0);
    uint8_t dest[4];
    EXPECT_EQ(f.ReadRecord(t, dest, 4), -1);
    f.Skip(16); // never moves the reader past the writer
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.getReadOffset(), 0);
}

TEST(ByteFifo, FullRingDropsWholeRecordsAndKeepsTheRest)
{
    ByteFifo f(1024);
    int written = 0;
    for (int i = 0; i < 100; ++i)
    {
        const uint8_t msg[3] = {0x90, (uint8_t)i, 64};
        if (f.Write(i, msg, 3))
            ++written;
    }
    EXPECT_EQ(written, 63); // 1023 free bytes hold 63 records of 16
    EXPECT_EQ(f.freeSpace(), 1023 - 63 * 16);
    const uint8_t sysex[] = {0xF0, 1, 2, 3, 4, 5, 0xF7}; // needs 20, 15 free
    EXPECT_FALSE(f.Write(200, sysex, 7));

    // The oldest 63 records survive in order: a full ring refuses the new record and never
    // overwrites a waiting one.
    for (int i = 0; i < 63; ++i)
    {
        int64_t t;
        uint8_t dest[8];
        ASSERT_EQ(f.ReadRecord(t, dest, 8), 3);
        EXPECT_EQ(t, i);
        EXPECT_EQ(dest[1], i);
    }
    EXPECT_TRUE(f.isEmpty());
    EXPECT_TRUE(f.Write(200, sysex, 7));
}

TEST(ByteFifo, BadAndOversizedRecordsAreRefusedAndLeaveTheRingAlone)
{
    ByteFifo f(1024);
    const auto big = Bytes(2000);
    // 1007 bytes take 12 + 1008 = 1020 of the 1023 usable. One byte more would need 12 + 1012 =
    // 1024.
    EXPECT_EQ(f.maxPayload(), 1007);
    const uint8_t msg[3] = {0x80, 1, 2};
    ASSERT_TRUE(f.Write(1, msg, 3));
    struct Case
    {
        const void* bytes;
        int32_t length;
    };
    // INT32_MAX is among the lengths because adding header and padding to it would overflow, so a
    // length has to be checked before the sum is formed.
    const Case refused[] = {
        {big.data(), 2000}, {big.data(), 1008}, {big.data(), INT32_MAX}, {big.data(), -1}, {nullptr, 3}};
    for (const Case& c : refused)
    {
        EXPECT_FALSE(f.Write(2, c.bytes, c.length)) << c.length;
        // The offset still stands behind the first record, so a refusal writes no partial header.
        EXPECT_EQ(f.getWriteOffset(), 16);
    }
    int64_t t;
    uint8_t dest[4];
    EXPECT_EQ(f.ReadRecord(t, dest, 4), 3);
    EXPECT_TRUE(f.isEmpty());
    EXPECT_TRUE(f.Write(3, big.data(), 1007)) << "the longest record fits an empty ring";

    ByteFifo odd(18); // rounded up to a multiple of 4, so records stay aligned
    EXPECT_EQ(odd.getSize(), 20);
    // A null pointer is accepted when the length is 0, for there is nothing to copy.
    EXPECT_TRUE(odd.Write(0, nullptr, 0));
    EXPECT_FALSE(odd.Write(0, nullptr, 0)) << "a 16-byte record leaves 3 of 19 free";
    ByteFifo tiny(-5);
    EXPECT_FALSE(tiny.Write(0, msg, 3));
}

// --- the ports ---

class PortShell : public TestShell
{
public:
    // Chooses whether the output port overwrites the host's buffers or adds to them.
    bool replacing = true;
    bool isProcessReplacing() override { return replacing; }
    bool StartOutputFadeOut() override
    {
        // Counts requests that reach the shell, including those the port then ignores.
        ++fadeStarts;
        // With no registered output port the answer is false. The fade must still be reported as
        // finished, or the requester would wait for ever.
        return out && out->StartFadeOut();
    }
    int fadeReports() const
    {
        int n = 0;
        // Steps through the messages 12 bytes at a time and compares the word at offset 4, so the
        // count holds only while each message to the GUI has that length.
        for (size_t at = 0; at + 12 <= toGui.bytes.size(); at += 12)
            n += toGui.wordAt(at + 4) == FourCC("fade");
        return n;
    }
};

struct Host
{
    std::vector<std::vector<float>> channels;
    // These point into the vectors of `channels`, so the channels must not be resized afterwards,
    // and a copied Host would still point at the original's samples.
    std::vector<float*> ptrs;
    Host(int32_t count, int32_t frames, float fill = 0.0f) : channels(count, std::vector<float>(frames, fill))
    {
        for (auto& c : channels)
            ptrs.push_back(c.data());
    }
    // A host without channels passes a null array together with count 0.
    float** buffers() { return ptrs.empty() ? nullptr : ptrs.data(); }
    int32_t count() const { return (int32_t)ptrs.size(); }
};

struct PortScene
{
    // Declared ahead of master, which is given its address on construction and is destroyed before
    // it.
    PortShell shell;
    QxAudioMaster master;
    ug_container* root;
    ug_vst_in* in = nullptr;
    ug_vst_out* out = nullptr;

    explicit PortScene(int32_t hostBlock = 512, float rate = 44100.0f) : master(rate, &shell)
    {
        // The block size is settled before modules are added, since add() creates their audio
        // buffers.
        master.ChooseBlockSize(hostBlock);
        root = new ug_container();
        master.setRoot(root);
    }
    template <class T> T* add(int32_t order, int32_t audioPlugs = 0)
    {
        auto* m = new T();
        m->sortOrder = order;
        m->master = &master;
        root->AddModule(m);
        m->CreateFixedPlugs();
        // Only port types have AddAudioPlug; for other modules the count is ignored and the call
        // is not even compiled.
        if constexpr (requires { m->AddAudioPlug(); })
            for (int32_t k = 0; k < audioPlugs; ++k)
                m->AddAudioPlug();
        // Buffers and storage come last, so that they cover the fixed plugs and the audio plugs
        // added just above.
        m->CreateAudioBuffers();
        m->CreateAllPlugStorage();
        return m;
    }
    void ports(int32_t inAudio, int32_t outAudio)
    {
        // Higher sort orders run first.
        in = add<ug_vst_in>(1000, inAudio);
        out = add<ug_vst_out>(0, outAudio);
    }
    void start()
    {
        master.Start();
        master.setRunning(true);
    }
    // One host processing call, as the plug-in makes it.
    void call(Host& hostIn, Host& hostOut, int32_t frames)
    {
        // The pointers are handed over again before each Run, as a host may pass different buffers
        // in every call.
        if (in)
            in->setHostBuffers(hostIn.buffers(), hostIn.count());
        if (out)
            out->setHostBuffers(hostOut.buffers(), hostOut.count());
        master.Run(frames);
    }
};

TEST(HostPorts, RegisterAtOpenAndUnregisterAtClose)
{
    PortScene s;
    s.ports(1, 1);
    s.start();
    EXPECT_EQ(s.shell.in, s.in);
    EXPECT_EQ(s.shell.out, s.out);
    // A port that is not the registered one cannot remove the one that is.
    ug_vst_out other;
    s.shell.UnregisterOutputPort(&other);
    EXPECT_EQ(s.shell.out, s.out);
    s.root->close();
    EXPECT_EQ(s.shell.in, nullptr);
    EXPECT_EQ(s.shell.out, nullptr);
    EXPECT_EQ(s.in->getModuleName(), L"VST Input");
    EXPECT_EQ(s.out->getModuleName(), L"VST Output");
}

TEST(HostPorts, HostAudioPassesThroughWrittenOrAdded)
{
    for (bool replacing : {true, false})
    {
        PortScene s(512);
        s.shell.replacing = replacing;
        s.ports(2, 2);
        // Plug 0 is the MIDI plug, so audio plug 1 belongs to host channel 0 and plug 2 to channel
        // 1.
        ug_base::Connect(s.in->plugs[1], s.out->plugs[1]);
        ug_base::Connect(s.in->plugs[2], s.out->plugs[2]);
        s.start();
        EXPECT_EQ(s.in->plugs[1]->state, ST_RUN) << "host audio always streams";
        for (int call = 0; call < 3; ++call)
        {
            Host hin(2, 512), hout(2, 512, 0.25f);
            for (int j = 0; j < 512; ++j)
            {
                // The ramp continues from call to call, so a block left over from the previous
                // call would give wrong values.
                hin.channels[0][j] = (float)(call * 512 + j);
                hin.channels[1][j] = -(float)j;
            }
            s.call(hin, hout, 512);
            // The buffers hold 0.25 beforehand: it must vanish when replacing and remain in the
            // sum when adding. These values are exact in a float, which permits a plain equality
            // test.
            const float base = replacing ? 0.0f : 0.25f;
            for (int j = 0; j < 512; ++j)
            {
                ASSERT_EQ(hout.channels[0][j], base + hin.channels[0][j]) << j;
                ASSERT_EQ(hout.channels[1][j], base + hin.channels[1][j]) << j;
            }
        }
    }
}

// Three sources into "VST Output"; the host offers `hostChannels` buffers.
struct ChannelCase
{
    int32_t hostChannels;
    bool replacing;
    std::vector<float> expected; // per host channel, NAN marks "never written"
};

TEST(HostPorts, OutputPlugsBeyondTheHostChannelsShareTheFirstOrAreDiscarded)
{
    // Not zero, so a channel that was overwritten with silence differs from one that was left
    // alone.
    const float untouched = -7.0f;
    // Plugs beyond the host's channels go to channel 0. With two channels and adding, plugs 1 and
    // 3 give -7 + 1 + 4 = -2 there, and channel 1 gets -7 + 2 = -5. Host channels without a plug
    // keep their contents.
    const ChannelCase cases[] = {
        {3, true, {1.0f, 2.0f, 4.0f}},
        {1, true, {4.0f}},                            // the last plug written wins
        {1, false, {untouched + 1.0f + 2.0f + 4.0f}}, // all add into channel 1
        {2, false, {untouched + 1.0f + 4.0f, untouched + 2.0f}},
        {8, true, {1.0f, 2.0f, 4.0f, untouched, untouched, untouched, untouched, untouched}},
        {0, true, {}},
    };
    for (const ChannelCase& c : cases)
    {
        PortScene s(128);
        s.shell.replacing = c.replacing;
        s.ports(0, 3);
        const float values[] = {1.0f, 2.0f, 4.0f};
        for (int k = 0; k < 3; ++k)
        {
            // Orders from 100 up run before the output port at 0, so its inputs are filled when it
            // copies them.
            auto* src = s.add<TestSource>(100 + k);
            src->value = values[k];
            ug_base::Connect(src->plugs[0], s.out->plugs[1 + k]);
        }
        s.start();
        Host none(0, 0);
        for (int call = 0; call < 2; ++call)
        {
            // New buffers for each call, so a port that kept adding to an old sum would fail on
            // the second round.
            Host hout(c.hostChannels, 128, untouched);
            s.call(none, hout, 128);
            for (int32_t ch = 0; ch < c.hostChannels; ++ch)
                for (int j = 0; j < 128; ++j)
                    ASSERT_EQ(hout.channels[ch][j], c.expected[ch])
                        << "host channels " << c.hostChannels << " channel " << ch;
        }
    }
}

TEST(HostPorts, MissingHostBuffersReadSilenceAndWriteNowhere)
{
    PortScene s(128);
    s.ports(2, 2);
    ug_base::Connect(s.in->plugs[1], s.out->plugs[1]);
    ug_base::Connect(s.in->plugs[2], s.out->plugs[2]);
    s.start();
    // The outputs begin at 9, so zeros prove that silence was really written.
    Host none(0, 0), hout(2, 128, 9.0f);
    s.call(none, hout, 128); // no host inputs: the patch hears silence
    for (auto& ch : hout.channels)
        for (float v : ch)
            ASSERT_EQ(v, 0.0f);
    Host hin(2, 128, 3.0f);
    s.call(hin, none, 128); // no host outputs: nothing written, nothing breaks
    // Here the array exists and the count is 2 but each channel is null, so the ports have to
    // check single pointers as well as the array.
    float* nulls[2] = {nullptr, nullptr};
    s.in->setHostBuffers(nulls, 2);
    s.out->setHostBuffers(nulls, 2);
    s.master.Run(128);
}

TEST(HostPorts, UnwiredPortsAndEmptyGraphsOutputSilence)
{
    {
        PortScene s(256);
        s.ports(2, 2); // nothing wired between them
        s.start();
        // In replacing mode an unwired output must still overwrite the 123s, or the host would
        // play whatever its buffers held.
        Host hin(2, 256, 0.5f), hout(2, 256, 123.0f);
        s.call(hin, hout, 256);
        for (auto& ch : hout.channels)
            for (float v : ch)
                ASSERT_EQ(v, 0.0f);
    }
    {
        PortScene s(256); // no modules at all
        s.start();
        s.master.Run(256);
        // Longer than the 256 frames chosen above; Run must still advance the clock by the full
        // 1000, to 1256.
        s.master.Run(1000);
        EXPECT_EQ(s.master.getSampleClock(), 1256);
    }
}

// --- the fade-out ---

// A constant 1.0 into one output plug; returns every sample the host got.
std::vector<float> RunFade(PortScene& s, int32_t calls, int32_t frames, int32_t fadeAtCall,
                           int32_t secondRequestAtCall = -1, float hostFill = 0.0f)
{
    std::vector<float> got;
    Host none(0, 0);
    for (int32_t c = 0; c < calls; ++c)
    {
        // Requests fall between calls, so the fade begins with the first sample of that call. The
        // default -1 never equals a call number and means no second request.
        if (c == fadeAtCall || c == secondRequestAtCall)
            s.master.RequestFade();
        // A fresh buffer per call, so each collected sample is either hostFill or something the
        // port did to it.
        Host hout(1, frames, hostFill);
        s.call(none, hout, frames);
        got.insert(got.end(), hout.channels[0].begin(), hout.channels[0].end());
    }
    return got;
}

void AddConstantSource(PortScene& s)
{
    // Needs ports() to have been called, because it wires into s.out; the order of 100 makes the
    // source run ahead of the port.
    auto* src = s.add<TestSource>(100);
    src->value = 1.0f;
    ug_base::Connect(src->plugs[0], s.out->plugs[1]);
}

TEST(HostPorts, FadeFallsToZeroAtSample2205And44100HzAndReportsOnce)
{
    PortScene s(512, 44100.0f);
    s.ports(0, 1);
    AddConstantSource(s);
    s.start();
    // The request comes before call 1, so the first 512 samples stay at full level and the fade
    // starts at index 512.
    const std::vector<float> got = RunFade(s, 12, 512, 1);
    for (int j = 0; j < 512; ++j)
        ASSERT_EQ(got[j], 1.0f);
    const float* fade = got.data() + 512;
    // 2205 samples are 44100 / 20, a twentieth of a second. The ramp drops before its first
    // sample, so that one is already 1 - 1/2205 and the 2204th is 1/2205, still above zero.
    for (int i = 1; i <= 2204; ++i)
        ASSERT_NEAR(fade[i - 1], 1.0 - i / 2205.0, 1e-6) << "faded sample " << i;
    EXPECT_GT(fade[2203], 0.0f);
    // Tested for exact zero, since a rounding remainder would leave a faint constant level behind.
    EXPECT_EQ(fade[2204], 0.0f) << "the 2205th faded sample is silent";
    // The source goes on producing 1.0, so the silence comes from the port's finished state.
    for (size_t j = 512 + 2205; j < got.size(); ++j)
        ASSERT_EQ(got[j], 0.0f);
    EXPECT_EQ(s.out->getFadeState(), ug_vst_out::FadeState::Done);
    EXPECT_EQ(s.shell.fadeReports(), 1);
    EXPECT_EQ(s.shell.activeCleared, 1);
}

TEST(HostPorts, FadeReportsAtTheEndOfTheCallThatReachesZero)
{
    // 2205 faded samples need 5 calls of 512 (2560); the report comes with the 5th.
    PortScene s(512, 44100.0f);
    s.ports(0, 1);
    AddConstantSource(s);
    s.start();
    // One buffer serves all five calls, because the port replaces its contents each time.
    Host none(0, 0), hout(1, 512);
    s.master.RequestFade();
    for (int c = 1; c <= 5; ++c)
    {
        s.call(none, hout, 512);
        EXPECT_EQ(s.shell.fadeReports(), c == 5 ? 1 : 0) << "call " << c;
    }
}

TEST(HostPorts, SecondFadeRequestWhileFadingChangesNothing)
{
    PortScene a(512), b(512);
    for (PortScene* s : {&a, &b})
    {
        s->ports(0, 1);
        AddConstantSource(*s);
        s->start();
    }
    const auto once = RunFade(a, 10, 512, 1);
    // At the start of call 3 the fade is 1024 samples old and the level is about 0.54; a restart
    // from 1 would be heard as a jump and break the equality.
    const auto twice = RunFade(b, 10, 512, 1, 3);
    EXPECT_EQ(once, twice);
    // Both requests got through to the shell, so it is the port's StartFadeOut that leaves a
    // running fade untouched.
    EXPECT_EQ(b.shell.fadeStarts, 2);
    EXPECT_EQ(b.shell.fadeReports(), 1);
}

TEST(HostPorts, FadeAddsIntoTheHostBuffersOnTheProcessRoad)
{
    PortScene s(512);
    s.shell.replacing = false;
    s.ports(0, 1);
    AddConstantSource(s);
    s.start();
    const auto got = RunFade(s, 8, 512, 0, -1, 0.5f);
    // The fade scales only the patch's share: 0.5 from the host stays whole, and the patch adds 1
    // - 1/2205.
    EXPECT_NEAR(got[0], 0.5f + (1.0f - 1.0f / 2205.0f), 1e-6);
    EXPECT_EQ(got[2204], 0.5f);
    EXPECT_EQ(got.back(), 0.5f) << "after the fade the host's own signal is left alone";
    EXPECT_EQ(s.shell.fadeReports(), 1);
}

TEST(HostPorts, FadeWithNothingToFadeIsDoneAtOnce)
{
    {
        PortScene s; // an output port without audio plugs
        s.ports(0, 0);
        s.start();
        // With no audio plug there is no ramp whose end could trigger the report, so it has to
        // come within this single short Run.
        s.master.RequestFade();
        s.master.Run(64);
        EXPECT_EQ(s.shell.fadeReports(), 1);
        EXPECT_EQ(s.shell.activeCleared, 1);
    }
    {
        PortScene s; // no output port at all
        s.start();
        s.master.RequestFade();
        // The shell has no port to ask and answers false, yet the fade is still reported once.
        s.master.Run(64);
        EXPECT_EQ(s.shell.fadeReports(), 1);
    }
}

TEST(HostPorts, RequestAfterAFinishedFadeReportsAgainAndStaysSilent)
{
    // The finished state is kept, not read off a level that is 0 both before
    // any fade and after one: a new request must not bring the sound back.
    PortScene s(512);
    s.ports(0, 1);
    AddConstantSource(s);
    s.start();
    // Seven calls give 3584 samples, more than the 2205 a fade takes, so it is over before the
    // next request.
    RunFade(s, 7, 512, 0);
    ASSERT_EQ(s.shell.fadeReports(), 1);
    const auto later = RunFade(s, 3, 512, 0);
    for (float v : later)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(s.shell.fadeReports(), 2) << "the requester still gets its answer";
}

// --- MIDI through the ports ---

struct Record
{
    int64_t time;
    std::vector<uint8_t> bytes;
    // Compares time and bytes together, which lets whole lists be checked in one expectation.
    bool operator==(const Record&) const = default;
};

std::vector<Record> Drain(ByteFifo& f)
{
    std::vector<Record> out;
    // Sized for the longest payload the ring accepts, so ReadRecord has no reason to refuse a
    // record as too large.
    std::vector<uint8_t> buf(f.maxPayload());
    while (!f.isEmpty())
    {
        int64_t t;
        const int32_t n = f.ReadRecord(t, buf.data(), (int32_t)buf.size());
        EXPECT_GE(n, 0);
        // A refused record is not consumed, so without the break the loop would never see an empty
        // ring.
        if (n < 0)
            break;
        out.push_back({t, std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
    }
    return out;
}

TEST(HostPorts, MidiKeepsItsSampleOffsetsAndLaterRecordsWaitForTheirCall)
{
    PortScene s(512);
    s.ports(0, 0);
    ug_base::Connect(s.in->plugs[0], s.out->plugs[0]);
    s.start();
    Host none(0, 0);
    // Moves the clock off zero; otherwise absolute times and offsets within a call would be the
    // same numbers and a mix-up would pass.
    s.call(none, none, 512); // clock at 512
    const int64_t t0 = s.master.getSampleClock();

    // Offsets 0 and 511 are the first and last sample of a 512-frame call, the two edges where a
    // record could slip into a neighbouring call.
    const std::vector<Record> sent = {
        {t0 + 0, {0x90, 60, 100}},
        {t0 + 5, {0x80, 60, 0}},
        {t0 + 200, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {t0 + 511, {0xB0, 7, 127}},
    };
    // Offset 3 of the following call. It is sent together with the others but must not reach the
    // host ring before its time.
    const Record later = {t0 + 512 + 3, {0x90, 64, 90}};
    for (const Record& r : sent)
        s.in->midiOut.TransmitMidi(r.time, r.bytes.data(), (int32_t)r.bytes.size());
    s.in->midiOut.TransmitMidi(later.time, later.bytes.data(), (int32_t)later.bytes.size());

    s.call(none, none, 512);
    EXPECT_EQ(Drain(s.out->midiToHost), sent);
    s.call(none, none, 512);
    EXPECT_EQ(Drain(s.out->midiToHost), std::vector<Record>{later});
}

TEST(HostPorts, SysexWrappingTheRingEndReachesTheHostWhole)
{
    PortScene s(512);
    s.ports(0, 0);
    ug_base::Connect(s.in->plugs[0], s.out->plugs[0]);
    s.start();
    Host none(0, 0);
    std::vector<uint8_t> sysex = Bytes(300, 0x10);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    bool wrapped = false;
    for (int c = 0; c < 6; ++c)
    {
        const int64_t t = s.master.getSampleClock() + 17;
        s.in->midiOut.TransmitMidi(t, sysex.data(), (int32_t)sysex.size());
        // Read before the call, as this is where the record will start.
        const int32_t at = s.out->midiToHost.getWriteOffset();
        s.call(none, none, 512);
        // True when the 12 header bytes and 300 payload bytes run past the end of the ring.
        wrapped |= at + 12 + 300 > s.out->midiToHost.getSize();
        const std::vector<Record> expected = {{t, sysex}};
        // Draining in each round empties the ring, so six records of 316 bytes can pass through
        // without filling it.
        EXPECT_EQ(Drain(s.out->midiToHost), expected) << "call " << c;
    }
    // Makes sure the case under test occurred. The last record starts no further than 5 * 316 =
    // 1580, so a ring of 1892 bytes or more would never wrap here and would fail this line.
    EXPECT_TRUE(wrapped);
}

TEST(HostPorts, InputPortWithoutAudioSleepsYetPassesHostMidi)
{
    PortScene s(128);
    // Added directly, because ports() would also create an output port; order 2 puts it ahead of
    // the recorder at 1.
    s.in = s.add<ug_vst_in>(2);
    auto* rec = s.add<Recorder>(1);
    ug_base::Connect(s.in->plugs[0], rec->plugs[3]);
    s.start();
    s.master.Run(256);
    // Without audio plugs the port has nothing to stream and sleeps, so the MIDI below must get
    // through a sleeping module.
    EXPECT_TRUE(s.in->sleeping);
    const uint8_t note[3] = {0x90, 1, 2};
    // The clock stands at 256, so time 296 falls into the next 128 frames.
    s.in->midiOut.TransmitMidi(256 + 40, note, 3);
    s.master.Run(128);
    ASSERT_FALSE(rec->handled.empty());
    EXPECT_EQ(rec->handled.back().type, UET_EVENT_MIDI);
    EXPECT_EQ(rec->handled.back().time, 256 + 40);
}

TEST(HostPorts, SteadyStateAllocatesNothing)
{
    PortScene s(512);
    s.ports(2, 2);
    ug_base::Connect(s.in->plugs[0], s.out->plugs[0]);
    ug_base::Connect(s.in->plugs[1], s.out->plugs[1]);
    auto* src = s.add<TestSource>(100);
    ug_base::Connect(src->plugs[0], s.out->plugs[2]);
    s.start();
    // Buffers and sink are created outside the cycle, since making them allocates.
    Host hin(2, 512, 0.1f), hout(2, 512);
    std::vector<uint8_t> sink(s.out->midiToHost.maxPayload());
    const uint8_t sysex[40] = {0xF0, 1, 2, 3};
    auto cycle = [&] {
        const int64_t t = s.master.getSampleClock();
        const uint8_t note[3] = {0x90, 60, 100};
        s.in->midiOut.TransmitMidi(t + 3, note, 3);
        s.in->midiOut.TransmitMidi(t + 300, sysex, 40);
        s.call(hin, hout, 512);
        int64_t ts;
        // The ring is emptied in every cycle; left undrained, it would fill up and later rounds
        // would test refused writes instead. A return of -1 ends the loop.
        while (s.out->midiToHost.ReadRecord(ts, sink.data(), (int32_t)sink.size()) >= 0)
        {
        }
    };
    // Twenty warm-up cycles let anything that grows on first use reach its size before counting
    // begins.
    for (int i = 0; i < 20; ++i)
        cycle();
    // Counting starts at this declaration, so everything before it is left out.
    AllocationCounter counter;
    for (int i = 0; i < 200; ++i)
        cycle();
    EXPECT_EQ(counter.count(), 0);
}

// --- the MIDI device base ---

class MidiProbe : public ug_midi_device
{
public:
    std::vector<std::vector<uint8_t>> got;
    ug_base* Create() override { return new MidiProbe(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_MIDI); }
    // Keeps a copy of the bytes and not the pointer, so messages can be compared after the run has
    // ended.
    void OnMidiData(int32_t size, const uint8_t* bytes) override { got.emplace_back(bytes, bytes + size); }
};

TEST(MidiDevice, ShortMessagesAreFilteredByChannelSysexAlwaysPasses)
{
    struct Case
    {
        int16_t channel;
        std::vector<uint8_t> message;
        bool delivered;
    };
    // The low four bits of a status byte are the channel: 0x93 is channel 3, so a filter of 2
    // drops it, while -1 lets everything through. Status bytes from 0xF0 up carry no channel and
    // pass any filter. An empty message has no status to match, so it passes only when there is no
    // filter.
    const Case cases[] = {
        {-1, {0x93, 60, 100}, true},
        {2, {0x92, 60, 100}, true},
        {2, {0x93, 60, 100}, false},
        {2, {0xF8}, true},
        {2, {0xC5, 3}, false},
        {5, {0xC5, 3}, true},
        {2, {0xF0, 1, 2, 3, 0xF7}, true},
        {-1, {}, true},
        {2, {}, false},
    };
    for (const Case& c : cases)
    {
        Scene scene(64);
        auto* probe = scene.add<MidiProbe>(1);
        probe->midiChannel = c.channel;
        scene.start();
        // Puts the event straight into the module's queue for plug 0 at time 10, inside the 64
        // frames run below, so no source or wire is needed.
        probe->AddPinDataEvent(10, 0, DT_MIDI, c.message.data(), (int32_t)c.message.size());
        scene.master.Run(64);
        // An assertion, because the comparison below reads got[0].
        ASSERT_EQ(probe->got.size(), c.delivered ? 1u : 0u)
            << "channel " << c.channel << " status " << (c.message.empty() ? -1 : (int)c.message[0]);
        if (c.delivered)
        {
            EXPECT_EQ(probe->got[0], c.message);
        }
    }
}

} // namespace
