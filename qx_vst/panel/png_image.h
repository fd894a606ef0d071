#pragma once
// PNG files and PNG blocks of the project decoded into skin pixels: colour
// values (blue, green, red, 255 - alpha in memory) or coverage bytes, rows
// from the top. Result 1: the pixel array could not be allocated; else 0,
// with no pixels when the file cannot be opened or does not decode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

int PngReadFile(const std::wstring& path, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels);
int PngReadFile(const std::wstring& path, int32_t& width, int32_t& height, std::vector<uint8_t>& coverage);
int PngReadMemory(const uint8_t* bytes, size_t length, int32_t& width, int32_t& height,
                  std::vector<uint32_t>& pixels);
int PngReadMemory(const uint8_t* bytes, size_t length, int32_t& width, int32_t& height,
                  std::vector<uint8_t>& coverage);

} // namespace qx
