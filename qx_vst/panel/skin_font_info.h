#pragma once
// One font category of a skin: its name, face, character height in
// pixels, colours (0x00BBGGRR; background -1 for none) and style flags.
// Read from the project's skin records and from the skin's "global.txt".
#include <cstdint>
#include <string>

#include "qx_vst/platform/archive/archive_object.h"

namespace qx {

// Style flags.
constexpr int32_t kFontNoBackground = 0x1;
constexpr int32_t kFontCentred = 0x8;
constexpr int32_t kFontRight = 0x10;
constexpr int32_t kFontUnderline = 0x40;
constexpr int32_t kFontBold = 0x80;
constexpr int32_t kFontLight = 0x100;
constexpr int32_t kFontItalic = 0x200;
// The bits that choose the font; the others are drawing settings.
constexpr int32_t kFontSelectMask = 0x3c0;

class SkinFontInfo : public ArchiveObject
{
public:
    static const ArchiveClass kArchiveClass;

    SkinFontInfo() = default;
    SkinFontInfo(std::wstring category, std::wstring face, int32_t size, int32_t textColour)
        : category(std::move(category)), face(std::move(face)), size(size), textColour(textColour)
    {
    }

    // Reads the project's category record (storing is refused).
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    std::wstring category;
    std::wstring face = L"Arial";
    int32_t size = 12;
    int32_t textColour = 0;
    int32_t backgroundColour = -1;
    int32_t flags = kFontNoBackground;
};

} // namespace qx
