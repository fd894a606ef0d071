// A paint of the test library's face (qx_sdk2_face.qxm, loaded with dlopen)
// through the GUI host (CPlugin2::paint: the clip cut to the visual, the
// pixel-surface record, GUI opcode 2, the library's two pin reads through
// the host callback, its fills) against the same two fills done directly
// into the same surface. Interleaved, 9 rounds of at least 50 ms.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "interleaved.h"
#include "qx_vst/controls/hosts/plugin2_doc.h"
#include "qx_vst/platform/draw/device_context.h"

using namespace qx;

namespace {

std::optional<bench::Interleaved> timing;

// The library's own drawing: ground and box, clipped.
void FillDirect(platform::DeviceContext& dc, int32_t w, int32_t h)
{
    dc.fillRect({0, 0, w, h}, 0x000040);
    dc.fillRect({10, 8, 30, 22}, 0xC00000);
}

void BM_Sdk2FacePaint(benchmark::State& state)
{
    const std::string path = std::string(QX_SDK2_TEST_DIR) + "/qx_sdk2_face.qxm";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto make = library ? reinterpret_cast<sdk2::QXMakeModule>(dlsym(library, "makeModule")) : nullptr;
    if (!make)
    {
        state.SkipWithError(("cannot load " + path).c_str());
        return;
    }
    Sdk2Entries entries;
    entries.makeModule = make;
    auto description = std::make_unique<Module_Info_Plugin>(entries, L"Face", L"QX Sdk2 Face", 0x180, 0);
    auto module = std::make_unique<CPlugin2>(description.get());
    module->Activate(false);
    if (!module->getGuiBlock() || module->getGuiSize().cx != 40)
    {
        state.SkipWithError("the GUI object did not come up");
        return;
    }
    CMyOwnerDrawn2 visual(module.get(), false);
    visual.setRect({100, 50, 140, 80});

    platform::ImageSurface surface(400, 300);
    platform::DeviceContext dc(surface.pixels());
    dc.setViewportOrg({100, 50});
    for (auto _ : state)
        timing.emplace(std::vector<bench::Side>{
            {"through the GUI host", nullptr, [&](int) { module->paint(&visual, dc); }},
            {"the same fills directly", nullptr, [&](int) { FillDirect(dc, 40, 30); }},
        });
    state.counters["ratio"] = timing->Ratio(0, 1).median;
    module.reset();
}
BENCHMARK(BM_Sdk2FacePaint)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (timing)
    {
        for (size_t k = 0; k < 2; ++k)
            std::printf("%s: us per paint %s\n", timing->name(k).c_str(),
                        timing->Describe(timing->SecondsOf(k), 1e6, "%.3f").c_str());
        std::printf("GUI host / direct: %s\n", timing->Describe(timing->Ratio(0, 1), 1.0, "%.2f").c_str());
    }
    return 0;
}
