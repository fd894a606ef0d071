// What module libraries answer the runtime, from the input. The first byte
// chooses the interface:
// - 0: a newer-interface library's audio side. A stand-in library
//   (sdk3_standin.cpp, loaded from its folder as a data folder's library
//   is) gives or withholds its factory, objects and interfaces and calls
//   the host's entries as the input says; the module, its pins described
//   by module XML made from the input, runs a few blocks with values sent
//   to its inputs and a message from its GUI side.
// - 1: the same library's GUI side through the panel's GUI host: sized,
//   opened, painted (the library paints exactly its clip rectangle),
//   clicked, its context menu built and chosen, a message from the audio
//   side, a pin change, closed.
// - 2: an older-interface library's GUI object (a stand-in in this
//   binary) answering the GUI opcodes and calling the GUI host's opcodes
//   with what the input gives, on a module of a container in a document.
// Both stand-ins keep their own memory sound; the runtime must not read or
// write outside what it was given, crash, hang or leak.
//
// Built a second time with QX_MODULE_ANSWER_SEEDS, the same file writes
// seeds: scripts of each interface, of fixed pseudo-random bytes (most
// answers then say yes, so the runs start deep in each side) and of one
// byte repeated.
#ifdef QX_MODULE_ANSWER_SEEDS

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_module_answers_seeds FOLDER\n");
        return 2;
    }
    uint32_t state = 1;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return (char)(state >> 24);
    };
    for (int mode = 0; mode < 3; ++mode)
    {
        for (size_t length : {64, 256, 1024, 4096})
        {
            std::ofstream f(std::string(argv[1]) + "/answers_" + std::to_string(mode) + "_" +
                                std::to_string(length),
                            std::ios::binary);
            f.put((char)mode);
            for (size_t k = 0; k < length; ++k)
                f.put(next());
        }
        for (char fill : {'\x55', '\xff'})
        {
            std::ofstream f(std::string(argv[1]) + "/answers_" + std::to_string(mode) + "_" +
                                std::to_string((uint8_t)fill),
                            std::ios::binary);
            f.put((char)mode);
            f << std::string(512, fill);
        }
    }
    return 0;
}

#else

#include <dlfcn.h>

#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/controls/hosts/plugin2_doc.h"
#include "qx_vst/controls/hosts/sdk3_gui_host.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/gui/gui_pins.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/platform/draw/device_context.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/module_info_plugin.h"
#include "qx_vst/registry/sdk3_library_host.h"
#include "support/test_modules.h"

using namespace qx;
namespace s2 = qx::sdk2;

namespace {

// --- the script, kept by the stand-in library and read by both ---

using ScriptFn = void (*)(const uint8_t*, size_t);
using ByteFn = uint8_t (*)();
ByteFn gByte = nullptr;

uint8_t Byte() { return gByte(); }
int32_t I16() { return (int16_t)(Byte() | (Byte() << 8)); }
int32_t I32()
{
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
        v |= (uint32_t)Byte() << (8 * k);
    return (int32_t)v;
}

const std::filesystem::path kStandIn = QX_FUZZ_STANDIN;

ScriptFn OpenStandIn()
{
    // Held open for the process: the host opens and closes it again per
    // description, and its state must outlive those.
    void* handle = dlopen(kStandIn.c_str(), RTLD_NOW);
    if (!handle)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", kStandIn.c_str(), dlerror());
        std::abort();
    }
    gByte = reinterpret_cast<ByteFn>(dlsym(handle, "QxFuzzStandInByte"));
    auto script = reinterpret_cast<ScriptFn>(dlsym(handle, "QxFuzzStandInScript"));
    if (!gByte || !script)
        std::abort();
    sdk3::SetLibraryFolder(Utf8ToWString(kStandIn.parent_path().string()));
    return script;
}

// --- newer interface: the description ---

struct PinKind
{
    const char* datatype;
    const char* rate;
    int32_t size; // a value's size (0: text, -1: none)
};
const PinKind kPinKinds[] = {{"float", "", 4},       {"int", "", 4},   {"text", "", 0}, {"blob", "", 0},
                             {"bool", "", 1},        {"enum", "", 2},  {"midi", "", 3}, {"double", "", 8},
                             {"float", "audio", -1}, {"string", "", 0}};
constexpr int kKinds = sizeof kPinKinds / sizeof kPinKinds[0];

// Module XML for the stand-in: pins of the kinds the input picks, an audio
// section, a GUI section, or both.
std::unique_ptr<Module_Info3> Describe(bool gui)
{
    std::string xml = "<PluginList><Plugin id=\"QX Fuzz Stand-in\" name=\"Stand-in\" imbeddedFilename=\"" +
                      kStandIn.filename().string() + "\" graphicsApi=\"" +
                      (gui ? (Byte() & 1 ? "composited" : "none") : "none") + "\">";
    for (const char* section : {"Audio", "GUI"})
    {
        const bool isGui = section[0] == 'G';
        if (isGui != gui && (Byte() & 3))
            continue;
        xml += std::string("<") + section + ">";
        const int pins = Byte() % 8;
        for (int k = 0; k < pins; ++k)
        {
            const uint8_t b = Byte();
            const PinKind& kind = kPinKinds[b % kKinds];
            xml += "<Pin id=\"" + std::to_string(k) + "\" name=\"p" + std::to_string(k) + "\" datatype=\"" +
                   kind.datatype + "\"";
            if (*kind.rate)
                xml += std::string(" rate=\"") + kind.rate + "\"";
            if (b & 0x80)
                xml += " direction=\"out\"";
            if (b & 0x40)
                xml += " default=\"3\"";
            xml += "/>";
        }
        xml += std::string("</") + section + ">";
    }
    xml += "</Plugin></PluginList>";
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS)
        __builtin_trap(); // our own text
    auto d = std::make_unique<Module_Info3>(Utf8ToWString(kStandIn.filename().string()), L"");
    d->ReadXml(doc.FirstChildElement("PluginList")->FirstChildElement("Plugin"));
    return d;
}

class BytesIn : public my_input_stream
{
public:
    explicit BytesIn(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    void Read(void* data, int size) override
    {
        const size_t n = std::min<size_t>((size_t)std::max(size, 0), bytes_.size() - at_);
        if (n)
            std::memcpy(data, bytes_.data() + at_, n);
        if ((size_t)std::max(size, 0) > n)
            std::memset(static_cast<uint8_t*>(data) + n, 0, (size_t)size - n);
        at_ += n;
    }
    bool canRead(int64_t n) override { return n >= 0 && (uint64_t)n <= bytes_.size() - at_; }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// An "sdk" message's payload: the id, the size it claims, the bytes it has.
std::vector<uint8_t> SdkPayload()
{
    std::vector<uint8_t> b;
    const int32_t id = I32();
    const int32_t claimed = Byte() & 1 ? I32() : Byte();
    const int32_t real = Byte();
    b.resize(8 + (size_t)real);
    std::memcpy(b.data(), &id, 4);
    std::memcpy(b.data() + 4, &claimed, 4);
    for (int32_t k = 0; k < real; ++k)
        b[8 + (size_t)k] = Byte();
    return b;
}

void AudioSide()
{
    auto d = Describe(false);
    test::TestShell shell;
    QxAudioMaster master(44100.0f, &shell);
    master.ChooseBlockSize(64);
    auto* root = new ug_container();
    master.setRoot(root);
    for (int made = 0; made < 2; ++made) // a failure is told and retried on the next create
    {
        ug_base* u = d->CreateDspInstance();
        if (!u)
            continue;
        u->master = &master;
        root->AddModule(u);
        master.AllocateHandle(u);
        u->CreateFixedPlugs();
        u->CreateAudioBuffers();
        u->CreateAllPlugStorage();
        root->FinishBuild();
        master.Start();
        master.setRunning(true);
        for (int block = 0; block < 4; ++block)
        {
            for (UPlug* p : u->plugs)
                if (p->direction == DR_IN && p->datatype != DT_FSAMPLE && (Byte() & 1))
                {
                    uint8_t bytes[16];
                    for (uint8_t& b : bytes)
                        b = Byte();
                    const int32_t size =
                        p->datatype == DT_DOUBLE ? 8
                        : p->datatype == DT_TEXT || p->datatype == DT_BLOB || p->datatype == DT_MIDI
                            ? 2 * (Byte() % 8)
                        : p->datatype == DT_ENUM ? 2
                        : p->datatype == DT_BOOL ? 1
                                                 : 4;
                    u->AddPinDataEvent(master.getSampleClock() + (Byte() & 63), p->index, p->datatype, bytes,
                                       size);
                }
            if (Byte() % 4 == 0)
            {
                BytesIn in(SdkPayload());
                u->OnMessage(FourCC("sdk"), in);
            }
            master.Run(1 + Byte() % 64);
        }
        break;
    }
}

// --- newer interface: the GUI side ---

void GuiSide()
{
    auto d = Describe(true);
    std::unique_ptr<CVisualOb> visual(d->CreateGuiObject());
    auto* host = dynamic_cast<Sdk3GuiHost*>(visual.get());
    if (!host)
        return;
    // The pins CUG2 would give it: one of each direction.
    host->AddPin(0, new GuiPinOut<float>(), true);
    host->AddPin(1, new GuiPinIn<int32_t>(), true);
    const int32_t w = Byte() % 64, h = Byte() % 64;
    (void)visual->getPreferredSize(w, h);
    visual->setRect({I16() % 32, I16() % 32, w, h});
    visual->Open();
    // Every graphics code but a window's gets the painted host here.
    auto* painted = dynamic_cast<ui_plugin3*>(visual.get());
    for (int k = 0; k < 3 && painted; ++k)
    {
        platform::ImageSurface surface(24 + Byte() % 16, 24 + Byte() % 16);
        platform::DeviceContext dc(surface.pixels());
        dc.setViewportOrg({I16() % 40, I16() % 40});
        painted->paint(dc);
        const int32_t x = I16(), y = I16();
        painted->DoLButtonDown((uint32_t)Byte(), x, y);
        painted->DoMouseMove((uint32_t)Byte(), x + 1, y + 2);
        painted->DoLButtonUp((uint32_t)Byte(), x + 3, y);
    }
    {
        ContextMenuBuilder menu;
        visual->AddContextMenuItems(menu, I16(), I16());
        visual->OnContextMenuCommand(kSdk3MenuFirst + Byte() % 8, 0, 0);
        visual->OnContextMenuCommand(I32(), 0, 0);
    }
    {
        const std::vector<uint8_t> bytes = SdkPayload();
        Sdk3Message m{I32(), (int32_t)(bytes.size() - 8), bytes.data() + 8};
        visual->OnNotify(nullptr, NOTIFY_SDK_MESSAGE, &m);
    }
    host->OnGuiPinValueChanged(Byte() % 3, Byte());
    visual->Close();
    visual.reset();
}

// --- older interface: the GUI object ---

struct OldGui
{
    s2::QXGUI_struct_base block{};
    s2::QXHostCallback host = nullptr;
    char text[64] = {};
    char16_t wide[64] = {};
    bool closed = false;
};
OldGui* gOld = nullptr;

void OldGuiCalls(OldGui& g)
{
    const int n = Byte() % 6;
    for (int k = 0; k < n && g.host; ++k)
    {
        const int32_t opcode = Byte() % 34;
        intptr_t index = Byte() & 1 ? I32() : (intptr_t)(Byte() % 8) - 1;
        intptr_t value = Byte() & 1 ? I32() : (intptr_t)(Byte() % 8) - 1;
        void* ptr = nullptr;
        s2::QXFontInfo font{};
        s2::QXHostCall call{};
        s2::qxpoint point{I16(), I16()};
        s2::QXRect rect{I16(), I16(), I16(), I16()};
        int32_t word[2] = {};
        const size_t len = Byte() % sizeof g.text;
        for (size_t i = 0; i < sizeof g.text; ++i)
            g.text[i] = i < len ? (char)(' ' + Byte() % 95) : 0;
        switch (opcode)
        {
        case s2::QXGH_MESSAGE_TO_DSP:
            index = std::min<intptr_t>(index, sizeof g.text);
            ptr = g.text;
            break;
        case s2::QXGH_SET_PIN_TEXT:
        case s2::QXGH_ADD_PIN:
        case s2::QXGH_SET_PIN_EXTRA: ptr = g.text; break;
        case s2::QXGH_FONT:
            value = reinterpret_cast<intptr_t>(g.text);
            ptr = &font;
            break;
        case s2::QXGH_GET_PIN: ptr = word; break;
        case s2::QXGH_GET_PIN_EXTRA:
        case s2::QXGH_LIBRARY_NAME:
        case s2::QXGH_RESOLVE_FILE:
            value = std::min<intptr_t>(value, 64);
            for (size_t i = 0; i < 64; ++i)
                g.wide[i] = (char16_t)g.text[i];
            ptr = g.wide;
            break;
        case s2::QXGH_CALL_HOST:
            call.opcode = Byte() % 64;
            ptr = &call;
            break;
        case s2::QXGH_MAP_POINT:
        case s2::QXGH_TO_SCREEN: ptr = &point; break;
        case s2::QXGH_INVALIDATE: ptr = &rect; break;
        default: break;
        }
        g.host(&g.block, opcode, index, value, ptr, (float)I16());
    }
}

intptr_t OldGuiDispatch(void* b, int32_t opcode, intptr_t index, intptr_t value, void* ptr, float)
{
    auto* g = reinterpret_cast<OldGui*>(b);
    if (opcode == s2::QXG_CLOSE)
    {
        if (gOld == g)
            gOld = nullptr;
        delete g;
        return 1;
    }
    if (opcode == s2::QXG_PAINT && index)
    {
        // Every pixel of the clip rectangle, through the stride.
        const auto* s = reinterpret_cast<const s2::QXPixelSurface*>(index);
        for (int32_t y = s->clipTop; y < s->clipBottom; ++y)
            for (int32_t x = s->clipLeft; x < s->clipRight; ++x)
            {
                auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(s->pixels) +
                                                        (intptr_t)y * s->stride);
                row[x] ^= 0x00FF00FFu;
            }
    }
    if (opcode == s2::QXG_DSP_MESSAGE && ptr)
    {
        volatile uint8_t sum = 0;
        for (intptr_t k = 0; k < index; ++k)
            sum = sum + static_cast<const uint8_t*>(ptr)[k];
    }
    (void)value;
    OldGuiCalls(*g);
    return Byte() % 4 == 0 ? I32() : 0;
}

s2::QXMod_struct_base2 gOldDsp{};
intptr_t OldDspDispatch(void*, int32_t opcode, intptr_t, intptr_t, void*, float)
{
    return opcode == s2::QXD_CLOSE ? 1 : 0;
}

void* OldMake(int32_t, int32_t kind, s2::QXHostCallback callback, void* hostData)
{
    if (kind == s2::kKindDsp)
    {
        gOldDsp = {};
        gOldDsp.magic = s2::kDspMagic;
        gOldDsp.version = s2::kBlockVersion;
        gOldDsp.hostData = hostData;
        gOldDsp.dispatcher = &OldDspDispatch;
        return &gOldDsp;
    }
    if (Byte() % 8 == 0)
        return nullptr;
    auto* g = new OldGui();
    g->block.magic = Byte() % 8 == 0 ? I32() : s2::kGuiMagic;
    g->block.version = s2::kBlockVersion;
    g->block.hostData = hostData;
    g->block.dispatcher = &OldGuiDispatch;
    g->host = callback;
    gOld = g;
    return &g->block;
}

class Document : public CQuillexDocBase
{
public:
    bool SendToDsp(int32_t, int32_t, const void*, int32_t) override { return true; }
    void AddIdleClient(IdleClient* c) override { idle.push_back(c); }
    void RemoveIdleClient(IdleClient* c) override { std::erase(idle, c); }
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring&) override { return name; }
    std::vector<IdleClient*> idle;
};

class PanelGroup : public CGroup
{
public:
    ~PanelGroup() override { DeleteOwnedChildren(); }
    int32_t getViewKind() override { return kViewPanel; }
};

void OldGuiSide()
{
    Sdk2Entries e;
    e.makeModule = &OldMake;
    Module_Info_Plugin description(e, L"Stand-in", L"QX Fuzz Old", 0x180, 0);
    Document doc;
    CContainer container;
    container.setDocument(&doc);
    {
        auto module = std::make_unique<CPlugin2>(&description);
        module->setParent(&container);
        module->Activate(Byte() & 1);
        OldGui* g = gOld;
        if (g)
        {
            GuiPinMap pins;
            PanelGroup group;
            module->CreateVisual(&group, pins);
            std::unique_ptr<it_visual_ob> it(group.createChildIterator());
            it->First();
            CVisualOb* visual = it->IsDone() ? nullptr : it->CurrentItem();
            if (visual)
            {
                visual->setRect({0, 0, 1 + Byte() % 40, 1 + Byte() % 40});
                module->OnVisualOpened(visual);
                platform::ImageSurface surface(24 + Byte() % 16, 24 + Byte() % 16);
                platform::DeviceContext dc(surface.pixels());
                dc.setViewportOrg({I16() % 40, I16() % 40});
                module->paint(visual, dc);
                module->OnLButtonDown(visual, Byte(), I16(), I16());
                module->OnMouseMove(visual, Byte(), I16(), I16());
                module->OnLButtonUp(visual, Byte(), I16(), I16());
            }
            BytesIn in(SdkPayload());
            module->OnGuiMessage(FourCC("sdk"), in);
            for (int k = 0; k < 3 && !doc.idle.empty(); ++k)
                module->OnIdle();
            if (visual)
                module->OnVisualClosed(visual);
        }
        module->setParent(nullptr);
    }
    // A GUI object the host refused is the library's to free.
    delete gOld;
    gOld = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ScriptFn script = OpenStandIn();
    static const bool quiet = (MessageService::setSink([](const UserMessage&) {}), true);
    (void)quiet;
    if (size < 1)
        return 0;
    script(data + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0: AudioSide(); break;
    case 1: GuiSide(); break;
    default: OldGuiSide(); break;
    }
    script(nullptr, 0);
    return 0;
}

#endif
