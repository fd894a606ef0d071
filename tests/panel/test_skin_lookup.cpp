// Skins and image lookup: the skin list read from a project header (two
// records differing in case, a negative count, back references), FindSkin's
// fallbacks, getImage's cache per base name and kind, cached failures, the
// "default" and "global" folders, case-blind and refused names, and the
// placeholder of a missing module library.
#include <gtest/gtest.h>

#include <filesystem>

#include "panel/skin_test_files.h"
#include "support/temp_folder.h"
#include "qx_vst/document/project/project_skins.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/platform/archive/archive.h"
#include "support/project_writer.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int32_t kVersion = 120960;

SkinImageRecord Image(const std::wstring& name, uint32_t argb, int32_t w = 2, int32_t h = 2)
{
    SkinImageRecord r;
    r.name = name;
    r.png = EncodeArgbPng(w, h, std::vector<uint32_t>((size_t)w * h, argb));
    r.frameWidth = w;
    r.frameHeight = h;
    return r;
}

// The skin list of a header, read into the process's list.
void LoadList(const std::vector<SkinRecord>& skins, int32_t count = -1)
{
    ProjectWriter w(kVersion);
    if (count >= 0 || count < -1)
        w.archive() << count;
    else
        w.skinList(skins);
    Archive ar(w.bytes());
    ar.setDocumentVersion(kVersion);
    LoadSkinsFromArchive(ar);
}

class SkinLookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SkinList::instance().Clear();
        SkinList::instance().setSkinsFolder(folder.wstr() + L"/");
    }
    void TearDown() override
    {
        SkinList::instance().Clear();
        SkinList::instance().setSkinsFolder(L"");
    }
    // A PNG file of one colour under the skins folder.
    void png(const std::string& relative, uint32_t argb)
    {
        folder.write(relative, EncodeArgbPng(2, 2, std::vector<uint32_t>(4, argb)));
    }
    SkinInfo* skin(const std::wstring& name)
    {
        return SkinList::instance().AddSkin(std::make_unique<SkinInfo>(&SkinList::instance(), name));
    }
    uint32_t pixelOf(SkinInfo* s, const std::wstring& name, int32_t kind = kImageColour)
    {
        ImageRef img = s->getImageRef(name, kind);
        if (!img)
            return 0xDEADu;
        return kind == kImageColour ? img->getPixel(0, 0) : img->getCoverage(0, 0);
    }
    TempFolder folder;
};

} // namespace

TEST_F(SkinLookup, TheProjectsSkinListKeepsTheFirstOfTwoNamesDifferingInCase)
{
    SkinRecord a{L"Metal", {Image(L"knob", 0xFF110000), Image(L"background", 0xFF000022)}, {}};
    SkinRecord b{L"METAL", {Image(L"knob", 0xFF330000)}, {}};
    SkinRecord c{L"default", {Image(L"knob", 0xFF440000)}, {}};
    LoadList({a, b, c});
    const auto& skins = SkinList::instance().getSkins();
    ASSERT_EQ(skins.size(), 2u);
    EXPECT_EQ(skins[0]->getName(), L"Metal");
    EXPECT_EQ(skins[0]->getImageCacheSize(), 2u);
    EXPECT_EQ(pixelOf(FindSkin(L"metal"), L"knob"), 0x00110000u);
    // Images the project carries never touch the disk, whatever lies there.
    png("Metal/knob.png", 0xFF999999);
    EXPECT_EQ(pixelOf(FindSkin(L"Metal"), L"knob.png"), 0x00110000u);
    // A later project adds only skins with new names.
    LoadList({SkinRecord{L"metal", {Image(L"knob", 0xFF550000)}, {}}, SkinRecord{L"Wood", {}, {}}});
    ASSERT_EQ(skins.size(), 3u);
    EXPECT_EQ(pixelOf(FindSkin(L"METAL"), L"knob"), 0x00110000u);
}

TEST_F(SkinLookup, FindSkinFallsBackToDefaultThenTheFirstSkin)
{
    EXPECT_EQ(FindSkin(L"default"), nullptr); // an empty list
    SkinInfo* first = skin(L"first");
    SkinInfo* def = skin(L"Default");
    EXPECT_EQ(FindSkin(L"FIRST"), first);
    EXPECT_EQ(FindSkin(L"DEFAULT"), def);
    EXPECT_EQ(FindSkin(L"unknown"), def);
    EXPECT_EQ(FindSkin(L""), def);
    SkinList::instance().Clear();
    first = skin(L"first");
    skin(L"second");
    EXPECT_EQ(FindSkin(L"unknown"), first);
}

TEST_F(SkinLookup, ANegativeOrZeroCountReadsNoSkinAndACutListIsAnArchiveError)
{
    for (int32_t count : {0, -1, -2147483647})
    {
        ProjectWriter w(kVersion);
        w.archive() << count;
        w.archive() << (int32_t)12345; // what follows stays unread
        Archive ar(w.bytes());
        ar.setDocumentVersion(kVersion);
        LoadSkinsFromArchive(ar);
        EXPECT_TRUE(SkinList::instance().getSkins().empty()) << count;
        EXPECT_EQ(ar.getRemaining(), 4u) << count;
    }
    ProjectWriter w(kVersion);
    w.skinList({SkinRecord{L"a", {Image(L"knob", 0xFF000000)}, {}}});
    std::vector<uint8_t> bytes = w.bytes();
    bytes.resize(bytes.size() - 3);
    Archive ar(bytes);
    ar.setDocumentVersion(kVersion);
    EXPECT_THROW(LoadSkinsFromArchive(ar), ArchiveException);
    EXPECT_TRUE(SkinList::instance().getSkins().empty());
    // A count far beyond the records: the first missing record ends the read.
    ProjectWriter big(kVersion);
    big.archive() << (int32_t)0x7FFFFFFF;
    Archive ar2(big.bytes());
    ar2.setDocumentVersion(kVersion);
    EXPECT_THROW(LoadSkinsFromArchive(ar2), ArchiveException);
}

TEST_F(SkinLookup, AnImageNamedAgainByALaterRecordStaysOneObject)
{
    // Record 2 (a duplicate name, dropped) and record 3 name record 1's image again.
    ProjectWriter w(kVersion);
    w.archive() << (int32_t)3;
    w.archive() << std::wstring(L"one");
    const uint32_t knob = w.skinImage(Image(L"knob", 0xFF123456));
    w.null();
    w.archive().WriteCount(0);
    w.archive() << std::wstring(L"ONE");
    w.ref(knob);
    w.null();
    w.archive().WriteCount(0);
    w.archive() << std::wstring(L"two");
    w.ref(knob);
    w.null();
    w.archive().WriteCount(0);
    Archive ar(w.bytes());
    ar.setDocumentVersion(kVersion);
    LoadSkinsFromArchive(ar);
    ASSERT_EQ(SkinList::instance().getSkins().size(), 2u);
    ImageRef a = FindSkin(L"one")->getImageRef(L"knob");
    ImageRef b = FindSkin(L"two")->getImageRef(L"knob");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->getRefCount(), 4); // two caches, two holders
    SkinList::instance().Clear();
    EXPECT_EQ(a->getRefCount(), 2); // users keep it after its skins go
    EXPECT_EQ(a->getPixel(0, 0), 0x00123456u);
}

TEST_F(SkinLookup, BaseNamesKindsAndTheDefaultFolder)
{
    png("metal/knob.png", 0xFF0000FF);
    png("default/slider.png", 0xFF00FF00);
    png("default/knob.png", 0xFFFF0000);
    SkinInfo* metal = skin(L"metal");
    // knob.png and knob share one entry; kind 1 is a second one.
    ImageRef a = metal->getImageRef(L"knob.png");
    ImageRef b = metal->getImageRef(L"knob");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->getName(), L"knob");
    ImageRef c = metal->getImageRef(L"knob", kImageCoverage);
    ASSERT_TRUE(c);
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(c->getCoverage(0, 0), 0); // the green sample of blue
    EXPECT_EQ(metal->getImageCacheSize(), 2u);
    // Found only in "default".
    EXPECT_EQ(pixelOf(metal, L"slider"), 0x0000FF00u);
    // A name without extension: .png first, else .bmp.
    folder.write("metal/plate.bmp", Bmp24(1, 1, {0x0A0B0C}));
    EXPECT_EQ(pixelOf(metal, L"plate"), 0x000A0B0Cu);
    png("metal/both.png", 0xFF010101);
    folder.write("metal/both.bmp", Bmp24(1, 1, {0x020202}));
    EXPECT_EQ(pixelOf(metal, L"both"), 0x00010101u);
    // A named extension that does not exist falls back to .png, then .bmp.
    EXPECT_EQ(pixelOf(metal, L"plate.gif"), 0x000A0B0Cu); // base name "plate": cached
    EXPECT_EQ(pixelOf(metal, L"sub.gif"), 0xDEADu);
    folder.write("metal/odd.bmp", Bmp24(1, 1, {0x030303}));
    EXPECT_EQ(pixelOf(metal, L"odd.gif"), 0x00030303u);
}

TEST_F(SkinLookup, AFailureIsCachedAndNotRetried)
{
    SkinInfo* metal = skin(L"metal");
    EXPECT_EQ(metal->getImage(L"later.png"), nullptr);
    EXPECT_EQ(metal->getImageCacheSize(), 1u);
    png("metal/later.png", 0xFF000000);
    EXPECT_EQ(metal->getImage(L"later.png"), nullptr); // no disk look the second time
    EXPECT_EQ(metal->getImage(L"later"), nullptr);
    EXPECT_EQ(metal->getImageCacheSize(), 1u);
    // A PNG that exists but does not decode ends the search: no retry in "default".
    folder.writeText("metal/broken.png", "not a png");
    png("default/broken.png", 0xFF000000);
    EXPECT_EQ(metal->getImage(L"broken"), nullptr);
    // A bitmap that does not load does move on to "default".
    folder.writeText("metal/bad.bmp", "BM junk");
    png("default/bad.png", 0xFF070707);
    EXPECT_EQ(pixelOf(metal, L"bad.bmp"), 0x00070707u);
}

TEST_F(SkinLookup, GlobalUsesTheSkinsFolderItselfAndMissingFoldersGiveNothing)
{
    png("knob.png", 0xFF0A0A0A);
    png("global/knob.png", 0xFF0B0B0B);
    EXPECT_EQ(pixelOf(skin(L"global"), L"knob"), 0x000A0A0Au);
    SkinList::instance().Clear();
    EXPECT_EQ(pixelOf(skin(L"Global"), L"knob"), 0x000B0B0Bu); // "global" exactly
    EXPECT_EQ(pixelOf(skin(L"nowhere"), L"knob"), 0xDEADu);
    SkinList::instance().setSkinsFolder(folder.wstr() + L"/no/such/folder");
    EXPECT_EQ(pixelOf(skin(L"other"), L"knob"), 0xDEADu);
}

TEST_F(SkinLookup, NamesFromACaseBlindFileSystemFindTheirFiles)
{
    png("Metal/Sub/Knob.PNG", 0xFF0C0C0C);
    folder.writeText("Metal/Sub/KNOB.txt", "frame_size 2 1\n");
    png("DEFAULT/Fader.png", 0xFF0D0D0D);
    SkinInfo* metal = skin(L"metal");
    ImageRef k = metal->getImageRef(L"sub\\knob.png");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->getPixel(0, 0), 0x000C0C0Cu);
    EXPECT_EQ(k->getFrameHeight(), 1); // the description beside it, found the same way
    EXPECT_EQ(pixelOf(metal, L"fader"), 0x000D0D0Du);
    // An exact match wins over one ignoring case.
    png("metal/sub/knob2.png", 0xFF0E0E0E);
    png("metal/sub/KNOB2.png", 0xFF0F0F0F);
    EXPECT_EQ(pixelOf(metal, L"sub/KNOB2.png"), 0x000F0F0Fu);
}

TEST_F(SkinLookup, NamesThatWouldLeaveTheFolderAreRefused)
{
    png("metal/knob.png", 0xFF111111);
    png("secret.png", 0xFF222222); // beside the skin folders
    folder.write("../qx_outside_" + std::to_string(::getpid()) + ".png", EncodeArgbPng(1, 1, {0xFF333333}));
    SkinInfo* metal = skin(L"metal");
    const std::wstring outside = L"../../qx_outside_" + std::to_wstring(::getpid()) + L".png";
    for (const std::wstring& name :
         {std::wstring(L"../secret.png"), std::wstring(L"..\\secret"), outside, std::wstring(L"/etc/passwd"),
          std::wstring(L""), std::wstring(L"a/../knob.png"), std::wstring(L"./knob.png"),
          std::wstring(L"sub//knob.png"), std::wstring(L"kn\0ob.png", 9), std::wstring(L"knob.png/")})
        EXPECT_EQ(metal->getImage(name), nullptr) << std::string(name.begin(), name.end());
    std::filesystem::remove(folder.path.parent_path() / ("qx_outside_" + std::to_string(::getpid()) + ".png"));
    // A drive or ':' name: its last component, in the skin's folder.
    EXPECT_EQ(pixelOf(metal, L"C:\\img\\knob.png"), 0x00111111u);
    EXPECT_EQ(pixelOf(metal, L"C:knob", kImageCoverage), 0x11u);
    // A skin whose name is no folder name finds nothing on disk, not even in "default".
    png("default/plate.png", 0xFF444444);
    EXPECT_EQ(pixelOf(skin(L"../metal"), L"knob"), 0xDEADu);
    EXPECT_EQ(pixelOf(skin(L"a/b"), L"plate"), 0x00444444u); // "default" still answers
}

TEST_F(SkinLookup, InstallingSetsTheDataFoldersSkinsFolderAndTheHeaderReader)
{
    InstallSkinSupport(L"/data/plugin/");
    EXPECT_EQ(SkinList::instance().getSkinsFolder(), L"/data/plugin/skins/");
    EXPECT_NE(GetProjectSkinReader(), nullptr);
}
