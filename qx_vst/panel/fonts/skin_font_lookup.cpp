#include "qx_vst/panel/fonts/skin_fonts.h"

namespace qx {

// Until skins carry categories every tree draws with the fallback.
const SkinFontInfo& FontInfoOf(SkinInfo* /*skin*/, const std::wstring& /*category*/)
{
    return FallbackFontInfo();
}

} // namespace qx
