#pragma once
// RFC 4648 Base64 with '=' padding and no line breaks: the text form of blob
// values. Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

std::string Base64Encode(const void* data, size_t size);
std::string Base64Encode(const std::vector<uint8_t>& bytes);
// Stops at the first '=' or at the first character outside the alphabet; a
// last group of one character carries no whole byte and gives nothing.
std::vector<uint8_t> Base64Decode(const std::string& text);

} // namespace qx
