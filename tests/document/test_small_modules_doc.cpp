// The small module document classes (a library module that remembers its
// file, two classes that only keep their name, the pin names of a hosted
// plug-in), an excluded feedback delay in a built graph, and projects that
// cannot be loaded: an unknown module type, wires to plugs that are not there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/generation/feedback_delay_doc.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/document/objects/small_modules_doc.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/project_builder.h"
#include "support/project_writer.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// The version for tests that are not about a version gate.
constexpr int32_t kVersion = 120960;
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE;

// Adds nothing to its base. It gives the tests a document in which a root can be activated and
// whose handle registry can be inspected, without an application or a project file.
struct Doc : CQuillexDocBase
{
};

// Gives null for an id that is not registered, which the tests use to check their own assumptions
// about the registry.
Module_Info* registered(const wchar_t* id) { return ModuleRegistry::instance().getModuleInfo(id); }

// One object read from a record written at version v.
template <typename T> std::unique_ptr<T> readOne(const ProjectWriter& w, int32_t v, size_t* left = nullptr)
{
    Archive ar(w.bytes());
    // The version must be set before the read, because the record's layout depends on it. The
    // bytes left over afterwards tell the caller whether the record was read to its exact end.
    ar.setDocumentVersion(v);
    std::unique_ptr<T> o(ar.ReadObjectAs<T>());
    if (left)
        *left = ar.getRemaining();
    return o;
}

LoadedDocumentObjects loadRoot(const std::vector<uint8_t>& bytes) { return LoadRoot(bytes, kVersion); }

// Loads and activates a project, and returns the error text, or an empty string if both steps
// succeed. The cause is written only on an error, so the caller has to give it a starting value.
std::string loadError(const std::vector<uint8_t>& bytes, Doc& doc, ArchiveException::Cause* cause = nullptr)
{
    try
    {
        // The loaded objects belong to the try block, so they are destroyed before the handler
        // runs. The document comes from the caller and can be examined once they are gone.
        LoadedDocumentObjects objects = loadRoot(bytes);
        ActivateLoadedRoot(*objects.root(), doc);
    }
    catch (const ArchiveException& e)
    {
        if (cause)
            *cause = e.cause();
        return e.what();
    }
    return {};
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// --- CPlugin ---

TEST(SmallModules, PluginRecordCarriesItsFileNameOnlyBefore111000)
{
    // Both descriptions must exist, since a missing one would turn the comparison at the end of
    // the loop into null against null.
    ASSERT_NE(registered(L"Plugin"), nullptr);
    ASSERT_NE(registered(L"VCA"), nullptr);
    // At 110999 the stored name "VCA" binds the module to that description, while "gone.dll"
    // matches nothing and falls back to "Plugin". From 111000 on there is no name in the record,
    // and the module ends with no description.
    struct Case
    {
        const char* what;
        int32_t version;
        const wchar_t* fileName; // null: not in the record
        const wchar_t* boundTo;  // the description it ends with; null for none
    };
    for (const Case& c : {Case{"110999, a registered library", 110999, L"VCA", L"VCA"},
                          Case{"110999, an unknown library", 110999, L"gone.dll", L"Plugin"},
                          Case{"110999, an empty name", 110999, L"", L"Plugin"},
                          Case{"before descriptions, a registered library", 100000, L"VCA", L"VCA"},
                          Case{"111000, no file name", 111000, nullptr, nullptr},
                          Case{"current, no file name", kVersion, nullptr, nullptr}})
    {
        SCOPED_TRACE(c.what);
        ProjectWriter w(c.version);
        w.beginCug(12, 0, "CPlugin");
        w.cugTail(L"Lib", 0, {1, 2, 3, 4});
        // The file name comes after the tail of the common module record. A reader that looked for
        // it at the wrong version would run out of bytes or leave some behind.
        if (c.fileName)
            w.archive() << std::wstring(c.fileName);
        // Starts at a value other than the expected 0, so the check below cannot pass unless the
        // read has set it.
        size_t left = 99;
        std::unique_ptr<CPlugin> m = readOne<CPlugin>(w, c.version, &left);
        ASSERT_TRUE(m);
        EXPECT_EQ(left, 0u); // the file name is read exactly when it is there
        EXPECT_EQ(m->getArchiveClass().name(), std::string("CPlugin"));
        EXPECT_EQ(m->getName(), L"Lib");
        EXPECT_EQ(m->getRect(kViewStructure), (DocRect{1, 2, 3, 4}));
        // The stored name is kept even when no description matches it, so "gone.dll" is still
        // there after the fallback.
        EXPECT_EQ(m->getFileName(), c.fileName ? std::wstring(c.fileName) : std::wstring());
        EXPECT_EQ(m->getDescription(), c.boundTo ? registered(c.boundTo) : nullptr);
    }
}

TEST(SmallModules, APluginMadeFromADescriptionTakesItsIdAsFileName)
{
    Module_Info* vca = registered(L"VCA");
    ASSERT_NE(vca, nullptr);
    // No archive is involved here: the constructor itself takes the file name from the
    // description's id and the module name from the description's name.
    CPlugin m(vca);
    EXPECT_EQ(m.getDescription(), vca);
    EXPECT_EQ(m.getFileName(), L"VCA");
    EXPECT_EQ(m.getName(), vca->getName());
}

// --- CMidiAutomator and CSwitch ---

TEST(SmallModules, MidiAutomatorAndSwitchReadExactlyTheModuleRecord)
{
    // Around the version gate of the skipped word, with a plug.
    for (int32_t v : {110500, 119500, kVersion})
        for (const char* cls : {"CUG", "CMidiAutomator", "CSwitch"})
        {
            // The plain module class serves as the yardstick. The three records differ in nothing
            // but the class name, so no bytes left over means that the two named classes add no
            // fields of their own.
            SCOPED_TRACE(std::string(cls) + " at " + std::to_string(v));
            ProjectWriter w(v);
            w.moduleList(1);
            w.beginCug(31, 1, cls);
            w.beginPlug();
            PinRecord pin;
            pin.name = L"Channel";
            pin.pinId = 2;
            w.pin(pin);
            w.wireCount(0);
            // The 1 comes back as the excluded state, and the four numbers as the rectangle of the
            // structure view.
            w.cugTail(L"Auto", 1, {5, 6, 7, 8}, 77);
            Archive ar(w.bytes());
            ar.setDocumentVersion(v);
            LoadedDocumentObjects objects = LoadDocumentObjects(ar);
            EXPECT_EQ(ar.getRemaining(), 0u);
            ASSERT_EQ(objects.modules().size(), 1u);
            CUG* m = objects.modules()[0];
            EXPECT_EQ(m->getArchiveClass().name(), std::string(cls));
            EXPECT_EQ(m->getHandle(), 31);
            EXPECT_EQ(m->getName(), L"Auto");
            EXPECT_TRUE(m->isExcluded());
            EXPECT_EQ(m->getRect(kViewStructure), (DocRect{5, 6, 7, 8}));
            ASSERT_EQ(m->getPlugCount(), 1);
            EXPECT_EQ(m->getPlug(0)->getName(), L"Channel");
            EXPECT_EQ(m->getPlug(0)->getOwner(), m);
        }
}

TEST(SmallModules, TheNewRecordsRefuseAStoringArchive)
{
    for (const char* cls : {"CPlugin", "CMidiAutomator", "CSwitch", "Plug_decorator_vst"})
    {
        SCOPED_TRACE(cls);
        // The class is looked up by its archive name and asked for an object, so the test needs
        // none of the concrete types.
        const ArchiveClass* c = ArchiveClass::find(cls);
        ASSERT_NE(c, nullptr);
        std::unique_ptr<ArchiveObject> o(c->create());
        ASSERT_TRUE(o);
        // An archive made without bytes is one that stores, and these records must refuse it
        // before writing anything useful.
        Archive storing;
        try
        {
            o->Serialize(storing);
            // This records a failure without leaving the function, so the remaining classes are
            // still tried.
            ADD_FAILURE() << "stored";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), ArchiveException::Cause::WriteOnly);
        }
    }
}

// --- Plug_decorator_vst ---

namespace {

// What a hosted plug-in module will be: its plugs named after the plug-in's pins.
struct HostedPlugin : CUG, IVstPinLabels
{
    // The label contains the pin id, which shows that the right plug was passed in. The cast
    // relies on the plugs of this module being CPlug4 objects.
    std::wstring getPinLabel(IPlug* plug) const override
    {
        return L"Hosted " + std::to_wstring(static_cast<CPlug4*>(plug)->getId());
    }
};

} // namespace

TEST(SmallModules, VstPinNamesAreInputAndOutputUntilTheOwnerGivesLabels)
{
    // Two plugs with the decorator as a plain record over their pins.
    ProjectWriter w(kVersion);
    w.moduleList(1);
    w.beginCug(3, 2);
    for (int32_t direction : {IN, OUT})
    {
        w.beginPlug();
        // The decorator's record comes before the pin it covers, so the plug's description is the
        // decorator with the pin behind it.
        w.beginDecorator("Plug_decorator_vst");
        PinRecord pin;
        pin.direction = direction;
        pin.name = L"Stored name";
        // The pin id equals the direction, so the check below can tell the two plugs apart without
        // a table of expected ids.
        pin.pinId = direction;
        w.pin(pin);
        w.wireCount(0);
    }
    w.cugTail(L"VST");
    Archive ar(w.bytes());
    ar.setDocumentVersion(kVersion);
    LoadedDocumentObjects objects = LoadDocumentObjects(ar);
    EXPECT_EQ(ar.getRemaining(), 0u);
    CUG* m = objects.modules().at(0);
    ASSERT_EQ(m->getPlugCount(), 2);
    for (CPlug4* p : m->getPlugs())
    {
        auto* d = dynamic_cast<Plug_decorator_vst*>(p->getDescription());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getPriority(), 20);
        // The owner is a plain module that offers no labels, so the direction decides the name.
        // The stored name must not show through.
        EXPECT_EQ(p->getName(), p->getDirection() == IN ? L"Input" : L"Output");
        // Everything else still comes from the pin.
        EXPECT_EQ(p->getId(), p->getDirection());
    }

    // A module that knows its plug-in's labels names the plugs by them.
    const InternalPin pinRecord{L"Stored name", DR_IN, DT_FSAMPLE, L"", L"", 0, L""};
    // Declared before the module, so the pin outlives the plug that points to it.
    InterfaceObject pin(4, pinRecord);
    HostedPlugin hosted;
    // The test deletes neither the plug nor its decorator. AddPlug and AddDecorator hand them
    // over.
    auto* plug = new CPlug4(&hosted, &pin);
    plug->AddDecorator(new Plug_decorator_vst());
    hosted.AddPlug(plug);
    EXPECT_EQ(plug->getName(), L"Hosted 4");
}

// --- feedback delay left out ---

TEST(SmallModules, AnExcludedFeedbackDelayMakesNeitherHalfAndItsWiresAreSkipped)
{
    // VCA -> delay -> VCA, the loop closed through the excluded delay.
    ProjectBuilder p;
    const int vca = p.add(L"VCA", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"10"}, {OUT, AUDIO, L""}});
    const int delay = p.add(L"Feedback Delay", {{IN, AUDIO, L"0"}, {OUT, AUDIO, L""}, {OUT, AUDIO, L""}}, 0,
                            "CFeedbackDelay");
    p.modules[(size_t)delay].excluded = 1;
    // The loop runs from the VCA's output 2 into the delay's input 0, and from the delay's output
    // 1 back to the VCA's input 0.
    p.wire(vca, 2, delay, 0);
    p.wire(delay, 1, vca, 0);

    Doc doc;
    LoadedDocumentObjects objects = loadRoot(p.bytes());
    CContainer* root = objects.root();
    ActivateLoadedRoot(*root, doc);
    TestShell shell;
    QxAudioMaster master(44100.0f, &shell);
    master.ChooseBlockSize(64);
    ug_container* dsp = GenerateDspGraph(*root, master);
    ASSERT_NE(dsp, nullptr);

    // Both pointers lead into the document tree. The delay is recognised by its class and the VCA
    // by its name, and the fatal check after the loop keeps a failed search from being used.
    CFeedbackDelayBase* delayDoc = nullptr;
    CUG* vcaDoc = nullptr;
    for (CDocOb* c : root->getChildren())
    {
        if (auto* d = dynamic_cast<CFeedbackDelayBase*>(c))
            delayDoc = d;
        else if (auto* m = dynamic_cast<CUG*>(c); m && m->getName() == L"VCA")
            vcaDoc = m;
    }
    ASSERT_TRUE(delayDoc && vcaDoc);
    // Neither the delay's own graph object nor its companion may exist. The loop below checks the
    // same from the other side: no module in the graph may point back to the delay.
    EXPECT_EQ(delayDoc->getDspObject(), nullptr);
    EXPECT_EQ(delayDoc->getCompanion(), nullptr);
    for (ug_base* m : dsp->getModules())
        EXPECT_NE(m->documentObject, delayDoc);
    // Both wires are skipped: the VCA's output feeds nothing, its input
    // only takes its default.
    ug_base* v = vcaDoc->getDspObject();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->plugs[2]->connections.empty());
    // The input may have a connection that supplies its default, so the test does not ask for an
    // empty list. It asks that no connection start at the delay.
    for (auto* c : v->plugs[0]->connections)
        EXPECT_NE(c->from->owner->documentObject, delayDoc);
    // Clears the document's links before the master and the graph are destroyed at the end of the
    // test.
    root->clearDspObject();
}

// --- projects that cannot be loaded ---

TEST(SmallModules, AModuleOfATypeTheRegistryLacksFailsTheLoadNamingIt)
{
    // The test means nothing if this type exists, so its absence is checked first.
    ASSERT_EQ(registered(L"No Such Module"), nullptr);
    for (bool inSubContainer : {false, true})
    {
        SCOPED_TRACE(inSubContainer ? "in a sub-container" : "in the root");
        ProjectBuilder p;
        // Index 0 is the root, and the other choice is a new container inside it. The type has to
        // be reported at either depth.
        const int k = inSubContainer ? p.container() : 0;
        const int vca = p.add(L"VCA", {{IN, AUDIO, L"0"}, {IN, AUDIO, L"10"}, {OUT, AUDIO, L""}}, k);
        const int odd = p.add(L"No Such Module", {{IN, AUDIO, L"0"}, {OUT, AUDIO, L""}}, k);
        // The name differs from the type, so the message must contain both to pass.
        p.modules[(size_t)odd].name = L"Mystery";
        p.wire(vca, 2, odd, 0);
        Doc doc;
        ArchiveException::Cause cause{};
        const std::string what = loadError(p.bytes(), doc, &cause);
        EXPECT_EQ(cause, ArchiveException::Cause::BadData);
        EXPECT_TRUE(contains(what, "\"Mystery\"")) << what;
        EXPECT_TRUE(contains(what, "\"No Such Module\"")) << what;
        // Every object went, and with it every handle it had registered.
        EXPECT_EQ(doc.getRegistry().size(), 0u);
    }
}

TEST(SmallModules, AProjectFileWithAnUnknownModuleTypeIsRefusedWithItsName)
{
    // The whole load, as the plug-in takes it: the message names the module.
    ProjectBuilder p;
    // The same fault as in the test above, but taken through the project load: here it shows as a
    // false result and one message, not as an exception.
    const int odd = p.add(L"No Such Module", {{IN, AUDIO, L"0"}});
    p.modules[(size_t)odd].name = L"Mystery";
    struct App : DocumentApp
    {
        void ExtractEmbeddedFiles(std::vector<EmbeddedFile>& files) override { files.clear(); }
        std::wstring ResolveFileName(const std::wstring& name, const std::wstring&) override { return name; }
    } app;
    MessageCapture messages;
    CQuillexDocVST doc(&app);
    EXPECT_FALSE(doc.LoadFromBytes(WriteProjectFile({}, p)));
    EXPECT_EQ(doc.getTopObject(), nullptr);
    EXPECT_FALSE(doc.isLoaded());
    ASSERT_EQ(messages.messages().size(), 1u);
    const std::wstring& text = messages.messages()[0].text;
    EXPECT_NE(text.find(L"\"Mystery\" is of the type \"No Such Module\""), std::wstring::npos);
}

TEST(SmallModules, WiresToPlugsThatAreNotThereFailTheLoadNamingTheModule)
{
    using Cause = ArchiveException::Cause;
    struct Case
    {
        const char* what;
        Cause cause;
        std::vector<std::string> named;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*write)(ProjectWriter&);
    };
    // Being static, the record can be used inside those lambdas without a capture.
    static const PinRecord kOut = [] {
        PinRecord pin;
        pin.direction = OUT;
        pin.name = L"Out";
        return pin;
    }();
    const Case cases[] = {
        {"a wire end naming an object index that was never read",
         Cause::BadIndex,
         {"\"VCA\"", "handle 7"},
         [](ProjectWriter& w) {
             w.moduleList(1);
             // The module's own name follows in the tail, after the wire that fails. At that point
             // the type and the handle 7 are known, and these are what the message has to contain.
             w.beginDescribedCug(7, 1, L"VCA");
             const uint32_t plug = w.beginPlug();
             w.pin(kOut);
             w.wireCount(1);
             w.beginWire(20);
             w.ref(plug);
             // The wire's second end. No object with the index 999 has been read, so the reference
             // itself is bad.
             w.ref(999);
             w.wireTail();
             w.cugTail(L"Amp");
         }},
        {"a wire end naming an object that is not a plug",
         Cause::BadClass,
         {"\"VCA\"", "handle 7"},
         [](ProjectWriter& w) {
             w.moduleList(1);
             const uint32_t module = w.beginDescribedCug(7, 1, L"VCA");
             const uint32_t plug = w.beginPlug();
             w.pin(kOut);
             w.wireCount(1);
             w.beginWire(20);
             w.ref(plug);
             // This index exists, but it belongs to an object of the wrong class, which is why the
             // cause differs from the case before.
             w.ref(module); // the module itself
             w.wireTail();
             w.cugTail(L"Amp");
         }},
        {"a wire to a plug no module lists",
         Cause::BadData,
         {"\"Amp\"", "\"Out\"", "belongs to no module"},
         [](ProjectWriter& w) {
             w.moduleList(1);
             w.beginCug(7, 1);
             const uint32_t plug = w.beginPlug();
             w.pin(kOut);
             w.wireCount(1);
             const uint32_t wire = w.beginWire(20);
             w.ref(plug);
             // The plug is written in full in the place of the wire's second end, so every
             // reference is valid. The module announced a single plug, and this one is never
             // listed.
             w.beginPlug(); // a stray plug, in no module's list
             PinRecord in;
             in.name = L"Stray";
             w.pin(in);
             w.wireCount(1);
             // The stray plug names the wire that is still being read, so plug and wire agree with
             // each other. What remains wrong is that the plug has no owner.
             w.ref(wire);
             w.wireTail();
             w.cugTail(L"Amp");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProjectWriter w(kVersion);
        c.write(w);
        Archive ar(w.bytes());
        // The bytes start directly with the module list or records, so no header supplies the
        // version.
        ar.setDocumentVersion(kVersion);
        try
        {
            LoadDocumentObjects(ar);
            ADD_FAILURE() << "loaded";
        }
        catch (const ArchiveException& e)
        {
            // The cause is compared as well as the text, so an error raised for another reason
            // does not pass for the expected one.
            EXPECT_EQ(e.cause(), c.cause) << e.what();
            for (const std::string& part : c.named)
                EXPECT_TRUE(contains(e.what(), part)) << e.what();
        }
    }
}
