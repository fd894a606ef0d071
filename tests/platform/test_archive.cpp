// Archive primitives, counts and the archived wide-string form.
#include "qx_vst/platform/archive/archive.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qx;

namespace {
// These tests pin the byte format of the archive and its refusals by storing into one archive,
// comparing the raw bytes, and loading those bytes through a second archive. An archive built with
// no arguments stores, and one built from bytes loads, so a round trip takes two objects.
// Hand-written byte lists cover input that storing would not produce, such as lengths larger than
// the data behind them. Failures are compared by the cause carried in the exception, so a test
// tells a short read from a wrong mode.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

std::vector<uint8_t> Stored(const std::wstring& text)
{
    Archive ar;
    ar << text;
    return ar.getBytes();
}

// Runs the callable and hands back the cause of the archive exception it throws; an exception of
// another type passes through to the test framework.
ArchiveException::Cause CauseOf(auto&& fn)
{
    try
    {
        fn();
    }
    catch (const ArchiveException& e)
    {
        return e.cause();
    }
    // Reaching this point means nothing was thrown. The recorded failure fails the test whatever
    // the caller compares, and the value below merely satisfies the return type.
    ADD_FAILURE() << "no ArchiveException";
    return ArchiveException::Cause::BadClass;
}
} // namespace

TEST(ArchivePrimitives, LittleEndianIntegersOneByteBoolAndFloats)
{
    Archive out;
    out << (int32_t)0x01020304 << (uint16_t)0xA1B2 << true << false << (int64_t)-2 << 1.5 << 0.25f;
    const auto& b = out.getBytes();
    ASSERT_EQ(b.size(), 4u + 2 + 1 + 1 + 8 + 8 + 4);
    // The first eight bytes cover the two integers and both bools. The remaining 20 bytes, for the
    // int64, double and float, are checked by loading them back.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
              Bytes({0x04, 0x03, 0x02, 0x01, 0xB2, 0xA1, 0x01, 0x00}));

    Archive in(b);
    int32_t i = 0;
    uint16_t w = 0;
    // Each bool starts as the opposite of the value expected, so a read that leaves it untouched
    // is noticed.
    bool t = false, f = true;
    int64_t q = 0;
    double d = 0;
    float x = 0;
    in >> i >> w >> t >> f >> q >> d >> x;
    EXPECT_EQ(i, 0x01020304);
    EXPECT_EQ(w, 0xA1B2);
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(q, -2);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(in.getRemaining(), 0u);
    // All 28 bytes are consumed by now, so one further read has to fail instead of returning a
    // stale or zero value.
    EXPECT_EQ(CauseOf([&] { in >> i; }), ArchiveException::Cause::EndOfFile);
}

// A count below 0xFFFF takes two bytes. From 0xFFFF on, the 16-bit value 0xFFFF is written as an
// escape and a 32-bit count follows, which makes six bytes; 0xFFFF itself must take the long form
// because its short form is the escape.
TEST(ArchivePrimitives, CountsEscapeAt0xFFFF)
{
    struct Case
    {
        uint32_t count;
        size_t bytes;
    };
    for (Case c : {Case{0, 2}, Case{0xFFFE, 2}, Case{0xFFFF, 6}, Case{70000, 6}})
    {
        Archive out;
        out.WriteCount(c.count);
        EXPECT_EQ(out.getBytes().size(), c.bytes) << c.count;
        Archive in(out.getBytes());
        EXPECT_EQ(in.ReadCount(), c.count);
    }
}

TEST(ArchivePrimitives, CountLargerThanTheDataLeftIsRefused)
{
    // After the escape comes the count 0x40000000, with three bytes left. At four bytes per
    // element the product is 2^32, which is zero in 32-bit arithmetic, so a check that multiplied
    // in 32 bits would let it through.
    Archive in(Bytes({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x40, 1, 2, 3}));
    EXPECT_EQ(CauseOf([&] { in.ReadCount(4); }), ArchiveException::Cause::EndOfFile);
}

TEST(ArchivePrimitives, Int32CountIsRefusedWhenNegativeOrLargerThanTheDataLeft)
{
    // Two elements of two bytes need exactly the four bytes left, so the limit itself is accepted.
    Archive fits(Bytes({2, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(fits.ReadInt32Count(2, "negative"), 2u);
    // The stored value is -1. The text passed by the caller becomes the message of the exception,
    // which is why what() is compared too.
    Archive negative(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2}));
    try
    {
        negative.ReadInt32Count(0, "test: negative count");
        ADD_FAILURE() << "read";
    }
    catch (const ArchiveException& e)
    {
        EXPECT_EQ(e.cause(), ArchiveException::Cause::BadData);
        EXPECT_STREQ(e.what(), "test: negative count");
    }
    // Three elements of two bytes need six bytes and five are left.
    Archive tooMany(Bytes({3, 0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(CauseOf([&] { tooMany.ReadInt32Count(2, "negative"); }), ArchiveException::Cause::EndOfFile);
}

TEST(ArchivePrimitives, ModeIsEnforced)
{
    Archive storing;
    int32_t v = 0;
    EXPECT_EQ(CauseOf([&] { storing >> v; }), ArchiveException::Cause::WriteOnly);
    Archive loading(Bytes({1, 2, 3, 4}));
    EXPECT_EQ(CauseOf([&] { loading << v; }), ArchiveException::Cause::ReadOnly);
    // Even a null object is refused when loading, so the mode is checked regardless of the
    // pointer.
    EXPECT_EQ(CauseOf([&] { loading.WriteObject(nullptr); }), ArchiveException::Cause::ReadOnly);
}

TEST(ArchivePrimitives, ByteStringIsCountThenBytes)
{
    Archive out;
    // The explicit length keeps the embedded zero; built from the literal alone, the string would
    // end after the first letter.
    out << std::string("a\0b", 3);
    EXPECT_EQ(out.getBytes(), Bytes({3, 0, 0, 0, 'a', 0, 'b'}));
    Archive in(out.getBytes());
    std::string s;
    in >> s;
    EXPECT_EQ(s, std::string("a\0b", 3));

    Archive shortOne(Bytes({5, 0, 0, 0, 'a', 'b'}));
    EXPECT_EQ(CauseOf([&] { shortOne >> s; }), ArchiveException::Cause::EndOfFile);
}

TEST(ArchiveString, KnownBytesOfShortText)
{
    EXPECT_EQ(Stored(L""), Bytes({0xFF, 0xFE, 0xFF, 0x00}));
    EXPECT_EQ(Stored(L"ab"), Bytes({0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b', 0}));
}

// Lengths up to 254 fit one byte, then 0xFF leads to a 16-bit length, and 0xFFFF after that to a
// 32-bit one. Length 65534 already needs the 32-bit form: 0xFF followed by 0xFFFE is the byte
// sequence FF FE FF, the Unicode marker itself. For 70000, or 0x11170, the last four bytes are 70
// 11 01 00.
TEST(ArchiveString, LengthPrefixFormsRoundTrip)
{
    // Length in UTF-16 units, and the prefix that follows the Unicode marker.
    struct Case
    {
        size_t length;
        std::vector<uint8_t> prefix;
    };
    const Case cases[] = {
        {0, Bytes({0x00})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {65533, Bytes({0xFF, 0xFD, 0xFF})},
        {65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {65535, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
        {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const Case& c : cases)
    {
        // The repeating alphabet makes shifted or dropped characters show up in the comparison,
        // which a uniform fill would hide.
        std::wstring text(c.length, L'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = (wchar_t)(L'a' + i % 26);
        const auto bytes = Stored(text);
        ASSERT_EQ(bytes.size(), 3 + c.prefix.size() + 2 * c.length) << c.length;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3, bytes.begin() + 3 + c.prefix.size()), c.prefix)
            << c.length;
        Archive in(bytes);
        std::wstring back;
        in >> back;
        EXPECT_EQ(back, text) << c.length;
        EXPECT_EQ(in.getRemaining(), 0u);
    }
}

TEST(ArchiveString, NonBmpCharacterTravelsAsSurrogatePair)
{
    // The length byte counts UTF-16 units, so it is 4 even where wchar_t holds the character in
    // one element. U+1F3B9 less 0x10000 is 0xF3B9, which splits into 0xD83C and 0xDFB9, each
    // stored low byte first.
    const std::wstring text = L"a\U0001F3B9b";
    const auto bytes = Stored(text);
    EXPECT_EQ(bytes, Bytes({0xFF, 0xFE, 0xFF, 0x04, 'a', 0, 0x3C, 0xD8, 0xB9, 0xDF, 'b', 0}));
    Archive in(bytes);
    std::wstring back;
    in >> back;
    EXPECT_EQ(back, text);
}

TEST(ArchiveString, AnsiStringsOfOlderArchivesReadAsWindows1252)
{
    // Without the Unicode marker the length counts single bytes. The second string uses the 16-bit
    // length form, FF 01 00, to show that 0xFF alone does not select Unicode.
    Archive in(Bytes({0x04, 'a', 0xE9, 0x80, 0x9F, 0xFF, 0x01, 0x00, 'z'}));
    std::wstring a, b;
    in >> a >> b;
    EXPECT_EQ(a, L"a\u00E9\u20AC\u0178");
    EXPECT_EQ(b, L"z");
}

TEST(ArchiveString, TruncatedOrImpossibleLengthsAreEndOfFile)
{
    // The huge lengths guard the conversion from units to bytes: 2^63 units doubled is zero in 64
    // bits, so an overflowing check would accept that string as empty.
    const std::vector<uint8_t> cases[] = {
        {},
        Bytes({0xFF}),
        Bytes({0xFF, 0xFE}),
        Bytes({0xFF, 0xFE, 0xFF}),
        Bytes({0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 'b', 0}),                             // one unit short
        Bytes({0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b'}),                                // odd byte count
        Bytes({0x05, 'a', 'b'}),                                                     // ANSI, short
        Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 'a', 0}), // 4-byte length
        Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0,
               0x80}), // 8-byte length near 2^63
        Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF, 0xFF}), // 8-byte length of all ones
    };
    for (const auto& bytes : cases)
    {
        Archive in(bytes);
        std::wstring s;
        EXPECT_EQ(CauseOf([&] { in >> s; }), ArchiveException::Cause::EndOfFile)
            << "case of " << bytes.size() << " bytes";
    }
}
