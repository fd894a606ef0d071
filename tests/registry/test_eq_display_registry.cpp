// The system's "ZRV_FQ_G.qxm" registered from a data folder as the plug-in
// registers a project's libraries: the runtime accepts it whole (no box),
// its 43 GUI pins become inputs of the module, and its DSP object runs in a
// graph beside a player without disturbing it.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <cairo.h>
#endif

#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"
#include "tests/registry/sdk2_fixture.h"

namespace qx {
namespace {

#if !defined(_WIN32)
// Cairo stays loaded as in the runtime, which draws with it too.
[[maybe_unused]] const int kCairoResident = cairo_version();
#endif

TEST(EqDisplayLibrary, RegistersWithItsGuiPinsAsInputs)
{
    test::Sdk2Folder folder;
    folder.add("ZRV_FQ_G.qxm", "", true);
    ModuleRegistry r;
    MessageCapture boxes;
    r.LoadModuleFile(folder.pathOf("ZRV_FQ_G.qxm"), L"ZRV_FQ_G.qxm");
    EXPECT_TRUE(boxes.messages().empty()) << WStringToUtf8(boxes.messages()[0].text);
    Module_Info* d = r.getModuleInfo(L"ZRV_FQ_G");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->getDspPinCount(), 43);
    for (int32_t i = 0; i < 43; ++i)
    {
        const InterfaceObject* pin = d->getDspPinByIndex(i);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->direction(), DR_IN) << i;
        EXPECT_NE(pin->flags() & sdk2::IO_UI_COMMUNICATION, 0u) << i;
    }
    EXPECT_EQ(WStringToUtf8(d->getDspPinByIndex(0)->nameRef()), "FREQ");
    EXPECT_EQ(WStringToUtf8(d->getDspPinByIndex(42)->nameRef()), "SAMPLERATE");

    test::SynthGraph g;
    ug_plugin* display = test::AddSdk2Module(g, *d);
    ASSERT_NE(display, nullptr);
    g.start();
    g.run(2048);
}

} // namespace
} // namespace qx
