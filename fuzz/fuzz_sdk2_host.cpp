// The older module interface's host against a library whose every answer
// comes from the input: a stand-in library in this binary, its entries
// handed to Module_Info_Plugin directly. The input decides how many module
// types getModuleProperties admits and what its record holds, the answers
// of opcodes 4, 5, 9 and 11, the block's magic and version, and the pin
// records opcode 6 gives (their count, directions, datatypes, flags and
// texts, unterminated ones included). The host must refuse what breaks the
// interface, and run what it accepts (open, a few blocks with values sent
// to every input, close) without a crash, a hang or a leak.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info_plugin.h"
#include "qx_vst/registry/ug_plugin.h"
#include "support/test_modules.h"

using namespace qx;

namespace {

// The input, read front to back; past its end every read gives 0.
struct Input
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t)byte() << (8 * i);
        return (int32_t)v;
    }
    // Up to 15 bytes of text; the high bit of the length byte leaves it
    // without a terminator inside its 16-byte slot.
    void text(char (&slot)[16], bool& terminated)
    {
        std::memset(slot, 'x', sizeof slot);
        const uint8_t n = byte();
        terminated = !(n & 0x80);
        for (int i = 0; i < (n & 0x0f); ++i)
            slot[i] = (char)byte();
        if (terminated)
            slot[n & 0x0f] = 0;
    }
};

struct Library
{
    Input in;
    int32_t types = 1;
    bool idInRecord = true, idFrom9 = false, nameUnterminated = false;
    int32_t guiFlags = 0, sdkVersion = 0, sdkFrom11 = 0, magic = 0, version = 0;
    int32_t pinCount = 0;
    struct Pin
    {
        int32_t direction, datatype, flags;
        char name[16];
        char defaultText[16];
        bool terminated;
    };
    std::vector<Pin> pins;
    char id[16], name[16];
    std::vector<char> texts; // what opcodes 4 and 5 write (256 bytes each)
    // Objects not closed yet: a block the host refused (wrong magic or
    // version) is never closed by it, so the library frees those itself.
    std::vector<struct StandIn*> live;
};

Library* current = nullptr;

struct StandIn
{
    sdk2::QXMod_struct_base2 block{};
    sdk2::QXHostCallback host = nullptr;
    float vars[64] = {};
    char* textVars[64] = {};
};

intptr_t Dispatch(void* b, int32_t opcode, intptr_t index, intptr_t, void* ptr, float)
{
    auto* m = reinterpret_cast<StandIn*>(b);
    Library& l = *current;
    switch (opcode)
    {
    case sdk2::QXD_CLOSE:
        l.live.erase(std::remove(l.live.begin(), l.live.end(), m), l.live.end());
        delete m;
        return 1;
    case sdk2::QXD_PIN_PROPERTIES:
    {
        auto* p = static_cast<sdk2::QXPinProperties*>(ptr);
        if (!p || index < 0 || index >= l.pinCount)
            return 0;
        // Past the records the input gave, the last one repeats (a list
        // that never ends, at the count's limit).
        const Library::Pin& s = l.pins[(size_t)index < l.pins.size() ? (size_t)index : l.pins.size() - 1];
        p->direction = s.direction;
        p->datatype = s.datatype;
        p->flags = s.flags;
        p->name = s.terminated ? s.name : nullptr;
        p->defaultValue = s.defaultText;
        const size_t k = (size_t)index % 64;
        p->variable = s.datatype == sdk2::DT_TEXT ? (void*)&m->textVars[k] : (void*)&m->vars[k];
        if (s.datatype == sdk2::DT_FSAMPLE || s.datatype == sdk2::DT_DOUBLE || s.datatype == sdk2::DT_BLOB)
            p->variable = nullptr; // the stand-in has no room for those
        return 1;
    }
    case sdk2::QXD_MODULE_PROPERTIES:
        if (l.idFrom9 && ptr)
            static_cast<sdk2::QXModuleProperties*>(ptr)->id = l.id;
        return 0;
    case sdk2::QXD_NAME_TEXT:
    case sdk2::QXD_ID_TEXT:
        if (ptr)
            std::memcpy(ptr, l.texts.data() + (opcode == sdk2::QXD_ID_TEXT ? 256 : 0), 256);
        return 0;
    case sdk2::QXD_SDK_VERSION: return l.sdkFrom11;
    default: return 0;
    }
}

void Process(void*, int32_t, int32_t) {}
void Event(void*, sdk2::QxEvent*) {}

int32_t Properties(int32_t index, sdk2::QXModuleProperties* p)
{
    Library& l = *current;
    if (!p || index < 0 || index >= l.types)
        return 0;
    p->name = l.nameUnterminated ? l.name : "stand-in";
    p->id = l.idInRecord ? l.id : nullptr;
    p->gui_flags = l.guiFlags;
    p->sdk_version = l.sdkVersion;
    return 1;
}

void* Make(int32_t index, int32_t kind, sdk2::QXHostCallback host, void* hostData)
{
    if (kind != sdk2::kKindDsp || index < 0 || index >= current->types)
        return nullptr;
    auto* m = new StandIn();
    current->live.push_back(m);
    m->host = host;
    m->block.magic = current->magic;
    m->block.version = current->version;
    m->block.hostData = hostData;
    m->block.object = m;
    m->block.dispatcher = &Dispatch;
    m->block.process = &Process;
    m->block.event = &Event;
    return &m->block;
}

// One of the interface's magics and versions most of the time, anything else otherwise.
int32_t pick(Input& in, int32_t usual)
{
    const uint8_t b = in.byte();
    return b < 200 ? usual : in.word();
}

void read(Library& l)
{
    Input& in = l.in;
    const uint8_t shape = in.byte();
    l.types = shape & 0x80 ? 300 : 1 + (shape & 3); // past the host's limit, or a few
    l.idInRecord = shape & 0x04;
    l.idFrom9 = shape & 0x08;
    l.guiFlags = shape & 0x10 ? in.word() : 0;
    l.sdkVersion = shape & 0x20 ? in.word() : 0;
    l.sdkFrom11 = in.word();
    l.magic = pick(in, sdk2::kDspMagic);
    l.version = pick(in, sdk2::kBlockVersion);
    bool terminated = true;
    in.text(l.id, terminated);
    l.id[15] = 0;
    in.text(l.name, terminated);
    l.nameUnterminated = !terminated;
    l.texts.assign(512, 0);
    for (size_t i = 0; i < 512 && in.at < in.size && (in.byte() & 1); ++i)
        l.texts[i] = (char)in.byte();
    const uint8_t count = in.byte();
    l.pinCount = count == 255 ? 100000 : count % 24;
    for (int32_t i = 0; i < l.pinCount && i < 24; ++i)
    {
        Library::Pin p{};
        const uint8_t kind = in.byte();
        p.direction = kind & 0x80 ? in.word() : kind & 3;
        p.datatype = kind & 0x40 ? in.word() : (kind >> 2) % 11;
        p.flags = in.word();
        in.text(p.defaultText, p.terminated);
        p.defaultText[15] = 0;
        in.text(p.name, p.terminated);
        l.pins.push_back(p);
    }
    if (l.pins.empty())
        l.pinCount = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (MessageService::setSink([](const UserMessage&) {}), true);
    (void)quiet;
    Library l;
    l.in.data = data;
    l.in.size = size;
    read(l);
    current = &l;
    Sdk2Entries entries;
    entries.getModuleProperties = &Properties;
    entries.makeModule = &Make;
    for (int32_t index = 0; index < l.types && index < kSdk2MaxModuleTypes; ++index)
    {
        Module_Info_Plugin d(entries, L"", L"fuzz", 0x100, index);
        if (!d.getError().empty())
            continue;
        for (int32_t n = 0; n < d.getDspPinCount(); ++n)
            if (!d.getDspPinByIndex(n))
                __builtin_trap();
        test::TestShell shell;
        QxAudioMaster master(44100.0f, &shell);
        master.ChooseBlockSize(64);
        auto* root = new ug_container();
        master.setRoot(root);
        ug_base* u = d.CreateDspInstance();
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
        for (int block = 0; block < 3; ++block)
        {
            for (UPlug* p : u->plugs)
                if (p->direction == DR_IN && p->datatype != DT_FSAMPLE)
                {
                    uint8_t bytes[8];
                    for (uint8_t& b : bytes)
                        b = l.in.byte();
                    const uint8_t when = l.in.byte();
                    u->AddPinDataEvent(master.getSampleClock() + (when & 63), p->index, p->datatype, bytes,
                                       (when >> 6) == 3 ? 8 : (int32_t)(when >> 6) * 2);
                }
            master.Run(64);
        }
    }
    for (StandIn* m : l.live)
        delete m;
    current = nullptr;
    return 0;
}
