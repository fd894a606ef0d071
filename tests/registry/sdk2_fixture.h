#pragma once
// The older module interface's host in tests: a stand-in module library in
// this process (its entries handed to Module_Info_Plugin directly) whose
// records and answers a Script sets and whose calls a log keeps, the real
// test libraries (tests/qxm2) in a data folder of their own, and modules
// placed in a small graph as graph generation does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/registry/module_info_plugin.h"
#include "qx_vst/registry/ug_plugin.h"
#include "tests/registry/sdk3_fixture.h"

namespace qx::test {

struct Sdk2PinSpec
{
    int32_t direction = sdk2::DR_IN;
    int32_t datatype = sdk2::DT_FLOAT;
    const char* name = "Pin";
    int32_t flags = 0;
};

// What the next stand-in module declares and answers.
struct Sdk2Script
{
    std::vector<Sdk2PinSpec> pins{{sdk2::DR_IN, sdk2::DT_FLOAT, "A"}};
    const char* id = "QX Stand-in"; // from getModuleProperties; null: none
    const char* idFrom9 = nullptr;  // what opcode 9 fills in
    int32_t guiFlags = 0;
    int32_t sdkVersion = 2230;
    int32_t sdkFrom11 = 0;
    int32_t magic = sdk2::kDspMagic;
    int32_t version = sdk2::kBlockVersion;
};

inline Sdk2Script& Script()
{
    static Sdk2Script s;
    return s;
}
// What the stand-in modules were told, in order: "d<opcode>" for dispatch
// calls, "p<offset>,<count>" for process calls, "e<type>:<int1>:<ptr>"
// for events, the variables' values in brackets.
inline std::vector<std::string>& Log()
{
    static std::vector<std::string> log;
    return log;
}
// Every stand-in object alive, in the order made.
inline std::vector<struct StandIn*>& StandIns()
{
    static std::vector<StandIn*> all;
    return all;
}
inline int LiveStandIns() { return (int)StandIns().size(); }

struct StandIn
{
    sdk2::QXMod_struct_base2 block{};
    sdk2::QXHostCallback host = nullptr;
    Sdk2Script script = Script();
    float vars[8] = {};
    char* texts[8] = {};
    float* buffers[8] = {};
    std::vector<char> textsSeen;

    std::string values() const
    {
        std::string s = "[";
        for (size_t i = 0; i < script.pins.size() && i < 8; ++i)
            s += (i ? "," : "") + std::to_string((int)vars[i]);
        return s + "]";
    }
    intptr_t call(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.0f)
    {
        return host(&block, opcode, index, value, ptr, opt);
    }

    static intptr_t Dispatch(void* b, int32_t opcode, intptr_t index, intptr_t, void* ptr, float)
    {
        auto* m = reinterpret_cast<StandIn*>(b);
        Log().push_back("d" + std::to_string(opcode) +
                        (opcode == sdk2::QXD_RESUME ? ":" + std::to_string(index) : ""));
        switch (opcode)
        {
        case sdk2::QXD_CLOSE: delete m; return 1;
        case sdk2::QXD_PIN_PROPERTIES:
        {
            auto* p = static_cast<sdk2::QXPinProperties*>(ptr);
            if (index < 0 || index >= (intptr_t)m->script.pins.size())
                return 0;
            const Sdk2PinSpec& s = m->script.pins[(size_t)index];
            p->direction = s.direction;
            p->datatype = s.datatype;
            p->name = s.name;
            p->flags = s.flags;
            if (index < 8)
                p->variable = s.datatype == sdk2::DT_TEXT      ? (void*)&m->texts[index]
                              : s.datatype == sdk2::DT_FSAMPLE ? (void*)&m->buffers[index]
                                                               : (void*)&m->vars[index];
            return 1;
        }
        case sdk2::QXD_MODULE_PROPERTIES:
            if (m->script.idFrom9)
                static_cast<sdk2::QXModuleProperties*>(ptr)->id = m->script.idFrom9;
            return 0;
        case sdk2::QXD_NAME_TEXT: std::strcpy(static_cast<char*>(ptr), "Name From 5"); return 0;
        case sdk2::QXD_ID_TEXT: std::strcpy(static_cast<char*>(ptr), "Id From 4"); return 0;
        case sdk2::QXD_SDK_VERSION: return m->script.sdkFrom11;
        default: return 0;
        }
    }
    static void Process(void* object, int32_t offset, int32_t count)
    {
        auto* m = static_cast<StandIn*>(object);
        Log().push_back("p" + std::to_string(offset) + "," + std::to_string(count));
        (void)m;
    }
    static void Event(void* object, sdk2::QxEvent* e)
    {
        auto* m = static_cast<StandIn*>(object);
        Log().push_back("e" + std::to_string(e->type) + ":" + std::to_string(e->int1) + ":" +
                        std::to_string((intptr_t)e->ptr) + m->values());
    }

    StandIn() { StandIns().push_back(this); }
    ~StandIn() { StandIns().erase(std::find(StandIns().begin(), StandIns().end(), this)); }
};

inline int32_t StandInProperties(int32_t index, sdk2::QXModuleProperties* p)
{
    if (index != 0)
        return 0;
    p->name = "Stand-in";
    p->id = Script().id;
    p->about = "about";
    p->gui_flags = Script().guiFlags;
    p->sdk_version = Script().sdkVersion;
    return 1;
}

inline void* StandInMake(int32_t index, int32_t kind, sdk2::QXHostCallback host, void* hostData)
{
    if (index != 0 || kind != sdk2::kKindDsp)
        return nullptr;
    auto* m = new StandIn();
    m->host = host;
    m->block.magic = m->script.magic;
    m->block.version = m->script.version;
    m->block.hostData = hostData;
    m->block.object = m;
    m->block.dispatcher = &StandIn::Dispatch;
    m->block.process = &StandIn::Process;
    m->block.event = &StandIn::Event;
    return &m->block;
}

inline Sdk2Entries StandInEntries()
{
    Sdk2Entries e;
    e.getModuleProperties = &StandInProperties;
    e.makeModule = &StandInMake;
    return e;
}

// A description of the stand-in as the current Script declares it.
inline std::unique_ptr<Module_Info_Plugin> StandInDescription(uint32_t flags = 0x100)
{
    return std::make_unique<Module_Info_Plugin>(StandInEntries(), L"", L"QX Stand-in", flags, 0);
}

inline StandIn* ModuleOf(ug_plugin* u)
{
    auto* b = static_cast<sdk2::QXMod_struct_base2*>(u ? u->getBlock() : nullptr);
    return b ? static_cast<StandIn*>(b->object) : nullptr;
}

inline ug_plugin* AddSdk2Module(SynthGraph& g, Module_Info& d) { return AddLibraryModule<ug_plugin>(g, d); }

// A fresh data folder holding copies of the built test libraries.
class Sdk2Folder
{
public:
    Sdk2Folder() : folder_() {}
    void add(const std::string& built, const std::string& as = "", bool system = false)
    {
        std::filesystem::copy_file(std::filesystem::path(system ? QX_QXM_DIR : QX_SDK2_TEST_DIR) / built,
                                   folder_.path() / (as.empty() ? built : as),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void write(const std::string& name, const std::string& text) { folder_.write(name, text); }
    std::wstring pathOf(const std::string& name) const { return folder_.pathOf(name); }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    Sdk3Folder folder_; // sets the data folder both interfaces load from
};

} // namespace qx::test
