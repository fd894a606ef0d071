// Text conversions, trimming, paths, codes, Base64 and MIDI helpers.
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_base64.h"
#include "qx_vst/engine/text/text_util_codes.h"
#include "qx_vst/engine/text/text_util_midi.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/platform/file_io/system_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <type_traits>

using namespace qx;

TEST(TextConversions, Utf8RoundTripIncludingNonBmp)
{
    // The four characters take one, two, three and four bytes in UTF-8, so each sequence length is
    // covered once.
    const std::wstring text = L"a\u00E9\u20AC\U0001F3B9";
    const std::string utf8 = WStringToUtf8(text);
    EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9");
    EXPECT_EQ(Utf8ToWString(utf8), text);
    // The cast picks the pointer overload; null must read as empty text.
    EXPECT_EQ(Utf8ToWString((const char*)nullptr), L"");
}

// Both widths of wide character, whichever wchar_t has here: 16 bits holds
// U+1F3B9 as a surrogate pair, 32 bits as one code point.
template <class Wide> class WideConversions : public ::testing::Test
{
};
using WideWidths = ::testing::Types<char16_t, char32_t>;
// Both widths run on every platform, so the form that wchar_t does not have here is tested as
// well.
TYPED_TEST_SUITE(WideConversions, WideWidths);

// A literal's prefix fixes its character type, so each width needs its own specialisation. The
// primary template has no body: a third width would fail to link.
template <class Wide> std::basic_string<Wide> Keys();
template <> std::u16string Keys<char16_t>() { return u"a\u00E9\U0001F3B9z"; }
template <> std::u32string Keys<char32_t>() { return U"a\u00E9\U0001F3B9z"; }

TYPED_TEST(WideConversions, NonBmpCodePointThroughUtf8Utf16AndCp1252)
{
    using Wide = TypeParam;
    const std::basic_string<Wide> keys = Keys<Wide>();
    // With 16 bits the text is a, U+00E9, two surrogates and z, five units; with 32 bits the pair
    // is one unit, hence four.
    EXPECT_EQ(keys.size(), sizeof(Wide) == 2 ? 5u : 4u);
    const std::string utf8 = "a\xC3\xA9\xF0\x9F\x8E\xB9z";
    EXPECT_EQ(WideToUtf8(keys), utf8);
    EXPECT_EQ(WideFromUtf8<Wide>(utf8.data(), utf8.size()), keys);
    const std::u16string units = u"a\u00E9\U0001F3B9z";
    EXPECT_EQ(WideToUtf16(keys), units);
    EXPECT_EQ(WideFromUtf16<Wide>(units), keys);
    EXPECT_EQ(WideToCp1252(keys), "a\xE9?z"); // one character, one '?'
}

TYPED_TEST(WideConversions, LoneSurrogatesSurviveUtf16AndBecomeReplacementsInUtf8)
{
    using Wide = TypeParam;
    // A high surrogate with nothing after it, a low one on its own.
    const std::u16string units{u'a', (char16_t)0xD83C, u'b', (char16_t)0xDFB9};
    // Going through UTF-16 must not repair anything: each lone surrogate keeps its own element,
    // even in 32-bit text, so that the way back restores the same units.
    const std::basic_string<Wide> text = WideFromUtf16<Wide>(units);
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ((uint32_t)text[1], 0xD83Cu);
    EXPECT_EQ(WideToUtf16(text), units);
    // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part
    // of the \xBD escape.
    EXPECT_EQ(WideToUtf8(text), "a\xEF\xBF\xBD"
                                "b\xEF\xBF\xBD");
    // Reversed halves are two lone surrogates, not a pair.
    const std::basic_string<Wide> reversed{(Wide)0xDFB9, (Wide)0xD83C};
    EXPECT_EQ(WideToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextConversions, WideTextUsesTheFormOfWcharTsWidth)
{
    using Native = std::conditional_t<sizeof(wchar_t) == 2, char16_t, char32_t>;
    // Native has wchar_t's width but is a distinct type, so the wstring functions can be held
    // element by element against the template tested above.
    const std::string utf8 = "\xF0\x9F\x8E\xB9";
    const std::basic_string<Native> expected = WideFromUtf8<Native>(utf8.data(), utf8.size());
    const std::wstring text = Utf8ToWString(utf8);
    EXPECT_EQ(std::basic_string<Native>(text.begin(), text.end()), expected);
    EXPECT_EQ(WStringToUtf8(text), utf8);
    EXPECT_EQ(FromUtf16(u"\U0001F3B9"), text);
    EXPECT_EQ(ToUtf16(text), u"\U0001F3B9");
    EXPECT_EQ(WStringToAnsi(text), "?");
    // The length counts bytes, low byte first: 3C D8 is 0xD83C and B9 DF is 0xDFB9, the two halves
    // of U+1F3B9.
    EXPECT_EQ(FromUtf16LeBytes("\x3C\xD8\xB9\xDF", 4), text);
}

// Each offending byte yields its own U+FFFD: one for the stray byte, then after the 'a' two for
// the overlong form, three for the surrogate and two for the cut-off sequence, seven in all.
TEST(TextConversions, InvalidUtf8BecomesReplacementCharacters)
{
    // stray continuation, overlong '/', encoded surrogate, cut-off sequence
    EXPECT_EQ(Utf8ToWString(std::string("\x80"
                                        "a"
                                        "\xC0\xAF"
                                        "\xED\xA0\x80"
                                        "\xE2\x82")),
              L"\uFFFDa\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
}

TEST(TextConversions, Windows1252BothWays)
{
    // Windows-1252 assigns no character to 0x81; it passes through as U+0081 instead of becoming a
    // replacement.
    EXPECT_EQ(Cp1252ToWString("\x80\x9F\xE9\x81"), L"\u20AC\u0178\u00E9\u0081");
    EXPECT_EQ(AnsiToWString((const char*)nullptr), L"");
    EXPECT_EQ(WStringToAnsi(L"\u20AC\u00E9\u0101x"), "\x80\xE9?x"); // U+0101 not in 1252
}

TEST(TextConversions, BuffersAreCutAndAlwaysTerminated)
{
    // The buffer starts full of 'x' so that a missing terminator shows. Its size includes the
    // terminator, which leaves room for three characters of the ten.
    char b[4] = {'x', 'x', 'x', 'x'};
    WStringToAnsiBuffer(L"0123456789", b, 4);
    EXPECT_STREQ(b, "012");
    WStringToCp1252Buffer(L"", b, 4);
    EXPECT_STREQ(b, "");
    char one[1] = {'x'};
    WStringToAnsiBuffer(L"abc", one, 1);
    EXPECT_EQ(one[0], '\0');
    WStringToAnsiBuffer(L"abc", one, 0); // nothing written, no crash
    wchar_t w[3];
    // The size counts wide characters, not bytes: two letters and the terminator fill it.
    WStringToBuffer(L"abcdef", w, 3);
    EXPECT_EQ(std::wstring(w), L"ab");
}

TEST(TextHelpers, TrimCaseReplaceLeftRight)
{
    // The no-break space U+00A0 is trimmed like tabs and line ends, while the blank between the
    // letters stays.
    EXPECT_EQ(Trim(L" \t a b \u00A0\r\n"), L"a b");
    EXPECT_EQ(TrimLeft(L"  a "), L"a ");
    EXPECT_EQ(TrimRight(L"  a "), L"  a");
    EXPECT_EQ(Trim(L"   "), L"");
    EXPECT_EQ(ToLower(L"AbC.WAV"), L"abc.wav");

    std::wstring t = L"a-b-c";
    ReplaceAll(t, L"-", L"--");
    EXPECT_EQ(t, L"a--b--c"); // the inserted text is not searched again
    // An empty search text would match at every position, so it must leave the text alone.
    ReplaceAll(t, L"", L"x");
    EXPECT_EQ(t, L"a--b--c");

    EXPECT_EQ(Left(L"abc", 2), L"ab");
    EXPECT_EQ(Left(L"abc", 9), L"abc");
    EXPECT_EQ(Right(L"abc", 2), L"bc");
    EXPECT_EQ(Right(L"abc", 9), L"abc");
    EXPECT_EQ(Right(L"abc", -1), L"");
}

TEST(Paths, ExtensionsAndNames)
{
    EXPECT_EQ(GetExtension(L"C:\\Sounds\\Piano.WAV"), L"wav");
    // The dot lies before the last separator and so belongs to the folder. In the next case the
    // dot opens the name, which makes it part of the name and not the start of an extension.
    EXPECT_EQ(GetExtension(L"dir.v2/file"), L"");
    EXPECT_EQ(GetExtension(L".hidden"), L"");
    EXPECT_EQ(StripExtension(L"a/b.c/d.txt"), L"a/b.c/d");
    EXPECT_EQ(StripExtension(L"a.b/c"), L"a.b/c");
    EXPECT_EQ(StripPath(L"a/b\\c/d"), L"c/d"); // after the last '\' when there is one
    EXPECT_EQ(StripPath(L"a/b/c"), L"c");
    EXPECT_EQ(StripPath(L"c"), L"c");

    std::wstring title, folder, ext;
    // The folder keeps its trailing separator, and the extension comes back lower-cased without
    // its dot, so joining the parts does not restore the original spelling.
    SplitPath(L"/home/u/Song.Mid", title, folder, ext);
    EXPECT_EQ(title, L"Song");
    EXPECT_EQ(folder, L"/home/u/");
    EXPECT_EQ(ext, L"mid");
    // The three strings still hold the parts of the previous path, so this also checks that absent
    // parts are cleared.
    SplitPath(L"name", title, folder, ext);
    EXPECT_EQ(title, L"name");
    EXPECT_EQ(folder, L"");
    EXPECT_EQ(ext, L"");
}

TEST(Paths, CombineUsesOneSeparator)
{
    // A separator ending the folder is kept and one opening the file name is dropped; '/' is added
    // when the folder has none. An empty folder adds nothing, so the result stays relative.
    EXPECT_EQ(CombinePathAndFile(L"dir\\", L"/f.txt"), L"dir\\f.txt");
    EXPECT_EQ(CombinePathAndFile(L"dir", L"f.txt"), L"dir/f.txt");
    EXPECT_EQ(CombinePathAndFile(L"", L"/f.txt"), L"f.txt");
    EXPECT_EQ(CombinePathAndFile(L"dir/", L"f.txt"), L"dir/f.txt");
}

TEST(Paths, InsideFolderAcceptsEitherSeparator)
{
    struct Case
    {
        const wchar_t* path;
        const wchar_t* folder;
        bool inside;
    };
    // Matching the start of the path is not enough: /data/xy begins with /data/x, so a separator
    // must follow the folder's name. A folder is not inside itself, and an empty folder contains
    // nothing.
    const Case cases[] = {
        {L"/data/x/rec.wav", L"/data/x", true},
        {L"/data/x/rec.wav", L"/data/x/", true},
        {L"C:\\Plugins\\qx\\rec.wav", L"C:\\Plugins\\qx", true},
        {L"C:\\Plugins\\qx\\rec.wav", L"C:\\Plugins\\qx\\", true},
        {L"C:\\Plugins\\qx/rec.wav", L"C:\\Plugins\\qx", true},
        {L"/data/xy/rec.wav", L"/data/x", false}, // a longer name, not below
        {L"/data/x", L"/data/x", false},
        {L"/data/x/", L"/data/x/", false},
        {L"/elsewhere/rec.wav", L"/data/x", false},
        {L"/data/x/rec.wav", L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInsideFolder(c.path, c.folder), c.inside) << WStringToUtf8(c.path);
}

TEST(Paths, NamesFromOutsideStayInTheirFolder)
{
    // A refusal comes back as an empty optional; value_or turns it into "-", which fails the
    // comparison without reading a missing value.
    EXPECT_EQ(CombinePathAndFileConfined(L"/lib/x", L"mod.qxm").value_or(L"-"), L"/lib/x/mod.qxm");
    EXPECT_EQ(CombinePathAndFileConfined(L"/lib/x", L"sub\\a.wav").value_or(L"-"), L"/lib/x/sub/a.wav");
    // Two dots are refused as a whole path component, not as part of a longer name.
    EXPECT_EQ(CombinePathAndFileConfined(L"/lib/x", L"a..b.wav").value_or(L"-"), L"/lib/x/a..b.wav");
    // Refused are the empty name, components that climb, absolute and drive paths, and empty
    // components from a doubled or trailing separator.
    for (const wchar_t* bad :
         {L"", L"..", L"../a", L"a/../../b", L"..\\a", L"/etc/passwd", L"\\a", L"C:\\a", L"a/", L"a//b"})
        EXPECT_FALSE(CombinePathAndFileConfined(L"/lib/x", bad).has_value()) << bad;
    // The explicit length keeps the embedded zero; built from the bare literal, the string would
    // end after 'a' and be an acceptable name.
    EXPECT_FALSE(CombinePathAndFileConfined(L"/lib/x", std::wstring(L"a\0b", 3)).has_value());
}

TEST(Paths, FileExistsOnlyForReadableFiles)
{
    // The accented folder name sends non-ASCII text through both path conversions before the file
    // is opened.
    const auto dir = std::filesystem::temp_directory_path() / "qx_text_util_test_\u00e9";
    std::filesystem::create_directories(dir);
    const auto file = dir / "f.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is looked up.
    std::ofstream(file) << "x";
    const std::wstring dirW = Utf8ToWString(file_io::Utf8Path(dir));
    EXPECT_TRUE(FileExists(Utf8ToWString(file_io::Utf8Path(file))));
    EXPECT_FALSE(FileExists(dirW));
    EXPECT_FALSE(FileExists(dirW + L"/missing"));
    EXPECT_FALSE(FileExists(L""));
    std::filesystem::remove_all(dir);
}

TEST(Codes, FourCharacterCodes)
{
    EXPECT_EQ(CharsToFourCC("ppc "), 0x70706320);
    EXPECT_EQ(CharsToFourCC("\xFF\x01\x02\x03"), (int32_t)0xFF010203);
    // The literal's own terminator supplies the fourth byte, 0x00, whereas the wide form below
    // pads with 0x20.
    EXPECT_EQ(CharsToFourCC("ppc"), 0x70706300);
    EXPECT_EQ(WStringToFourCC(L"Ab"), 0x41622020); // padded with spaces
    EXPECT_EQ(WStringToFourCC(L"abcdef"), 0x61626364);
    EXPECT_EQ(WStringToFourCC(L"a\u0101"), 0x62012020); // 0x101 carries into the first byte
    EXPECT_EQ(FourCCToString(0x61626364), L"abcd");
    EXPECT_EQ(FourCCToString(0x61006364), L"a"); // ends at the first zero byte
    EXPECT_EQ(FourCCToString(0), L"");
}

TEST(Codes, MillisecondsSwapFlagsDenormals)
{
    EXPECT_EQ(MillisecondsToSamples(1500, 44100), 66150);
    // -44.1 is cut toward zero, not rounded down to -45.
    EXPECT_EQ(MillisecondsToSamples(-1, 44100), -44);
    // The product exceeds 32 bits, so the expected value is built in 64 bits from 2147483 whole
    // seconds and the remaining 647 ms.
    EXPECT_EQ(MillisecondsToSamples(INT32_MAX, 192000), (int64_t)2147483 * 192000 + 647 * 192000 / 1000);

    uint32_t w[2] = {0x01020304, 0xAABBCCDD};
    // The count is in words: bytes are reversed inside each word and the words keep their places.
    SwapBytes32(w, 2);
    EXPECT_EQ(w[0], 0x04030201u);
    EXPECT_EQ(w[1], 0xDDCCBBAAu);

    uint32_t f = 0x10;
    // The result tells whether the flags already were in the requested state: true here, false for
    // the next two calls, which each change a bit.
    EXPECT_TRUE(SetFlagBits(f, 0x10, true));
    EXPECT_FALSE(SetFlagBits(f, 0x01, true));
    EXPECT_EQ(f, 0x11u);
    EXPECT_FALSE(SetFlagBits(f, 0x10, false));
    EXPECT_EQ(f, 0x01u);
    EXPECT_TRUE(IsSameValue(3, 3));
}

TEST(Base64, KnownEncodingsOfShortInputs)
{
    struct Case
    {
        std::string bytes, text;
    };
    // One byte left over needs two padding characters, two bytes need one, and a full group of
    // three needs none.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Base64Encode(c.bytes.data(), c.bytes.size()), c.text);
        const auto back = Base64Decode(c.text);
        EXPECT_EQ(std::string(back.begin(), back.end()), c.bytes);
    }
}

TEST(Base64, BinaryRoundTripAndStops)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = (uint8_t)(255 - i);
    const std::string text = Base64Encode(all);
    EXPECT_EQ(text.substr(0, 8), "//79/Pv6");
    // 256 bytes make 86 groups of three, the last one padded: 86 * 4 = 344.
    EXPECT_EQ(text.size(), 344u);
    EXPECT_EQ(Base64Decode(text), all);

    EXPECT_EQ(Base64Decode("Zg==Zm8="), std::vector<uint8_t>{'f'}); // stops at padding
    EXPECT_EQ(Base64Decode("Zm9v!Zm8"), (std::vector<uint8_t>{'f', 'o', 'o'}));
    // A single leftover character carries six bits, too few for a byte, and is dropped; two carry
    // twelve and give one more byte.
    EXPECT_EQ(Base64Decode("Zm9vY"), (std::vector<uint8_t>{'f', 'o', 'o'}));
    EXPECT_EQ(Base64Decode("Zm9vYm"), (std::vector<uint8_t>{'f', 'o', 'o', 'b'}));
}

TEST(Midi, ControllerNames)
{
    InitialiseMidiControllerNames();
    const auto& names = MidiControllerNames();
    ASSERT_EQ(names.size(), 128u);
    EXPECT_EQ(names[0], L"0 - Bank Select");
    EXPECT_EQ(names[3], L"3");
    EXPECT_EQ(names[33], L"33 - Mod Wheel LSB");
    EXPECT_EQ(names[64], L"64 - Hold Pedal");
    // The number in the text need not match the position: this entry starts with 98. Look
    // controllers up by index, not by parsing the name.
    EXPECT_EQ(names[99], L"98/99 - NRPN HI");
    EXPECT_EQ(names[101], L"100/101 - RPN HI");
    EXPECT_EQ(names[102], L"102");
    EXPECT_EQ(names[127], L"127 - Polyphonic");
    InitialiseMidiControllerNames(); // a second call keeps the list
    EXPECT_EQ(&MidiControllerNames(), &names);
    EXPECT_EQ(names.size(), 128u);
}

TEST(Midi, FourteenBitControllers)
{
    int16_t v = 0;
    SetController14Msb(v, 127);
    // The high part is worth 128 a step, 127 * 128 = 16256. That value already maps to 1.0, so a
    // controller sending no low part still reaches full scale.
    EXPECT_EQ(v, 16256);
    EXPECT_EQ(Controller14ToFloat(v), 1.0f);
    SetController14Lsb(v, 5);
    EXPECT_EQ(v, 16261);
    // Replacing the high part must keep the low part 5 set before.
    SetController14Msb(v, 1);
    EXPECT_EQ(v, 128 + 5);
    EXPECT_EQ(Controller14ToFloat(0), 0.0f);
}
