/*
 * Turns bytes into Base64 text and back, three bytes to four characters at a time. The encoder
 * indexes the alphabet with 6-bit values and the decoder inverts that by character ranges, so both
 * must keep the same order. Decoding reports no error: it returns the bytes gathered before the
 * point where it stopped.
 */
#include "qx_vst/engine/text/text_util_base64.h"

namespace qx {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string Base64Encode(const void* data, size_t size)
{
    const auto* b = static_cast<const uint8_t*>(data);
    std::string out;
    if (!b)
        return out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        out.push_back(kAlphabet[b[i] >> 2]);
        out.push_back(kAlphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)]);
        out.push_back(kAlphabet[((b[i + 1] & 15) << 2) | (b[i + 2] >> 6)]);
        out.push_back(kAlphabet[b[i + 2] & 63]);
    }
    if (size - i == 1)
    {
        out.push_back(kAlphabet[b[i] >> 2]);
        out.push_back(kAlphabet[(b[i] & 3) << 4]);
        out += "==";
    }
    else if (size - i == 2)
    {
        // The bytes 77 and 97 give the indices 19, 22 and 4, so the text is "TWE=".
        out.push_back(kAlphabet[b[i] >> 2]);
        out.push_back(kAlphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)]);
        out.push_back(kAlphabet[(b[i + 1] & 15) << 2]);
        out.push_back('=');
    }
    return out;
}

std::string Base64Encode(const std::vector<uint8_t>& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> Base64Decode(const std::string& text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    for (size_t i = 0; i < text.size(); i += 4)
    {
        // -1 marks a missing character as well as an unreadable one, so an unpadded last group
        // ends just like a padded one.
        int c[4] = {-1, -1, -1, -1};
        for (size_t k = 0; k < 4 && i + k < text.size(); ++k)
            c[k] = ValueOf(text[i + k]);
        if (c[0] < 0 || c[1] < 0)
            break;
        out.push_back((uint8_t)((c[0] << 2) | (c[1] >> 4)));
        if (c[2] < 0)
            break;
        out.push_back((uint8_t)(((c[1] & 15) << 4) | (c[2] >> 2)));
        if (c[3] < 0)
            break;
        // The mask drops the upper bits of c[2], which the byte before already holds.
        out.push_back((uint8_t)(((c[2] << 6) | c[3]) & 255));
    }
    return out;
}

} // namespace qx
