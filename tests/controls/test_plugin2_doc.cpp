// CPlugin2, the document object of a module whose library exports
// makeModule: its record (the CPlugin record and a 16-byte panel
// rectangle), the GUI object its description makes on activation, and the
// close (GUI opcode 1) when it goes. The library is a stand-in in this
// process whose GUI object logs the opcodes it is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "qx_vst/controls/hosts/plugin2_doc.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_exception.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "support/project_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;

std::vector<int32_t>& GuiLog()
{
    static std::vector<int32_t> log;
    return log;
}

struct GuiObject
{
    sdk2::QXGUI_struct_base block{};
};

// GUI objects not closed yet: a block the host refused is never closed by it.
std::vector<GuiObject*>& Unclosed()
{
    static std::vector<GuiObject*> all;
    return all;
}

intptr_t GuiDispatch(void* b, int32_t opcode, intptr_t index, intptr_t, void*, float)
{
    GuiLog().push_back(opcode * 10 + (int32_t)index);
    if (opcode == 1)
    {
        auto* g = reinterpret_cast<GuiObject*>(b);
        Unclosed().erase(std::find(Unclosed().begin(), Unclosed().end(), g));
        delete g;
    }
    return 0;
}

int32_t gMagic = sdk2::kGuiMagic;

intptr_t DspDispatch(void*, int32_t opcode, intptr_t, intptr_t, void*, float)
{
    return opcode == sdk2::QXD_CLOSE ? 1 : 0;
}

// A DSP object that declares no pins (the description needs one to read
// its properties), and the GUI object under test.
sdk2::QXMod_struct_base2 gDspBlock{};

void* Make(int32_t, int32_t kind, sdk2::QXHostCallback, void* hostData)
{
    if (kind == sdk2::kKindDsp)
    {
        gDspBlock = {};
        gDspBlock.magic = sdk2::kDspMagic;
        gDspBlock.version = sdk2::kBlockVersion;
        gDspBlock.hostData = hostData;
        gDspBlock.dispatcher = &DspDispatch;
        return &gDspBlock;
    }
    auto* g = new GuiObject();
    Unclosed().push_back(g);
    g->block.magic = gMagic;
    g->block.version = sdk2::kBlockVersion;
    g->block.hostData = hostData;
    g->block.dispatcher = &GuiDispatch;
    return &g->block;
}

std::unique_ptr<Module_Info_Plugin> Description()
{
    Sdk2Entries e;
    e.makeModule = &Make;
    return std::make_unique<Module_Info_Plugin>(e, L"Stand-in", L"QX Stand-in", 0x100, 0);
}

} // namespace

TEST(Plugin2Doc, ActivationMakesTheGuiObjectAndItsDestructionClosesIt)
{
    auto d = Description();
    GuiLog().clear();
    {
        CPlugin2 m(d.get());
        m.Activate(true);
        ASSERT_NE(m.getGuiBlock(), nullptr);
        EXPECT_EQ(GuiLog(), (std::vector<int32_t>{0 * 10 + 1})) << "opcode 0, from a project";
    }
    EXPECT_EQ(GuiLog(), (std::vector<int32_t>{1, 10})) << "then opcode 1 as it goes";

    // A block of another magic leaves the module without a GUI object.
    gMagic = sdk2::kDspMagic;
    GuiLog().clear();
    {
        CPlugin2 m(d.get());
        m.Activate(false);
        EXPECT_EQ(m.getGuiBlock(), nullptr);
    }
    EXPECT_TRUE(GuiLog().empty());
    gMagic = sdk2::kGuiMagic;
    EXPECT_EQ(Unclosed().size(), 1u) << "the refused block stays the library's";
    for (GuiObject* g : Unclosed())
        delete g;
    Unclosed().clear();
}

TEST(Plugin2Doc, RecordEndsWithTheSixteenBytesOfThePanelRectangle)
{
    for (int words : {4, 3})
    {
        SCOPED_TRACE(words);
        ProjectWriter w(kVersion);
        w.beginCug(12, 0, "CPlugin2");
        w.cugTail(L"Lib");
        for (int k = 0; k < words; ++k)
            w.archive() << (int32_t)(10 * (k + 1));
        Archive ar(w.bytes());
        ar.setDocumentVersion(kVersion);
        if (words < 4)
        {
            EXPECT_THROW(ar.ReadObjectAs<CPlugin2>(), ArchiveException);
            continue;
        }
        std::unique_ptr<CPlugin2> m(ar.ReadObjectAs<CPlugin2>());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->getPanelRect(), (std::array<int32_t, 4>{10, 20, 30, 40}));
        EXPECT_EQ(ar.getRemaining(), 0u);
    }
}
