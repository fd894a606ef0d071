// The feedback delays' document objects: both halves made, paired and added
// to the container; nothing made when the module is excluded or its input
// half cannot pair; the module record read under both class names.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qx_vst/document/generation/feedback_delay_doc.h"
#include "qx_vst/engine/graph/internal_modules.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/modules/synth/ug_feedback_delay_pair.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/project_writer.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

// Stand-in halves with the real pin layout, so the tests can refuse the
// pairing or see a DSP object that is no feedback delay.
const InternalPin kAudioPins[] = {
    {L"Audio In", DR_IN, DT_FSAMPLE, L"0", L"", IO_LINEAR_INPUT, L""},
    {L"Audio Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L""},
    {L"Delay Time Out", DR_OUT, DT_FSAMPLE, L"5", L"", 0, L""},
};

// Plugs 1 and 2 stand at the same indices as the outputs of FakeIn, which PairWith redirects to
// them one for one.
struct FakeOut : ug_base
{
    ug_base* partner = nullptr;
    ug_base* Create() override { return new FakeOut(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_ENUM);
        AddPlug(DR_OUT, DT_FSAMPLE);
        AddPlug(DR_OUT, DT_FSAMPLE);
    }
};

// Offers the FeedbackDelayInput interface, through which an output half is made and paired.
// NotADelay lacks it, so it can serve as the case with no usable input half.
struct FakeIn : ug_base, FeedbackDelayInput
{
    // Static because the document object creates the instance itself, leaving a test no object to
    // set it on. It must be set back to false, or later pairings would be refused too.
    static inline bool refusePairing = false;
    FakeOut* partner = nullptr;
    ug_base* Create() override { return new FakeIn(); }
    void CreateFixedPlugs() override
    {
        AddPlug(DR_IN, DT_FSAMPLE);
        AddPlug(DR_OUT, DT_FSAMPLE);
        AddPlug(DR_OUT, DT_FSAMPLE);
    }
    // The list follows the order and types of CreateFixedPlugs: one input, then two outputs.
    void getPinList(std::vector<InterfaceObject*>& pins) override
    {
        for (int32_t i = 0; i < 3; ++i)
            pins.push_back(new InterfaceObject(i, kAudioPins[i]));
    }
    ug_base* CreateOutputHalf() const override { return new FakeOut(); }
    bool PairWith(ug_base* o) override
    {
        // The indexing below needs three plugs on each side, so CreateFixedPlugs must have run on
        // both halves before they are paired. A null or foreign object fails the cast and is
        // refused.
        auto* out = dynamic_cast<FakeOut*>(o);
        if (refusePairing || !out || out->plugs.size() < 3 || plugs.size() < 3)
            return false;
        partner = out;
        out->partner = this;
        // From here on, a wire made to these outputs ends up on the output half's plug of the same
        // index.
        plugs[1]->redirect = out->plugs[1];
        plugs[2]->redirect = out->plugs[2];
        return true;
    }
    ug_base* getOutputHalf() const override { return partner; }
};

// A DSP object that is no feedback delay at all.
struct NotADelay : ug_base
{
    ug_base* Create() override { return new NotADelay(); }
    void CreateFixedPlugs() override { AddPlug(DR_IN, DT_MIDI); }
};

// Ids of their own: the real feedback delays are registered too.
constexpr const wchar_t* kFakeDelay = L"Test Feedback Delay";
constexpr const wchar_t* kNotADelay = L"Test Feedback Delay - MIDI";

// Runs while globals are initialised, so the ids are known before a test looks them up. The second
// registration is tried only if the first succeeds, and one flag covers both.
const bool registered =
    ModuleRegistry::instance().RegisterModule(new Module_Info(
        kFakeDelay, 0, 0, nullptr, [] { return static_cast<ug_base*>(new FakeIn()); }, 0x100)) &&
    ModuleRegistry::instance().RegisterModule(new Module_Info(
        kNotADelay, 0, 0, nullptr, [] { return static_cast<ug_base*>(new NotADelay()); }, 0x100));

struct Dsp
{
    // Declared before master, which is given its address: members are built in this order and
    // destroyed in reverse, so the shell outlives its user.
    TestShell shell;
    QxAudioMaster master{44100.0f, &shell};
    ug_container* root = new ug_container();
    Dsp()
    {
        master.ChooseBlockSize(64);
        master.setRoot(root);
    }
};

// An unknown id is recorded as a failure but null is still returned, so callers assert the result
// before using it.
Module_Info* description(const wchar_t* id)
{
    Module_Info* d = ModuleRegistry::instance().getModuleInfo(id);
    EXPECT_NE(d, nullptr);
    return d;
}

} // namespace

TEST(FeedbackDelayDocument, MakesBothHalvesPairedInTheSameContainer)
{
    ASSERT_TRUE(registered);
    Module_Info* info = description(kFakeDelay);
    ASSERT_TRUE(info);
    CFeedbackDelay doc(info);
    doc.setHandle(77);
    Dsp dsp;
    // The root is passed both as container and as patch manager container; the loop below checks
    // the two separately on each half.
    auto* in = dynamic_cast<FakeIn*>(doc.AddToDspContainer(dsp.root, dsp.root));
    ASSERT_TRUE(in);
    auto* out = dynamic_cast<FakeOut*>(doc.getCompanion());
    ASSERT_TRUE(out);
    EXPECT_EQ(doc.getDspObject(), in);
    EXPECT_EQ(in->partner, out);
    EXPECT_EQ(out->partner, in);

    const std::vector<ug_base*> modules = dsp.root->getModules();
    // The order counts as well: the input half is added before its companion.
    EXPECT_EQ(modules, (std::vector<ug_base*>{in, out}));
    for (ug_base* m : {static_cast<ug_base*>(in), static_cast<ug_base*>(out)})
    {
        EXPECT_EQ(m->container, dsp.root);
        EXPECT_EQ(m->patchManagerContainer, dsp.root);
        EXPECT_EQ(m->master, &dsp.master);
        // The companion is described as the type that owns output halves.
        EXPECT_EQ(m->moduleInfo, m == in ? info : ModuleRegistry::instance().getModuleInfo(L"Feedback Delay"));
        EXPECT_EQ(m->documentObject, &doc);
        ASSERT_EQ(m->plugs.size(), 3u);
        EXPECT_NE(m->plugs[1]->getBuffer(), nullptr);
    }
    // Messages for the module reach its input half; the companion has a handle of its own.
    EXPECT_EQ(dsp.master.HandleToObject(77), in);
    // With a shared handle, a lookup of 77 could find the wrong half.
    EXPECT_NE(out->handle, 77);
    EXPECT_EQ(dsp.master.HandleToObject(out->handle), out);

    // A wire drawn from the module's output leaves from the companion.
    auto* reader = new FakeIn();
    // This module has no document object to set it up, so the steps are done by hand. The plugs
    // must exist before their buffers can be made.
    dsp.root->AddModule(reader);
    reader->master = &dsp.master;
    reader->CreateFixedPlugs();
    reader->CreateAudioBuffers();
    // Connect follows the redirect: the plug it is given keeps no connection, and the companion's
    // plug 1 gets the one to the reader.
    ug_base::Connect(in->plugs[1], reader->plugs[0]);
    EXPECT_TRUE(in->plugs[1]->connections.empty());
    EXPECT_EQ(out->plugs[1]->connections.size(), 1u);

    // One call drops both pointers, so the document is not left with half a pair.
    doc.clearDspObject();
    EXPECT_EQ(doc.getDspObject(), nullptr);
    EXPECT_EQ(doc.getCompanion(), nullptr);
}

TEST(FeedbackDelayDocument, NothingIsMadeWithoutAPairableInputHalf)
{
    struct Case
    {
        const char* name;
        const wchar_t* id;
        bool exclude;
        bool refuse;
    };
    for (const Case& c :
         {Case{"excluded", kFakeDelay, true, false}, Case{"pairing refused", kFakeDelay, false, true},
          Case{"not a feedback delay", kNotADelay, false, false}})
    {
        SCOPED_TRACE(c.name);
        Module_Info* info = description(c.id);
        ASSERT_TRUE(info);
        // The exclusion flag comes with the module record.
        ProjectWriter w(120500);
        w.beginCug(5, 0, "CFeedbackDelay");
        w.cugTail(L"M", c.exclude ? 1 : 0);
        Archive ar(w.bytes());
        ar.setDocumentVersion(120500);
        std::unique_ptr<CFeedbackDelayBase> doc(ar.ReadObjectAs<CFeedbackDelayBase>());
        ASSERT_TRUE(doc);
        doc->setDescription(info);
        // Set just before the halves are made and cleared straight after. The check in between is
        // an EXPECT, which does not leave the test on failure, so the reset still runs.
        FakeIn::refusePairing = c.refuse;
        Dsp dsp;
        EXPECT_EQ(doc->AddToDspContainer(dsp.root, dsp.root), nullptr);
        FakeIn::refusePairing = false;
        EXPECT_EQ(doc->getDspObject(), nullptr);
        EXPECT_EQ(doc->getCompanion(), nullptr);
        // When pairing is refused an input half has already been created, so an empty container
        // also shows that no lone half was left in the graph.
        EXPECT_TRUE(dsp.root->getModules().empty());
    }
}

TEST(FeedbackDelayDocument, ReadsTheModuleRecordUnderItsClassName)
{
    for (const char* cls : {"CFeedbackDelay", "CFeedbackDelayMidi"})
    {
        SCOPED_TRACE(cls);
        ProjectWriter w(120500);
        w.beginCug(42, 0, cls);
        w.cugTail(L"Loop", 0, {1, 2, 3, 4});
        Archive ar(w.bytes());
        // The version has to be known before the object is read.
        ar.setDocumentVersion(120500);
        ArchiveObject* o = ar.ReadObject();
        auto* doc = dynamic_cast<CFeedbackDelayBase*>(o);
        ASSERT_TRUE(doc);
        // Both classes are read through the same base, so the archive class is what still tells
        // the audio and the MIDI record apart.
        EXPECT_EQ(doc->getArchiveClass().name(), std::string(cls));
        EXPECT_EQ(doc->getName(), L"Loop");
        EXPECT_EQ(doc->getHandle(), 42);
        // Nothing may be left over: a reader that stopped short would put whatever follows this
        // record out of step.
        EXPECT_EQ(ar.getRemaining(), 0u);
        // ReadObject hands the object to its caller.
        delete o;
    }
}
