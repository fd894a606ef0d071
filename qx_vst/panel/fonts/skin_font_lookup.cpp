// The font side of SkinInfo: its "global.txt" and its category lookups.
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/skin.h"

namespace qx {

void SkinInfo::LoadFonts()
{
    // The skin's own file, else the one of "default"; a project's skin is
    // read while its name is still empty, so the skins folder's own file
    // comes first for it.
    const std::wstring folder = owner_ ? owner_->getSkinsFolder() : std::wstring();
    const std::wstring first = FindFileOfSkin(folder, name_, L"global.txt");
    const std::wstring second = FindFileOfSkin(folder, L"default", L"global.txt");
    LoadFontFile(first, second, fonts_);
}

const SkinFontInfo& FontInfoOf(SkinInfo* skin, const std::wstring& category)
{
    return skin ? FindFontInfo(skin->getFontCategories(), category) : FallbackFontInfo();
}

const SkinFontInfo& FontInfoByNumber(SkinInfo* skin, int32_t number)
{
    return FontInfoOf(skin, FontCategoryOfNumber(number));
}

std::shared_ptr<const platform::FontFace> FontOf(SkinInfo* skin, const std::wstring& category)
{
    return FontCache::Instance().getFont(FontInfoOf(skin, category));
}

} // namespace qx
