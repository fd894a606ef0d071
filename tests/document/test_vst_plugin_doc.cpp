// The document object of a "VST Plugin" module with real plug-ins: the test
// fixture (tests/vst_hosted_fixture: 2 in, 6 out, 2 parameters, 8 programs)
// and Debian's amsynth. Plug-ins are placed in the folder of embedded files
// (the folder beside the code, as the shell writes a project's files there)
// and offered to the registry as the shell offers every file it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qx_vst/document/gui/dialog_hooks.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/programs/program_files.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/document/vst_plugin/vst_program_files.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_exception.h"
#include "qx_vst/platform/archive/text_encoding.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "support/activate_root.h"
#include "support/project_builder.h"
#include "support/project_writer.h"

using namespace qx;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

// Document version the records are written and read with unless a test passes its own. It lies
// above 111000, so the panel rectangle is part of the record.
constexpr int32_t kVersion = 120960;
// The id expected from the loaded fixture. FixtureRecord stores the same value, so an archived
// record and the live plug-in agree on it.
const int32_t kFixtureId = vst2::fourCC('Q', 'x', 'H', '1');
const char* const kAmsynth = "/usr/lib/vst/amsynth_vst.so";

// The process id keeps test runs going on at the same time apart, the counter keeps names within
// one run apart. In process 4711 the first call Unique("synth", ".dll") gives "synth_4711_0.dll".
// Fresh names also matter because PlacedPlugin offers its name to a registry shared by the whole
// process and does not take it back.
std::string Unique(const std::string& stem, const std::string& ext)
{
    static int counter = 0;
    return stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ext;
}

// The folder of embedded files of this process: the test executable has no
// extension, so the folder beside it is named (a packed plug-in's is beside
// its library).
fs::path DataFolder()
{
    // The lambda runs on the first call and not again, so the folder is named and handed to
    // Ctl_VST_Plugin once per process. A test that asks for getPluginFolder() has to place a
    // plug-in first, since it is that constructor which comes through here.
    static const fs::path folder = [] {
        const fs::path f = fs::temp_directory_path() / Unique("qx_vst_doc", "");
        fs::create_directories(f);
        Ctl_VST_Plugin::setPluginFolder(Utf8ToWString(f.string()));
        return f;
    }();
    return folder;
}

// A plug-in file in the folder hosted plug-ins are loaded from, known to the
// registry under `known` (a path in any folder), removed at the end.
struct PlacedPlugin
{
    // Full path of the copy on disk; `name` below is the bare file name, which is what the modules
    // are asked to load.
    fs::path path;
    std::wstring name;
    // Copies `source` into the folder first and offers it to the registry afterwards. With `known`
    // empty the registry is offered the real path; with a path in another folder it is told of a
    // place where the file does not lie, which lets a test show that only the name is used.
    PlacedPlugin(const std::string& source, const std::string& fileName, const std::wstring& known = {})
    {
        const fs::path folder = DataFolder();
        // Needed although DataFolder() creates the folder: an earlier PlacedPlugin may have
        // removed it once it was empty, and the static there does not run a second time.
        fs::create_directories(folder);
        path = folder / fileName;
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        name = Utf8ToWString(fileName);
        const std::wstring offered = known.empty() ? Utf8ToWString(path.string()) : known;
        ModuleRegistry::instance().LoadModuleFile(offered, name);
    }
    // Both removals take an error code, so a file already gone does not throw out of a destructor.
    // Modules using the plug-in should be declared after this object, so that they are destroyed
    // before their file is taken away.
    ~PlacedPlugin()
    {
        std::error_code ec;
        fs::remove(path, ec);
        // remove(), not remove_all(): it refuses a folder that still holds files, so the copies of
        // other PlacedPlugin objects stay. The refusal lands in `ec` and is ignored.
        fs::remove(path.parent_path(), ec); // once empty
    }
};

// The fixture placed and loaded by a module of its own.
struct LoadedFixture
{
    // Must stay ahead of `m`. Members are built in this order and destroyed in reverse, so the
    // file exists before the module loads it and the module is gone before the file is removed.
    PlacedPlugin placed;
    Ctl_VST_Plugin m;
    explicit LoadedFixture(const std::string& stem, const std::string& source = QX_HOSTED_FIXTURE)
        : placed(source, Unique(stem, ".so"))
    {
        // Loads by bare file name; the module itself adds the folder set in DataFolder(). A failed
        // load is reported with EXPECT, as the ASSERT macros cannot return from a constructor, so
        // the test body still runs.
        m.LoadFromPath(placed.name);
        EXPECT_TRUE(m.getWrapper().isLoaded());
    }
};

// A module made as a user adds one to a patch.
std::unique_ptr<Ctl_VST_Plugin> NewModule()
{
    // The registry hands back a plain CDocOb that the caller owns. When it is of another class it
    // is deleted here and the result is null, so callers check the pointer before using it.
    CDocOb* made = ModuleRegistry::instance().CreateDocModule(L"VST Plugin");
    auto* module = dynamic_cast<Ctl_VST_Plugin*>(made);
    if (!module)
        delete made;
    return std::unique_ptr<Ctl_VST_Plugin>(module);
}

// Records every watcher call.
struct Watcher : IPluginGui
{
    struct Call
    {
        // `voice` is kept as it was sent, so a test can tell a report for one voice from one sent
        // with -1.
        int32_t handle, field, voice;
        std::vector<uint8_t> data;
    };
    std::vector<Call> calls;
    // Copies the bytes, so a recorded call can be examined after the sender's buffer is gone. A
    // size of zero or less is recorded as an empty vector.
    int32_t OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                               int32_t size) override
    {
        const auto* b = static_cast<const uint8_t*>(data);
        calls.push_back({handle, field, voice, std::vector<uint8_t>(b, b + (size > 0 ? size : 0))});
        return 0;
    }
};

// Anything but exactly four bytes gives 0.0. The tests compare with values other than zero, such
// as 0.25 or 1.0, so data of the wrong size fails there. memcpy is used because the byte vector
// may not be read through a float pointer.
float AsFloat(const std::vector<uint8_t>& b)
{
    float v = 0.0f;
    if (b.size() == 4)
        std::memcpy(&v, b.data(), 4);
    return v;
}

// Watcher text arrives as UTF-16 little endian bytes, the same form ToUtf16LeBytes makes when a
// test sends a name.
std::wstring AsText(const std::vector<uint8_t>& b) { return FromUtf16LeBytes(b.data(), b.size()); }

// Reads a text field of voice 0 by way of the raw interface, the same entry a GUI would use, and
// decodes it like watcher data.
std::wstring FieldText(IGuiHostParameter* p, int32_t field)
{
    std::vector<uint8_t> b;
    p->getValueRaw(field, 0, b);
    return AsText(b);
}

// A "VST Plugin" module record with no plugs of its own (they come from the
// registered description when activated).
std::vector<uint8_t> ModuleRecord(const VstPluginRecord& r, int32_t version = kVersion)
{
    // The writer gets the same version the reader is given later. The layout depends on it, so a
    // mismatch would shift the fields after the first difference.
    ProjectWriter w(version);
    w.beginCug(7, 0, "Ctl_VST_Plugin");
    w.cugTail(L"Hosted");
    w.vstPluginTail(r);
    return w.bytes();
}

// Reads one module from bytes made by ModuleRecord. The version has to be set before the object is
// read. The check for zero remaining bytes catches a reader that takes too little even when the
// module looks right; the result may be null, so callers test it.
std::unique_ptr<Ctl_VST_Plugin> ReadModule(const std::vector<uint8_t>& bytes, int32_t version = kVersion)
{
    Archive ar(bytes);
    ar.setDocumentVersion(version);
    std::unique_ptr<Ctl_VST_Plugin> m(ar.ReadObjectAs<Ctl_VST_Plugin>());
    EXPECT_EQ(ar.getRemaining(), 0u);
    return m;
}

// The fixture's own state written as an archive would store it.
VstPluginRecord FixtureRecord(const std::wstring& file)
{
    // A record whose values differ from the fixture's own. For program p it holds 0.05 * p + 0.01
    // where the fixture starts with 0.1 * p: program 3 is 0.16 stored and 0.3 untouched. A test
    // can therefore tell restored state from state left alone.
    VstPluginRecord r;
    r.file = file;
    r.uniqueId = kFixtureId;
    r.parameterCount = 2;
    for (int p = 0; p < 8; ++p)
    {
        r.programNames.push_back(L"Stored " + std::to_wstring(p));
        r.values.push_back({0.05f * (float)p + 0.01f, 0.9f});
    }
    // Program 2 has the stored value 0.11 and the name "Stored 2", which the project tests look
    // for after loading.
    r.currentProgram = 2;
    r.panelRect = {1, 2, 300, 200};
    return r;
}

// A written project of one module hosting the placed fixture `file`,
// loaded and activated in `doc`; `module` is null when it did not come.
struct FixtureInDocument
{
    // Owns the loaded objects, the module among them. `module` only points into it and is valid as
    // long as this struct lives. The document given to the constructor must outlive it too, so
    // tests declare `doc` first.
    LoadedDocumentObjects objects;
    Ctl_VST_Plugin* module = nullptr;
    // Builds, loads and activates in that order. If no root comes out of the bytes it returns
    // early and leaves `module` null, which the caller has to check. The 2 and 6 are the fixture's
    // input and output channels and must match it.
    FixtureInDocument(const std::string& file, CQuillexDocBase& doc)
    {
        ProjectBuilder b;
        b.addVstPlugin(FixtureRecord(Utf8ToWString(file)), 2, 6);
        objects = LoadRoot(b.bytes(kCurrentProjectVersion), kCurrentProjectVersion);
        if (!objects.root())
            return;
        ActivateLoadedRoot(*objects.root(), doc);
        // The project holds a single VST module, so picking the last match is the same as picking
        // the one added above.
        for (CDocOb* child : objects.root()->getChildren())
            if (auto* found = dynamic_cast<Ctl_VST_Plugin*>(child))
                module = found;
    }
};

} // namespace

// FindAndLoad goes through the registry, unlike LoadFromPath. The test gives it upper-case names
// behind several folder styles and expects the spelling the registry was offered, taken from the
// folder of embedded files.
TEST(VstPluginDocument, FindsAKnownFileByNameInAnyCaseAndLoadsItFromTheFolderOfEmbeddedFiles)
{
    const std::string file = Unique("synth", ".dll");
    // The registry knows it under another folder; only the name counts.
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file, L"plugins\\" + Utf8ToWString(file));
    // On a file system that tells case apart, "SYNTH_4711_0.DLL" does not exist beside
    // "synth_4711_0.dll". A successful load thus shows that the registered spelling was used and
    // not the one asked for.
    std::wstring upper = Utf8ToWString(file);
    for (wchar_t& c : upper)
        c = (wchar_t)std::towupper(c);
    // The two parts are joined without a separator, so the folder string has to end with one.
    const std::wstring expected = Ctl_VST_Plugin::getPluginFolder() + Utf8ToWString(file);
    // Covers backslashes, a mix of both separators and no folder at all; the three must lead to
    // the same file.
    for (const std::wstring& named : {L"Projects\\Old\\" + upper, L"a/b\\" + upper, upper})
    {
        SCOPED_TRACE(WStringToUtf8(named));
        Ctl_VST_Plugin m;
        m.FindAndLoad(named);
        EXPECT_TRUE(m.getWrapper().isLoaded());
        EXPECT_EQ(m.getLoadPath(), expected);
        EXPECT_EQ(m.getPluginFileName(), Utf8ToWString(file)) << "the known file's name, without folder";
        EXPECT_EQ(m.getUniqueId(), kFixtureId);
        EXPECT_EQ(m.getParameterRecordCount(), 2);
    }
    // A name the registry was never offered leaves the module unloaded, and it is then kept out of
    // the DSP graph.
    Ctl_VST_Plugin none;
    none.FindAndLoad(L"missing.dll");
    EXPECT_FALSE(none.getWrapper().isLoaded());
    EXPECT_TRUE(none.isDspExcluded()) << "no DSP object without a plug-in";
}

// LoadFromPath must look only at what follows the last slash or backslash and join that to the
// plug-in folder. A project can thus carry a path from another machine, or one with "..", without
// a file elsewhere being opened.
TEST(VstPluginDocument, FileNamesFromProjectsNeverLeaveTheFolder)
{
    const std::string file = Unique("confined", ".so");
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file);
    const std::wstring name = Utf8ToWString(file);
    const std::wstring folder = Ctl_VST_Plugin::getPluginFolder();
    struct Case
    {
        std::wstring path;
        std::wstring loadPath; // empty: nothing is loaded
    };
    // In "x/y\\name" both separators occur and the later one counts, leaving the bare name. "dir/"
    // leaves nothing, while "dir\\.." and "dir/." leave ".." and ".", which name folders and not
    // files, so an empty load path is expected for these.
    for (const Case& c :
         {Case{L"..\\..\\" + name, folder + name}, Case{L"/usr/lib/vst/" + name, folder + name},
          Case{L"x/y\\" + name, folder + name}, Case{L"", L""}, Case{L"..", L""}, Case{L"dir\\..", L""},
          Case{L"dir/.", L""}, Case{L"dir/", L""}})
    {
        SCOPED_TRACE(WStringToUtf8(c.path));
        // Captures messages to show that neither a loaded nor a refused name bothers the user with
        // a box.
        MessageCapture messages;
        Ctl_VST_Plugin m;
        m.LoadFromPath(c.path);
        EXPECT_EQ(m.getLoadPath(), c.loadPath);
        EXPECT_EQ(m.getWrapper().isLoaded(), !c.loadPath.empty());
        EXPECT_TRUE(messages.messages().empty());
    }
}

// Follows one module through three states: activated without a plug-in, activated with one, and
// activated again. Activate has to rebuild the audio plugs from the channel counts the first time
// and leave them as they are afterwards.
TEST(VstPluginDocument, AudioPlugsFollowThePluginsChannelsAndCarryItsLabels)
{
    const std::string file = Unique("io", ".so");
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file);
    std::unique_ptr<Ctl_VST_Plugin> m = NewModule();
    ASSERT_TRUE(m);
    // Before a plug-in is loaded: the template plugs, named by direction.
    m->Activate(false);
    // Index 3 and 4 are read next, so fewer than five plugs must stop the test here.
    ASSERT_GE(m->getPlugCount(), 5);
    EXPECT_EQ(m->getPinLabel(m->getPlug(3)), L"Input");
    EXPECT_EQ(m->getPinLabel(m->getPlug(4)), L"Output");
    EXPECT_TRUE(m->isDspExcluded());

    m->LoadFromPath(Utf8ToWString(file));
    ASSERT_TRUE(m->getWrapper().isLoaded());
    m->Activate(false);
    // Three MIDI plugs, 2 inputs, 6 outputs and 5 more after them make 16. Inputs therefore sit at
    // 3 and 4, outputs at 5 to 10, and the first of the last five at 11.
    ASSERT_EQ(m->getPlugCount(), 3 + 2 + 6 + 5);
    const std::vector<std::wstring> names = {L"MIDI In", L"Channel", L"MIDI Out", L"In L",  L"In R", L"Out 1",
                                             L"Out 2",   L"Out 3",   L"Out 4",    L"Out 5", L"Out 6"};
    for (int32_t k = 0; k < (int32_t)names.size(); ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(m->getPlug(k)->getName(), names[(size_t)k]);
        // The first three plugs are not audio plugs, so their direction is left out. From 3 on, an
        // index below 5 is an input.
        if (k >= 3)
        {
            EXPECT_EQ(m->getPlug(k)->getDirection(), k < 5 ? DR_IN : DR_OUT);
        }
    }
    EXPECT_EQ(m->getPlug(11)->getName(), L"ProcessReplacing Fix");
    EXPECT_TRUE(m->getPlug(2)->isHidden()) << "the plug-in cannot send MIDI";
    EXPECT_FALSE(m->isDspExcluded());
    // Activating again keeps the shape and one label decorator per plug.
    for (bool fromArchive : {true, false})
        m->Activate(fromArchive);
    // Reached after one activation as from an archive and one as from the GUI. Plugs added a
    // second time would raise the count or push "Out 6" away from index 10.
    EXPECT_EQ(m->getPlugCount(), 16);
    EXPECT_EQ(m->getPlug(10)->getName(), L"Out 6");
    for (int32_t k : {3, 4})
    {
        // Walks the chain of decorators around the plug's description and counts those of the
        // label type. A further activation that wrapped the description once more would make this
        // 2.
        int labels = 0;
        for (IPlugDescriptionDecorator* d = m->getPlug(k)->getDescription(); d; d = d->getDecorated())
            labels += dynamic_cast<Plug_decorator_vst*>(d) != nullptr;
        EXPECT_EQ(labels, 1) << k;
    }
}

// Edits program 0, copies it over 3 to 5 and reads the targets back one by one. The fixture used
// here answers 0 to the request for a copy of its own, so the state must travel through a file.
TEST(VstPluginDocument, CopyingAProgramWithoutTheHostedCopyGoesThroughAPrivateFile)
{
    LoadedFixture f("copy");
    Ctl_VST_Plugin& m = f.m;
    VstEffectWrapper& w = m.getWrapper();
    m.setProgram(0);
    ASSERT_EQ(m.getProgramName(), L"Init");
    // 0.75 and 0.125 are exact in binary and differ from the starting values 0.3 to 0.5 of the
    // target programs, so a target left uncopied cannot pass.
    w.setParameter(0, 0.75f);
    w.setParameter(1, 0.125f);
    const fs::path cwdTemp = fs::current_path() / "qx.tmp";
    m.CopyProgram(3, 5);
    // Has to be checked before the loop, which selects other programs itself.
    EXPECT_EQ(m.getCurrentProgram(), 0);
    for (int32_t p = 3; p <= 5; ++p)
    {
        SCOPED_TRACE(p);
        m.setProgram(p);
        // Copies are numbered from 1 at the first target: program 3 becomes "(Copy 1) Init" and
        // program 5 "(Copy 3) Init".
        EXPECT_EQ(m.getProgramName(), L"(Copy " + std::to_wstring(p - 2) + L") Init");
        EXPECT_FLOAT_EQ(w.getParameter(0), 0.75f);
        EXPECT_FLOAT_EQ(w.getParameter(1), 0.125f);
    }
    // The program just behind the range, to catch a copy that runs one too far. Default names
    // count from one, so index 6 is "Prog 7".
    m.setProgram(6);
    EXPECT_EQ(m.getProgramName(), L"Prog 7") << "untouched";
    EXPECT_FALSE(fs::exists(cwdTemp)) << "no file in the working folder";
}

// The fixture's variants with a copy of their own, and the calls of
// effCopyProgram they recorded.
std::string CopyFixture(int mode)
{
    // The mode selects one of the separately built libraries, for instance 2 gives
    // "qx_hosted_copy2.so". What each mode does is told by the cases of the next test.
    return std::string(QX_HOSTED_COPY_DIR) + "/qx_hosted_copy" + std::to_string(mode) + ".so";
}

std::vector<int32_t> CopyCalls(VstEffectWrapper& w)
{
    // Asks the fixture over its vendor-specific opcode: index 3 returns how many copy requests it
    // got, index 4 with value k returns the target of request k. The order is that of the
    // requests, so the tests compare whole vectors.
    std::vector<int32_t> calls;
    const auto n = static_cast<int32_t>(w.dispatch(vst2::effVendorSpecific, 3));
    for (int32_t k = 0; k < n; ++k)
        calls.push_back(static_cast<int32_t>(w.dispatch(vst2::effVendorSpecific, 4, k)));
    return calls;
}

// Runs the same copy on plug-ins that answer the copy request differently. The outcome for the
// user must be the same in each case; only the list of requests the plug-in saw differs, and it is
// empty for VST version 1.
TEST(VstPluginDocument, CopyingAProgramUsesThePluginsOwnCopyWhereItAnswers)
{
    struct Case
    {
        const char* what;
        std::string source;
        // The targets the plug-in was asked for, whether or not it did the copy. The plain fixture
        // declines them and still lists 3, 4 and 5.
        std::vector<int32_t> asked;
    };
    const std::vector<Case> cases = {
        {"copies every target", CopyFixture(1), {3, 4, 5}},
        {"copies even targets, the file path takes 4", CopyFixture(2), {3, 4, 5}},
        {"VST version 1 is never asked", CopyFixture(3), {}},
        {"answers 0 everywhere", QX_HOSTED_FIXTURE, {3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LoadedFixture f("native", c.source);
        Ctl_VST_Plugin& m = f.m;
        VstEffectWrapper& w = m.getWrapper();
        m.setProgram(0);
        ASSERT_EQ(m.getProgramName(), L"Init");
        w.setParameter(0, 0.75f);
        w.setParameter(1, 0.125f);
        m.CopyProgram(3, 5);
        // Shows which route was tried, while the loop below shows the result. Both are needed, as
        // a fallback copy gives the same names and values as the plug-in's own.
        EXPECT_EQ(CopyCalls(w), c.asked);
        EXPECT_EQ(m.getCurrentProgram(), 0) << "the current program stays selected";
        for (int32_t p = 3; p <= 5; ++p)
        {
            SCOPED_TRACE(p);
            m.setProgram(p);
            EXPECT_EQ(m.getProgramName(), L"(Copy " + std::to_wstring(p - 2) + L") Init");
            // The name by index and the name of the selected program come by different calls;
            // after a copy they must agree.
            EXPECT_EQ(m.getProgramNameIndexed(p), m.getProgramName());
            EXPECT_FLOAT_EQ(w.getParameter(0), 0.75f);
            EXPECT_FLOAT_EQ(w.getParameter(1), 0.125f);
        }
        // Programs outside the range still hold the starting value 0.1 * p, such as 0.6 for
        // program 6. Program 0 is left out because it was edited.
        for (int32_t p : {1, 2, 6, 7})
        {
            m.setProgram(p);
            EXPECT_FLOAT_EQ(w.getParameter(0), 0.1f * (float)p) << "untouched " << p;
        }
    }
}

// Tries ranges that run past either end, are reversed or contain the selected program. Programs
// outside 0 to 7 and the current one must be skipped, both in the requests and in the results,
// with either route.
TEST(VstPluginDocument, CopyingAProgramKeepsToThePluginsProgramsAndSparesTheCurrentOne)
{
    struct Case
    {
        int32_t first, last;
        std::vector<int32_t> copied; // in the order they are named (Copy 1), (Copy 2), ...
    };
    // The current program is 2 (named "Prog 3"); the fixture has 8 programs.
    const std::vector<Case> cases = {
        {-3, 1, {0, 1}}, {6, 100, {6, 7}}, {-100000, -1, {}}, {8, 2000000000, {}},
        {5, 4, {}},      {2, 2, {}},       {1, 3, {1, 3}},
    };
    for (const std::string& source : {CopyFixture(1), std::string(QX_HOSTED_FIXTURE)})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(source + " " + std::to_string(c.first) + ".." + std::to_string(c.last));
            LoadedFixture f("range", source);
            Ctl_VST_Plugin& m = f.m;
            VstEffectWrapper& w = m.getWrapper();
            m.setProgram(2);
            // Program 2 starts at 0.2, so 0.9 marks both the source and each program that received
            // it.
            w.setParameter(0, 0.9f);
            m.CopyProgram(c.first, c.last);
            EXPECT_EQ(CopyCalls(w), c.copied) << "the plug-in is asked only for its own programs";
            EXPECT_EQ(m.getCurrentProgram(), 2);
            EXPECT_EQ(m.getProgramName(), L"Prog 3") << "the current program keeps its name";
            EXPECT_FLOAT_EQ(w.getParameter(0), 0.9f);
            for (int32_t p = 0; p < 8; ++p)
            {
                // The position in `copied` gives the copy number, and not being found means the
                // program must have kept its own name and value.
                const auto at = std::find(c.copied.begin(), c.copied.end(), p);
                const bool copied = at != c.copied.end();
                // For the range 1..3 this gives "(Copy 1) Prog 3" at 1, "(Copy 2) Prog 3" at 3,
                // "Init" at 0 and "Prog 5" at 4.
                const std::wstring name =
                    copied ? L"(Copy " + std::to_wstring(at - c.copied.begin() + 1) + L") Prog 3"
                           : (p == 0 ? std::wstring(L"Init") : L"Prog " + std::to_wstring(p + 1));
                EXPECT_EQ(m.getProgramNameIndexed(p), name) << p;
                m.setProgram(p);
                EXPECT_FLOAT_EQ(w.getParameter(0), copied || p == 2 ? 0.9f : 0.1f * (float)p) << p;
            }
        }
}

// Uses the module as a GUI does, by handles and raw field bytes, and listens with a Watcher.
// Handles from 0 are the plug-in's parameters, 10000 to 10004 the module's own. The steps build on
// one another, so the calls recorded so far are cleared before each new check.
TEST(VstPluginDocument, ParametersAndProgramsThroughTheGuiHost)
{
    const std::string file = Unique("host", ".so");
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file);
    Ctl_VST_Plugin m;

    // The iterator: records first, then the five host parameters.
    auto visit = [&] {
        // Collects the handles in the iterator's order; a missing parameter would show up as -1.
        // The iterator is given back with Release() and must not be used after it.
        std::vector<int32_t> handles;
        IGuiHostParameterIterator* it = nullptr;
        m.getParameterIterator(0, it);
        bool done = false;
        // The comma expression first lets IsDone write `done` and then tests it, so an empty list
        // would not enter the body.
        for (it->First(); it->IsDone(done), !done; it->Next())
        {
            IGuiHostParameter* p = nullptr;
            it->getCurrent(p);
            int32_t h = -1;
            if (p)
                p->getHandle(h);
            handles.push_back(h);
        }
        it->Release();
        return handles;
    };
    // Without a plug-in the five host parameters are there already; loading puts the plug-in's two
    // in front of them.
    EXPECT_EQ(visit(), (std::vector<int32_t>{10000, 10001, 10002, 10003, 10004}));
    m.LoadFromPath(Utf8ToWString(file));
    ASSERT_TRUE(m.getWrapper().isLoaded());
    EXPECT_EQ(visit(), (std::vector<int32_t>{0, 1, 10000, 10001, 10002, 10003, 10004}));
    // Starts as a valid pointer on purpose. Handle 2 is one past the last parameter, and the check
    // then shows that the lookup writes null and does not merely leave the variable alone.
    IGuiHostParameter* none = m.getParameterRecord(0);
    m.getHostParameter(2, none);
    EXPECT_EQ(none, nullptr);
    m.getHostParameter(10005, none);
    EXPECT_EQ(none, nullptr);

    Watcher watcher;
    m.RegisterGui(&watcher);
    IGuiHostParameter* cutoff = nullptr;
    m.getHostParameter(0, cutoff);
    ASSERT_TRUE(cutoff);
    EXPECT_EQ(FieldText(cutoff, PF_SHORT_NAME), L"Cutoff");
    // "=1" gives the first item the number 1 and the next one follows, so Edit... is 1 and Clear
    // is 2, the value sent further down.
    EXPECT_EQ(FieldText(cutoff, PF_MENU_ITEMS), L"Edit...=1,Clear");

    // Field 15 reaches the plug-in; the watchers hear 15 and the new display.
    const float quarter = 0.25f;
    // One set must give exactly two reports, the normalized value first and the display text after
    // it.
    cutoff->setValueRaw(PF_NORMALIZED, 0, &quarter, 4);
    EXPECT_FLOAT_EQ(m.getWrapper().getParameter(0), 0.25f);
    ASSERT_EQ(watcher.calls.size(), 2u);
    EXPECT_EQ(watcher.calls[0].field, PF_NORMALIZED);
    EXPECT_EQ(watcher.calls[0].handle, 0);
    // The value was set with voice 0, yet the watchers are told with voice -1.
    EXPECT_EQ(watcher.calls[0].voice, -1);
    EXPECT_FLOAT_EQ(AsFloat(watcher.calls[0].data), 0.25f);
    EXPECT_EQ(watcher.calls[1].field, PF_VALUE);
    EXPECT_EQ(AsText(watcher.calls[1].data), L"0.25");

    // The text way in: "0.5" is parsed and must reach the plug-in like a normalized value.
    m.getParameterRecord(1)->setValueText(L"0.5");
    EXPECT_FLOAT_EQ(m.getWrapper().getParameter(1), 0.5f);

    // Automation source: set, then cleared by menu item 2.
    const int32_t cc7 = 2 << 24 | 7, clear = 2;
    cutoff->setValueRaw(PF_AUTOMATION, 0, &cc7, 4);
    EXPECT_EQ(m.getParameterRecord(0)->getAutomationSource(), cc7);
    cutoff->setValueRaw(PF_MENU_SELECTION, 0, &clear, 4);
    EXPECT_EQ(m.getParameterRecord(0)->getAutomationSource(), -1);

    // The program host parameters.
    IGuiHostParameter* program = nullptr;
    IGuiHostParameter* commands = nullptr;
    m.getHostParameter(10000, program);
    m.getHostParameter(10004, commands);
    ASSERT_TRUE(program && commands);
    EXPECT_EQ(FieldText(commands, PF_ENUM_LIST), L"Load Bank=1,Save Bank,Load Inst,Save Inst");
    EXPECT_EQ(FieldText(commands, PF_SHORT_NAME), L"PatchCommands");
    // Programs count from zero at this interface, so the value 2 selects the third one.
    const int32_t third = 2;
    program->setValueRaw(PF_VALUE, 0, &third, 4);
    EXPECT_EQ(m.getWrapper().getProgram(), 2);
    IGuiHostParameter* name = nullptr;
    m.getHostParameter(10001, name);
    // Drops the reports of the program change, so what is found below comes from the rename.
    watcher.calls.clear();
    const std::vector<uint8_t> renamed = ToUtf16LeBytes(L"Lead");
    name->setValueRaw(PF_VALUE, 0, renamed.data(), (int32_t)renamed.size());
    EXPECT_EQ(m.getProgramName(), L"Lead");
    // The order and number of reports are left open here; it is enough that the name (10001) and
    // the list of names (10002) were both told. The list is compared only at its start, where
    // "Lead" now stands in third place.
    bool toldName = false, toldList = false;
    for (const auto& c : watcher.calls)
    {
        toldName |= c.handle == 10001 && AsText(c.data) == L"Lead";
        toldList |= c.handle == 10002 && AsText(c.data).find(L"Init,Prog 2,Lead,") == 0;
    }
    EXPECT_TRUE(toldName);
    EXPECT_TRUE(toldList);

    // MIDI control from the DSP side: 127 coarse, 0 fine is 1.0; the GUI hears it at the refresh.
    parameter_vst* reso = m.getParameterRecord(1);
    // Setting and applying are two steps: setMidiValue takes the 14-bit value, and the plug-in is
    // checked after ApplyMidiValue. 127 << 7 is 16256 and stands for 1.0.
    reso->setMidiValue(127 << 7 | 127); // 16383 / 16256: held at 1.0
    reso->ApplyMidiValue();
    EXPECT_FLOAT_EQ(m.getWrapper().getParameter(1), 1.0f);
    reso->setMidiValue(127 << 7);
    reso->ApplyMidiValue();
    EXPECT_FLOAT_EQ(m.getWrapper().getParameter(1), 1.0f);
    // Two MIDI values were applied since, but a single Refresh must give one pair of reports with
    // the latest value, not two pairs.
    watcher.calls.clear();
    m.Refresh();
    ASSERT_EQ(watcher.calls.size(), 2u);
    EXPECT_EQ(watcher.calls[0].handle, 1);
    EXPECT_FLOAT_EQ(AsFloat(watcher.calls[0].data), 1.0f);
    m.Refresh();
    EXPECT_EQ(watcher.calls.size(), 2u) << "told once";
    // The watcher was declared after the module and goes first, so it has to be taken out before
    // the module is left with a pointer to it.
    m.UnRegisterGui(&watcher);
}

// Reads three records in turn: one that fits the plug-in, one whose counts do not, and one whose
// plug-in cannot be found. In the first, names and values come back; in the second only names; in
// the third the archived id and file name are kept.
TEST(VstPluginDocument, ArchivedStateRestoresAFittingPluginAndOnlyNamesOtherwise)
{
    const std::string file = Unique("state", ".so");
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file);
    // The folder is one from another system. Only the last part of the path may matter when the
    // record is read.
    const VstPluginRecord stored = FixtureRecord(L"C:\\Plugins\\" + Utf8ToWString(file));
    {
        std::unique_ptr<Ctl_VST_Plugin> m = ReadModule(ModuleRecord(stored));
        ASSERT_TRUE(m && m->getWrapper().isLoaded());
        VstEffectWrapper& w = m->getWrapper();
        EXPECT_EQ(w.getProgram(), 2) << "the stored current program";
        EXPECT_EQ(m->getRect(kViewPanel), (DocRect{1, 2, 300, 200}));
        for (int32_t p = 0; p < 8; ++p)
        {
            // Selects through the wrapper and reads the name through the module, so both must look
            // at the same program.
            w.setProgram(p);
            EXPECT_EQ(m->getProgramName(), L"Stored " + std::to_wstring(p));
            EXPECT_FLOAT_EQ(w.getParameter(0), 0.05f * (float)p + 0.01f);
            EXPECT_FLOAT_EQ(w.getParameter(1), 0.9f);
        }
    }
    // Counts that do not fit this plug-in: the names go in, the values do not.
    VstPluginRecord other = stored;
    // The fixture has two parameters. The third value added to each row keeps the record
    // consistent in itself, so it is the plug-in it fails to fit and not its own counts.
    other.parameterCount = 3;
    for (auto& v : other.values)
        v.push_back(0.3f);
    // Programs 0 to 7 keep their stored names, 8 and 9 are called "Extra" and have no place in the
    // plug-in.
    other.programNames.resize(10, L"Extra"); // more programs than it has
    other.values.resize(10);
    // A valid index among the record's ten programs, but past the last of the plug-in's eight.
    other.currentProgram = 9;
    {
        std::unique_ptr<Ctl_VST_Plugin> m = ReadModule(ModuleRecord(other));
        ASSERT_TRUE(m && m->getWrapper().isLoaded());
        VstEffectWrapper& w = m->getWrapper();
        EXPECT_EQ(w.getProgram(), 7) << "a current program it lacks is not selected";
        w.setProgram(3);
        EXPECT_EQ(m->getProgramName(), L"Stored 3");
        // Program 3 would read 0.16 if the stored row had been applied.
        EXPECT_FLOAT_EQ(w.getParameter(0), 0.3f) << "the fixture's own value stays";
    }
    // Without the plug-in the record is still read through; the module stays without DSP.
    VstPluginRecord missing = stored;
    missing.file = L"gone.dll";
    {
        std::unique_ptr<Ctl_VST_Plugin> m = ReadModule(ModuleRecord(missing));
        ASSERT_TRUE(m);
        EXPECT_FALSE(m->getWrapper().isLoaded());
        EXPECT_TRUE(m->isDspExcluded());
        EXPECT_EQ(m->getUniqueId(), kFixtureId) << "the archived id";
        EXPECT_EQ(m->getPluginFileName(), L"gone.dll");
    }
}

// Two kinds of damage are tried: sizes and counts that do not match the data, and records that end
// early. Each must come out as an ArchiveException, which the caller can report, and the first
// kind must also name the field in its text.
TEST(VstPluginDocument, BadRecordsGiveAClearErrorNeverACrash)
{
    VstPluginRecord chunked;
    chunked.file = L"none.dll";
    chunked.chunkFlag = true;
    chunked.chunk = {1, 2, 3, 4};
    chunked.programNames = {L"A", L"B"};
    chunked.parameterCount = 4;
    struct Case
    {
        const char* name;
        VstPluginRecord record;
        const char* text; // part of the error
    };
    VstPluginRecord pastEnd = chunked;
    // The record claims 1 GiB of chunk while four bytes follow, so the size has to be checked
    // against what is left before it is relied on.
    pastEnd.chunkSize = 1 << 30;
    VstPluginRecord negativeChunk = chunked;
    negativeChunk.chunkSize = -5;
    VstPluginRecord manyPrograms = FixtureRecord(L"none.dll");
    // 268435456 programs are announced and eight are written.
    manyPrograms.programCount = 1 << 28;
    VstPluginRecord negativeParameters = FixtureRecord(L"none.dll");
    negativeParameters.parameterCount = -1;
    // With a negative count there are no rows to write, so the values are dropped to match.
    negativeParameters.values.clear();
    for (const Case& c : {Case{"chunk past the end", pastEnd, "VST Plugin record"},
                          Case{"negative chunk size", negativeChunk, "negative chunk size"},
                          Case{"program count past the end", manyPrograms, "program count"},
                          Case{"negative parameter count", negativeParameters, "negative"}})
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = ModuleRecord(c.record);
        Archive ar(bytes);
        ar.setDocumentVersion(kVersion);
        try
        {
            // Should the read succeed after all, the object is freed at once and the next line
            // reports the missing error.
            delete ar.ReadObject();
            ADD_FAILURE() << "read without an error";
        }
        catch (const ArchiveException& e)
        {
            // Looks for part of the text, so that an unrelated error raised earlier in the read
            // does not count as a pass.
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
    // Every cut of a good record fails cleanly.
    const std::vector<uint8_t> whole = ModuleRecord(FixtureRecord(L"none.dll"));
    // The same record without the plug-in's own part. Its length is where the loop starts cutting,
    // so cuts inside the common head are not tried.
    const std::vector<uint8_t> bare = [] {
        ProjectWriter w(kVersion);
        w.beginCug(7, 0, "Ctl_VST_Plugin");
        w.cugTail(L"Hosted");
        return w.bytes();
    }();
    // Runs up to one byte short of the whole record. The first cut leaves nothing of the plug-in's
    // part, the last one lacks a single byte, and no length in between may be taken for complete.
    for (size_t cut = bare.size(); cut < whole.size(); ++cut)
    {
        Archive ar(std::vector<uint8_t>(whole.begin(), whole.begin() + (std::ptrdiff_t)cut));
        ar.setDocumentVersion(kVersion);
        EXPECT_THROW(delete ar.ReadObject(), ArchiveException) << "cut at " << cut;
    }
    // Before version 111000 there is no panel rectangle.
    EXPECT_TRUE(ReadModule(ModuleRecord(FixtureRecord(L"none.dll"), 110500), 110500));
}

// Saves a bank and a preset from one instance and loads them into a second one, then damages the
// bank twice. `bytes` still holds the bank from the last read and is reused for that.
TEST(VstPluginDocument, ParameterFormProgramFilesRoundTripAndRefuseOtherPlugins)
{
    LoadedFixture f("files");
    Ctl_VST_Plugin& m = f.m;
    const std::wstring file = f.placed.name;
    // The rest of the test relies on the parameter form, which the methods ending in Other handle.
    ASSERT_FALSE(m.usesProgramFiles());
    VstEffectWrapper& w = m.getWrapper();
    const fs::path bank = fs::temp_directory_path() / Unique("bank", ".fxb");
    const fs::path preset = fs::temp_directory_path() / Unique("preset", ".fxp");
    // Program 4 is "Prog 5" with 0.4 as its first value, which the preset must carry over.
    w.setProgram(4);
    m.SaveProgramFileOther(false, Utf8ToWString(bank.string()));
    m.SaveProgramFileOther(true, Utf8ToWString(preset.string()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ProgramFiles::ReadBytes(preset.string(), bytes));
    // A 56-byte header and two parameters of 4 bytes: 64 bytes.
    ASSERT_EQ(bytes.size(), 56u + 2 * 4);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "FxCk");
    // The program name starts at offset 28 and ends at its zero byte, where the string constructor
    // stops.
    EXPECT_EQ(std::string((const char*)bytes.data() + 28), "Prog 5");
    ASSERT_TRUE(ProgramFiles::ReadBytes(bank.string(), bytes));
    // A header of 156 bytes and eight complete 64-byte presets: 668 bytes.
    EXPECT_EQ(bytes.size(), 156u + 8 * (56 + 2 * 4));
    EXPECT_EQ(w.getProgram(), 4) << "the current program again after the save";

    // A second instance takes the bank; the preset goes into its current program.
    Ctl_VST_Plugin n;
    n.LoadFromPath(file);
    VstEffectWrapper& v = n.getWrapper();
    // Overwrites name and value in each program of the second instance, so whatever the bank fails
    // to replace still shows "x" or 0.99.
    for (int32_t p = 0; p < 8; ++p)
    {
        v.setProgram(p);
        v.setParameter(0, 0.99f);
        v.setProgramName(L"x");
    }
    v.setProgram(1);
    MessageCapture messages;
    n.LoadProgramFileOther(false, Utf8ToWString(bank.string()));
    // Loading a bank goes through the programs but must return to the one selected before.
    EXPECT_EQ(v.getProgram(), 1);
    v.setProgram(3);
    EXPECT_EQ(n.getProgramName(), L"Prog 4");
    EXPECT_FLOAT_EQ(v.getParameter(0), 0.3f);
    v.setProgram(7);
    // The preset goes into the selected program 7, which then carries the name and value of
    // program 4 of the first instance.
    n.LoadProgramFileOther(true, Utf8ToWString(preset.string()));
    EXPECT_EQ(n.getProgramName(), L"Prog 5");
    EXPECT_FLOAT_EQ(v.getParameter(0), 0.4f);
    EXPECT_TRUE(messages.messages().empty());

    // Another plug-in's file, and a cut one.
    bytes[19] ^= 1; // the bank's unique id
    ASSERT_TRUE(ProgramFiles::WriteBytes(bank.string(), bytes));
    v.setProgram(2);
    // A marker again: the refused bank would have put 0.2 into program 2.
    v.setParameter(0, 0.99f);
    n.LoadProgramFileOther(false, Utf8ToWString(bank.string()));
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, L"This file not compatible\n");
    EXPECT_FLOAT_EQ(v.getParameter(0), 0.99f) << "nothing loaded";
    bytes[19] ^= 1;
    // 156 + 64 + 30 = 250 bytes: the header, the whole first program and 30 bytes of the second,
    // so the file ends inside that program's 56-byte header.
    bytes.resize(156 + 64 + 30);
    ASSERT_TRUE(ProgramFiles::WriteBytes(bank.string(), bytes));
    n.LoadProgramFileOther(false, Utf8ToWString(bank.string()));
    ASSERT_EQ(messages.messages().size(), 2u);
    EXPECT_EQ(messages.messages()[1].text, L"This file is cut short\n");
    // The load fails partway through the programs, and the selection must still be back at 2.
    EXPECT_EQ(v.getProgram(), 2);
    fs::remove(bank);
    fs::remove(preset);
}

// Takes the state from a first instance, writes it as a record by hand and expects a second
// instance, made from the record, to report the same values. The first is destroyed before the
// second is read, so the state can come only from the bytes.
TEST(VstPluginDocument, AmsynthsArchivedStateRestoresItsParameters)
{
    ASSERT_TRUE(fs::exists(kAmsynth)) << "amsynth (Debian's amsynth package) is part of the setup";
    const std::string file = Unique("amsynth", ".so");
    PlacedPlugin placed(kAmsynth, file);
    // The state as the plug-in itself reports it after a change.
    VstPluginRecord r;
    r.file = Utf8ToWString(file);
    std::vector<float> expected;
    {
        Ctl_VST_Plugin m;
        m.LoadFromPath(Utf8ToWString(file));
        ASSERT_TRUE(m.getWrapper().isLoaded());
        VstEffectWrapper& w = m.getWrapper();
        const int32_t count = w.getParameterCount();
        ASSERT_GT(count, 10);
        // Changes each third parameter to 0.125 and sets the others to the value they have.
        for (int32_t i = 0; i < count; ++i)
            w.setParameter(i, i % 3 == 0 ? 0.125f : w.getParameter(i));
        // A second pass, after all parameters are set: a plug-in may round a value or adjust one
        // parameter by another, so what it reports is expected and not what was sent.
        for (int32_t i = 0; i < count; ++i)
            expected.push_back(w.getParameter(i));
        r.uniqueId = w.getUniqueId();
        // Decides the form of the record. With chunks the plug-in's own data is stored; without
        // them there is one row per program, and only the current program's row is filled.
        r.chunkFlag = w.programsAreChunks();
        r.parameterCount = count;
        r.currentProgram = w.getProgram();
        for (int32_t p = 0; p < w.getNumPrograms(); ++p)
            r.programNames.push_back(w.getProgramName(p));
        if (r.chunkFlag)
            r.chunk = m.getChunk(false);
        else
            r.values.assign(r.programNames.size(), {});
        if (!r.chunkFlag)
            r.values[(size_t)r.currentProgram] = expected;
    }
    std::unique_ptr<Ctl_VST_Plugin> m = ReadModule(ModuleRecord(r));
    ASSERT_TRUE(m && m->getWrapper().isLoaded());
    // The tolerance leaves room for the rounding of a value on its way through the plug-in's
    // stored form.
    for (int32_t i = 0; i < (int32_t)expected.size(); ++i)
        EXPECT_NEAR(m->getWrapper().getParameter(i), expected[(size_t)i], 1e-4) << "parameter " << i;
}

// The whole way from project bytes to the DSP graph: load and activate, check plugs and state,
// then generate the graph and look for the unit generator at the module.
TEST(VstPluginDocument, AWrittenProjectLoadsItsHostedPluginAndHandsItToTheGraph)
{
    const std::string file = Unique("project", ".so");
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file);
    ProjectBuilder b;
    const int vst = b.addVstPlugin(FixtureRecord(L"Plugins\\" + Utf8ToWString(file)), 2, 6);
    // Plug 5 is the first audio output, behind three MIDI plugs and two inputs. Connecting it to
    // the container's output makes the module part of the signal path.
    b.connect(b.plug(vst, 5), b.boundary(0, DR_OUT, DT_FSAMPLE).second);
    LoadedProject p(b.bytes(kCurrentProjectVersion), kCurrentProjectVersion);
    Ctl_VST_Plugin* m = nullptr;
    for (CDocOb* child : p.root->getChildren())
        if (auto* found = dynamic_cast<Ctl_VST_Plugin*>(child))
            m = found;
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->getWrapper().isLoaded());
    ASSERT_EQ(m->getPlugCount(), 16);
    EXPECT_EQ(m->getPlug(4)->getName(), L"In R");
    EXPECT_EQ(m->getPlug(5)->getName(), L"Out 1");
    EXPECT_EQ(m->getPlug(10)->getName(), L"Out 6");
    EXPECT_EQ(m->getWrapper().getProgram(), 2);
    // The stored value of program 2: 0.05 * 2 + 0.01.
    EXPECT_FLOAT_EQ(m->getWrapper().getParameter(0), 0.11f);

    // The graph's unit generator is made and given the plug-in.
    ASSERT_NE(GenerateDspGraph(*p.root, *p.master), nullptr);
    EXPECT_NE(dynamic_cast<IVstPluginDsp*>(m->getDspObject()), nullptr);
}

// The document stands in for the shell's idle loop and just notes who registered. It is declared
// outside the inner block, so it is still there when the module, on being destroyed, takes its
// registration back.
TEST(VstPluginDocument, APluginThatAskedForIdleTimeIsIdledUntilItDeclines)
{
    const std::string file = Unique("idle", ".so");
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file);
    struct IdleDoc : CQuillexDocBase
    {
        std::vector<IdleClient*> clients;
        void AddIdleClient(IdleClient* c) override { clients.push_back(c); }
        void RemoveIdleClient(IdleClient* c) override { std::erase(clients, c); }
    } doc;
    ProjectBuilder b;
    b.addVstPlugin(FixtureRecord(Utf8ToWString(file)), 2, 6);
    {
        LoadedDocumentObjects objects = LoadRoot(b.bytes(kCurrentProjectVersion), kCurrentProjectVersion);
        CContainer* root = objects.root();
        ASSERT_TRUE(root);
        // The plug-in asked while it loaded, before the module had a document.
        ActivateLoadedRoot(*root, doc);
        // Must be exactly one, even though the request came before activation and had to be
        // remembered until a document was there.
        ASSERT_EQ(doc.clients.size(), 1u);
        auto* m = dynamic_cast<Ctl_VST_Plugin*>(doc.clients[0]);
        ASSERT_TRUE(m);
        // Six ticks are more than the plug-in wants. OnIdle keeps returning true, as the module
        // stays a client even when the plug-in needs no more idling.
        for (int tick = 0; tick < 6; ++tick)
            EXPECT_TRUE(m->OnIdle()) << "stays registered";
        // With no index given, the fixture answers how often it was idled: 4, although six ticks
        // passed.
        EXPECT_EQ(m->getWrapper().dispatch(vst2::effVendorSpecific), 4) << "idled until it answered 0 once";
    }
    EXPECT_TRUE(doc.clients.empty()) << "taken back when the module goes";
}

// The test's own thread plays the GUI thread and a second one the audio thread. The same automate
// call must be held back from the one and delivered at once from the other.
TEST(VstPluginDocument, ThePluginsRequestsReachTheWatchersOnTheGuiThread)
{
    LoadedFixture f("requests");
    Ctl_VST_Plugin& m = f.m;
    Watcher watcher;
    m.RegisterGui(&watcher);
    // Automation from the plug-in's own thread waits for the GUI's next idle tick.
    m.getWrapper().setParameter(0, 0.5f);
    std::thread audio([&] { m.automate(0, 0.5f); });
    // Joining before the check means the request has definitely been made, so an empty list shows
    // it is waiting and not merely late.
    audio.join();
    EXPECT_TRUE(watcher.calls.empty());
    m.OnIdle();
    ASSERT_EQ(watcher.calls.size(), 2u);
    EXPECT_EQ(watcher.calls[0].field, PF_NORMALIZED);
    EXPECT_EQ(AsText(watcher.calls[1].data), L"0.50");
    // On the GUI thread at once; an index past the parameters is ignored.
    watcher.calls.clear();
    // The fixture has parameters 0 and 1. The two reports counted below belong to the first call,
    // the one for index 2 adds none.
    m.automate(1, 0.5f);
    m.automate(2, 0.5f);
    EXPECT_EQ(watcher.calls.size(), 2u);

    // A display update reads the names again (renamed behind the wrapper's
    // back) and keeps the current program.
    m.setProgram(1);
    // Renames the selected program 1 by a direct opcode, so the module cannot know of it until it
    // reads the names again. The cast is needed because the opcode takes a plain pointer.
    m.getWrapper().dispatch(vst2::effSetProgramName, 0, 0, (void*)"Renamed");
    watcher.calls.clear();
    m.OnUpdateDisplay();
    EXPECT_EQ(m.getWrapper().getProgram(), 1);
    EXPECT_EQ(m.getProgramNameIndexed(1), L"Renamed");
    bool toldList = false;
    for (const auto& c : watcher.calls)
        toldList |= c.handle == 10002 && AsText(c.data).find(L"Init,Renamed,") == 0;
    EXPECT_TRUE(toldList);
    // Without a graph the plug-in's time is a still 120 beats per minute at 44.1 kHz.
    const vst2::VstTimeInfo* t = m.getTimeInfo(0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tempo, 120.0);
    EXPECT_EQ(t->sampleRate, 44100.0);
    EXPECT_EQ(m.getSampleRate(), 44100);
    m.UnRegisterGui(&watcher);
}

// Sends each command number to handle 10004 and sees which file question reaches the document. The
// answer is always "cancelled", so no file is read or written.
TEST(VstPluginDocument, PatchCommandsRunTheCommandTheirListNames)
{
    const std::string file = Unique("commands", ".so");
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file);
    struct BrowsingDoc : CQuillexDocBase
    {
        std::vector<std::pair<bool, std::wstring>> asked;
        // Notes direction and extension. Returning false ends the command at this point, with the
        // path left unset.
        bool BrowseForFile(bool forReading, const std::wstring& extension, std::wstring&) override
        {
            asked.push_back({forReading, extension});
            return false; // cancelled
        }
    } doc;
    FixtureInDocument loaded(file, doc);
    Ctl_VST_Plugin* m = loaded.module;
    ASSERT_TRUE(m && m->getWrapper().isLoaded());
    IGuiHostParameter* commands = nullptr;
    m->getHostParameter(10004, commands);
    ASSERT_TRUE(commands);
    struct Case
    {
        int32_t command;
        bool forReading;
        const wchar_t* extension;
    };
    // "Load Bank=1,Save Bank,Load Inst,Save Inst"
    for (const Case& c :
         {Case{1, true, L"fxb"}, Case{2, false, L"fxb"}, Case{3, true, L"fxp"}, Case{4, false, L"fxp"}})
    {
        SCOPED_TRACE(c.command);
        doc.asked.clear();
        commands->setValueRaw(PF_VALUE, 0, &c.command, 4);
        ASSERT_EQ(doc.asked.size(), 1u);
        EXPECT_EQ(doc.asked[0].first, c.forReading);
        EXPECT_EQ(doc.asked[0].second, c.extension);
    }
    doc.asked.clear();
    // The numbers just outside 1 to 4, and a negative one, must ask nothing.
    for (int32_t other : {0, 5, -1})
        commands->setValueRaw(PF_VALUE, 0, &other, 4);
    EXPECT_TRUE(doc.asked.empty());
}

// Sends raw fields to the second parameter and watches two ends: the hook that would open the
// dialog, and the messages the document is asked to pass to the DSP object. Only a change of the
// source may reach the latter.
TEST(VstPluginDocument, TheMenuSelectionOpensAssignControllerOrClearsAndTheDspObjectHearsOfSources)
{
    const std::string file = Unique("menu", ".so");
    PlacedPlugin placed(QX_HOSTED_FIXTURE, file);
    // What the DSP object is sent: (handle, code, value) of every "noti".
    struct NotifyDoc : CQuillexDocBase
    {
        std::vector<std::array<int32_t, 3>> notified;
        // Keeps messages with the id "noti" and a payload of two 32-bit words; others are accepted
        // but not recorded. The size is checked before the copy, so a shorter payload is not read
        // past its end.
        bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) override
        {
            int32_t words[2] = {};
            if (id == vst2::fourCC('n', 'o', 't', 'i') && size == 8)
            {
                std::memcpy(words, payload, 8);
                notified.push_back({handle, words[0], words[1]});
            }
            return true;
        }
    } doc;
    struct Opened
    {
        CQuillexDocBase* doc;
        IGuiHost* host;
        int32_t handle;
    };
    std::vector<Opened> opened;
    DialogHooks& hooks = GetDialogHooks();
    // The hooks are shared by the whole process, so the earlier one is put back at the end. The
    // replacement refers to local variables of this test and must not be called after it.
    const auto kept = hooks.assignController;
    hooks.assignController = [&](CQuillexDocBase* d, IGuiHost* host, int32_t handle) {
        // Notes the call and changes nothing, which is why the source is still cc7 after Edit...
        // in the first case.
        opened.push_back({d, host, handle});
        return true;
    };
    FixtureInDocument loaded(file, doc);
    Ctl_VST_Plugin* m = loaded.module;
    ASSERT_TRUE(m && m->getWrapper().isLoaded());
    parameter_vst* reso = m->getParameterRecord(1);
    const int32_t cc7 = 2 << 24 | 7;

    struct Case
    {
        const char* what;
        int32_t field;
        int32_t value;
        // Bytes handed over. The case with 2 gives half of a 4-byte selection, which must be
        // ignored and not read as item 1.
        int32_t size;
        size_t opens;   // "Assign Controller" asked for
        int32_t source; // the record's source after
        bool notifies;  // notification 8 to the DSP object
    };
    for (const Case& c : {
             Case{"Edit... opens the dialog for this parameter", PF_MENU_SELECTION, 1, 4, 1, cc7, false},
             Case{"Clear empties the source", PF_MENU_SELECTION, 2, 4, 0, -1, true},
             Case{"no item 0", PF_MENU_SELECTION, 0, 4, 0, cc7, false},
             Case{"no item 3", PF_MENU_SELECTION, 3, 4, 0, cc7, false},
             Case{"a selection cut short", PF_MENU_SELECTION, 1, 2, 0, cc7, false},
             Case{"the source set directly", PF_AUTOMATION, 2 << 24 | 9, 4, 0, 2 << 24 | 9, true},
         })
    {
        SCOPED_TRACE(c.what);
        // Puts the record back to a known source for each case. The recordings are cleared after
        // this and not before, so whatever this call sends is not counted.
        reso->setAutomationSource(cc7);
        doc.notified.clear();
        opened.clear();
        reso->setValueRaw(c.field, -1, &c.value, c.size);
        // ASSERT, since the first entry is read right below.
        ASSERT_EQ(opened.size(), c.opens);
        if (c.opens)
        {
            EXPECT_EQ(opened[0].doc, &doc);
            EXPECT_EQ(opened[0].host, static_cast<IGuiHost*>(m));
            EXPECT_EQ(opened[0].handle, 1);
            // The dialog finds the record by that handle.
            IGuiHostParameter* found = nullptr;
            opened[0].host->getHostParameter(opened[0].handle, found);
            EXPECT_EQ(found, static_cast<IGuiHostParameter*>(reso));
        }
        EXPECT_EQ(reso->getAutomationSource(), c.source);
        // Checked for the exact number, so a source told twice fails as well as one not told.
        ASSERT_EQ(doc.notified.size(), c.notifies ? 1u : 0u);
        if (c.notifies)
        {
            EXPECT_EQ(doc.notified[0], (std::array<int32_t, 3>{m->getHandle(), 8, 1}));
        }
    }
    hooks.assignController = kept;
}
