// Arbitrary bytes as a whole project (the descrambled resource): the header,
// embedded files, the object tree and the project's descriptions. A damaged
// project must be refused with its message, never crash, hang or leak. With
// QX_PROJECT_SEEDS the same file writes valid projects as seeds.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qx_vst/document/quillex_doc.h"
#include "qx_vst/platform/message_box/message_service.h"

#ifdef QX_PROJECT_SEEDS
#include "support/project_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using namespace qx::test;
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
    return 0;
}
#else
namespace {
struct NoFiles : qx::DocumentApp
{
    void ExtractEmbeddedFiles(std::vector<qx::EmbeddedFile>& files) override { files.clear(); }
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring&) override
    {
        return name;
    }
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
    doc.LoadFromBytes(std::vector<uint8_t>(data, data + size));
    return 0;
}
#endif
