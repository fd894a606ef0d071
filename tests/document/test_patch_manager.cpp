// The patch manager: programs and names, the rule that selecting the current
// program runs everything again, the fan-out of field changes to GUI clients
// and the host, parameters made from descriptions and host controls, the
// DSP twins it gives a container, and its project record, good and bad.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/programs/host_bound_parameters.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/parameters/dsp_patch_manager.h"
#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/notice_recorder.h"
#include "support/project_writer.h"
#include "support/test_modules.h"

using namespace qx;
using qx::test::LoadRoot;
using qx::test::ProjectWriter;

namespace {

// Newer than the highest gate in the record writers below (120290), so a record at this version
// takes the branch of every ">=" test and none of the "<" or "==" ones.
constexpr int32_t kCurrent = 120960;

// A document that stands in for the DSP link: it notes handle and message id of each send and
// reports success. The payload is dropped, so tests can check who was told what, not with which
// data.
struct Doc : CQuillexDocBase
{
    std::vector<std::pair<int32_t, int32_t>> sent; // handle, id
    bool SendToDsp(int32_t handle, int32_t id, const void*, int32_t) override
    {
        sent.emplace_back(handle, id);
        return true;
    }
    size_t count(const char (&id)[5]) const
    {
        size_t n = 0;
        for (const auto& s : sent)
            n += s.second == FourCC(id);
        return n;
    }
};

// The host side of the manager. It only writes down what it is told, except for programs, which is
// also an input: SetProgram is checked against it, and a test lowers it to 10 to move the limit.
struct Plugin : IPatchManagerPlugin
{
    int32_t programs = 128;
    std::vector<int32_t> current;
    int displays = 0;
    std::vector<std::pair<int32_t, float>> automated;
    int32_t getProgramCount() const override { return programs; }
    void setCurrentProgram(int32_t p) override { current.push_back(p); }
    void UpdateDisplay() override { ++displays; }
    void AutomateParameter(int32_t index, float value) override { automated.emplace_back(index, value); }
};

// A GUI client that copies the bytes it is handed, so a test can compare them after the call has
// returned and the sender's buffer may be gone.
struct Client : IPluginGui
{
    struct Call
    {
        int32_t handle, field, voice;
        std::vector<uint8_t> bytes;
    };
    std::vector<Call> calls;
    std::function<void()> onCall;
    int32_t OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                               int32_t size) override
    {
        const auto* b = static_cast<const uint8_t*>(data);
        // A negative size counts as empty; otherwise the end pointer would lie before the start.
        calls.push_back({handle, field, voice, std::vector<uint8_t>(b, b + (size > 0 ? size : 0))});
        // Runs after the call is recorded, so a client that unregisters itself in here still shows
        // the call that made it leave.
        if (onCall)
            onCall();
        return 0;
    }
    std::vector<int32_t> fields() const
    {
        std::vector<int32_t> out;
        for (const auto& c : calls)
            out.push_back(c.field);
        return out;
    }
};


// Describes a parameter named after its id, "P7" for 7. The flags argument replaces the default
// and is not added to it: a caller that passes kPrivate alone gets a parameter that is not stored
// in patches.
ModuleParameterInfo Info(int32_t id, int32_t datatype, uint32_t flags = ModuleParameterInfo::kPersistant,
                         const std::wstring& defaultText = L"", const std::wstring& metadata = L"")
{
    ModuleParameterInfo i;
    i.id = id;
    i.datatype = datatype;
    i.flags = flags;
    i.name = L"P" + std::to_wstring(id);
    i.defaultText = defaultText;
    i.metadata = metadata;
    return i;
}

// A root container with its patch manager, a plug-in and two modules.
struct Rig
{
    // doc and plugin stand before root because members are destroyed in reverse order: the
    // container tree and its manager go first, while the document and the plug-in they point to
    // still exist.
    Doc doc;
    Plugin plugin;
    CContainer root;
    // Handed to root by AddChild in the constructor; the rig keeps the pointers for the tests and
    // does not delete them.
    CUG* a = new CUG();
    CUG* b = new CUG();
    CPatchManager* pm = nullptr;
    Rig()
    {
        root.setDocument(&doc);
        root.setName(L"Root");
        root.AddChild(a);
        root.AddChild(b);
        a->setName(L"A");
        b->setName(L"B");
        // The casts give the braced list one element type, since &root is a CContainer* and the
        // others are CUG*.
        for (CDocOb* o : {(CDocOb*)&root, (CDocOb*)a, (CDocOb*)b})
            doc.getRegistry().RegisterNew(o);
        // The manager is read after Activate. The rig sets none itself, so fetching it earlier
        // could leave pm without the manager that the tests use.
        root.Activate(false);
        pm = root.getOwnPatchManager();
        // Set last, so the plug-in's records hold nothing from the set-up and the tests can count
        // from zero.
        pm->setPlugin(&plugin);
    }
};

// Reads voice 0 of the given program. In these calls a program of -1 stands for the current one,
// so pass a real index to see a program that is not selected.
int32_t IntValue(PatchParameter_base& p, int32_t program) { return p.getValueAsInt(PF_VALUE, 0, program); }

} // namespace

// --- programs and names ----------------------------------------------------------

TEST(PatchManagerPrograms, DefaultNamesAndNamesThatAreSet)
{
    Rig r;
    // Default names count from one and pad the number to three places: program 0 gives "1" after
    // two extra spaces, 41 gives "42" after one, 127 gives "128" with none.
    EXPECT_EQ(r.pm->getProgramName(0), L"Patch   1");
    EXPECT_EQ(r.pm->getProgramName(41), L"Patch  42");
    EXPECT_EQ(r.pm->getProgramName(127), L"Patch 128");
    // -1 is the current program, here 0, so this is the same name as in the first check.
    EXPECT_EQ(r.pm->getProgramName(-1), L"Patch   1");

    Client client;
    r.pm->RegisterGui(&client);
    // Both are made while the client is registered. The single call counted after the first
    // renaming therefore also shows that creating them tells the client nothing. The null owner is
    // fine, as these two belong to the manager's container.
    PatchParameter_base* list = r.pm->getHostControlParameter(HC_PROGRAM_NAMES_LIST, true, nullptr);
    PatchParameter_base* name = r.pm->getHostControlParameter(HC_PROGRAM_NAME, true, nullptr);
    ASSERT_TRUE(list && name);

    // Another program: only the names list hears of it, the host's display stays.
    EXPECT_TRUE(r.pm->setProgramName(L"A=B,C", 5));
    // '=' and ',' are taken out before the name is stored, so "A=B,C" is kept as "ABC".
    EXPECT_EQ(r.pm->getProgramName(5), L"ABC");
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].handle, list->getHandle());
    EXPECT_EQ(client.calls[0].field, PF_VALUE);
    EXPECT_EQ(r.plugin.displays, 0);
    // The same text again changes nothing and tells nobody.
    EXPECT_FALSE(r.pm->setProgramName(L"ABC", 5));
    // The comparison is made on the cleaned text: "A,B=C" also becomes "ABC", equals what is
    // stored and counts as no change.
    EXPECT_FALSE(r.pm->setProgramName(L"A,B=C", 5));
    EXPECT_EQ(client.calls.size(), 1u);

    // The current program: both parameters, then the host's display.
    EXPECT_TRUE(r.pm->setProgramName(L"Lead"));
    // One call from program 5 plus two now. Without a program argument the name goes to the
    // current program, and the list is told before the single name.
    ASSERT_EQ(client.calls.size(), 3u);
    EXPECT_EQ(client.calls[1].handle, list->getHandle());
    EXPECT_EQ(client.calls[2].handle, name->getHandle());
    EXPECT_EQ(r.plugin.displays, 1);
    EXPECT_EQ(r.pm->getProgramName(0), L"Lead");
    // Any int is a key; nothing else is stored.
    EXPECT_TRUE(r.pm->setProgramName(L"Far", 1000));
    EXPECT_EQ(r.pm->getProgramName(1000), L"Far");
    EXPECT_EQ(r.pm->getProgramName(6), L"Patch   7");
    // The client is declared after the rig and so dies before it. The manager keeps a bare
    // pointer, which has to be taken out first.
    r.pm->UnRegisterGui(&client);
}

// Both rounds clear the records, call SetProgram(7) and expect the same result. The first comes
// from program 0, the second from 7 itself, so a shortcut for an unchanged program would fail in
// the second round.
TEST(PatchManagerPrograms, SelectingAProgramAndTheCurrentOneAgain)
{
    Rig r;
    qx::test::NoticeRecorder watcher;
    r.root.Attach(&watcher);
    PatchParameter_base* gain = r.pm->CreateParameter(r.a, Info(1, 8));
    ASSERT_NE(gain, nullptr);
    Client client;
    r.pm->RegisterGui(&client);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round); // the second round selects the current program
        r.doc.sent.clear();
        client.calls.clear();
        watcher.codes.clear();
        r.plugin.current.clear();
        r.plugin.displays = 0;
        r.pm->SetProgram(7);
        EXPECT_EQ(r.pm->getCurrentProgram(), 7);
        ASSERT_EQ(r.doc.sent.size(), 1u);
        // One message goes to the container's handle for the whole switch; the parameter gets none
        // of its own.
        EXPECT_EQ(r.doc.sent[0], (std::pair<int32_t, int32_t>{r.root.getHandle(), FourCC("setp")}));
        EXPECT_EQ(watcher.codes, (std::vector<int>{NOTIFY_PROGRAM_NAMES}));
        // The single parameter gives two calls, value first and normalized second. That differs
        // from setting a value, where the normalized field is reported first.
        EXPECT_EQ(client.fields(), (std::vector<int32_t>{PF_VALUE, PF_NORMALIZED}));
        EXPECT_EQ(r.plugin.current, (std::vector<int32_t>{7}));
        EXPECT_EQ(r.plugin.displays, 1);
    }

    // Programs the plug-in does not have: nothing at all.
    r.doc.sent.clear();
    client.calls.clear();
    // The limit comes from the plug-in at the time of the call. With 10 programs the last valid
    // index is 9, so 10 is refused although it was selectable a moment ago, and the manager stays
    // on 7.
    r.plugin.programs = 10;
    for (int32_t bad : {10, 128, -1, -5})
        r.pm->SetProgram(bad);
    EXPECT_EQ(r.pm->getCurrentProgram(), 7);
    EXPECT_TRUE(r.doc.sent.empty());
    EXPECT_TRUE(client.calls.empty());
    r.pm->UnRegisterGui(&client);
    r.root.Detach(&watcher);
}

TEST(PatchManagerPrograms, ParametersInsideAContainerThatIgnoresProgramChangesStayQuiet)
{
    // Both containers are built from the registered description because the test needs inner's
    // plug at index 3, the setting that makes it ignore program changes.
    Module_Info* d = ModuleRegistry::instance().getModuleInfo(L"Container");
    ASSERT_NE(d, nullptr);
    Doc doc;
    CContainer root(d);
    root.setDocument(&doc);
    auto* inner = new CContainer(d);
    auto* m = new CUG();
    root.AddChild(inner);
    inner->AddChild(m);
    root.Activate(false);
    CPatchManager* pm = root.getOwnPatchManager();
    ASSERT_NE(pm, nullptr);
    // Both parameters live in the root's manager and differ only in their owner. Whether a program
    // change reaches one depends on the container around that owner, not on the manager.
    PatchParameter_base* inside = pm->CreateParameter(m, Info(1, 6));
    PatchParameter_base* outside = pm->CreateParameter(&root, Info(2, 6));
    inner->getPlug(3)->setValueText(L"1"); // "Ignore Program Change"
    Client client;
    pm->RegisterGui(&client);
    pm->SetProgram(3);
    for (const auto& c : client.calls)
        EXPECT_NE(c.handle, inside->getHandle());
    // Two calls are the value and normalized fields of the outside parameter. The count also keeps
    // the loop above from passing just because nobody was told anything.
    EXPECT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[0].handle, outside->getHandle());
    pm->UnRegisterGui(&client);
}

// The copy takes the current program into an inclusive range: with 2 selected, 10 to 12 receive
// its value, while the neighbours 9 and 13 keep 0.
TEST(PatchManagerPrograms, CopyOfTheCurrentProgram)
{
    Rig r;
    PatchParameter_base* gain = r.pm->CreateParameter(r.a, Info(1, 8));
    // Ignoring patch changes leaves this parameter with a single program, so there is nothing to
    // copy into and its 6 must survive at index 0.
    PatchParameter_base* fixed = r.pm->CreateParameter(
        r.a, Info(2, 8, ModuleParameterInfo::kPersistant | ModuleParameterInfo::kIgnorePatchChange));
    // Has to come before the values are set, since they are written with program -1 and land in
    // whichever program is selected then.
    r.pm->SetProgram(2);
    const int32_t five = 5, six = 6;
    gain->setValueRaw(PF_VALUE, &five, 4, 0, -1);
    fixed->setValueRaw(PF_VALUE, &six, 4, 0, -1);
    r.pm->CopyCurrentProgram(10, 12);
    for (int32_t p : {10, 11, 12})
        EXPECT_EQ(IntValue(*gain, p), 5);
    EXPECT_EQ(IntValue(*gain, 9), 0);
    EXPECT_EQ(IntValue(*gain, 13), 0);
    EXPECT_EQ(fixed->getProgramCount(), 1);
    EXPECT_EQ(IntValue(*fixed, 0), 6);
}

TEST(PatchManagerPrograms, AChunkReadRedrawsTheHostOnlyWhenApplied)
{
    Rig source;
    source.pm->CreateParameter(source.a, Info(1, 8));
    source.pm->setProgramName(L"Kept", 0);
    Archive out;
    source.pm->WriteChunk(out, false);

    Rig target;
    target.pm->CreateParameter(target.a, Info(1, 8));
    std::vector<uint8_t> cut = out.getBytes();
    // Only the last byte is missing, so nearly all of the chunk can be read before the error. The
    // name staying at its default afterwards shows that it is not taken over from a read that
    // fails late.
    cut.resize(cut.size() - 1);
    Archive damaged(cut);
    EXPECT_THROW(target.pm->ReadChunk(damaged, false), ArchiveException);
    EXPECT_EQ(target.plugin.displays, 0);
    EXPECT_EQ(target.pm->getProgramName(0), L"Patch   1");
    // A fresh archive over the same bytes, as the read has to start at the beginning again.
    Archive whole(out.getBytes());
    target.pm->ReadChunk(whole, false);
    EXPECT_EQ(target.pm->getProgramName(0), L"Kept");
    // At least one redraw is asked for; the exact number is left open.
    EXPECT_GE(target.plugin.displays, 1);
}

// --- the fan-out ---------------------------------------------------------------------

TEST(PatchManagerFanOut, EveryFieldReachesTheClientsInOrderAndThenTheHost)
{
    Rig r;
    PatchParameter_base* gain = r.pm->CreateParameter(r.a, Info(1, 8));
    // This index is what the host is given with each value, in place of the handle the GUI clients
    // get.
    gain->hostAutomationIndex = 4;
    Client first, second;
    std::vector<int> order;
    first.onCall = [&] { order.push_back(1); };
    second.onCall = [&] { order.push_back(2); };
    r.pm->RegisterGui(&first);
    r.pm->RegisterGui(&second);
    r.pm->RegisterGui(&first); // twice: told twice

    const int32_t five = 5;
    gain->setValueRaw(PF_VALUE, &five, 4, 0, -1);
    // One set produces three notifications: normalized, then value twice. Code that counts calls
    // must not assume one call per set.
    EXPECT_EQ(second.fields(), (std::vector<int32_t>{PF_NORMALIZED, PF_VALUE, PF_VALUE}));
    // Each notification goes through the whole list before the next begins. Three registrations
    // times three notifications give nine entries, in the repeated order first, second, first.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 1, 2, 1, 1, 2, 1}));
    ASSERT_EQ(second.calls.size(), 3u);
    EXPECT_EQ(second.calls[1].handle, gain->getHandle());
    // Clients receive the raw value, here the int 5 as four bytes with the lowest first.
    EXPECT_EQ(second.calls[1].bytes, (std::vector<uint8_t>{5, 0, 0, 0}));
    ASSERT_EQ(r.plugin.automated.size(), 3u);
    // The host receives the normalized value instead, 0.5 for the 5 that was set, and one call per
    // notification, not one per client.
    EXPECT_EQ(r.plugin.automated[0], (std::pair<int32_t, float>{4, 0.5f}));

    // A field that is not the value still tells the host the current value.
    r.plugin.automated.clear();
    const int32_t cc = AutomationId(kAutoCC, 7);
    gain->setValueRaw(PF_AUTOMATION, &cc, 4, 0, -1);
    // Without this check the loop would pass on an empty list.
    ASSERT_FALSE(r.plugin.automated.empty());
    for (const auto& a : r.plugin.automated)
        EXPECT_EQ(a, (std::pair<int32_t, float>{4, 0.5f}));
    EXPECT_EQ(second.calls.back().field, PF_AUTOMATION);

    // Unregistering removes the first occurrence; an absent client is ignored.
    r.pm->UnRegisterGui(&first);
    r.pm->UnRegisterGui(&second);
    r.pm->UnRegisterGui(&second);
    // The list was first, second, first. Removing first takes the leading entry, removing second
    // leaves the last one, and the repeated removal finds nothing to do.
    EXPECT_EQ(r.pm->getGuiClients(), (std::vector<IPluginGui*>{&first}));
    r.pm->UnRegisterGui(&first);
    EXPECT_TRUE(r.pm->getGuiClients().empty());
}

TEST(PatchManagerFanOut, AClientThatLeavesWhileToldEndsNoOneElsesCall)
{
    Rig r;
    PatchParameter_base* gain = r.pm->CreateParameter(r.a, Info(1, 8));
    Client leaving, staying;
    // Changes the client list from inside the manager's own walk over it. If that walk ran
    // directly on the live list, removing an entry could skip the client behind it or leave an
    // invalid iterator.
    leaving.onCall = [&] { r.pm->UnRegisterGui(&leaving); };
    r.pm->RegisterGui(&leaving);
    r.pm->RegisterGui(&staying);
    // Starts the fan-out directly, with no value set, so the test depends only on how the list is
    // handled.
    gain->NotifyValueChanged(PF_VALUE, 0);
    EXPECT_EQ(leaving.calls.size(), 1u);
    EXPECT_EQ(r.pm->getGuiClients(), (std::vector<IPluginGui*>{&staying}));
    gain->NotifyValueChanged(PF_VALUE, 0);
    EXPECT_EQ(leaving.calls.size(), 1u);
    EXPECT_GE(staying.calls.size(), 1u);
    r.pm->UnRegisterGui(&staying);
}

TEST(PatchManagerFanOut, ManagersBelowTheRootReachTheHostThroughIt)
{
    Rig r;
    Module_Info* automator = ModuleRegistry::instance().getModuleInfo(L"QX Patch Automator");
    ASSERT_NE(automator, nullptr);
    auto* inner = new CContainer();
    auto* m = new CUG();
    r.root.AddChild(inner);
    inner->AddChild(m);
    // The automator goes in before inner is activated, after which inner has a manager separate
    // from the root's. The rest of the test rests on that difference.
    inner->AddChild(new CUG(automator));
    inner->Activate(false);
    CPatchManager* own = inner->getOwnPatchManager();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, r.pm);
    // setPlugin was called on the root's manager alone, so the inner one finds the plug-in by way
    // of the root.
    EXPECT_EQ(own->getPlugin(), &r.plugin);
    PatchParameter_base* p = own->CreateParameter(m, Info(1, 6));
    p->hostAutomationIndex = 2;
    p->NotifyValueChanged(PF_VALUE, 0);
    ASSERT_EQ(r.plugin.automated.size(), 1u);
    EXPECT_EQ(r.plugin.automated[0].first, 2);
    // Its program is its own, not the plug-in's.
    own->SetProgram(4);
    EXPECT_TRUE(r.plugin.current.empty());
    EXPECT_EQ(r.pm->getCurrentProgram(), 0);

    // The root's host finds the inner manager's parameter by handle.
    IGuiHostParameter* found = nullptr;
    // The lookup by handle is not limited to the manager it is called on: the root's manager was
    // not the one that made this parameter.
    r.pm->getHostParameter(p->getHandle(), found);
    EXPECT_EQ(found, static_cast<IGuiHostParameter*>(p));
}

// --- parameters ----------------------------------------------------------------------

TEST(PatchManagerParameters, MadeFromDescriptionsOnce)
{
    Rig r;
    // A baseline, because the rig has registered objects already. The later checks compare against
    // it and so count only what this test adds.
    const size_t registered = r.doc.getRegistry().size();
    struct Case
    {
        int32_t datatype;
        int32_t programs;
        int32_t voices;
        uint32_t flags;
    };
    const uint32_t stored = ModuleParameterInfo::kPersistant;
    // Ids are the positions in this table. A parameter has 128 programs unless it ignores patch
    // changes, then 1, and one voice unless it is polyphonic, then 128. The last row passes
    // kPrivate alone and must come out as not stored.
    const Case cases[] = {
        {0, 128, 1, stored},
        {1, 128, 1, stored},
        {4, 128, 1, stored},
        {6, 128, 1, stored},
        {8, 1, 1, stored | ModuleParameterInfo::kIgnorePatchChange},
        {10, 128, 1, stored},
        {6, 128, 128, stored | ModuleParameterInfo::kIsPolyphonic | ModuleParameterInfo::kIsPolyphonicGate},
        {8, 128, 1, ModuleParameterInfo::kPrivate},
    };
    int32_t id = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(id);
        PatchParameter_base* p = r.pm->CreateParameter(r.a, Info(id, c.datatype, c.flags, L"1", L"x=1,y"));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getDatatype(), c.datatype);
        EXPECT_EQ(p->getProgramCount(), c.programs);
        EXPECT_EQ(p->getStoreCount(), c.voices);
        EXPECT_EQ(p->getOwner(), r.a);
        EXPECT_EQ(p->getHost(), r.pm);
        EXPECT_EQ(p->storedInPatches != 0, (c.flags & stored) != 0);
        EXPECT_EQ(p->isPrivate(), (c.flags & ModuleParameterInfo::kPrivate) != 0);
        EXPECT_EQ(p->isPolyphonicGate != 0, (c.flags & ModuleParameterInfo::kIsPolyphonicGate) != 0);
        EXPECT_EQ(r.doc.getRegistry().findObject(p->getHandle()), p);
        // The same owner and id return the existing parameter, and the second description is
        // ignored. It has empty default text and metadata, yet the checks after the loop still
        // find the list and the value 1 of the first.
        EXPECT_EQ(r.pm->CreateParameter(r.a, Info(id, c.datatype, c.flags)), p);
        EXPECT_EQ(r.pm->getParameter(r.a, id), p);
        ++id;
    }
    // The metadata went to the enum's list and the text's extension.
    std::vector<uint8_t> list;
    r.pm->getParameter(r.a, 0)->getValueRaw(PF_ENUM_LIST, 0, -1, list);
    // Five characters of two bytes each, with no terminator counted.
    EXPECT_EQ(list.size(), 10u); // "x=1,y" in UTF-16
    EXPECT_EQ(r.pm->getParameter(r.a, 0)->getValueAsInt(PF_VALUE, 0, -1), 1);
    // A datatype no parameter class holds makes nothing; a negative id finds nothing.
    EXPECT_EQ(r.pm->CreateParameter(r.a, Info(50, 3)), nullptr);
    EXPECT_EQ(r.pm->getParameter(r.a, -1), nullptr);
    // Eight table rows give eight new objects: neither the repeated requests nor the refused
    // datatype left anything in the registry.
    EXPECT_EQ(r.doc.getRegistry().size(), registered + std::size(cases));

    // Removing one of a module's parameters and then all of them frees their handles.
    r.pm->CreateParameter(r.b, Info(0, 6));
    r.pm->RemoveParameters(r.a, 3);
    EXPECT_EQ(r.pm->getParameter(r.a, 3), nullptr);
    // One was added for b and one taken from a, so the total is back at the baseline plus eight.
    EXPECT_EQ(r.doc.getRegistry().size(), registered + std::size(cases));
    // An id of -1 removes everything the module owns. Only b's parameter is left, which shows that
    // other owners are not touched.
    r.pm->RemoveParameters(r.a, -1);
    EXPECT_EQ(r.pm->getParameters().size(), 1u);
    EXPECT_EQ(r.doc.getRegistry().size(), registered + 1);
}

TEST(PatchManagerParameters, ManagerOrderGroupsByOwnerInCreationOrder)
{
    Rig r;
    PatchParameter_base* a1 = r.pm->CreateParameter(r.a, Info(1, 6));
    PatchParameter_base* b1 = r.pm->CreateParameter(r.b, Info(1, 6));
    PatchParameter_base* a2 = r.pm->CreateParameter(r.a, Info(2, 6));
    PatchParameter_base* b2 = r.pm->CreateParameter(r.b, Info(2, 6));
    // A new parameter goes behind the last one of its owner, not at the end: a2 was made after b1
    // but stands before it.
    EXPECT_EQ(r.pm->getParameters(), (std::vector<PatchParameter_base*>{a1, a2, b1, b2}));
    // Private parameters are left out of what the host is given, while the rest keep the manager's
    // order.
    a2->privateFlag = 1;
    std::vector<PatchParameter_base*> exported;
    r.pm->collectHostParameters(exported);
    EXPECT_EQ(exported, (std::vector<PatchParameter_base*>{a1, b1, b2}));
}

TEST(PatchManagerParameters, HostControlParameters)
{
    Rig r;
    auto* inner = new CContainer();
    r.root.AddChild(inner);
    // Container settings belong to the container given, once each.
    PatchParameter_base* poly = r.pm->getHostControlParameter(21, true, &r.root);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(r.pm->getHostControlParameter(21, true, &r.root), poly);
    // inner has no manager here, so the root's manager holds this parameter too. Owner and control
    // id together tell the two apart.
    PatchParameter_base* innerPoly = r.pm->getHostControlParameter(21, true, inner);
    EXPECT_NE(innerPoly, poly);
    EXPECT_EQ(innerPoly->getOwner(), inner);
    // The others belong to the manager's container whatever owner is given.
    PatchParameter_base* bender = r.pm->getHostControlParameter(15, true, r.a);
    ASSERT_NE(bender, nullptr);
    EXPECT_EQ(bender->getOwner(), &r.root);
    // create is false, so this can only find the one made above, even though another module is
    // given as owner.
    EXPECT_EQ(r.pm->getHostControlParameter(15, false, r.b), bender);
    // Nothing for what is no host control, or without create.
    for (int32_t id : {-1, 13, 25, 1000})
        EXPECT_EQ(r.pm->getHostControlParameter(id, true, &r.root), nullptr) << id;
    // Id 22 has not been asked for yet, so there is nothing to find. The table below creates it,
    // which makes the order of these checks matter.
    EXPECT_EQ(r.pm->getHostControlParameter(22, false, &r.root), nullptr);

    struct Case
    {
        int32_t id;
        int32_t datatype;
        int32_t value; // as an int; -1 not an int
        bool stored;
        int32_t voices;
        const wchar_t* name;
    };
    // The rows with datatype -1 have no value store, hence zero voices and no number to compare.
    // The row for 21 gets the parameter made above, not a new one.
    const Case cases[] = {
        {0, -1, -1, false, 0, L"PatchCommands"},
        {3, -1, -1, false, 0, L"Program"},
        {5, 6, -1, false, 128, L"Voice/Trigger"},
        {6, 6, -1, false, 128, L"Voice/Gate"},
        {11, 8, 0, false, 128, L"Voice/VirtualVoiceId"},
        {14, 8, 768, true, 1, L"VoiceAllocationMode"},
        {17, 6, -1, false, 1, L"Channel Pressure"},
        {20, 4, 0, false, 1, L"Time/TransportPlaying"},
        {21, 8, 6, true, 1, L"Polyphony"},
        {22, 8, 3, true, 1, L"ReserveVoices"},
        {23, 0, 2, true, 1, L"Oversampling/Rate"},
        {24, 0, 5, true, 1, L"Oversampling/Filter"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        PatchParameter_base* p = r.pm->getHostControlParameter(c.id, true, &r.root);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->hostControl, c.id);
        EXPECT_EQ(p->hostControlName, c.name);
        EXPECT_EQ(p->getDatatype(), c.datatype);
        EXPECT_TRUE(p->isPrivate());
        EXPECT_EQ(p->storedInPatches != 0, c.stored);
        EXPECT_EQ(p->getStoreCount(), c.voices);
        EXPECT_EQ(r.doc.getRegistry().findObject(p->getHandle()), p);
        if (c.voices > 0)
        {
            EXPECT_EQ(p->getProgramCount(), 128); // the record's 0x2 bit is not theirs
        }
        if (c.value >= 0)
        {
            EXPECT_EQ(p->getValueAsInt(PF_VALUE, 0, -1), c.value);
        }
    }
    // The allocation mode starts outside its own range.
    std::vector<uint8_t> hi;
    r.pm->getHostControlParameter(14, false, &r.root)->getValueRaw(PF_RANGE_MAXIMUM, 0, -1, hi);
    // The maximum is 128 while the table expects a start value of 768, so this default must not be
    // clamped to the range.
    EXPECT_EQ(hi, (std::vector<uint8_t>{128, 0, 0, 0}));
    std::vector<uint8_t> name;
    r.pm->getHostControlParameter(24, false, &r.root)->getValueRaw(PF_SHORT_NAME, 0, -1, name);
    // The short name is separate text from the control's name with the slash, again two bytes per
    // character.
    EXPECT_EQ(name.size(), std::wstring(L"Oversampling Filter Poles").size() * 2);
}

// --- GUI host ------------------------------------------------------------------------

TEST(PatchManagerGuiHost, ParametersByHandleAndByModule)
{
    Rig r;
    auto* inner = new CContainer();
    auto* deep = new CUG();
    r.root.AddChild(inner);
    inner->AddChild(deep);
    // The rig registers only root, a and b, so these two need it here before the tests can ask for
    // them by handle.
    r.doc.getRegistry().RegisterNew(inner);
    r.doc.getRegistry().RegisterNew(deep);
    PatchParameter_base* a1 = r.pm->CreateParameter(r.a, Info(1, 6));
    PatchParameter_base* d1 = r.pm->CreateParameter(deep, Info(1, 6));
    PatchParameter_base* a2 = r.pm->CreateParameter(r.a, Info(2, 8));
    PatchParameter_base* d2 = r.pm->CreateParameter(deep, Info(2, 8));
    PatchParameter_base* b1 = r.pm->CreateParameter(r.b, Info(1, 8));

    IGuiHostParameter* found = nullptr;
    r.pm->getHostParameter(a2->getHandle(), found);
    EXPECT_EQ(found, static_cast<IGuiHostParameter*>(a2));
    // found still points to a2 at this point, so the null result shows that a failed lookup clears
    // the argument and does not leave it as it was.
    r.pm->getHostParameter(r.a->getHandle(), found); // a module, not a parameter
    EXPECT_EQ(found, nullptr);
    r.pm->getHostParameter(123456789, found);
    EXPECT_EQ(found, nullptr);

    // Collects what an iterator yields for a handle. IsDone is asked before each getCurrent, so an
    // empty result ends at once, and Release ends the iterator's use after the last access.
    auto walk = [&](int32_t handle) {
        IGuiHostParameterIterator* it = nullptr;
        r.pm->getParameterIterator(handle, it);
        std::vector<IGuiHostParameter*> out;
        bool done = false;
        for (it->First(), it->IsDone(done); !done; it->Next(), it->IsDone(done))
        {
            IGuiHostParameter* p = nullptr;
            it->getCurrent(p);
            out.push_back(p);
        }
        // Starts as a real parameter so that the null must have been written by getCurrent past
        // the end.
        IGuiHostParameter* past = a1;
        it->getCurrent(past);
        EXPECT_EQ(past, nullptr);
        it->Release();
        return out;
    };
    using List = std::vector<IGuiHostParameter*>;
    EXPECT_EQ(walk(r.a->getHandle()), (List{a1, a2}));
    EXPECT_EQ(walk(deep->getHandle()), (List{d1, d2}));
    // A container's handle covers the modules inside it: inner owns no parameter itself but yields
    // both of deep's.
    EXPECT_EQ(walk(inner->getHandle()), (List{d1, d2}));
    // Grouped by owner in the order each owner got its first parameter, not in child order: b was
    // added to the root before inner, yet its parameter comes last.
    EXPECT_EQ(walk(r.root.getHandle()), (List{a1, a2, d1, d2, b1}));
    // An unknown handle still gives an iterator, one that is done from the start; walk calls it
    // without a null check.
    EXPECT_TRUE(walk(987654).empty());
}

// --- the DSP side --------------------------------------------------------------------

TEST(PatchManagerDsp, AttachToDspMakesATwinOfEveryParameterThatHasOne)
{
    Rig r;
    PatchParameter_base* gain = r.pm->CreateParameter(r.a, Info(1, 8));
    PatchParameter_base* name = r.pm->CreateParameter(r.a, Info(2, 1));
    PatchParameter_base* poly = r.pm->CreateParameter(r.b, Info(1, 6, ModuleParameterInfo::kIsPolyphonic));
    for (int32_t id = HC_PATCH_COMMANDS; id <= HC_PROGRAM_NAME; ++id)
        ASSERT_NE(r.pm->getHostControlParameter(id, true, nullptr), nullptr);
    PatchParameter_base* mode = r.pm->getHostControlParameter(14, true, &r.root);
    const int32_t five = 5, one = 1;
    // Written straight into program 9 before it is selected, so the twin's value further down
    // shows that stored programs are carried over.
    gain->setValueRaw(PF_VALUE, &five, 4, 0, 9);
    // Selected before the mode is set: that write uses program -1 and has to land in 9, the
    // program the twin side starts with.
    r.pm->SetProgram(9);
    mode->setValueRaw(PF_VALUE, &one, 4, 0, -1); // the mode is kept per program too
    r.pm->setMidiChannel(4);

    ug_container dsp;
    r.pm->AttachToDsp(&dsp);
    auto* m = dynamic_cast<DspPatchManager*>(dsp.getPatchManager());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getContainer(), &dsp);
    EXPECT_EQ(m->getCurrentProgram(), 9);
    EXPECT_EQ(m->getMidiChannel(), 4);
    EXPECT_EQ(m->getVoiceAllocationMode(), 1);
    // Four twins: gain, name, poly and the allocation mode; none for the five host classes.
    ASSERT_EQ(m->getParameters().size(), 4u);
    for (PatchParameter_base* p : {gain, name, poly, mode})
    {
        // Document parameter and twin share one handle, and that is the only link used to find one
        // from the other.
        dsp_patch_parameter_base* twin = m->findParameter(p->getHandle());
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(twin->patchManager, m);
    }
    // The type code is not the datatype: this parameter was described with 8 and its twin reports
    // 9.
    EXPECT_EQ(m->findParameter(gain->getHandle())->getTypeCode(), 9);
    EXPECT_EQ(m->findParameter(gain->getHandle())->getValueAsFloat(0, 9), 5.0f);
    EXPECT_EQ(m->findParameter(poly->getHandle())->voiceCount(), 128);
    EXPECT_EQ(m->findParameter(mode->getHandle())->hostControl, 14);
}

TEST(PatchManagerDsp, TheAllocationModeComesFromTheNearestContainerWithOne)
{
    Rig r;
    auto* inner = new CContainer();
    r.root.AddChild(inner);
    // Set by hand instead of through Activate, so inner has a manager while no container on the
    // way up has an allocation mode yet.
    auto* innerPm = new CPatchManager();
    inner->setPatchManager(innerPm);
    {
        ug_container dsp;
        innerPm->AttachToDsp(&dsp);
        // With no container that has the setting, the result is 768, the same value the parameter
        // itself starts with.
        EXPECT_EQ(dsp.getPatchManager()->getVoiceAllocationMode(), 768);
        EXPECT_EQ(dsp.getPatchManager()->getMidiChannel(), -1);
    }
    const int32_t four = 4;
    r.pm->getHostControlParameter(14, true, &r.root)->setValueRaw(PF_VALUE, &four, 4, 0, -1);
    // A new DSP container, so the second attach is not mixed with what the first one built.
    ug_container dsp;
    innerPm->AttachToDsp(&dsp);
    // inner still has no mode of its own, so the search goes up to the root and takes its 4.
    EXPECT_EQ(dsp.getPatchManager()->getVoiceAllocationMode(), 4);
    int32_t v = 0;
    // This call looks only at the container it is given: it fails for inner, although the attach
    // above found a value for it further up.
    EXPECT_FALSE(getOwnContainerSetting(*inner, 14, v));
    EXPECT_TRUE(getOwnContainerSetting(r.root, 14, v));
    EXPECT_EQ(v, 4);
}

// --- the project record ------------------------------------------------------------

namespace {

// An int parameter's record at version v; its owner is written inline
// (new) when the version stores one. Returns the owner's index, or 0.
uint32_t WriteIntParameter(ProjectWriter& w, int32_t handle, int32_t value)
{
    const int32_t v = w.version();
    Archive& ar = w.archive();
    // The record opens with the kind, 8 for an int parameter, then the handle. The reader chooses
    // the parameter class from the first number; the damaged record below puts 99 in this place.
    ar << (int32_t)8 << handle;
    if (v >= 95311)
        w.null(); // plug
    if (v >= 95391)
        ar.WriteString(L"Gain");
    if (v >= 95401)
    {
        ar << false << (int32_t)-1;
        if (v >= 111000)
            ar.WriteString(L"");
    }
    if (v >= 95601)
        ar << false;
    // Older records end here and carry no owner, values or range. The caller gets 0 and writes the
    // module separately.
    if (v < 111000)
        return 0;
    if (v >= 111360)
        ar << false;
    // Present at exactly this version; the next one writes an int in its place.
    if (v == 120242)
        ar << false;
    if (v >= 120243)
        ar << (int32_t)-1;
    if (v >= 120244)
        ar << (int32_t)-1;
    if (v >= 120290)
        ar << true;
    ar.WriteString(L"");
    ar << (int32_t)handle; // legacy number
    // The module is written in the middle of the parameter. Its index must be kept, because the
    // child list later has to refer to this same object.
    const uint32_t owner = w.beginCug(50, 0);
    w.cugTail(L"Osc");
    ar << (int32_t)2 << false << false << (int32_t)1 << (int32_t)1; // id, flags, 1 voice, 1 program
    ar << (int32_t)4 << value;
    ar << (int32_t)0 << (int32_t)10; // range
    return owner;
}

// A root container whose patch manager record is written by body; a
// module "Osc" is the child (written by body when the version stores owners).
std::vector<uint8_t> Project(int32_t v, const std::function<uint32_t(ProjectWriter&)>& body)
{
    ProjectWriter w(v);
    w.beginContainer(1, 0);
    w.containerHead(L"Root");
    w.begin("CPatchManager");
    // Runs exactly where the manager's record belongs. What it returns decides how the child is
    // written below.
    const uint32_t owner = body(w);
    if (v <= 95320)
        w.childCount(1);
    // A module already written as the parameter's owner may only be referenced here. Writing it
    // again would load a second object, and the parameter's owner would not be the root's child.
    if (owner)
        w.ref(owner);
    else
    {
        w.beginCug(50, 0);
        w.cugTail(L"Osc");
    }
    w.containerTail();
    return w.bytes();
}

// The fields before the parameters: program 3, channel 5, names for 4 twice.
void WriteHead(ProjectWriter& w)
{
    const int32_t v = w.version();
    Archive& ar = w.archive();
    ar << (int32_t)3;
    if (v >= 111000)
        ar << (int32_t)5;
    // One version stores a single byte here, and the versions after it, up to 120240, an int.
    if (v == 111000)
        ar << (uint8_t)1;
    if (v >= 111001 && v < 120240)
        ar << (int32_t)1;
    if (v >= 120210 && v < 120240)
        ar << (int32_t)2 << (int32_t)3;
    // Two names, both for program 4. The loading test expects "Four", so the first entry for a
    // program wins over a later one.
    ar << (int32_t)2 << (int32_t)4;
    ar.WriteString(L"Four");
    ar << (int32_t)4;
    ar.WriteString(L"Again");
}

} // namespace

TEST(PatchManagerRecord, EveryVersionGateLoads)
{
    // The versions stand in pairs on both sides of a gate, such as 95310 and 95311 or 120239 and
    // 120240, so a gate that is off by one reads the wrong fields.
    for (int32_t v : {95310, 95311, 95320, 95321, 111000, 111001, 120209, 120210, 120239, 120240, kCurrent})
    {
        SCOPED_TRACE(v);
        const std::vector<uint8_t> bytes = Project(v, [](ProjectWriter& w) {
            WriteHead(w);
            const int32_t ver = w.version();
            // From 95311 to 95320 the list of parameters is preceded by its count. From 95321 on
            // there is no count, and a -1 in the place of the next kind ends the list.
            if (ver >= 95311 && ver <= 95320)
                w.archive() << (int32_t)1;
            uint32_t owner = 0;
            if (ver >= 95311)
                owner = WriteIntParameter(w, 77, 7);
            if (ver >= 95321)
                w.archive() << (int32_t)-1;
            return owner;
        });
        // Declared before the loaded objects so that it outlives them: the root is given a pointer
        // to it further down.
        Doc doc;
        LoadedDocumentObjects loaded = LoadRoot(bytes, v);
        CContainer* root = loaded.root();
        ASSERT_NE(root, nullptr);
        CPatchManager* pm = root->getOwnPatchManager();
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(pm->getContainer(), root);
        EXPECT_EQ(pm->getCurrentProgram(), 3);
        // Before 111000 no channel is stored and the manager keeps -1.
        EXPECT_EQ(pm->getMidiChannel(), v >= 111000 ? 5 : -1);
        EXPECT_EQ(pm->getProgramName(4), L"Four");
        ASSERT_EQ(pm->getParameters().size(), v >= 95311 ? 1u : 0u);
        if (v < 95311)
            continue;
        PatchParameter_base* p = pm->getParameters()[0];
        EXPECT_EQ(p->getHost(), pm);
        EXPECT_EQ(p->getHandle(), 77);
        if (v >= 111000)
        {
            ASSERT_EQ(root->getChildren().size(), 1u);
            EXPECT_EQ(p->getOwner(), root->getChildren()[0]);
            EXPECT_EQ(pm->getParameter(p->getOwner(), 2), p);
            // One stored program grows to all of them.
            EXPECT_EQ(IntValue(*p, 0), 7);
            EXPECT_EQ(IntValue(*p, 127), 7);
        }
        // Registered with the document later, with the container.
        root->setDocument(&doc);
        root->RegisterInDocument();
        EXPECT_EQ(doc.getRegistry().findObject(77), p);
    }
}

TEST(PatchManagerRecord, DamagedRecordsFailTheLoadWithAClearError)
{
    using Cause = ArchiveException::Cause;
    struct Case
    {
        const char* what;
        Cause cause;
        const char* text;
        std::function<uint32_t(ProjectWriter&)> body;
    };
    const std::vector<Case> cases = {
        {"a parameter of an unknown kind after a good one", Cause::BadClass,
         "unknown kind (persistence id 99)",
         [](ProjectWriter& w) {
             WriteHead(w);
             const uint32_t owner = WriteIntParameter(w, 77, 7);
             // Stands where the next kind or the closing -1 is expected. The good parameter before
             // it shows that the load fails as a whole and does not settle for what was read so
             // far.
             w.archive() << (int32_t)99 << (int32_t)1 << (int32_t)2;
             return owner;
         }},
        {"a current program beyond the programs", Cause::BadData, "current program",
         [](ProjectWriter& w) {
             // 128 is the first index past 0 to 127. Nothing more is written, as the error is
             // expected at this first field.
             w.archive() << (int32_t)128;
             return 0u;
         }},
        {"a negative name count", Cause::BadData, "negative name count",
         [](ProjectWriter& w) {
             // At this version the fields are program, channel and name count, so the third number
             // is the one that fails.
             w.archive() << (int32_t)0 << (int32_t)-1 << (int32_t)-1 << (int32_t)-1;
             return 0u;
         }},
        {"a name count beyond the record", Cause::EndOfFile, "",
         [](ProjectWriter& w) {
             // Claims 268435456 names with only a few bytes behind it. The expected cause is
             // running out of data, and the empty text matches any message, so only the cause is
             // checked.
             w.archive() << (int32_t)0 << (int32_t)-1 << (int32_t)0x10000000;
             return 0u;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Written out instead of using EXPECT_THROW because both the cause and the message are
        // compared. Reaching ADD_FAILURE means that the damaged record was accepted.
        try
        {
            LoadRoot(Project(kCurrent, c.body), kCurrent);
            ADD_FAILURE() << "loaded";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), c.cause) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
}

TEST(PatchManagerRecord, CutAtEveryByteIsALoadError)
{
    const std::vector<uint8_t> bytes = Project(kCurrent, [](ProjectWriter& w) {
        WriteHead(w);
        const uint32_t owner = WriteIntParameter(w, 77, 7);
        w.archive() << (int32_t)-1;
        return owner;
    });
    // The whole record must load first, otherwise every cut below would throw for a reason that
    // has nothing to do with its length.
    ASSERT_NO_THROW(LoadRoot(bytes, kCurrent));
    // From an empty file up to one byte short of the whole; no length in between may load or fail
    // with another exception type.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + (ptrdiff_t)cut);
        EXPECT_THROW(LoadRoot(part, kCurrent), ArchiveException) << cut;
    }
}

TEST(PatchManagerRecord, StoringIsRefused)
{
    CPatchManager pm;
    // A default archive is one for writing, so this asks the manager to store itself; that has to
    // throw instead of producing a record.
    Archive ar;
    EXPECT_THROW(pm.Serialize(ar), ArchiveException);
}

TEST(PatchManagerRecord, AStoredManagerLoadsAndGivesTheGraphItsTwins)
{
    ProjectWriter w(kCurrent);
    // Written with the description "Container", unlike the roots of the other records, because
    // this one goes on to be activated and turned into a DSP graph.
    w.beginDescribedCug(1, 0, L"Container", "CContainer");
    w.containerHead(L"Root");
    w.begin("CPatchManager");
    WriteHead(w);
    const uint32_t owner = WriteIntParameter(w, 77, 7);
    w.archive() << (int32_t)-1;
    w.ref(owner);
    w.containerTail();

    Doc doc;
    LoadedDocumentObjects loaded = LoadRoot(w.bytes(), kCurrent);
    CContainer* root = loaded.root();
    ASSERT_NE(root, nullptr);
    qx::test::ActivateLoadedRoot(*root, doc);
    ASSERT_NE(root->getOwnPatchManager(), nullptr);

    qx::test::TestShell shell;
    QxAudioMaster master(44100.0f, &shell);
    // The block size is settled before the graph is generated for this master.
    master.ChooseBlockSize(64);
    ug_container* dsp = GenerateDspGraph(*root, master);
    ASSERT_NE(dsp, nullptr);
    auto* m = dynamic_cast<DspPatchManager*>(dsp->getPatchManager());
    ASSERT_NE(m, nullptr);
    // Program 3 and channel 5 come from the record's head and have passed through the document's
    // manager into the DSP one.
    EXPECT_EQ(m->getCurrentProgram(), 3);
    EXPECT_EQ(m->getMidiChannel(), 5);
    dsp_patch_parameter_base* twin = m->findParameter(77);
    ASSERT_NE(twin, nullptr);
    // The record stores one program with 7. Loading spreads it over all programs, so the twin also
    // has it at index 3.
    EXPECT_EQ(twin->getValueAsFloat(0, 3), 7.0f);
    // Messages for the parameter's handle reach the twin.
    EXPECT_EQ(master.HandleToObject(77), twin);
    // The master is declared after the loaded objects and dies before them, so the document lets
    // go of its DSP objects while both sides still exist.
    root->clearDspObject();
}
