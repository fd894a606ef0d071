// Archive records of the newer-interface descriptions: the Module_Info record
// and the tail of each class; cut or inflated tails throw. Module libraries
// offered to the registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/module_registry.h"
#include "tests/registry/archive_writer.h"
#include "tests/support/library_loaded.h"

namespace qx {
namespace {

constexpr int32_t kVersion = 120300;

struct Tail
{
    int32_t ugFlags = 0x24;
    int32_t graphicsApi = 2;
    std::wstring file = L"gain.qxm";
    uint8_t gui = 1;
    uint8_t dsp = 7; // any non-zero byte is true
};

std::vector<uint8_t> record(const char* cls, const Tail& t = {})
{
    test::RecordWriter w(kVersion);
    test::DescriptionRecord d;
    d.id = L"Gain";
    d.flags = 0x2080;
    d.dspPins = {{L"In", 0, DR_IN, DT_FSAMPLE}, {L"Out", 1, DR_OUT, DT_FSAMPLE}};
    d.parameters = {{0, DT_FLOAT, 0x1000000, L"Level"}};
    w.description(d, cls);
    w.ar << t.ugFlags << t.graphicsApi;
    if (std::string(cls) == "Module_Info3")
        w.ar << t.file;
    w.ar << t.gui << t.dsp;
    return w.bytes();
}

Module_Info* readOne(const std::vector<uint8_t>& bytes, size_t* remaining = nullptr)
{
    Archive in(bytes);
    in.setDocumentVersion(kVersion);
    Module_Info* mi = readArchiveModuleInfo(in);
    if (remaining)
        *remaining = in.getRemaining();
    return mi;
}

TEST(Module_Info3Archive, BothClassesReadTheirTails)
{
    size_t remaining = 99;
    std::unique_ptr<Module_Info> a(readOne(record("Module_Info3"), &remaining));
    EXPECT_EQ(remaining, 0u);
    auto* lib = dynamic_cast<Module_Info3*>(a.get());
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->getId(), L"Gain");
    EXPECT_EQ(lib->getFlags(), 0x2080u) << "the record's flags";
    EXPECT_EQ(lib->ugFlags, 0x24);
    EXPECT_EQ(lib->graphicsApiCode, 2);
    EXPECT_EQ(lib->getGraphicsApi(), 2);
    EXPECT_EQ(lib->getModuleFileName(), L"gain.qxm");
    EXPECT_EQ(lib->getHostFileName(), L"gain.qxm");
    EXPECT_TRUE(lib->hasGuiPartPresent());
    EXPECT_TRUE(lib->hasDspPartPresent());
    EXPECT_EQ(lib->getDspPinCount(), 2);
    EXPECT_EQ(lib->getParameterCount(), 1);
    EXPECT_FALSE(lib->isRegistered());
    EXPECT_TRUE(lib->isPlugin());
    EXPECT_FALSE(lib->isLoaded());
    EXPECT_EQ(lib->getSdkVersion(), 2);
    EXPECT_EQ(lib->getFileName(), L"");
    EXPECT_EQ(lib->getDescription(), L"SDK3 (internal). ID: Gain");
    EXPECT_EQ(lib->getDocFactory(), &createCug2DocObject);
    // Its library is not in the data folder: nothing loads, nothing is made.
    MessageCapture capture;
    EXPECT_FALSE(lib->Load());
    EXPECT_EQ(lib->CreateDspInstance(), nullptr);
    EXPECT_EQ(lib->CreateGuiObject(), nullptr);

    Tail t;
    t.gui = 0;
    t.dsp = 0;
    t.graphicsApi = 4;
    std::unique_ptr<Module_Info> b(readOne(record("Module_Info3_internal", t), &remaining));
    EXPECT_EQ(remaining, 0u);
    auto* internal = dynamic_cast<Module_Info3_internal*>(b.get());
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->graphicsApiCode, 4);
    EXPECT_FALSE(internal->hasGuiPartPresent());
    EXPECT_FALSE(internal->hasDspPartPresent());
    EXPECT_EQ(internal->getHostFileName(), L"Quillex.exe");
    EXPECT_FALSE(internal->isPlugin());
    EXPECT_EQ(internal->CreateDspInstance(), nullptr);
}

TEST(Module_Info3Archive, CutAndInflatedTailsThrow)
{
    for (const char* cls : {"Module_Info3", "Module_Info3_internal"})
    {
        const std::vector<uint8_t> full = record(cls);
        // Only the tail: the base record's cuts are covered with Module_Info.
        const size_t tailBytes = std::string(cls) == "Module_Info3" ? 4 + 4 + 4 + 16 + 2 : 10;
        for (size_t cut = full.size() - tailBytes; cut < full.size(); ++cut)
        {
            std::vector<uint8_t> part(full.begin(), full.begin() + (std::ptrdiff_t)cut);
            try
            {
                delete readOne(part);
                ADD_FAILURE() << cls << ": read " << cut << " of " << full.size();
            }
            catch (const ArchiveException& e)
            {
                EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile) << cls << " " << cut;
            }
        }
    }
    // A file name claiming far more characters than the record holds: refused
    // before anything is sized by it.
    std::vector<uint8_t> huge = record("Module_Info3", Tail{0, 0, L"", 0, 0});
    huge.resize(huge.size() - 2 - 4); // the empty text's short length and the two bytes
    // UTF-16 marker, then a 32-bit length of 0x7FFFFFFF characters.
    for (uint8_t b : {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})
        huge.push_back(b);
    EXPECT_THROW(delete readOne(huge), ArchiveException);
}

TEST(Module_Info3Archive, ProjectDescriptionsRegisterTheLibraryType)
{
    test::RecordWriter w(kVersion);
    w.ar.Write(record("Module_Info3").data(), record("Module_Info3").size());
    w.null();
    Archive in(w.bytes());
    in.setDocumentVersion(kVersion);
    ModuleRegistry r;
    r.ReadProjectDescriptions(in);
    auto* mi = dynamic_cast<Module_Info3*>(r.getModuleInfo(L"Gain"));
    ASSERT_NE(mi, nullptr);
    EXPECT_TRUE(mi->isRegistered());
    EXPECT_EQ(mi->getModuleFileName(), L"gain.qxm");
}

} // namespace
} // namespace qx

namespace qx {
namespace {

#ifdef QX_SDK3_DIR
// A module library offered by the project loader: kept, but a library of the
// newer interface registers nothing and is closed again; files that are not
// libraries are left alone without a message.
TEST(LoadModuleFile, ANewerInterfaceLibraryRegistersNothingAndIsFreedAndNoLibraryIsTold)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qx_load_module_file_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(QX_SDK3_DIR) / "qx_test_sdk3.qxm", dir / "Synth.QXM",
                  fs::copy_options::overwrite_existing);
    {
        std::ofstream(dir / "text.qxp") << "not a library";
        std::ofstream(dir / "plugin.dll") << "not ours";
    }
    ModuleRegistry r;
    MessageCapture capture;
    const struct
    {
        const char* file;
        bool kept;
    } rows[] = {{"Synth.QXM", true}, {"text.qxp", true}, {"plugin.dll", false}};
    for (const auto& row : rows)
    {
        const std::wstring path = Utf8ToWString((dir / row.file).string());
        EXPECT_EQ(r.LoadModuleFile(path, Utf8ToWString(row.file)), row.kept) << row.file;
    }
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.getModuleFiles().size(), 2u);
    // The newer-interface library is silent; the text file is no library at all.
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.messages()[0].text.find(Utf8ToWString((dir / "text.qxp").string())), std::wstring::npos);
    // Not left loaded.
    EXPECT_FALSE(test::LibraryIsLoaded(dir / "Synth.QXM"));
    fs::remove_all(dir);
}
#endif

} // namespace
} // namespace qx
