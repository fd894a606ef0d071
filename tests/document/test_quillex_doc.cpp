// The project header and the document around the loaded object tree: every
// header field by version, the version limits and their messages, embedded
// files handed to the application, the root container and the plug-in id.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/objects/line2.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "support/project_builder.h"
#include "support/signal_measures.h"
#include "support/project_writer.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// Stands in for the application during a load and keeps what the document hands over. The document
// is given its address, so the tests declare it before the document, which makes it outlive the
// document.
struct App : DocumentApp
{
    std::vector<EmbeddedFile> files;
    void ExtractEmbeddedFiles(std::vector<EmbeddedFile>& f) override
    {
        // The move takes the buffers without copying them. A moved-from vector has no guaranteed
        // content, so the clear is what makes the caller's list certain to be empty.
        files = std::move(f);
        f.clear();
    }
    // The name comes back unchanged, so no directory of the machine running the tests enters a
    // loaded project.
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring&) override { return name; }
};

} // namespace

TEST(QuillexDoc, ALoadedDemoProjectGeneratesAGraphThatPlays)
{
    App app;
    CQuillexDocVST doc(&app);
    ProjectBuilder synth = DemoSynth();
    // The braces stand for a header with its default values. The check is fatal because the lines
    // below use the tree that this load builds.
    ASSERT_TRUE(doc.LoadFromBytes(WriteProjectFile({}, synth)));
    CContainer* root = doc.findRootContainer();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getName(), L"Root");

    TestShell shell;
    QxAudioMaster master(44100.0f, &shell);
    // The block size is chosen before the graph is generated and started. The other tests that
    // generate a graph and play or inspect it keep this order too.
    master.ChooseBlockSize(64);
    ug_container* dsp = GenerateDspGraph(*root, master);
    ASSERT_NE(dsp, nullptr);
    master.Start();
    master.setRunning(true);
    // The shell's in and out modules are fetched after generation, and both are checked before the
    // lambda below uses them.
    ug_vst_in* in = shell.in;
    ug_vst_out* out = shell.out;
    ASSERT_TRUE(in && out);
    // 4410 samples are 0.1 s at 44100 Hz.
    std::vector<float> buffer(4410);
    // Each call passes the start of the same buffer, so a run overwrites the previous one, and n
    // must not exceed the 4410 samples the buffer holds. The channel array is local, which
    // suffices because the run ends inside the call.
    auto run = [&](int n) {
        float* channels[1] = {buffer.data()};
        out->setHostBuffers(channels, 1);
        in->setHostBuffers(nullptr, 0);
        master.Run(n);
    };
    // A MIDI note-on for the first channel: note 69 is the A at 440 Hz, and 100 is the velocity.
    // It is stamped with the current sample clock, so it belongs to the start of the next run.
    const uint8_t note[3] = {0x90, 69, 100};
    in->midiOut.TransmitMidi(master.getSampleClock(), note, 3);
    // The first 512 samples are rendered and then overwritten by the second run. The level is
    // therefore measured over samples 512 to 4921 after the note, past the very start of the
    // envelope.
    run(512);
    run(4410);
    EXPECT_GT(Rms(buffer), 0.05f);
    // The master is declared after the document and so is destroyed first. The document's links to
    // the graph are cleared while both still exist.
    root->clearDspObject();
}

namespace {

// Loads a project with the given header and a body to which nothing was added. Member order
// matters: the application and the message capture must exist before the document loads, and they
// are destroyed after it.
struct Loaded
{
    App app;
    MessageCapture messages;
    CQuillexDocVST doc{&app};
    // The result is stored for the test to judge, because a fatal gtest assertion cannot be used
    // inside a constructor.
    bool ok = false;
    explicit Loaded(const ProjectFileHeader& h)
    {
        ProjectBuilder body;
        ok = doc.LoadFromBytes(WriteProjectFile(h, body));
    }
};

} // namespace

// Both limits are inclusive: 80 and 120960 load, while their nearest neighbours 79 and 120961 are
// refused. Moving a limit by one in either direction makes one of the four cases fail.
TEST(QuillexDoc, VersionLimitsAreKeptWithTheirMessages)
{
    struct Case
    {
        int32_t version;
        bool loads;
        std::wstring message;
    };
    // The messages show the version divided by 100000 with five decimals, so 79 becomes 0.00079
    // and 120961 becomes 1.20961. The whole text is compared, punctuation included.
    const Case cases[] = {
        {80, true, L""},
        {120960, true, L""},
        {79, false,
         L"Load Cancelled.  File created by a very old version of Quillex (V0.00079). Quillex "
         L"Version 1.1 may be able to upgrade this project file.."},
        {120961, false,
         L"Load Cancelled.  File created by a newer version of Quillex (V1.20961). See  for latest "
         L"version."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        ProjectFileHeader h;
        h.version = c.version;
        Loaded l(h);
        EXPECT_EQ(l.ok, c.loads);
        EXPECT_EQ(l.doc.isLoaded(), c.loads);
        // This member does not report the version found in the file: it is 120960 after loading
        // version 80 as well as after a refusal.
        EXPECT_EQ(l.doc.fileVersion, 120960);
        if (c.loads)
        {
            EXPECT_TRUE(l.messages.messages().empty());
            EXPECT_NE(l.doc.findRootContainer(), nullptr);
        }
        else
        {
            // A refusal gives exactly one message and leaves no top object. The count is a fatal
            // check because the next line reads element 0.
            ASSERT_EQ(l.messages.messages().size(), 1u);
            EXPECT_EQ(l.messages.messages()[0].text, c.message);
            EXPECT_EQ(l.doc.getTopObject(), nullptr);
        }
    }
}

TEST(QuillexDoc, HeaderFieldsAreReadByVersionWithTheirDefaults)
{
    ProjectFileHeader h;
    h.textA = L"text a";
    h.flagA = 1;
    // Zero is the telling value here: a file without this field gives true, so false can only come
    // from a stored field.
    h.flagB = 0;
    h.pluginId = L"AbCd";
    h.textC = L"text c";
    h.aboutFlag = 1;
    h.aboutText = L"about";
    h.canMono = 0;
    h.panelWidth = 640;
    h.panelHeight = 480;
    h.vstFlags = vst2::kVstFlagSynth | vst2::kVstFlagWantsTimeInfo;
    h.programCount = 32;
    h.vendor = L"vendor";
    h.textD = L"text d";
    // UTF-8 for a word whose first letter takes two bytes. The second escape ends before the p,
    // which is not a hexadecimal digit. The text is compared byte for byte below.
    h.utf8A = "\xc3\xa4pfel";
    h.utf8B = "b";
    h.product = L"product";

    // Around every gate the reader has above the oldest version it reads.
    for (int32_t version : {80, 85, 86, 94000, 94400, 94959, 94960, 95272, 95273, 100000, 110999, 111000,
                            120689, 120690, 120909, 120910, 120960})
    {
        SCOPED_TRACE(version);
        // Only the version differs between rounds. A field that the format lacks at that version
        // must therefore show its default, although the header given to the writer holds a value
        // for it.
        ProjectFileHeader v = h;
        v.version = version;
        Loaded l(v);
        ASSERT_TRUE(l.ok);
        const CQuillexDocVST& d = l.doc;
        EXPECT_EQ(d.textA, L"text a");
        EXPECT_TRUE(d.flagA);
        // With the stored value 0, version 110999 still gives true because the field is absent,
        // and 111000 is the first to give false.
        EXPECT_EQ(d.flagB, version < 111000); // absent: true
        EXPECT_EQ(d.getPluginIdText(), L"AbCd");
        // The four characters are packed with the first one in the highest byte: 0x41, 0x62, 0x43
        // and 0x64 make 0x41624364.
        EXPECT_EQ(d.getPluginUniqueId(), ('A' << 24) | ('b' << 16) | ('C' << 8) | 'd');
        EXPECT_EQ(d.textC, L"text c");
        EXPECT_TRUE(d.aboutFlag);
        EXPECT_EQ(d.aboutText, L"about");
        EXPECT_FALSE(d.canMono);
        EXPECT_EQ(d.panelWidth, 640);
        EXPECT_EQ(d.panelHeight, 480);
        EXPECT_EQ(d.vstFlags, vst2::kVstFlagSynth | vst2::kVstFlagWantsTimeInfo);
        EXPECT_EQ(d.programCount, 32);
        EXPECT_EQ(d.productText, L"product");
        EXPECT_EQ(d.vendorText, L"vendor");
        // Version 85 leaves this text empty and 86 is the first to carry it. The two UTF-8 texts
        // below change in the same way between 120689 and 120690.
        EXPECT_EQ(d.textD, version > 85 ? L"text d" : L"");
        EXPECT_EQ(d.utf8TextA, version > 120689 ? h.utf8A : "");
        EXPECT_EQ(d.utf8TextB, version > 120689 ? "b" : "");
    }
}

TEST(QuillexDoc, ThePluginIdIsPaddedToFourCharacters)
{
    ProjectFileHeader h;
    h.pluginId = L"ab";
    Loaded l(h);
    ASSERT_TRUE(l.ok);
    // The missing characters are spaces at the end, not zeros: "ab" gives 0x61622020.
    EXPECT_EQ(l.doc.getPluginUniqueId(), ('a' << 24) | ('b' << 16) | (' ' << 8) | ' ');
}

TEST(QuillexDoc, EmbeddedFilesGoToTheApplicationInBothListForms)
{
    for (int32_t version : {119079, 120960})
    {
        SCOPED_TRACE(version);
        ProjectFileHeader h;
        h.version = version;
        // The second file has no bytes, yet it must still be handed over and counted. Its name
        // keeps the folder part.
        h.embeddedFiles = {{L"a.txt", {1, 2, 3}}, {L"sub/b.qxm", {}}};
        Loaded l(h);
        ASSERT_TRUE(l.ok);
        ASSERT_EQ(l.app.files.size(), 2u);
        EXPECT_EQ(l.app.files[0].name, L"a.txt");
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // between macro arguments.
        EXPECT_EQ(l.app.files[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(l.app.files[1].name, L"sub/b.qxm");
    }
}

TEST(QuillexDoc, AnImportKeepsTheProjectsOwnTexts)
{
    ProjectFileHeader h;
    h.textA = L"imported";
    h.product = L"imported product";
    h.vendor = L"imported vendor";
    h.utf8A = "x";
    ProjectBuilder body;
    const std::vector<uint8_t> bytes = WriteProjectFile(h, body);
    App app;
    CQuillexDocVST doc(&app);
    // The document gets texts of its own before the header is read, so a field that the import
    // overwrites would show at once. The second argument of LoadHeader is what makes this an
    // import.
    doc.textA = L"own";
    doc.productText = L"own product";
    Archive ar(bytes);
    ASSERT_TRUE(doc.LoadHeader(ar, true));
    EXPECT_EQ(doc.textA, L"own");
    EXPECT_EQ(doc.productText, L"own product");
    // This text was never set on the document, so an empty value shows that the imported "x" was
    // dropped rather than used to fill a gap.
    EXPECT_EQ(doc.utf8TextA, "");
    EXPECT_EQ(doc.vendorText, L"imported vendor"); // stored in every case
}

TEST(QuillexDoc, ADamagedProjectIsRefusedWholeAtEveryCut)
{
    ProjectFileHeader h;
    h.embeddedFiles = {{L"a.txt", {1, 2, 3}}};
    ProjectBuilder synth = DemoSynth();
    const std::vector<uint8_t> whole = WriteProjectFile(h, synth);
    // Cut 0 is an empty file, and the complete file is never tried because the cut stays below its
    // size. Since 5 and 4 share no divisor, successive cuts fall on different bytes of four-byte
    // values.
    for (size_t cut = 0; cut < whole.size(); cut += 5)
    {
        SCOPED_TRACE(cut);
        App app;
        MessageCapture messages;
        CQuillexDocVST doc(&app);
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + (std::ptrdiff_t)cut);
        EXPECT_FALSE(doc.LoadFromBytes(part));
        // Whatever was read before the cut must be gone again: no partial tree stays in the
        // document, and the user gets a single message however far the load came.
        EXPECT_EQ(doc.getTopObject(), nullptr);
        EXPECT_FALSE(doc.isLoaded());
        EXPECT_EQ(messages.messages().size(), 1u);
    }
}

TEST(QuillexDoc, SkinsStoredInTheProjectAreAClearError)
{
    ProjectFileHeader h;
    ProjectBuilder body;
    std::vector<uint8_t> bytes = WriteProjectFile(h, body);
    // The skin flag is the int32 just before the dropped byte that precedes
    // the top-level object; find it by writing a marker product text.
    h.product = L"\x2603";
    bytes = WriteProjectFile(h, body);
    // The marker character U+2603 is stored low byte first, as 03 26. The scan keeps the last
    // match and notes the index just behind it. A match gives at least 2, so 0 safely means that
    // none was found.
    size_t at = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0x03 && bytes[i + 1] == 0x26)
            at = i + 2;
    ASSERT_NE(at, 0u);
    // The flag is also stored low byte first, so changing its first byte turns the value from 0
    // into 1.
    bytes[at] = 1;
    App app;
    MessageCapture messages;
    CQuillexDocVST doc(&app);
    EXPECT_FALSE(doc.LoadFromBytes(bytes));
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_NE(messages.messages()[0].text.find(L"skins"), std::wstring::npos);
}

TEST(QuillexDoc, ADescriptionListedAgainIsOwnedOnceWholeOrCut)
{
    for (bool cut : {false, true})
    {
        SCOPED_TRACE(cut);
        ProjectFileHeader h;
        h.listInlineDescription = true;
        h.cutInsideDescriptions = cut;
        ProjectBuilder synth = DemoSynth();
        App app;
        MessageCapture messages;
        {
            // The inner scope makes the document's destruction part of the test. The application
            // and the captured messages live outside it and can still be used afterwards.
            CQuillexDocVST doc(&app);
            EXPECT_EQ(doc.LoadFromBytes(WriteProjectFile(h, synth)), !cut);
            EXPECT_EQ(doc.findRootContainer() != nullptr, !cut);
        } // the document goes: nothing is freed twice (the sanitizer build checks)
        EXPECT_EQ(messages.messages().size(), cut ? 1u : 0u);
    }
}

TEST(QuillexDoc, AnEmbeddedFileNamedAgainAsTheTopObjectIsRefused)
{
    // The file objects are still alive when the archive names them again.
    ProjectFileHeader h;
    h.embeddedFiles = {{L"a.txt", {1, 2, 3}}};
    h.topNamesAnEmbeddedFile = true;
    ProjectBuilder body;
    App app;
    MessageCapture messages;
    CQuillexDocVST doc(&app);
    EXPECT_FALSE(doc.LoadFromBytes(WriteProjectFile(h, body)));
    ASSERT_EQ(messages.messages().size(), 1u);
    // The file was handed over before the top object was read, so the application has it although
    // the load as a whole failed.
    EXPECT_EQ(app.files.size(), 1u);
}

TEST(QuillexDoc, AWireToAPinTheModuleLacksIsABuildErrorThatLeavesNoGraph)
{
    ProjectBuilder synth = DemoSynth();
    const int osc = synth.find(L"Oscillator"), vca = synth.find(L"VCA");
    // A plug that the project stores for the VCA but that the module itself does not have. It is
    // the receiving end of the wire added below.
    ProjectBuilder::Plug extra;
    extra.pin.direction = 0;
    extra.pin.datatype = DT_FSAMPLE;
    extra.pin.pinId = 9; // the VCA has pins 0..2
    synth.plugs.push_back(extra);
    // The new plug is the last in the list, so its index is the size minus one. That holds for
    // this line and the next only while no other plug is appended in between.
    synth.modules[(size_t)vca].plugs.push_back((int)synth.plugs.size() - 1);
    synth.connect(synth.plug(osc, 3), (int)synth.plugs.size() - 1);

    App app;
    CQuillexDocVST doc(&app);
    // Loading succeeds: the missing pin is noticed when the graph is generated, not when the file
    // is read.
    ASSERT_TRUE(doc.LoadFromBytes(WriteProjectFile({}, synth)));
    CContainer* root = doc.findRootContainer();
    TestShell shell;
    QxAudioMaster master(44100.0f, &shell);
    try
    {
        GenerateDspGraph(*root, master);
        FAIL() << "built";
    }
    catch (const QxException& e)
    {
        EXPECT_EQ(e.text, L"The module \"VCA\" has no pin 9 for the wire the project connects there.");
    }
    // The failed build must leave nothing half done: the master has no root, and neither the root
    // container nor the modules directly in it point to a graph object.
    EXPECT_EQ(master.getRoot(), nullptr);
    EXPECT_EQ(root->getDspObject(), nullptr);
    for (CDocOb* child : root->getChildren())
    {
        // The children also include wires, which are not modules, so the cast picks out those to
        // check.
        if (auto* m = dynamic_cast<CUG*>(child))
        {
            EXPECT_EQ(m->getDspObject(), nullptr);
        }
    }
}

TEST(QuillexDoc, AFileListHoldingOtherObjectsOrAFileTwiceIsRefused)
{
    // The start of a project whose file list is bad; nothing after it counts.
    auto start = [](auto&& fill) {
        // The version is given twice: the constructor tells the writer which record forms to use,
        // and the next line stores the number as the first field of the file.
        ProjectWriter w(120960);
        w.archive() << (int32_t)120960;
        fill(w);
        return w.bytes();
    };
    const std::vector<uint8_t> plugInList = start([](ProjectWriter& w) {
        // The list announces one file, but the object that follows is a plug.
        w.archive() << (int32_t)1;
        w.beginPlug(); // a plug with a pin of its own: refused before it reads any of it
        w.pin(PinRecord{});
        w.wireCount(0);
    });
    const std::vector<uint8_t> fileTwice = start([](ProjectWriter& w) {
        // The list announces two files. The first is complete, with a name, a length of 1 and the
        // byte 7, and the second entry is a reference back to that same object.
        w.archive() << (int32_t)2;
        const uint32_t file = w.begin("imbedded_file");
        w.archive() << std::wstring(L"a.txt") << (uint32_t)1 << (uint8_t)7;
        w.ref(file);
    });
    for (const auto* bytes : {&plugInList, &fileTwice})
    {
        App app;
        MessageCapture messages;
        CQuillexDocVST doc(&app);
        EXPECT_FALSE(doc.LoadFromBytes(*bytes));
        ASSERT_EQ(messages.messages().size(), 1u);
        // In the second case the first file was read completely, and still it is not passed on.
        // The list has to prove good as a whole before the application sees any of it.
        EXPECT_TRUE(app.files.empty()) << "nothing is handed over from a bad list";
    }
}

TEST(QuillexDoc, ADescriptionNamingAPinAPlugReadIsRefusedAndFreesEverythingOnce)
{
    // The records are written by hand because one pin must be named from two places. If both the
    // plug and the description took it as their own, it would be freed twice.
    ProjectWriter w(120960);
    Archive& ar = w.archive();
    w.moduleList(2);
    // A: a module whose plug reads the pin.
    w.begin("CUG");
    w.docOb(1);
    ar << (int32_t)1;
    w.beginPlug();
    // The writer returns the pin's object index, which module B uses below to name the same object
    // again.
    const uint32_t pin = w.pin(PinRecord{});
    w.wireCount(0);
    w.cugTail(L"A");
    // B: its description lists that same pin as one of its own.
    w.begin("CUG");
    w.begin("Module_Info");
    ar << std::wstring(L"X") << (int32_t)-1 << (int32_t)-1 << (int32_t)0;
    ar << std::wstring() << std::wstring() << std::wstring();
    // One pin in the description's list, given as a reference to the object already read under
    // module A instead of a new record.
    ar << (int32_t)1;
    w.ref(pin);
    ar << (int32_t)0 << (int32_t)0; // GUI pins, parameters
    ar << (int32_t)2;               // handle
    ar << (int32_t)0;               // no plugs
    w.cugTail(L"B");
    const std::vector<uint8_t> bytes = w.bytes();
    Archive in(bytes);
    // These bytes begin with the module list and have no project header, so the version must be
    // set by hand before reading.
    in.setDocumentVersion(120960);
    try
    {
        LoadDocumentObjects(in);
        FAIL() << "loaded";
    }
    catch (const ArchiveException& e)
    {
        EXPECT_NE(std::string(e.what()).find("read elsewhere"), std::string::npos) << e.what();
    }
}

namespace {

// Searches depth first and returns the first match in child order, or null. A container's own name
// is compared before its contents are searched, but the name of the container passed in is not.
CUG* ModuleNamed(CContainer& c, const std::wstring& name)
{
    for (CDocOb* child : c.getChildren())
        if (auto* m = dynamic_cast<CUG*>(child))
        {
            if (m->getName() == name)
                return m;
            if (auto* k = dynamic_cast<CContainer*>(m))
                if (CUG* found = ModuleNamed(*k, name))
                    return found;
        }
    return nullptr;
}

// Looks a plug up by its pin id, not by its position. It gives null when no plug has that id, and
// the callers use the result unchecked, so ask only for pins the module has.
CPlug4* PlugOf(CUG* m, int32_t id)
{
    for (CPlug4* p : m->getPlugs())
        if (p->getId() == id)
            return p;
    return nullptr;
}

// Wires are children of the container they lie in, so the count adds those of every nested
// container.
size_t WiresIn(const CContainer& c)
{
    size_t n = 0;
    for (CDocOb* child : c.getChildren())
        if (dynamic_cast<CLine2*>(child))
            ++n;
        else if (auto* k = dynamic_cast<CContainer*>(child))
            n += WiresIn(*k);
    return n;
}

// Generates the document's graph and plays a note into it: the RMS of 0.1 s.
float PlayANote(CContainer& root)
{
    TestShell shell;
    QxAudioMaster master(44100.0f, &shell);
    master.ChooseBlockSize(64);
    // A level cannot be negative, so -1 lies below any threshold and makes the caller's comparison
    // fail instead of passing for silence.
    if (!GenerateDspGraph(root, master))
        return -1.0f;
    master.Start();
    master.setRunning(true);
    std::vector<float> buffer(4410);
    auto run = [&](int n) {
        float* channels[1] = {buffer.data()};
        shell.out->setHostBuffers(channels, 1);
        shell.in->setHostBuffers(nullptr, 0);
        master.Run(n);
    };
    const uint8_t note[3] = {0x90, 69, 100};
    shell.in->midiOut.TransmitMidi(master.getSampleClock(), note, 3);
    run(512);
    run(4410);
    // The shell and the master end with this function while the document lives on, so its links to
    // the graph are cleared first.
    root.clearDspObject();
    return Rms(buffer);
}

} // namespace

TEST(QuillexDoc, AWireBetweenPlugsOfDifferentDatatypesIsLeftOutWithOneMessage)
{
    // The envelope's audio output also into the oscillator's waveform list.
    ProjectBuilder synth = DemoSynth();
    // Counted before the mismatched wire is added. The loaded document must hold exactly this
    // many, which shows that no good wire was dropped with the bad one.
    const size_t wires = synth.wires.size();
    synth.wire(synth.find(L"ADSR"), 6, synth.find(L"Oscillator"), 2);
    App app;
    MessageCapture messages;
    CQuillexDocVST doc(&app);
    ASSERT_TRUE(doc.LoadFromBytes(WriteProjectFile({}, synth)));
    ASSERT_EQ(messages.messages().size(), 1u);
    const std::wstring& text = messages.messages()[0].text;
    // A position of 0 means that the message begins with these words. The two checks below look
    // for the module names without fixing how the plugs are described.
    EXPECT_EQ(text.find(L"Can't connect different plug types: the wire from "), 0u) << text;
    EXPECT_NE(text.find(L"of \"ADSR\" to "), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"of \"Oscillator\" was left out."), std::wstring::npos) << text;

    CContainer* root = doc.findRootContainer();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(WiresIn(*root), wires);
    CUG* osc = ModuleNamed(*root, L"Oscillator");
    CUG* adsr = ModuleNamed(*root, L"ADSR");
    ASSERT_TRUE(osc && adsr);
    // The wire must be missing at both ends: the oscillator's plug has none, and the envelope's
    // output keeps just the one it had.
    EXPECT_TRUE(PlugOf(osc, 2)->getWires().empty());
    ASSERT_EQ(PlugOf(adsr, 6)->getWires().size(), 1u); // still into the VCA
    EXPECT_EQ(PlugOf(adsr, 6)->getWires()[0]->getTo()->getOwner(), ModuleNamed(*root, L"VCA"));
    EXPECT_GT(PlayANote(*root), 0.05f);
}

TEST(QuillexDoc, AContainerPlugTakesTheTypeOfWhatItsFirstWireReaches)
{
    // Every audio boundary stored as bool: the container's output and the
    // root's, which the container's output feeds, take the VCA's type.
    ProjectBuilder synth = DemoSynth(true);
    {
        // The types are changed in a copy, because the second half of the test needs the project
        // with its original types.
        ProjectBuilder mistyped = synth;
        for (auto& p : mistyped.plugs)
            if (p.io && p.datatype == DT_FSAMPLE)
                p.datatype = DT_BOOL;
        App app;
        MessageCapture messages;
        CQuillexDocVST doc(&app);
        ASSERT_TRUE(doc.LoadFromBytes(WriteProjectFile({}, mistyped)));
        EXPECT_TRUE(messages.messages().empty());
        CContainer* root = doc.findRootContainer();
        ASSERT_NE(root, nullptr);
        // The cast gives both entries the same pointer type, which the braced list needs for its
        // type to be deduced.
        for (CUG* m : {static_cast<CUG*>(root), ModuleNamed(*root, L"Sub")})
            for (CPlug4* p : m->getPlugs())
                if (p->isIoPlug() && p->getDirection() == DR_OUT && !p->getWires().empty())
                {
                    // The condition above has checked that this is a container plug, which the
                    // static cast relies on. Its pair must have taken the new type as well, or the
                    // two sides of the boundary would disagree.
                    auto* io = static_cast<CPlugIO4*>(p);
                    EXPECT_EQ(io->getDatatype(), DT_FSAMPLE);
                    ASSERT_NE(io->getPair(), nullptr);
                    EXPECT_EQ(io->getPair()->getDatatype(), DT_FSAMPLE);
                }
        EXPECT_GT(PlayANote(*root), 0.05f);
    }

    // The container's output stored as audio and wired to audio keeps that
    // type; a second wire from it into an oscillator's waveform list is left
    // out, wherever it comes in the document, and the rest plays.
    const int sub = 1; // the demo's container
    ASSERT_EQ(synth.modules[(size_t)sub].name, L"Sub");
    int subAudioOut = -1;
    for (int k : synth.modules[(size_t)sub].plugs)
        if (synth.plugs[(size_t)k].io && synth.plugs[(size_t)k].direction == DR_OUT)
            subAudioOut = k;
    ASSERT_GE(subAudioOut, 0);
    // The last argument places the new oscillator in the root, beside the container. The new name
    // tells it apart from the demo's own oscillator in messages and in searches by name.
    const int lfo = synth.add(L"Oscillator", OscillatorPins(), 0);
    synth.modules[(size_t)lfo].name = L"Second Oscillator";
    synth.connect(subAudioOut, synth.plug(lfo, 2));
    App app;
    MessageCapture messages;
    CQuillexDocVST doc(&app);
    ASSERT_TRUE(doc.LoadFromBytes(WriteProjectFile({}, synth)));
    ASSERT_EQ(messages.messages().size(), 1u);
    const std::wstring& text = messages.messages()[0].text;
    EXPECT_NE(text.find(L"of \"Sub\" to "), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"of \"Second Oscillator\" was left out."), std::wstring::npos) << text;
    CContainer* root = doc.findRootContainer();
    ASSERT_NE(root, nullptr);
    // The audio type was kept, so the waveform list is the end that loses its wire, and the note
    // still reaches the output.
    EXPECT_TRUE(PlugOf(ModuleNamed(*root, L"Second Oscillator"), 2)->getWires().empty());
    EXPECT_GT(PlayANote(*root), 0.05f);
}
