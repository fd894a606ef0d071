// VstEffectWrapper against real shared objects: the test doubles of
// tests/vst_doubles, one per case, loaded through their entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "qx_vst/platform/message_box/message_service.h"
#include "vst_hosting/vst_double_rig.h"

namespace qx {
namespace {

using namespace test;
using namespace vst2;

// One double and the checks to make on it. The test loads the library before check runs and closes
// it afterwards, so a check gets an open plug-in and the log of that same copy.
struct LoadedCase
{
    const char* library;
    std::function<void(VstEffectWrapper&, DoubleLog&)> check;
};

TEST(VstEffectWrapper, DoublesAnswerAsTheHostingRulesSay)
{
    const LoadedCase cases[] = {
        {"needs_2200",
         [](VstEffectWrapper&, DoubleLog& log) {
             // Asked from inside the entry, before the wrapper is in the record.
             EXPECT_EQ(log.versionInMain, 2200);
             EXPECT_STREQ(log.vendor, "Tarnholt");
             EXPECT_STREQ(log.product, "Quillex");
         }},
        {"identity",
         [](VstEffectWrapper& w, DoubleLog& log) {
             // Load() has already opened the plug-in, so the count is 1 before the check calls
             // anything.
             EXPECT_EQ(log.opens, 1);
             EXPECT_EQ(w.getProgramNames(), (std::vector<std::wstring>{L"Init", L"Bass", L"Lead"}));
             EXPECT_EQ(log.programSelections, 1); // names by index; the current one selected again
             EXPECT_EQ(w.getEffectName(), L"Double");
             EXPECT_EQ(w.getParameterCount(), 4);
             EXPECT_EQ(w.getParameterName(1), L"A parameter name tha"); // 20 characters
             EXPECT_EQ(w.getParameterDisplay(0), L"0.50");
             EXPECT_TRUE(w.canBeAutomated(0));
             EXPECT_FALSE(w.canBeAutomated(1));
             EXPECT_TRUE(w.canDo("sendVstMidiEvent"));
             EXPECT_FALSE(w.canDo("receiveVstTimeInfo"));
             const VstEditorRect r = w.getEditorRect();
             EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}),
                       (std::vector<int32_t>{10, 20, 110, 220}));
             EXPECT_EQ(w.getInputLabel(1), L"In B");
             EXPECT_EQ(w.getOutputLabel(0), L"Out A");
             void* chunk = nullptr;
             // The return value is the chunk's size in bytes and the pointer is set to its data.
             // Index 7 is therefore the last byte, and the same memory is given straight back to
             // setChunk().
             EXPECT_EQ(w.getChunk(&chunk, false), 8);
             ASSERT_NE(chunk, nullptr);
             EXPECT_EQ(static_cast<unsigned char*>(chunk)[7], 8);
             EXPECT_EQ(w.setChunk(chunk, 8, false), 1);
             // Plug-ins size their buffers by the block size they are given.
             w.setBlockSize(256);
             // The block size is set before resume(), and the log then shows the size the plug-in
             // was told, 256.
             w.resume();
             EXPECT_EQ(log.blockSizeAnswer, 256);
         }},
        // Version 1 (and versions not believed): names by selecting each
        // program; the current program is selected again; named after the file.
        {"v1",
         [](VstEffectWrapper& w, DoubleLog& log) {
             EXPECT_EQ(w.getProgramNames(), (std::vector<std::wstring>{L"Init", L"Bass", L"Lead"}));
             // Reading the names moved the plug-in through its programs, so both the wrapper and
             // the double itself must be back on program 1.
             EXPECT_EQ(w.getProgram(), 1);
             EXPECT_EQ(log.currentProgram, 1);
             EXPECT_EQ(w.getEffectName(), L"v1");
         }},
        {"v0",
         [](VstEffectWrapper& w, DoubleLog&) {
             EXPECT_EQ(w.getProgramNames(), (std::vector<std::wstring>{L"Init", L"Bass", L"Lead"}));
             EXPECT_EQ(w.getProgram(), 2);
             EXPECT_EQ(w.getEffectName(), L"v0");
         }},
        {"vhuge",
         [](VstEffectWrapper& w, DoubleLog& log) {
             // Three selections to read the three names and a fourth to return to the current
             // program. The identity double, whose names are read by index, needs just the one.
             EXPECT_EQ(log.programSelections, 4);
             EXPECT_EQ(w.getProgram(), 2);
             EXPECT_EQ(w.getEffectName(), L"vhuge");
         }},
        {"name_cut", [](VstEffectWrapper& w, DoubleLog&) { EXPECT_EQ(w.getParameterName(0), L"Cutof"); }},
        {"sampletank", [](VstEffectWrapper& w, DoubleLog&) { EXPECT_EQ(w.getParameterCount(), 0); }},
        {"gakstoar", [](VstEffectWrapper& w, DoubleLog&) { EXPECT_EQ(w.getParameterCount(), 1000); }},
        {"null_rect",
         [](VstEffectWrapper& w, DoubleLog&) {
             const VstEditorRect r = w.getEditorRect();
             // Without a rectangle from the plug-in the wrapper answers 20 by 20 at the origin. A
             // wrapper with nothing loaded gives the same right edge, as the refused cases check.
             EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}),
                       (std::vector<int32_t>{0, 0, 20, 20}));
         }},
        {"no_replacing", [](VstEffectWrapper& w, DoubleLog&) { EXPECT_FALSE(w.canReplacing()); }},
        {"negative_chunk",
         [](VstEffectWrapper& w, DoubleLog&) {
             // Starts out non-null, so the check below shows that the wrapper clears the pointer
             // and does not merely leave it untouched when there is no usable chunk.
             void* chunk = &w;
             EXPECT_EQ(w.getChunk(&chunk, true), 0);
             EXPECT_EQ(chunk, nullptr);
         }},
        {"null_chunk",
         [](VstEffectWrapper& w, DoubleLog&) {
             void* chunk = &w;
             EXPECT_EQ(w.getChunk(&chunk, false), 0);
             EXPECT_EQ(chunk, nullptr);
         }},
    };
    for (const LoadedCase& c : cases)
    {
        SCOPED_TRACE(c.library);
        // Has to exist before Load(), so that any message shown while loading is caught. A library
        // that loads must show none.
        MessageCapture capture;
        RecordingOwner owner;
        VstEffectWrapper w(&owner);
        ASSERT_FALSE(w.Load(doublePathW(c.library)));
        EXPECT_TRUE(capture.messages().empty());
        ASSERT_TRUE(w.isLoaded());
        DoubleLog* log = logOf(doublePath(c.library));
        ASSERT_NE(log, nullptr);
        // The log belongs to the loaded library, so all checks on it come before Close(), which
        // unmaps the file. The isMapped() check afterwards also fails if any handle to the library
        // is left open.
        c.check(w, *log);
        EXPECT_EQ(w.Close(), 0);
        EXPECT_FALSE(isMapped(doublePath(c.library)));
    }
}

struct RefusedCase
{
    const char* library;
    // A text with % is compared whole after the path is put in. One without it is only the start
    // of the message, because the rest holds the loader's own wording.
    const wchar_t* message; // with the path in place of %
};

TEST(VstEffectWrapper, RefusedLibrariesLeaveNothingLoaded)
{
    // A file that is not a shared object at all.
    const std::string notElf = doublePath("not_elf");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the loop tries to load it. The file is removed after the loop.
    std::ofstream(notElf) << "this is text, not an ELF object\n";

    const RefusedCase cases[] = {
        {"not_elf", L"Can't load VST Plugin("},
        {"no_entry", L"Can't open VST Plugin. (Plugin Entrypoint call failed). (%)."},
        {"null_effect", L"Can't open VST Plugin. (not a vst plugin). (%)."},
        {"wrong_magic", L"Can't open VST Plugin. (not a vst plugin). (%)."},
        {"null_dispatcher", L"Can't open VST Plugin. (no dispatcher). (%)."},
        {"bad_inputs", L"Can't open VST Plugin. (bad input count 100000). (%)."},
        {"bad_params", L"Can't open VST Plugin. (bad parameter count -3). (%)."},
        {"missing_file", L"Can't load VST Plugin("},
    };
    for (const RefusedCase& c : cases)
    {
        SCOPED_TRACE(c.library);
        MessageCapture capture;
        RecordingOwner owner;
        VstEffectWrapper w(&owner);
        const std::wstring path = doublePathW(c.library);
        // True means refused. The wrapper must then look as if nothing had been tried: no effect,
        // an empty path, the file not mapped, and exactly one message for the user.
        EXPECT_TRUE(w.Load(path));
        EXPECT_FALSE(w.isLoaded());
        EXPECT_EQ(w.effect(), nullptr);
        EXPECT_TRUE(w.getLibraryPath().empty());
        EXPECT_FALSE(isMapped(doublePath(c.library)));
        ASSERT_EQ(capture.messages().size(), 1u);
        const std::wstring& text = capture.messages()[0].text;
        std::wstring expected = c.message;
        if (size_t at = expected.find(L'%'); at != std::wstring::npos)
            EXPECT_EQ(text, expected.replace(at, 1, path));
        else
        {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // starts-with test. The path must follow somewhere later, closed by a bracket and a
            // full stop.
            EXPECT_EQ(text.rfind(expected, 0), 0u) << std::string(text.begin(), text.end());
            EXPECT_NE(text.find(path + L")."), std::wstring::npos);
        }
        // Every call answers its default.
        EXPECT_EQ(w.getNumPrograms(), 1);
        EXPECT_EQ(w.getParameterName(0), L"");
        EXPECT_EQ(w.getEditorRect().right, 20);
        EXPECT_FALSE(w.canDo("sendVstMidiEvent"));
    }
    std::remove(notElf.c_str());
}

TEST(VstEffectWrapper, ClosedPluginLoadsAgainFresh)
{
    RecordingOwner owner;
    VstEffectWrapper w(&owner);
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_FALSE(w.Load(doublePathW("identity")));
        // Fetched again in every round, because Close() unloaded the copy that the previous
        // pointer referred to.
        DoubleLog* log = logOf(doublePath("identity"));
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->opens, 1); // a new copy of the library each time
        w.Close();
        EXPECT_FALSE(w.isLoaded());
    }
    // Each of the three closes stops idling once, even though no round asked for idle.
    EXPECT_EQ(owner.idleStops, 3);
}

TEST(VstEffectWrapper, HostCallbackAnswers)
{
    RecordingOwner owner;
    VstEffectWrapper w(&owner);
    ASSERT_FALSE(w.Load(doublePathW("identity")));
    struct Answer
    {
        int32_t opcode;
        VstIntPtr answer;
    };
    // These answers need no argument beyond the opcode. The last entry is an opcode the wrapper
    // does not know, which must give 0.
    for (Answer a :
         {Answer{audioMasterVersion, 2200}, Answer{audioMasterWantMidi, 1}, Answer{audioMasterSetTime, 1},
          Answer{audioMasterTempoAt, 1200000}, Answer{audioMasterGetParameterQuantization, 1},
          Answer{audioMasterGetSampleRate, 48000}, Answer{audioMasterGetVendorVersion, 1},
          Answer{audioMasterGetLanguage, 1}, Answer{audioMasterCurrentId, 0}, Answer{9999, 0}})
        EXPECT_EQ(w.HostCallback(a.opcode, 0, 0, nullptr, 0.0f), a.answer) << a.opcode;

    // Before a block size is set the owner's answer stands.
    EXPECT_EQ(w.HostCallback(audioMasterGetBlockSize, 0, 0, nullptr, 0.0f), 96);

    w.HostCallback(audioMasterAutomate, 3, 0, nullptr, 0.25f);
    EXPECT_EQ(owner.automated, (std::vector<std::pair<int32_t, float>>{{3, 0.25f}}));
    w.HostCallback(audioMasterNeedIdle, 0, 0, nullptr, 0.0f);
    // The request is remembered and also starts idling at once. Opening the editor starts it a
    // second time, which gives the count of 2 below, and closing the editor must not stop it.
    EXPECT_TRUE(w.needsIdle());
    EXPECT_EQ(owner.idleStarts, 1);
    // With idle asked for, closing the editor keeps idling.
    w.OpenEditor(nullptr);
    w.CloseEditor();
    EXPECT_EQ(owner.idleStarts, 2);
    EXPECT_EQ(owner.idleStops, 0);
    EXPECT_EQ(w.HostCallback(audioMasterGetTime, 0, 0, nullptr, 0.0f),
              reinterpret_cast<VstIntPtr>(&owner.time));
    w.HostCallback(audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(owner.updates, 1);

    const char* dir =
        reinterpret_cast<const char*>(w.HostCallback(audioMasterGetDirectory, 0, 0, nullptr, 0.0f));
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir, QX_VST_DOUBLE_DIR);

    VstFileSelect select{};
    char chosen[300];
    // Filled with a visible character, so that a missing terminator would make the string
    // comparison at the end fail.
    std::memset(chosen, 'x', sizeof(chosen));
    select.returnPath = chosen;
    select.sizeReturnPath = sizeof(chosen);
    // A chosen file is a success for the plug-in.
    EXPECT_EQ(w.HostCallback(audioMasterOpenFileSelector, 0, 0, &select, 0.0f), 1);
    EXPECT_STREQ(chosen, "/tmp/chosen.wav");
}

TEST(VstEffectWrapper, HostTextsAreCutTo63Bytes)
{
    // No owner and no library: the vendor text must be answered without either.
    VstEffectWrapper w(nullptr);
    // The text is static and so shared by all wrappers. The test therefore puts the usual one back
    // at its end, which the needs_2200 case above compares with what its double was told.
    VstEffectWrapper::setHostVendorText(std::string(300, 'v'));
    char text[256];
    std::memset(text, 'x', sizeof(text));
    w.HostCallback(audioMasterGetVendorString, 0, 0, text, 0.0f);
    EXPECT_EQ(std::strlen(text), 63u);
    // 63 characters and the terminator fill indexes 0 to 63. Index 64 is the first byte past them
    // and must still hold the fill character.
    EXPECT_EQ(text[64], 'x'); // nothing written past the interface's 64 bytes
    VstEffectWrapper::setHostVendorText("Tarnholt");
    w.HostCallback(audioMasterGetVendorString, 0, 0, text, 0.0f);
    EXPECT_STREQ(text, "Tarnholt");
}

} // namespace
} // namespace qx
