// Skin font categories ("global.txt", the archive record, the fallback),
// the face cache and faces found through fontconfig.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/archive/archive.h"
#include "support/project_writer.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Matches faces against the families fontconfig reports on the running machine, so a test that
// expects a face such as DejaVu Sans passes only where that font is installed.
FontCategoryList Parse(const std::string& text)
{
    FontCategoryList out;
    ParseFontFile(text, platform::InstalledFontFamilies(), out);
    return out;
}

// A fresh folder per test, removed afterwards.
struct Folder
{
    fs::path path;
    Folder()
    {
        // The process id keeps test runs going on at the same time apart, and the counter keeps
        // apart the folders made within one process.
        static int n = 0;
        path = fs::temp_directory_path() /
               ("qx_fonts_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // A process id can come round again, so a folder left by a killed run may already exist;
        // its old font files would otherwise be picked up by the loaders.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder()
    {
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Creates the parent folders of the relative path first. The stream is a temporary, so the
    // file is flushed and closed before the path is returned and can be read at once.
    std::wstring write(const std::string& relative, const std::string& text) const
    {
        const fs::path p = path / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.wstring();
    }
};

TEST(FontFile, TheCasesOfTheFontFile)
{
    // Each category sets just what it is testing, so the untouched fields show the starting values
    // of a parsed category: Arial, size 12, white text, no background.
    const FontCategoryList c = Parse("FONT_CATEGORY Knob_Label\n"
                                     "font-size 9\n"
                                     "FONT_CATEGORY serifonly\n"
                                     "font-family serif\n"
                                     "FONT_CATEGORY found\n"
                                     "font-family \"Zzz Font\", \"dejavu sans\"\n"
                                     "FONT_CATEGORY red\n"
                                     "font-color #FF0000\n"
                                     "background-color 255\n"
                                     "FONT_CATEGORY nosize\n"
                                     "font-size\n");
    ASSERT_EQ(c.size(), 5u);
    // Names are stored in lower case, which is why Knob_Label comes back as knob_label.
    EXPECT_EQ(c[0]->category, L"knob_label");
    EXPECT_EQ(c[0]->face, L"Arial");
    EXPECT_EQ(c[0]->size, 9);
    // White is the start value of a parsed category; the fallback record used for a missing
    // category has black text instead.
    EXPECT_EQ(c[0]->textColour, 0xFFFFFF);
    EXPECT_EQ(c[0]->backgroundColour, -1);
    EXPECT_EQ(c[0]->flags, kFontNoBackground);
    // "serif" is no installed family: the face stays.
    EXPECT_EQ(c[1]->face, L"Arial");
    // The first installed name wins, spelled as fontconfig spells it.
    EXPECT_EQ(c[2]->face, L"DejaVu Sans");
    // The number is the system's colour value: #FF0000 draws blue.
    EXPECT_EQ(c[3]->textColour, 0xFF0000);
    // The system's colour value keeps red in its lowest byte and blue in its third, while a pixel
    // has blue lowest. So 0xFF0000 has its 0xFF in the blue byte and becomes pixel 0x0000FF.
    EXPECT_EQ(platform::PixelFromColorRef((uint32_t)c[3]->textColour), 0x0000FFu);
    EXPECT_EQ(c[3]->backgroundColour, 255);
    // Giving a background colour also clears the no-background bit, otherwise the colour would be
    // stored but the flags would still say there is none.
    EXPECT_EQ(c[3]->flags & kFontNoBackground, 0);
    // A font-size without a value leaves the starting size alone; it does not count as 0.
    EXPECT_EQ(c[4]->size, 12);
}

TEST(FontFile, StyleWordsAndWeights)
{
    // The numbers pin both edges of the weight ranges: up to 300 is light, negatives included, 301
    // to 550 adds nothing and 551 upwards is bold. Zero is the exception below 300 and adds
    // nothing. The value words match in any case, unlike the keys.
    struct Case
    {
        const char* statement;
        int32_t flags; // besides the no-background bit
    } cases[] = {
        {"font-weight 300", kFontLight},
        {"font-weight 1", kFontLight},
        {"font-weight -5", kFontLight},
        {"font-weight 0", 0},
        {"font-weight 301", 0},
        {"font-weight 400", 0},
        {"font-weight 550", 0},
        {"font-weight 551", kFontBold},
        {"font-weight 600", kFontBold},
        {"font-weight Bold", kFontBold},
        {"font-weight lighter", kFontLight},
        {"font-weight normal", 0},
        {"text-align Center", kFontCentred},
        {"text-align RIGHT", kFontRight},
        {"text-align left", 0},
        {"text-decoration underline", kFontUnderline},
        {"text-decoration none", 0},
        {"font-style Italic", kFontItalic},
        {"font-style normal", 0},
        {"Font-Weight bold", 0}, // keys keep their case
        {"colour-of-the-day 600", 0},
    };
    for (const Case& k : cases)
    {
        const FontCategoryList c = Parse(std::string("FONT_CATEGORY x\n") + k.statement + "\n");
        ASSERT_EQ(c.size(), 1u) << k.statement;
        EXPECT_EQ(c[0]->flags, kFontNoBackground | k.flags) << k.statement;
    }
    // Flags are only ever added.
    const FontCategoryList c =
        Parse("FONT_CATEGORY x\nfont-weight bold\nfont-weight 400\ntext-align c\ntext-align r\n");
    // The later weight 400 does not take bold away, and right alignment joins centring instead of
    // replacing it, so both alignment bits can be set at once. The single letters c and r are
    // enough to choose an alignment.
    EXPECT_EQ(c[0]->flags, kFontNoBackground | kFontBold | kFontCentred | kFontRight);
}

TEST(FontFile, TokensQuotesCommentsAndStrayStatements)
{
    using V = std::vector<std::string>;
    // Blanks and commas both separate tokens, while quotes hold a name with blanks together and
    // are themselves dropped.
    EXPECT_EQ(TokeniseFontLine("font-family \"Times New Roman\", Arial"),
              (V{"font-family", "Times New Roman", "Arial"}));
    EXPECT_EQ(TokeniseFontLine("  font-size   9 ; the size"), (V{"font-size", "9"}));
    EXPECT_EQ(TokeniseFontLine("; a comment"), V{});
    // A run of separators counts as one, so the doubled comma gives no empty token, and single
    // quotes work like double ones.
    EXPECT_EQ(TokeniseFontLine("a,,b , 'c d'"), (V{"a", "b", "c d"}));
    EXPECT_EQ(TokeniseFontLine("x \"unclosed to the end"), (V{"x", "unclosed to the end"}));
    EXPECT_EQ(TokeniseFontLine(""), V{});

    // Statements before the first category are thrown away; a category
    // without a name starts nothing; CR LF line ends are fine.
    const FontCategoryList c = Parse("font-size 40\r\nFONT_CATEGORY\r\nfont-size 41\r\n"
                                     "FONT_CATEGORY 'Heading 1'\r\nfont-size 14\r\n");
    // Both 40 and 41 are dropped: the first comes before any category, the second follows a
    // FONT_CATEGORY that has no name. Only the named category is left, with its own 14.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]->category, L"heading 1");
    EXPECT_EQ(c[0]->size, 14);
}

TEST(FontFile, NumbersAndJunk)
{
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    // A leading # or 0x switches to hexadecimal. Reading stops at the first character that is no
    // digit, so "12abc" gives 12 and "abc" gives 0. Values out of range are held at the int32
    // limits, so #FFFFFFFFFFFF gives the maximum and does not wrap to -1.
    struct Case
    {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12", 12},
        {"-7", -7},
        {"+8", 8},
        {"0x1F", 31},
        {"#ff", 255},
        {"#FF0000", 0xFF0000},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"#", 0},
        {"99999999999999999999", big},
        {"-99999999999999999999", small},
        {"#FFFFFFFFFFFF", big},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ParseFontNumber(k.text), k.value) << k.text;

    // A line of 200000 characters and binary junk parse, in linear time.
    std::string junk = "FONT_CATEGORY long\nfont-size " + std::string(200000, '7') + "\n";
    // The length is passed explicitly because the text contains a zero byte, where the constructor
    // taking only a pointer would stop.
    junk += std::string("\x01\xff\x00 font-size 3\n", 17);
    junk += "font-family " + std::string(100000, 'a') + "\n";
    const FontCategoryList c = Parse(junk);
    ASSERT_EQ(c.size(), 1u);
    // The 200000 sevens are held at the maximum. The later "font-size 3" does not replace it, as
    // the junk bytes before it become the first token and no known key is seen.
    EXPECT_EQ(c[0]->size, big);
    EXPECT_EQ(c[0]->face, L"Arial");
}

TEST(FontFile, TheSkinsFileThenDefaultsThenNone)
{
    Folder f;
    f.write("blue/global.txt", "FONT_CATEGORY Blue_Only\nfont-size 20\n");
    f.write("default/global.txt", "FONT_CATEGORY normal\nfont-size 11\n");
    FontCategoryList list;
    ASSERT_TRUE(LoadFontFile((f.path / "blue/global.txt").wstring(),
                             (f.path / "default/global.txt").wstring(), list));
    // One entry proves that the two files are not merged: once the skin's own file is read, the
    // default file adds nothing, and its "normal" category is absent.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(FindFontInfo(list, L"BLUE_ONLY").size, 20);

    // Emptied before each load so that what is found afterwards can only come from that load.
    list.clear();
    ASSERT_TRUE(
        LoadFontFile((f.path / "red/global.txt").wstring(), (f.path / "default/global.txt").wstring(), list));
    EXPECT_EQ(FindFontInfo(list, L"normal").size, 11);

    list.clear();
    EXPECT_FALSE(LoadFontFile(L"", (f.path / "none/global.txt").wstring(), list));
    // One byte over the limit is enough to have the file refused, and with no second path given
    // the load as a whole fails.
    f.write("huge/global.txt", std::string(kMaxFontFileBytes + 1, ' '));
    EXPECT_FALSE(LoadFontFile((f.path / "huge/global.txt").wstring(), L"", list));
    // Neither failed load leaves entries behind in the list.
    EXPECT_TRUE(list.empty());
}

TEST(FontFile, ASkinReadsItsFileCaseBlindAndAnswersTheFallback)
{
    Folder f;
    // Folder and file are written in a different case from the one the skin asks for, so on a
    // case-sensitive file system a plain path join would miss them.
    f.write("Blue/GLOBAL.TXT", "FONT_CATEGORY control_label\nfont-color 0x00FF00\n");
    f.write("default/global.txt", "FONT_CATEGORY normal\nfont-size 11\n");
    SkinList list;
    list.setSkinsFolder(f.path.wstring() + L"/");
    SkinInfo blue(&list, L"blue");
    ASSERT_EQ(blue.getFontCategories().size(), 1u);
    EXPECT_EQ(FontInfoOf(&blue, L"Control_Label").textColour, 0x00FF00);

    // A missing category: the fallback (black Arial 12, no background).
    const SkinFontInfo& missing = FontInfoOf(&blue, L"panel_group");
    EXPECT_EQ(missing.category, L"");
    EXPECT_EQ(missing.face, L"Arial");
    EXPECT_EQ(missing.size, 12);
    EXPECT_EQ(missing.textColour, 0);
    EXPECT_EQ(missing.backgroundColour, -1);
    EXPECT_EQ(missing.flags, kFontNoBackground);
    // Addresses are compared: a null skin is accepted and answers with the one shared fallback
    // object, not with an equal copy.
    EXPECT_EQ(&FontInfoOf(nullptr, L"control_label"), &FallbackFontInfo());

    // A skin without a folder of its own takes the file of "default";
    // style numbers 0 and 7 both mean "normal".
    SkinInfo red(&list, L"red");
    EXPECT_EQ(FontInfoByNumber(&red, 0).size, 11);
    EXPECT_EQ(FontInfoByNumber(&red, 7).size, 11);
    // The numbers run through the headings first and then the user styles, so 3 is still a heading
    // while 6 is the third user style.
    EXPECT_EQ(FontCategoryOfNumber(3), L"heading 3");
    EXPECT_EQ(FontCategoryOfNumber(6), L"user 3");

    // A project's skin is read with an empty name: the skins folder's own file first.
    f.write("global.txt", "FONT_CATEGORY top\n");
    SkinInfo unnamed(&list, L"");
    ASSERT_EQ(unnamed.getFontCategories().size(), 1u);
    EXPECT_EQ(unnamed.getFontCategories()[0]->category, L"top");

    // Missing skin folders and a missing "default": no categories, no failure.
    SkinList empty;
    empty.setSkinsFolder((f.path / "nowhere").wstring() + L"/");
    SkinInfo lost(&empty, L"blue");
    EXPECT_TRUE(lost.getFontCategories().empty());
}

TEST(FontRecord, ReadFromTheArchiveWithAndWithoutFlags)
{
    // These two versions sit on either side of the format change: 95129 is the last without
    // background colour and flags, 95130 the first with them.
    for (int32_t version : {95129, 95130})
    {
        Archive out;
        out.setDocumentVersion(version);
        // The record has no field names, so this order must match what Serialize reads: category,
        // face, size, text colour.
        out << std::wstring(L"knob") << std::wstring(L"Courier New") << int32_t{10} << int32_t{0x123456};
        if (version > 95129)
            out << int32_t{0x00FF00} << int32_t{kFontBold | kFontCentred};
        // A marker that shows whether Serialize read exactly one record. If it read the two newer
        // fields from a 95129 archive, 77 would be swallowed as the background colour and the next
        // read would not return it.
        out << int32_t{77}; // what follows the record
        Archive in(out.getBytes());
        // Must be set before Serialize, which picks the record layout by the version of the
        // archive it reads from.
        in.setDocumentVersion(version);
        SkinFontInfo info;
        info.Serialize(in);
        int32_t next = 0;
        in >> next;
        EXPECT_EQ(next, 77) << version;
        EXPECT_EQ(info.category, L"knob");
        EXPECT_EQ(info.face, L"Courier New");
        EXPECT_EQ(info.size, 10);
        EXPECT_EQ(info.textColour, 0x123456);
        // Fields missing from the older record end up as "no background", in the colour as well as
        // in the flags.
        EXPECT_EQ(info.backgroundColour, version > 95129 ? 0x00FF00 : -1);
        EXPECT_EQ(info.flags, version > 95129 ? (kFontBold | kFontCentred) : kFontNoBackground);
    }
}

TEST(FontRecord, AProjectsSkinListCarriesCategoriesAfterTheFontFile)
{
    Folder f;
    // The project's skin is read with an empty name: the skins folder's file.
    f.write("global.txt", "FONT_CATEGORY knob\nfont-size 30\n");
    // The list is shared by the whole process, so it is emptied before use and again at the end;
    // skins left by one test would otherwise show up in another.
    SkinList& list = SkinList::instance();
    list.Clear();
    list.setSkinsFolder(f.path.wstring() + L"/");
    for (int32_t version : {95129, 120960})
    {
        list.Clear();
        test::ProjectWriter w(version);
        test::SkinRecord skin;
        skin.name = L"Blue";
        skin.fonts = [](test::ProjectWriter& p) {
            test::SkinFontRecord knob;
            // This category is in the font file too, with size 30 there and 9 here, so the size
            // found later tells which of the two was used.
            knob.category = L"knob";
            knob.size = 9;
            test::SkinFontRecord title;
            title.category = L"control_label";
            title.face = L"serif";
            title.size = 14;
            title.textColour = 0x0000FF;
            title.backgroundColour = 0x00FF00;
            title.flags = kFontBold | kFontCentred;
            p.fontCategories({knob, title});
        };
        w.skinList({skin});
        Archive ar(w.bytes());
        ar.setDocumentVersion(version);
        LoadSkinsFromArchive(ar);
        SkinInfo* blue = FindSkin(L"BLUE");
        ASSERT_NE(blue, nullptr);
        // One category from the file plus two from the archive. The doubled "knob" is kept as a
        // second entry, and the lookup settles it by taking the first.
        ASSERT_EQ(blue->getFontCategories().size(), 3u) << version;
        // The file's category comes first and wins over the archived one.
        EXPECT_EQ(FontInfoOf(blue, L"knob").size, 30);
        const SkinFontInfo& title = FontInfoOf(blue, L"control_label");
        EXPECT_EQ(title.size, 14);
        // The record keeps the generic name as it was stored; it is turned into a real family only
        // when a face is requested.
        EXPECT_EQ(title.face, L"serif");
        EXPECT_EQ(title.flags, version > 95129 ? (kFontBold | kFontCentred) : kFontNoBackground);
        EXPECT_EQ(title.backgroundColour, version > 95129 ? 0x00FF00 : -1);
        // "serif" becomes Times New Roman when the face is made.
        EXPECT_EQ(FontOf(blue, L"control_label")->family(), "Liberation Serif");
    }
    list.Clear();
    // The temporary folder is removed when the test ends, so the shared list must stop pointing at
    // it.
    list.setSkinsFolder(L"");
    FontCache::Instance().clear();
}

// --- faces ---

TEST(FontFaces, MetricCompatibleFamiliesAndGenericNames)
{
    // These pairs need the Liberation and DejaVu fonts installed. The expected name is the family
    // actually opened, not the one asked for.
    struct Case
    {
        const wchar_t* face;
        const char* family;
    } cases[] = {
        {L"Arial", "Liberation Sans"},
        {L"arial", "Liberation Sans"},
        {L"Times New Roman", "Liberation Serif"},
        {L"Courier New", "Liberation Mono"},
        {L"serif", "Liberation Serif"},
        {L"sans-serif", "Liberation Sans"},
        {L"monospace", "Liberation Mono"},
        {L"DejaVu Serif", "DejaVu Serif"},
    };
    for (const Case& k : cases)
    {
        auto face = platform::FontFace::Create(FaceRequestOf(k.face, 12, 0));
        ASSERT_TRUE(face) << WStringToUtf8(k.face);
        EXPECT_EQ(face->family(), k.family) << WStringToUtf8(k.face);
    }
    // Faces that are not installed still give a face to draw with.
    for (const wchar_t* missing : {L"Zzz Font", L"cursive", L"fantasy", L""})
    {
        auto face = platform::FontFace::Create(FaceRequestOf(missing, 12, 0));
        ASSERT_TRUE(face);
        EXPECT_GT(face->measure(L"Hello").width, 0);
    }
    // Generic names are compared exactly; long names are cut to 31 characters.
    EXPECT_EQ(FaceRequestOf(L"Serif", 12, 0).family, "Serif");
    // The lower-case word selects the Roman generic kind, whereas "Serif" above is passed on as an
    // ordinary family name.
    EXPECT_EQ(FaceRequestOf(L"serif", 12, 0).generic, platform::FontGeneric::Roman);
    EXPECT_EQ(FaceRequestOf(std::wstring(40, L'x'), 12, 0).family.size(), 31u);
    // Zero means the default of 12, and a negative height counts by its size, so -9 gives 9. The
    // smallest int32 has no positive counterpart in 32 bits and must not simply be negated; it
    // ends at 1024.
    EXPECT_EQ(FaceRequestOf(L"Arial", 0, 0).pixelHeight, 12);
    EXPECT_EQ(FaceRequestOf(L"Arial", -9, 0).pixelHeight, 9);
    EXPECT_EQ(FaceRequestOf(L"Arial", std::numeric_limits<int32_t>::min(), 0).pixelHeight, 1024);
}

TEST(FontFaces, ArialMeasuresAsLiberationSansAndTheSizeIsTheCharacterHeight)
{
    auto arial = platform::FontFace::Create(FaceRequestOf(L"Arial", 12, 0));
    // Asks for the family by its real name, bypassing FaceRequestOf, so equal widths show that
    // Arial was replaced by this very font.
    platform::FaceRequest direct;
    direct.family = "Liberation Sans";
    direct.pixelHeight = 12;
    auto liberation = platform::FontFace::Create(direct);
    ASSERT_TRUE(arial && liberation);
    const std::wstring text = L"Filter Cutoff 1234";
    EXPECT_EQ(arial->measure(text).width, liberation->measure(text).width);
    EXPECT_GT(arial->measure(text).width, 50);
    // The same as the drawing layer's own Liberation Sans at that em size.
    platform::FontRequest wanted;
    wanted.pixelSize = 12;
    EXPECT_EQ(arial->measure(text).width, platform::DeviceContext::measureText(text, wanted).width);
    // Liberation Sans: ascent 0.905 em, descent 0.212 em.
    EXPECT_EQ(arial->ascent(), 11);
    EXPECT_EQ(arial->descent(), 3);
    auto big = platform::FontFace::Create(FaceRequestOf(L"Arial", 100, 0));
    EXPECT_EQ(big->ascent(), 91);
    // Here 21.2 becomes 22, which shows that fractions are rounded up and not to the nearest
    // pixel.
    EXPECT_EQ(big->descent(), 22);
    // Bold is wider, and a face of another family measures differently.
    auto bold = platform::FontFace::Create(FaceRequestOf(L"Arial", 12, kFontBold));
    auto mono = platform::FontFace::Create(FaceRequestOf(L"Courier New", 12, 0));
    EXPECT_GT(bold->measure(text).width, arial->measure(text).width);
    // In a fixed-width face four narrow letters take as much room as four wide ones, which would
    // fail if a proportional font had been substituted.
    EXPECT_EQ(mono->measure(L"iiii").width, mono->measure(L"MMMM").width);
}

TEST(FontFaces, TextIsDrawnGreyAntiAliasedInItsColour)
{
    auto face = platform::FontFace::Create(FaceRequestOf(L"Arial", 16, 0));
    platform::ImageSurface image(80, 24);
    platform::DeviceContext dc(image.pixels());
    // A known white ground is needed because the loop below counts every pixel that differs from
    // white as ink.
    dc.fillRect({0, 0, 80, 24}, 0xFFFFFF);
    dc.drawTextLine(L"Wave", {2, 2}, *face, 0x0000FF);
    int ink = 0, fringe = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x)
        {
            // A pixel is 0x00RRGGBB with an unused top byte. Blue covering about half a white
            // pixel gives roughly 0x7F7FFF: red and green equal, blue still full. Subpixel
            // smoothing would make red and green differ.
            const uint32_t p = image.pixels().row(y)[x];
            EXPECT_EQ(p >> 24, 0u);
            const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (p != 0xFFFFFF)
                ++ink;
            // Blue on white blends red and green down together: no colour fringes.
            if (r != g || b != 0xFF)
                ++fringe;
        }
    // Without a minimum of ink the fringe check would also pass on an empty picture.
    EXPECT_GT(ink, 40);
    EXPECT_EQ(fringe, 0);
    // Nothing above the cell's top or left of the pen.
    for (int x = 0; x < 80; ++x)
        EXPECT_EQ(image.pixels().row(0)[x], 0xFFFFFFu);
}

// --- the cache ---

SkinFontInfo Category(const std::wstring& face, int32_t size, int32_t flags = kFontNoBackground)
{
    // The category name is the same for each record, so cache entries in these tests differ by
    // face, size or flags alone.
    SkinFontInfo f(L"c", face, size, 0);
    f.flags = flags;
    return f;
}

TEST(FontCacheTest, TheTwelfthFontEvictsTheFirstAndHitsDoNotMove)
{
    FontCache& cache = FontCache::Instance();
    cache.clear();
    // The cache outlives single tests, so the faces made are counted from this value and not from
    // zero.
    const uint64_t made = cache.facesMade();
    // Holding the pointer keeps this face alive after the cache drops its entry further down.
    std::shared_ptr<const platform::FontFace> first = cache.getFont(Category(L"Arial", 10));
    for (int32_t size = 11; size <= 20; ++size)
        cache.find(Category(L"Arial", size));
    // Size 10 plus the sizes 11 to 20 make 11 entries, which fills the cache without evicting
    // anything.
    EXPECT_EQ(cache.size(), 11u);
    EXPECT_EQ(cache.facesMade(), made + 11);
    // A hit: no new face, no reordering.
    EXPECT_EQ(cache.getFont(Category(L"Arial", 10)), first);
    // New entries go to the front, so size 10 is last as the oldest. It stays last after the hit:
    // eviction goes by age of creation, not by latest use.
    EXPECT_EQ(cache.entries().back().size, 10);
    // Only the face bits count in the key.
    cache.find(Category(L"Arial", 10, kFontNoBackground | kFontCentred | kFontRight));
    // Centring and right alignment affect placement, not the glyphs, so the request finds the
    // existing size 10 entry.
    EXPECT_EQ(cache.facesMade(), made + 11);

    cache.find(Category(L"Arial", 21));
    EXPECT_EQ(cache.size(), 11u);
    EXPECT_EQ(cache.entries().front().size, 21);
    // Size 21 pushed out size 10 even though that had just been used, leaving 11 as the oldest.
    EXPECT_EQ(cache.entries().back().size, 11);
    // The evicted face stays usable for the one who holds it.
    EXPECT_GT(first->measure(L"still here").width, 0);
    platform::ImageSurface image(60, 16);
    platform::DeviceContext dc(image.pixels());
    dc.drawTextLine(L"held", {0, 0}, *first, 0xFFFFFF);
    // Asked again, it is made afresh.
    cache.find(Category(L"Arial", 10));
    // Eleven faces at first, the twelfth for size 21 and the thirteenth for size 10, which was no
    // longer in the cache.
    EXPECT_EQ(cache.facesMade(), made + 13);
    cache.clear();
}

TEST(FontCacheTest, AverageCharacterSize)
{
    FontCache& cache = FontCache::Instance();
    const platform::Size s = cache.getTextSize(Category(L"Arial", 12));
    auto face = cache.getFont(Category(L"Arial", 12));
    // The average is taken from just two characters, "8" and "M", and the integer division drops a
    // half pixel: widths 7 and 10 would give 8.
    EXPECT_EQ(s.cx, (face->measure(L"8").width + face->measure(L"M").width) / 2);
    EXPECT_EQ(s.cy, face->height());
    cache.clear();
}

} // namespace
} // namespace qx
