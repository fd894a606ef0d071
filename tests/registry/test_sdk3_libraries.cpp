// Newer-interface module libraries loaded from a data folder as the plug-in
// loads them: the good library's modules in a graph, every broken library
// refused with a message naming it and nothing left loaded, names confined
// to the data folder, and crashing libraries that share the process's fate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "qx_vst/platform/message_box/message_service.h"
#include "tests/registry/sdk3_fixture.h"
#include "tests/support/environment_shim.h"
#include "tests/support/library_loaded.h"

namespace qx {
namespace {

using test::ReadSdk3Description;
using test::Sdk3Folder;
using test::Sdk3Record;

bool Contains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// A file that can't be opened gives an empty string, not an error. The broken-library test relies
// on this: a library whose code never ran writes no trace, and the expected text for it is "".
std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// --- the good library ---

TEST(Sdk3Library, MakesTheAudioObjectWithTheDescriptionAndItsFlags)
{
    Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    MessageCapture boxes;
    Sdk3Record r;
    // The record's flags travel through the description to the created object, where the same 0x24
    // is expected in `u->flags`.
    r.ugFlags = 0x24;
    auto d = ReadSdk3Description(r);
    EXPECT_FALSE(d->isLoaded()) << "loaded on the first create only";
    // The module points back at its description through `moduleInfo`, so `d` is declared first and
    // outlives `m` even when an assertion returns early.
    std::unique_ptr<ug_base> m(d->CreateDspInstance());
    auto* u = dynamic_cast<ug_plugin3*>(m.get());
    ASSERT_NE(u, nullptr);
    EXPECT_NE(u->getPlugin(), nullptr);
    EXPECT_EQ(u->moduleInfo, d.get());
    EXPECT_EQ(u->flags, 0x24u);
    EXPECT_TRUE(d->isLoaded());
    EXPECT_TRUE(d->isAvailable());
    EXPECT_EQ(sdk3::LiveObjects(d.get()), 1);
    EXPECT_TRUE(boxes.messages().empty());
    // Destroying the module must release its plug-in object, which takes the live count from 1 to
    // 0 while the library itself stays loaded.
    m.reset();
    EXPECT_EQ(sdk3::LiveObjects(d.get()), 0);
    EXPECT_TRUE(d->isLoaded()) << "the library stays with its description";
}

TEST(Sdk3Library, GainFollowsAValueSentAtBlockRelativeTimesToTheSample)
{
    // With blocks of 128 these are the first sample, one inside the first block, the last sample
    // of that block, and offset 44 of the third block (300 - 256).
    for (int32_t time : {0, 17, 127, 300})
    {
        SCOPED_TRACE(time);
        Sdk3Folder folder;
        folder.add("qx_test_sdk3.qxm");
        auto gainInfo = ReadSdk3Description({});
        Sdk3Record s;
        s.id = L"QX Test Sender";
        auto senderInfo = ReadSdk3Description(s);
        test::SynthGraph g(44100.0f, 128);
        ug_plugin3* sender = test::AddSdk3Module(g, *senderInfo);
        ug_plugin3* gain = test::AddSdk3Module(g, *gainInfo);
        ASSERT_TRUE(sender && gain);
        std::vector<float> ramp(1024);
        // The ramp starts at 0.001 and not at zero, because a zero sample would look the same
        // under any gain. Every sample differs from its neighbours, so a shift by one sample shows
        // up as well.
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = 0.001f * (float)(i + 1);
        g.player(gain, 0, ramp);
        // The gain gets its value from another module and not from the test, so the time has to
        // survive the path out of one module and into the next.
        ug_base::Connect(sender->plugs[2], gain->plugs[1]);
        test::Tap* out = g.tap(gain, 2);
        test::Tap* signal = g.tap(sender, 3);
        // Both values are due at sample 0. Pin 0 takes the block-relative time at which the sender
        // is to emit, and pin 1 the gain it then sends.
        test::SendValue(sender, 0, 0, time);
        test::SendValue(sender, 1, 0, 0.25f);
        g.start();
        g.run(512);
        ASSERT_EQ(out->heard.size(), 512u);
        // Time 0 has no sample before it. For the other times the sample just before must still
        // equal the input, that is, pass at unity gain.
        if (time > 0)
        {
            EXPECT_FLOAT_EQ(out->heard[(size_t)time - 1], ramp[(size_t)time - 1]) << "before the value";
        }
        EXPECT_FLOAT_EQ(out->heard[(size_t)time], ramp[(size_t)time] * 0.25f) << "exactly at that sample";
        // Sample 400 lies after the latest tested time and inside the 512 samples run, so it shows
        // that the gain holds in later blocks.
        EXPECT_FLOAT_EQ(out->heard[400], ramp[400] * 0.25f);
        bool started = false;
        // The tap may record other state changes too, so it is enough that one entry has both the
        // expected time and ST_RUN.
        for (auto [t, state] : signal->states)
            started = started || (t == time && state == ST_RUN);
        EXPECT_TRUE(started) << "the stream state at the same block-relative time";
    }
}

// Runs the graph through 3000 samples in calls of uneven sizes; once 1500
// are done, `send(from)` sends values due `delay` samples into the next call
// (`from`, kept in `sentAt`). Returns the samples run.
template <class Send> int64_t RunUnevenCalls(test::SynthGraph& g, int64_t delay, int64_t& sentAt, Send&& send)
{
    // One round adds up to 760 samples, which is 5 blocks of 128 plus 120, so each new round
    // starts 8 samples earlier in the block than the last and meets different offsets.
    const int32_t sizes[] = {100, 7, 1, 128, 61, 333, 2, 128};
    int64_t done = 0;
    sentAt = -1;
    for (size_t call = 0; done < 3000; ++call)
    {
        // `sentAt` is still -1 until the values go out, which makes this happen once. Calls end at
        // 1392 and then 1520, so the send happens at 1520; with a delay of 3 the values are due at
        // sample 1523, inside the following call of 100.
        if (sentAt < 0 && done >= 1500)
        {
            sentAt = done + delay;
            send(sentAt);
        }
        const int32_t n = sizes[call % std::size(sizes)];
        g.master.Run(n);
        done += n;
    }
    // The last call overshoots the limit: three rounds make 2280, and the eighth call of the
    // fourth ends at 3040. Callers must compare against this result and not against 3000.
    return done;
}

// Host calls that end inside an engine block start the slices after them at
// every offset of it; the module must read and write exactly there, on the
// slices with no event as on the one that takes its gain.
TEST(Sdk3Library, GainReadsAndWritesAtEveryOffsetOfTheBlock)
{
    Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    auto gainInfo = ReadSdk3Description({});
    test::SynthGraph g(44100.0f, 128);
    ug_plugin3* gain = test::AddSdk3Module(g, *gainInfo);
    ASSERT_NE(gain, nullptr);
    // Longer than the 3040 samples that RunUnevenCalls plays, so every output sample has a ramp
    // entry to be checked against.
    std::vector<float> ramp(4096);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.001f * (float)(i + 1);
    g.player(gain, 0, ramp);
    test::Tap* out = g.tap(gain, 2);
    g.start();
    int64_t halfFrom = -1;
    const int64_t done =
        RunUnevenCalls(g, 3, halfFrom, [&](int64_t from) { test::SendValue(gain, 1, from, 0.5f); });
    // The length is asserted first because the loop below indexes `heard` up to `done`.
    ASSERT_EQ(out->heard.size(), (size_t)done);
    // Exact comparison is right here, since multiplying these floats by 1 or 0.5 involves no
    // rounding. With a delay of 3 the change falls at sample 1523: 1522 is still the plain ramp
    // and 1523 is halved.
    for (int64_t i = 0; i < done; ++i)
        ASSERT_EQ(out->heard[(size_t)i], i < halfFrom ? ramp[(size_t)i] : ramp[(size_t)i] * 0.5f)
            << "sample " << i;
}

// A module with more audio pins than the unit generator keeps beside its
// pointer: every one of them follows each offset change, on quiet slices as
// on those that take a value.
TEST(Sdk3Library, EveryOutputOfAWideModuleFollowsEveryOffsetOfTheBlock)
{
    Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    Sdk3Record r;
    r.id = L"QX Test Values";
    auto info = ReadSdk3Description(r);
    test::SynthGraph g(44100.0f, 128);
    ug_plugin3* values = test::AddSdk3Module(g, *info);
    ASSERT_NE(values, nullptr);
    test::Tap* outs[4];
    // Inputs 0 to 3 are paired with outputs 4 to 7. Each pair carries its own value, 1 to 4 at
    // first and 10 to 40 later, so swapped outputs or one left behind at an old offset can be told
    // apart.
    for (int k = 0; k < 4; ++k)
    {
        outs[k] = g.tap(values, 4 + k);
        test::SendValue(values, k, 0, 1.0f + (float)k);
    }
    g.start();
    int64_t laterFrom = -1;
    const int64_t done = RunUnevenCalls(g, 5, laterFrom, [&](int64_t from) {
        for (int k = 0; k < 4; ++k)
            test::SendValue(values, k, from, 10.0f * (1.0f + (float)k));
    });
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        ASSERT_EQ(outs[k]->heard.size(), (size_t)done);
        for (int64_t i = 0; i < done; ++i)
            ASSERT_EQ(outs[k]->heard[(size_t)i], (i < laterFrom ? 1.0f : 10.0f) * (1.0f + (float)k))
                << "sample " << i;
    }
}

TEST(Sdk3Library, TwoInstancesShareOneTableFilledOnce)
{
    Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    Sdk3Record r;
    r.id = L"QX Test Shared";
    auto d = ReadSdk3Description(r);
    test::SynthGraph g;
    ug_plugin3* a = test::AddSdk3Module(g, *d);
    // Both instances come from the same description, and the test expects them to get the same
    // table address.
    ug_plugin3* b = test::AddSdk3Module(g, *d);
    ASSERT_TRUE(a && b);
    test::Tap* tap = g.tap(b, 0);
    g.start();
    g.run(64);
    // Each instance reports once with 16 bytes: a 32-bit result at 0, a 32-bit "needs filling"
    // flag at 4 and a 64-bit table address at 8.
    const auto reports = test::SdkMessages(g.shell.toGui);
    ASSERT_EQ(reports.size(), 2u);
    int32_t result[2], needs[2];
    uint64_t address[2];
    for (int k = 0; k < 2; ++k)
    {
        ASSERT_EQ(reports[(size_t)k].data.size(), 16u);
        // The fields are copied out with memcpy because a byte buffer promises no alignment for
        // wider types. The size was asserted just before, so the reads stay inside it.
        std::memcpy(&result[k], reports[(size_t)k].data.data(), 4);
        std::memcpy(&needs[k], reports[(size_t)k].data.data() + 4, 4);
        std::memcpy(&address[k], reports[(size_t)k].data.data() + 8, 8);
        EXPECT_EQ(result[k], 0);
    }
    // The sum leaves open which instance comes first; the test does not depend on the order of the
    // reports.
    EXPECT_EQ(needs[0] + needs[1], 1) << "exactly one fills it";
    EXPECT_EQ(address[0], address[1]);
    EXPECT_NE(address[0], 0u);
    ASSERT_FALSE(tap->heard.empty());
    EXPECT_FLOAT_EQ(tap->heard.back(), 0.75f) << "the other instance reads what the first wrote";
}

TEST(Sdk3Library, SdkMessagesReachThePrototypeAndEveryVoiceClone)
{
    Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    auto d = ReadSdk3Description({});
    test::SynthGraph g;
    ug_plugin3* proto = test::AddSdk3Module(g, *d);
    ASSERT_NE(proto, nullptr);
    // Clones come through the description: each has its own audio object.
    std::unique_ptr<ug_base> c1(proto->Clone()), c2(proto->Clone());
    auto* u1 = dynamic_cast<ug_plugin3*>(c1.get());
    auto* u2 = dynamic_cast<ug_plugin3*>(c2.get());
    ASSERT_TRUE(u1 && u2);
    EXPECT_NE(u1->getPlugin(), proto->getPlugin());
    EXPECT_NE(u2->getPlugin(), u1->getPlugin());
    EXPECT_EQ(u1->plugs.size(), proto->plugs.size());
    test::ByteInput in(test::SdkPayload(5, "abc"));
    proto->OnQueMessage(FourCC("sdk"), in);
    const auto echoes = test::SdkMessages(g.shell.toGui);
    // One message handed to the prototype alone must give three echoes: its own and one from each
    // of the two clones.
    ASSERT_EQ(echoes.size(), 3u);
    for (const auto& e : echoes)
    {
        // The test module answers with the received id plus 1000, so 5 comes back as 1005 with the
        // same bytes.
        EXPECT_EQ(e.id, 1005);
        EXPECT_EQ(std::string(e.data.begin(), e.data.end()), "abc");
        // Clones answer under the prototype's handle, so the receiver sees a single module however
        // many voices exist.
        EXPECT_EQ(e.handle, proto->handle);
    }
    // Unlink the clones before they go, as the voice teardown does.
    proto->nextClone = nullptr;
}

TEST(Sdk3Library, AudioOnlyModuleHasNoGuiObjectAndNoMessage)
{
    Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    MessageCapture boxes;
    Sdk3Record r;
    r.id = L"QX Test Audio Only";
    r.gui = true;
    auto d = ReadSdk3Description(r);
    std::unique_ptr<ug_base> m(d->CreateDspInstance());
    EXPECT_NE(m, nullptr);
    // Without the panel layer no GUI host is installed: a GUI part gives no object.
    EXPECT_EQ(d->CreateGuiObject(), nullptr);
    EXPECT_TRUE(boxes.messages().empty());
}

// The address belongs to no object. It may only be compared, never dereferenced or deleted.
CVisualOb* FakePlaceholder() { return reinterpret_cast<CVisualOb*>(0x1234); }

TEST(Sdk3Library, GuiPlaceholderOnlyWithoutGuiPartAndWithoutFileName)
{
    // The maker is set for the whole process and not per description, which is why the test puts
    // null back at its end.
    sdk3::SetPlaceholderMaker(&FakePlaceholder);
    Sdk3Record r;
    r.file = L"";
    EXPECT_EQ(ReadSdk3Description(r)->CreateGuiObject(), FakePlaceholder());
    r.file = L"qx_test_sdk3.qxm";
    EXPECT_EQ(ReadSdk3Description(r)->CreateGuiObject(), nullptr);
    Module_Info3_internal internal(L"QX Internal");
    EXPECT_EQ(internal.CreateGuiObject(), nullptr) << "graphics code 0";
    // Only the graphics code changes between the two calls, so it alone decides between null and
    // the placeholder for an internal module.
    internal.graphicsApiCode = Module_Info3_base::kGraphicsComposited;
    EXPECT_EQ(internal.CreateGuiObject(), FakePlaceholder());
    sdk3::SetPlaceholderMaker(nullptr);
}

// --- missing and broken libraries ---

TEST(Sdk3Library, MissingLibraryShowsOneBoxPerAttemptAndIsTriedAgain)
{
    Sdk3Folder folder;
    MessageCapture boxes;
    Sdk3Record r;
    r.file = L"absent.qxm";
    auto d = ReadSdk3Description(r);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(d->CreateDspInstance(), nullptr);
    ASSERT_EQ(boxes.messages().size(), 3u);
    for (const UserMessage& m : boxes.messages())
    {
        // rfind with position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(m.text.rfind(L"Can't load Module:", 0), 0u) << WStringToUtf8(m.text);
        EXPECT_TRUE(Contains(m.text, L". File: " + folder.pathOf("absent.qxm") + L"."));
        EXPECT_EQ(m.style, kMsgError);
    }
    EXPECT_FALSE(d->isAvailable());
    // Copies the good library in under the missing name. The same description must now succeed, so
    // the earlier failures may not be remembered, and the box count stays at 3.
    folder.add("qx_test_sdk3.qxm", "absent.qxm");
    std::unique_ptr<ug_base> m(d->CreateDspInstance());
    EXPECT_NE(m, nullptr) << "every create tries again";
    EXPECT_TRUE(d->isAvailable());
    EXPECT_EQ(boxes.messages().size(), 3u);
}

// One refused library: the file to load, a piece of text the message must contain, and whether its
// code ran, which decides the trace expected afterwards.
struct BadLibrary
{
    const char* file;
    const wchar_t* says; // part of the message
    bool runsItsCode;    // loaded far enough to unload again
};

TEST(Sdk3Library, BrokenLibrariesAreRefusedWholeWithAMessageNamingThem)
{
    const BadLibrary rows[] = {
        {"not_elf.qxm", L"Can't load Module:", false},
#if defined(_WIN32)
        // The system names neither the missing DLL nor the symbol; a
        // dependency's exports are not the library's own, so the entry
        // is not found at all.
        {"qx_bad_unresolved.qxm", L"Module not found", false},
        {"qx_bad_no_factory.qxm", L"MP_GetFactory", true},
        {"qx_bad_forwarder.qxm", L"symbol MP_GetFactory not found", false},
#else
        {"qx_bad_unresolved.qxm", L"qx_sdk3_symbol_nobody_defines", false},
        {"qx_bad_no_factory.qxm", L"MP_GetFactory", true},
        {"qx_bad_forwarder.qxm", L"MP_GetFactory is not defined in", true},
#endif
        {"qx_bad_null_factory.qxm", L"MP_GetFactory gave no object", true},
        {"qx_bad_not_factory.qxm", L"not a module factory", true},
        {"qx_bad_create_fails.qxm",
         L"Fail to instansiate module audio class (QX Test Gain). check RegisterPlugin()", true},
        {"qx_bad_create_null.qxm", L"Fail to instansiate module audio class (QX Test Gain)", true},
        {"qx_bad_not_plugin.qxm", L"is not an IMpPlugin", true},
    };
    for (const BadLibrary& row : rows)
    {
        SCOPED_TRACE(row.file);
        Sdk3Folder folder;
        const std::string name = row.file;
        if (name == "not_elf.qxm")
            folder.write(name, "this is text, not a shared object\n");
        else
            folder.add(name);
        // The forwarder depends on this second library, so it has to lie in the same folder; the
        // refusal is then about the entry point.
        if (name == "qx_bad_forwarder.qxm")
            folder.add(std::string("libqx_sdk3_provider") + test::kLibrarySuffix);
        const auto trace = folder.path() / "trace.txt";
        // Set before the create call, since the library is loaded and unloaded again inside it.
        // The folder is new for each row, so no trace from an earlier row can be read by mistake.
        test::SetEnv("QX_SDK3_TRACE", trace.string().c_str());
        MessageCapture boxes;
        Sdk3Record r;
        r.file = Utf8ToWString(name);
        auto d = ReadSdk3Description(r);
        EXPECT_EQ(d->CreateDspInstance(), nullptr);
        ASSERT_EQ(boxes.messages().size(), 1u);
        const std::wstring& text = boxes.messages()[0].text;
        EXPECT_TRUE(Contains(text, row.says)) << WStringToUtf8(text);
        EXPECT_TRUE(Contains(text, folder.pathOf(name))) << "names the library: " << WStringToUtf8(text);
        EXPECT_FALSE(d->isAvailable());
        EXPECT_FALSE(d->isLoaded()) << "nothing left loaded";
        EXPECT_EQ(sdk3::LiveObjects(d.get()), 0);
        // The library's own record of its objects, written as it unloads:
        // every reference the host took was released.
        EXPECT_EQ(ReadFile(trace), row.runsItsCode ? "unloaded live=0\n" : "");
        test::UnsetEnv("QX_SDK3_TRACE");
    }
}

TEST(Sdk3Library, NamesAreConfinedToTheDataFolder)
{
    // A name as a record may hold it and the file name left after confinement. An empty leaf means
    // the name is refused.
    struct Row
    {
        const wchar_t* name;
        const wchar_t* leaf;
    };
    // Relative names lose their folders, with either slash as separator. Names that end in
    // nothing, "." or ".." are refused, and so are names that start with a slash or contain a
    // colon, even when their last part would be a usable file name.
    const Row rows[] = {
        {L"gain.qxm", L"gain.qxm"},
        {L"..\\other\\gain.qxm", L"gain.qxm"},
        {L"sub/dir\\gain.qxm", L"gain.qxm"},
        {L"", L""},
        {L".", L""},
        {L"..", L""},
        {L"sub/..", L""},
        {L"dir/", L""},
        {L"/tmp/gain.qxm", L""},
        {L"\\server\\gain.qxm", L""},
        {L"C:\\gain.qxm", L""},
        {L"a:b.qxm", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sdk3::ConfinedLibraryName(row.name), row.leaf) << WStringToUtf8(row.name);

    // The road: a path-like name loads the file of that name from the data
    // folder, never from elsewhere; an absolute one is refused even when
    // the file is there.
    Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    Sdk3Record r;
    r.file = L"..\\elsewhere\\qx_test_sdk3.qxm";
    auto d = ReadSdk3Description(r);
    std::unique_ptr<ug_base> m(d->CreateDspInstance());
    EXPECT_NE(m, nullptr);
    // Both sides are normalised as paths, so differences in spelling such as a redundant "." don't
    // matter, only the place they name.
    EXPECT_EQ(std::filesystem::path(d->library().path()).lexically_normal(),
              std::filesystem::path(folder.pathOf("qx_test_sdk3.qxm")).lexically_normal());

    // Capturing starts after the successful load, so the single box counted below belongs to the
    // absolute name.
    MessageCapture boxes;
    // This is the very file that has just loaded by its relative name, so only the form of the
    // name can cause the refusal.
    r.file = folder.pathOf("qx_test_sdk3.qxm");
    auto absolute = ReadSdk3Description(r);
    EXPECT_EQ(absolute->CreateDspInstance(), nullptr);
    EXPECT_FALSE(absolute->isLoaded());
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_TRUE(Contains(boxes.messages()[0].text, L"Can't load Module:"));
    EXPECT_TRUE(Contains(boxes.messages()[0].text, r.file));
}

// --- what cannot be contained: the library shares the process's fate ---

TEST(Sdk3LibraryDeathTest, CrashInsideProcessEndsTheProcess)
{
    // In this style the child process starts the test program afresh and runs this test from the
    // top, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so the crash leaves the test run alive. The empty pattern
    // accepts any error output; only the way the child ends counts.
    EXPECT_DEATH(
        {
            Sdk3Folder folder;
            folder.add("qx_crash_process.qxm");
            Sdk3Record r;
            r.file = L"qx_crash_process.qxm";
            auto d = ReadSdk3Description(r);
            test::SynthGraph g;
            ug_plugin3* gain = test::AddSdk3Module(g, *d);
            if (gain)
            {
                // Reached only if the module was created. Without it the child would finish the
                // statement normally, and EXPECT_DEATH would report that as a failure.
                g.start();
                g.run(64);
            }
        },
        "");
}

TEST(Sdk3LibraryDeathTest, ExceptionOutOfTheEntryEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's error output must contain "terminate", which ties the death to the uncaught
    // exception and not to some other crash. Should the create return null instead, the delete
    // does nothing, the child survives and the test fails.
    EXPECT_DEATH(
        {
            Sdk3Folder folder;
            folder.add("qx_throw_factory.qxm");
            Sdk3Record r;
            r.file = L"qx_throw_factory.qxm";
            auto d = ReadSdk3Description(r);
            delete d->CreateDspInstance();
        },
        "terminate");
}

} // namespace
} // namespace qx
