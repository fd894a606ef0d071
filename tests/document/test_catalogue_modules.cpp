// Every module of the catalogue that this build makes, taken from the
// registry itself so that modules added later are covered too: alone in a
// written project with nothing wired and no default texts, generated and
// run for a second; made the way a container makes its own modules and run
// the same way; and the pins of its description are the plugs it makes.
// The sanitizer build is where a module reading a missing buffer shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/graph/uplug.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"
#include "support/activate_root.h"
#include "support/project_builder.h"
#include "support/test_modules.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;
constexpr float kRate = 44100.0f;
constexpr int32_t kSecond = 44100;

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

bool isBuilt(const Module_Info& mi)
{
    DspFactory f = mi.getDspFactory();
    ug_base* ug = f ? f() : nullptr;
    delete ug;
    return ug != nullptr;
}

// Every registered id whose unit generator is part of this build.
std::vector<std::wstring> BuiltIds()
{
    std::vector<std::wstring> ids;
    for (const std::wstring& id : ModuleRegistry::instance().getIds())
        if (id.rfind(L"Test ", 0) == 0)
            continue; // stand-ins that other tests of this binary register
        else if (Module_Info* mi = ModuleRegistry::instance().getModuleInfo(id); mi && isBuilt(*mi))
            ids.push_back(id);
    return ids;
}

// A pin the module has a plug for before anything is wired: no spare to be
// copied, no GUI-only pin.
bool hasFixedPlug(const InterfaceObject& d)
{
    const uint32_t f = d.flags();
    const bool guiOnly = (f & IO_UI_COMMUNICATION) && !(f & IO_UI_AND_DSP);
    return !guiOnly && !(f & (IO_VARIABLE_COUNT | IO_AUTODUPLICATE));
}

std::vector<InterfaceObject*> FixedPins(const Module_Info& mi)
{
    std::vector<InterfaceObject*> pins;
    for (int32_t n = 0; InterfaceObject* d = mi.getDspPinByIndex(n); ++n)
        if (hasFixedPlug(*d))
            pins.push_back(d);
    return pins;
}

// The document class a project stores the module under.
const char* DocumentClass(const std::wstring& id)
{
    if (id == L"Feedback Delay")
        return "CFeedbackDelay";
    if (id == L"Feedback Delay - MIDI")
        return "CFeedbackDelayMidi";
    return "CUG";
}

// A written project holding the one module, with nothing wired and no
// default texts, loaded.
std::vector<uint8_t> AloneProject(const std::wstring& id)
{
    ProjectBuilder p;
    if (id == L"Container")
        p.container();
    else
    {
        // Every fixed pin as a plug with an empty default; spares come last.
        std::vector<BuilderPin> pins;
        for (int32_t n = 0;
             InterfaceObject* d = ModuleRegistry::instance().getModuleInfo(id)->getDspPinByIndex(n); ++n)
        {
            if (!hasFixedPlug(*d))
                break;
            pins.push_back({d->direction(), d->datatype(), L""});
        }
        p.add(id, pins, 0, DocumentClass(id));
    }
    return p.bytes(kVersion);
}

struct Alone : LoadedProject
{
    explicit Alone(const std::wstring& id) : LoadedProject(AloneProject(id), kVersion, kRate) {}
};

void RunOneSecond(QxAudioMaster& master, ug_vst_out* out)
{
    std::vector<float> buffer(512, 0.0f);
    float* channels[1] = {buffer.data()};
    for (int32_t done = 0; done < kSecond; done += 512)
    {
        if (out)
            out->setHostBuffers(channels, 1);
        master.Run(512);
    }
}

} // namespace

TEST(CatalogueModules, EachRunsAloneInAProjectWithNothingWired)
{
    const std::vector<std::wstring> ids = BuiltIds();
    ASSERT_GT(ids.size(), 20u);
    for (const std::wstring& id : ids)
    {
        SCOPED_TRACE(narrow(id));
        Alone a(id);
        ASSERT_EQ(a.root->getChildren().size(), 1u);
        auto* module = dynamic_cast<CUG*>(a.root->getChildren()[0]);
        ASSERT_NE(module, nullptr);
        ASSERT_NE(a.Generate(), nullptr);
        EXPECT_NE(module->getDspObject(), nullptr);
        RunOneSecond(*a.master, a.shell.out);
        // Every input nothing drives reads a value, never a missing buffer.
        if (ug_base* ug = module->getDspObject())
        {
            for (UPlug* u : ug->plugs)
                if (u->direction == DR_IN && u->isAudio() && !(u->flags & PF_HOST_CONTROL))
                {
                    EXPECT_NE(u->getBuffer(), nullptr) << "plug " << u->index;
                }
        }
    }
}

TEST(CatalogueModules, EachRunsAsAContainerMakesIt)
{
    for (const std::wstring& id : BuiltIds())
    {
        if (id == L"Container")
            continue; // made from its document only
        SCOPED_TRACE(narrow(id));
        TestShell shell;
        QxAudioMaster master(kRate, &shell);
        master.ChooseBlockSize(64);
        auto* root = new ug_container();
        master.setRoot(root);
        ug_base* m = root->MakeInternalModule(id);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->moduleInfo, ModuleRegistry::instance().getModuleInfo(id));
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
        RunOneSecond(master, shell.out);
    }
}

TEST(CatalogueModules, DescriptionPinsAreThePlugsTheModuleMakes)
{
    for (const std::wstring& id : BuiltIds())
    {
        if (id == L"Container")
            continue; // its plugs are the boundary its document draws
        // Its audio plugs sit amid the fixed ones and follow the hosted plug-in's
        // channels (the hosting tests check them).
        if (id == L"VST Plugin")
            continue;
        SCOPED_TRACE(narrow(id));
        Module_Info* mi = ModuleRegistry::instance().getModuleInfo(id);
        const std::vector<InterfaceObject*> described = FixedPins(*mi);

        // The document road: the module's own fixed plugs, and the names of its own pin list.
        std::unique_ptr<ug_base> fixed(mi->CreateDspInstance());
        ASSERT_NE(fixed, nullptr);
        fixed->CreateFixedPlugs();
        std::vector<InterfaceObject*> listed;
        fixed->getPinList(listed);
        ASSERT_EQ(fixed->plugs.size(), described.size());
        ASSERT_GE(listed.size(), described.size());
        for (size_t k = 0; k < described.size(); ++k)
        {
            SCOPED_TRACE("pin " + std::to_string(k));
            // A pin described from the GUI's side faces the other way in the DSP.
            const int32_t declared = described[k]->direction();
            const int32_t dspSide =
                (described[k]->flags() & IO_UI_AND_DSP) ? (declared == DR_IN ? DR_OUT : DR_IN) : declared;
            EXPECT_EQ(fixed->plugs[k]->direction, dspSide);
            EXPECT_EQ(fixed->plugs[k]->datatype, described[k]->datatype());
            EXPECT_EQ(listed[k]->nameRef(), described[k]->nameRef());
            EXPECT_EQ(listed[k]->direction(), described[k]->direction());
            EXPECT_EQ(listed[k]->datatype(), described[k]->datatype());
        }
        for (InterfaceObject* d : listed)
            delete d;

        // The container road: plugs from the description, bound to the same members.
        TestShell shell;
        QxAudioMaster master(kRate, &shell);
        master.ChooseBlockSize(64);
        auto* root = new ug_container();
        master.setRoot(root);
        ug_base* made = mi->CreateDspInstance();
        root->AddModule(made);
        made->CreatePlugsFromModuleInfo();
        EXPECT_EQ(made->master, &master);
        EXPECT_EQ(master.HandleToObject(made->handle), made); // a run-time handle
        ASSERT_EQ(made->plugs.size(), fixed->plugs.size());
        auto offset = [](const void* member, const ug_base* owner) {
            return member ? (const char*)member - (const char*)owner : (ptrdiff_t)-1;
        };
        for (size_t k = 0; k < made->plugs.size(); ++k)
        {
            SCOPED_TRACE("plug " + std::to_string(k));
            const UPlug* a = fixed->plugs[k];
            const UPlug* b = made->plugs[k];
            EXPECT_EQ(b->direction, a->direction);
            EXPECT_EQ(b->datatype, a->datatype);
            EXPECT_EQ(b->pinId, a->pinId);
            if (a->isAudio())
                EXPECT_EQ(offset(b->bufferMember, made), offset(a->bufferMember, fixed.get()));
            else
                EXPECT_EQ(offset(b->value, made), offset(a->value, fixed.get()));
        }
    }
}
