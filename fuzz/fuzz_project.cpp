// Arbitrary bytes as a whole project (the descrambled resource): the header,
// embedded files, the object tree and the project's descriptions; a project
// that loads is generated into a DSP graph. A damaged project must be
// refused with its message, never crash, hang or leak. With
// QX_PROJECT_SEEDS the same file writes valid projects as seeds.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/qx_exception.h"
#include "qx_vst/platform/message_box/message_service.h"

#ifdef QX_PROJECT_SEEDS
#include "support/project_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using namespace qx::test;
    using qx::DR_IN, qx::DR_OUT, qx::DT_FSAMPLE;
    int n = 0;
    auto write = [&](const std::vector<uint8_t>& bytes) {
        std::ofstream f(std::string(argv[1]) + "/project_" + std::to_string(n++), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    };
    for (int32_t version : {80, 94000, 100000, 111000, 119079, 120690, 120910, 120960})
    {
        ProjectFileHeader h;
        h.version = version;
        h.embeddedFiles = {{L"a.txt", {1, 2, 3}}};
        h.utf8A = "x";
        ProjectBuilder empty;
        write(WriteProjectFile(h, empty));
        ProjectBuilder synth = DemoSynth(version >= 110001, 0, true);
        if (version >= 111000)
        {
            synth.hostControlParameter(0, 21, L"Polyphony", 6, 1, 32);
            synth.bindParameter(synth.find(L"ADSR"), 5, L"Level", 7.0f, 0.0f, 10.0f);
        }
        h.listInlineDescription = version > 110000;
        write(WriteProjectFile(h, synth));
    }
    // Oversampled containers: every listed rate, negative and huge rates,
    // filter settings the rules can and cannot design. The writer keeps
    // values as floats: 2147483520 is the largest int32 one holds exactly.
    ProjectFileHeader h;
    auto oversampled = [&](int32_t rate, int32_t setting, bool withSetting) {
        ProjectBuilder synth = DemoSynth(true);
        synth.hostControlParameter(1, 23, L"Oversampling/Rate", rate, 0, 32);
        if (withSetting)
            synth.hostControlParameter(1, 24, L"Oversampling/Filter", setting, 3, 9);
        write(WriteProjectFile(h, synth));
    };
    for (int32_t rate : {2, 3, 4, 8, 16, 32, -2, -4, 1, 33, 2147483520, (int32_t)0x80000000})
        oversampled(rate, 4, false);
    for (int32_t setting : {0, 3, 4, 5, 6, 7, 8, 9, 11, 16, 2147483520, -1})
        oversampled(4, setting, true);
    {
        // Nested: a x2 container inside a x4 one.
        ProjectBuilder p;
        const int outer = p.container(0);
        const int k = p.container(outer);
        const int osc = p.add(L"Oscillator", OscillatorPins(), k);
        auto inner = p.boundary(k, DR_OUT, DT_FSAMPLE);
        p.connect(p.plug(osc, 3), inner.second);
        auto mid = p.boundary(outer, DR_OUT, DT_FSAMPLE);
        p.connect(inner.first, mid.second);
        p.connect(mid.first, p.boundary(0, DR_OUT, DT_FSAMPLE).second);
        p.hostControlParameter(outer, 23, L"Oversampling/Rate", 4, 0, 32);
        p.hostControlParameter(k, 23, L"Oversampling/Rate", 2, 0, 32);
        write(WriteProjectFile(h, p));
    }
    {
        // A loop through the boundary: the container's output into its input.
        ProjectBuilder p;
        const int k = p.container(0);
        const int vca = p.add(L"VCA", VcaPins(L"5"), k);
        auto in = p.boundary(k, DR_IN, DT_FSAMPLE);
        auto out = p.boundary(k, DR_OUT, DT_FSAMPLE);
        p.connect(in.second, p.plug(vca, 0));
        p.connect(p.plug(vca, 2), out.second);
        p.connect(out.first, in.first);
        p.connect(out.first, p.boundary(0, DR_OUT, DT_FSAMPLE).second);
        p.hostControlParameter(k, 23, L"Oversampling/Rate", 2, 0, 32);
        write(WriteProjectFile(h, p));
    }
    return 0;
}
#else
namespace {
struct NoFiles : qx::DocumentApp
{
    void ExtractEmbeddedFiles(std::vector<qx::EmbeddedFile>& files) override { files.clear(); }
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring&) override { return name; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qx::MessageService::setSink([](const qx::UserMessage&) {});
        return true;
    }();
    (void)quiet;
    NoFiles app;
    qx::CQuillexDocVST doc(&app);
    if (!doc.LoadFromBytes(std::vector<uint8_t>(data, data + size)))
        return 0;
    qx::CContainer* root = doc.findRootContainer();
    if (!root)
        return 0;
    {
        // A refusal must leave nothing built and no dangling DSP pointer.
        qx::QxAudioMaster master(44100.0f, nullptr);
        master.ChooseBlockSize(64);
        try
        {
            qx::GenerateDspGraph(*root, master);
        }
        catch (const qx::QxException&)
        {
        }
        root->clearDspObject();
    }
    return 0;
}
#endif
