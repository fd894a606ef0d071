// The GUI patch automator against a real patch manager: pins bound to
// parameter fields show the value at once, follow changes from the GUI, the
// DSP twin and the host, write their own changes back once, share one link
// per field, fill 128 voices for polyphonic controls, and fall back to their
// dummies when the automator goes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/registry/module_info.h"

using namespace qx;

namespace {

struct Doc : CQuillexDocBase
{
    std::vector<int32_t> sent; // message ids to the DSP
    bool SendToDsp(int32_t, int32_t id, const void*, int32_t) override
    {
        sent.push_back(id);
        return true;
    }
    size_t count(const char (&id)[4]) const
    {
        size_t n = 0;
        for (int32_t s : sent)
            n += s == FourCC(id);
        return n;
    }
};

class ByteInput : public my_input_stream
{
public:
    explicit ByteInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void Read(void* data, int size) override
    {
        const size_t n = std::min<size_t>((size_t)size, bytes_.size() - pos_);
        std::memcpy(data, bytes_.data() + pos_, n);
        std::memset((uint8_t*)data + n, 0, (size_t)size - n);
        pos_ += n;
    }
    bool canRead(int64_t n) override { return n >= 0 && (uint64_t)n <= bytes_.size() - pos_; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

std::vector<uint8_t> Ppc(int32_t voice, float value)
{
    std::vector<uint8_t> b{0};
    auto put = [&](const void* p) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + 4); };
    const int32_t program = 0, end = -1;
    put(&voice);
    put(&program);
    put(&value);
    put(&end);
    return b;
}

// Counts what its pin's delegates hear.
template <typename Pin> struct Watched
{
    Pin pin;
    int updates = 0;
    int disconnects = 0;
    std::vector<int> voices;
    struct Delegate : IGuiPinUpdateDelegate
    {
        Watched* w;
        explicit Delegate(Watched* owner) : w(owner) {}
        void OnUpdate(int voice) override
        {
            ++w->updates;
            w->voices.push_back(voice);
            if (w->onUpdate)
                w->onUpdate();
        }
        bool OnDisconnect() override
        {
            ++w->disconnects;
            return true;
        }
    };
    std::function<void()> onUpdate;
    Watched() { pin.AddDelegate(new Delegate(this)); }
};

ModuleParameterInfo Info(int32_t id, int32_t datatype, uint32_t flags = ModuleParameterInfo::kPersistant)
{
    ModuleParameterInfo i;
    i.id = id;
    i.datatype = datatype;
    i.flags = flags;
    i.name = L"P" + std::to_wstring(id);
    return i;
}

// A root container with its patch manager and one module owning parameters.
struct Rig
{
    Doc doc;
    CContainer root;
    CUG* module = new CUG();
    CPatchManager* pm = nullptr;
    PatchParameter_float* gain = nullptr;
    PatchParameter_float* poly = nullptr;
    Rig()
    {
        root.setDocument(&doc);
        root.AddChild(module);
        for (CDocOb* o : {(CDocOb*)&root, (CDocOb*)module})
            doc.getRegistry().RegisterNew(o);
        root.Activate(false);
        pm = root.getOwnPatchManager();
        gain = dynamic_cast<PatchParameter_float*>(pm->CreateParameter(module, Info(1, 6)));
        poly = dynamic_cast<PatchParameter_float*>(pm->CreateParameter(
            module, Info(2, 6, ModuleParameterInfo::kPersistant | ModuleParameterInfo::kIsPolyphonic)));
    }
    void write(IGuiPin& pin, float v, int voice = 0) { pin.setValueRaw(&v, 4, voice); }
};

float Read(IGuiPin& pin, int voice = 0)
{
    void* data = nullptr;
    int32_t size = 0;
    pin.getValueRaw(&data, &size, voice);
    float v = 0;
    std::memcpy(&v, data, std::min<int32_t>(size, 4));
    std::free(data);
    return v;
}

} // namespace

TEST(GuiPatchAutomator, APinShowsTheFieldAndFollowsItBothWays)
{
    Rig r;
    ASSERT_TRUE(r.gain && r.poly);
    r.gain->setValue(3.0f);
    GuiPatchAutomator automator(r.pm);
    ASSERT_EQ(r.pm->getGuiClients().size(), 1u);
    Watched<GuiPinIn<float>> w;
    automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &w.pin, false);
    EXPECT_FLOAT_EQ(w.pin.getValue(), 3.0f);
    EXPECT_EQ(w.updates, 1); // told at once

    // From the GUI side of the parameter, from its DSP twin and from the host.
    r.gain->setValue(4.0f);
    EXPECT_FLOAT_EQ(w.pin.getValue(), 4.0f);
    ByteInput ppc(Ppc(0, 6.5f));
    r.gain->OnGuiMessage(FourCC("ppc"), ppc);
    EXPECT_FLOAT_EQ(w.pin.getValue(), 6.5f);
    r.gain->setNormalized(0.25f); // host automation: range 0..10
    EXPECT_FLOAT_EQ(w.pin.getValue(), 2.5f);

    // The pin's own change reaches the parameter and its twin, once.
    const size_t before = r.doc.count("ppc");
    w.updates = 0;
    r.write(w.pin, 8.0f);
    EXPECT_FLOAT_EQ(r.gain->getValue(), 8.0f);
    EXPECT_EQ(r.doc.count("ppc"), before + 1);
    EXPECT_EQ(w.updates, 1); // the writer hears its value once

    // Other fields are other links.
    Watched<GuiPinIn<std::wstring>> name;
    automator.ConnectPin(r.gain->getHandle(), PF_SHORT_NAME, &name.pin, false);
    EXPECT_EQ(name.pin.getValue(), L"P1");
    EXPECT_EQ(automator.getLinkCount(), 2u);
}

TEST(GuiPatchAutomator, TwoControlsShareOneLinkAndTheParameterIsWrittenOnce)
{
    Rig r;
    GuiPatchAutomator automator(r.pm);
    Watched<GuiPinIn<float>> a, b;
    automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &a.pin, false);
    automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &b.pin, false);
    EXPECT_EQ(automator.getLinkCount(), 1u);
    EXPECT_EQ(automator.getPinCount(), 1);
    const size_t before = r.doc.count("ppc");
    r.write(a.pin, 5.0f);
    EXPECT_EQ(r.doc.count("ppc"), before + 1);
    EXPECT_FLOAT_EQ(b.pin.getValue(), 5.0f);
    EXPECT_FLOAT_EQ(a.pin.getValue(), 5.0f);
}

TEST(GuiPatchAutomator, AHostChangeArrivingWhileTheLinkIsBusyIsIgnored)
{
    Rig r;
    GuiPatchAutomator automator(r.pm);
    Watched<GuiPinIn<float>> w;
    automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &w.pin, false);
    const int32_t handle = r.gain->getHandle();
    // While the host's change is passed on, the control echoes another value.
    w.onUpdate = [&] {
        const float echo = 9.0f;
        automator.OnParameterChanged(handle, PF_VALUE, 0, &echo, 4);
    };
    const float v = 2.0f;
    automator.OnParameterChanged(handle, PF_VALUE, 0, &v, 4);
    EXPECT_FLOAT_EQ(w.pin.getValue(), 2.0f);
    // A control writing back from its notification does not reach the parameter.
    w.onUpdate = [&] { r.write(w.pin, 7.0f); };
    const float v2 = 3.0f;
    automator.OnParameterChanged(handle, PF_VALUE, 0, &v2, 4);
    EXPECT_FLOAT_EQ(r.gain->getValue(), 0.0f);
    // Calls for fields without a link do nothing.
    EXPECT_EQ(automator.OnParameterChanged(handle, PF_DEFAULT, 0, &v, 4), 0);
    EXPECT_EQ(automator.OnParameterChanged(424242, PF_VALUE, 0, &v, 4), 0);
}

TEST(GuiPatchAutomator, PolyphonicControlsGetEveryVoice)
{
    Rig r;
    for (int v = 0; v < 128; ++v)
        r.poly->setValue((float)v / 16.0f, v);
    GuiPatchAutomator automator(r.pm);
    Watched<GuiArrayPinIn<float>> w;
    automator.ConnectPin(r.poly->getHandle(), PF_VALUE, &w.pin, true);
    ASSERT_EQ(w.voices.size(), 128u); // each voice once, in order
    for (int v = 0; v < 128; ++v)
    {
        EXPECT_EQ(w.voices[(size_t)v], v);
        EXPECT_FLOAT_EQ(Read(w.pin, v), (float)v / 16.0f);
    }
    // A voice written by the control reaches that voice of the parameter.
    r.write(w.pin, 9.5f, 5);
    EXPECT_FLOAT_EQ(r.poly->getValue(5), 9.5f);
    EXPECT_FLOAT_EQ(r.poly->getValue(6), 6.0f / 16.0f);
    // The parameter's voice change reaches the control's voice.
    w.voices.clear();
    r.poly->setValue(1.25f, 77);
    EXPECT_FLOAT_EQ(Read(w.pin, 77), 1.25f);
    EXPECT_EQ(w.voices, (std::vector<int>{77}));

    // A scalar control of the same parameter shows voice 0, where it writes.
    Watched<GuiPinIn<float>> mono;
    GuiPatchAutomator other(r.pm);
    other.ConnectPin(r.poly->getHandle(), PF_VALUE, &mono.pin, false);
    EXPECT_FLOAT_EQ(mono.pin.getValue(), 0.0f);
    r.poly->setValue(4.0f, 100);
    EXPECT_FLOAT_EQ(mono.pin.getValue(), 0.0f);
    r.write(mono.pin, 3.0f);
    EXPECT_FLOAT_EQ(r.poly->getValue(0), 3.0f);
    EXPECT_FLOAT_EQ(mono.pin.getValue(), 3.0f);
}

TEST(GuiPatchAutomator, WhatCannotBeLinkedStaysAsItWas)
{
    Rig r;
    r.gain->setValue(6.0f);
    GuiPatchAutomator automator(r.pm);
    Watched<GuiPinIn<float>> unknown;
    unknown.pin.setDefault(L"1.5");
    automator.ConnectPin(987654, PF_VALUE, &unknown.pin, false);
    EXPECT_FLOAT_EQ(unknown.pin.getValue(), 1.5f);
    EXPECT_EQ(automator.getLinkCount(), 0u);

    // A text pin on a float field: the link is made, the pin stays unattached.
    Watched<GuiPinIn<std::wstring>> text;
    automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &text.pin, false);
    EXPECT_FALSE(text.pin.isAttached());
    EXPECT_EQ(automator.getLinkCount(), 1u);

    // Output pins are not controls.
    GuiPinOut<float> out;
    automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &out, false);
    EXPECT_FLOAT_EQ(out.getValue(), 0.0f);
    automator.ConnectPin(r.gain->getHandle(), PF_VALUE, nullptr, false);

    // No host: nothing, ever.
    GuiPatchAutomator lonely(nullptr);
    Watched<GuiPinIn<float>> w;
    lonely.ConnectPin(r.gain->getHandle(), PF_VALUE, &w.pin, false);
    EXPECT_FALSE(w.pin.isAttached());
}

TEST(GuiPatchAutomator, GoingAwayUnregistersAndLeavesControlsOnTheirDummies)
{
    Rig r;
    r.gain->setValue(6.0f);
    r.poly->setValue(2.0f, 3);
    Watched<GuiPinIn<float>> a, b;
    Watched<GuiArrayPinIn<float>> voices;
    {
        GuiPatchAutomator automator(r.pm);
        automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &a.pin, false);
        automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &b.pin, false);
        automator.ConnectPin(r.poly->getHandle(), PF_VALUE, &voices.pin, true);
        EXPECT_FLOAT_EQ(Read(voices.pin, 3), 2.0f);
    }
    EXPECT_TRUE(r.pm->getGuiClients().empty());
    EXPECT_FALSE(a.pin.isAttached());
    EXPECT_FLOAT_EQ(a.pin.getValue(), 0.0f);
    EXPECT_EQ(a.disconnects, 1);
    EXPECT_EQ(b.disconnects, 1);
    EXPECT_EQ(voices.pin.getOutput(), nullptr);
    EXPECT_FLOAT_EQ(Read(voices.pin, 3), 0.0f);
    // Later changes reach nobody and nothing breaks.
    r.gain->setValue(1.0f);
    r.write(a.pin, 4.0f);
    EXPECT_FLOAT_EQ(r.gain->getValue(), 1.0f);
}

TEST(GuiPatchAutomator, ANewHostForgetsTheLinks)
{
    Rig r;
    CContainer other;
    Doc otherDoc;
    other.setDocument(&otherDoc);
    otherDoc.getRegistry().RegisterNew(&other);
    other.Activate(false);
    GuiPatchAutomator automator(r.pm);
    Watched<GuiPinIn<float>> w;
    automator.ConnectPin(r.gain->getHandle(), PF_VALUE, &w.pin, false);
    automator.setHost(other.getOwnPatchManager());
    EXPECT_TRUE(r.pm->getGuiClients().empty());
    EXPECT_EQ(other.getOwnPatchManager()->getGuiClients().size(), 1u);
    EXPECT_EQ(automator.getLinkCount(), 0u);
    r.gain->setValue(5.0f); // the old host is not heard any more
    EXPECT_FLOAT_EQ(w.pin.getValue(), 0.0f);
}
