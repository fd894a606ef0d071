/*
 * Reads one font category from a project archive, filling the fields in the record's order, and
 * registers the class with a function that creates empty objects for it.
 */
#include "qx_vst/panel/skin_font_info.h"

#include "qx_vst/panel/skin.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"

namespace qx {

namespace {
ArchiveObject* CreateSkinFontInfo() { return new SkinFontInfo(); }
} // namespace

const ArchiveClass SkinFontInfo::kArchiveClass("SkinFontInfo", ArchiveClass::kVersionableSchema | 1,
                                               &CreateSkinFontInfo);

void SkinFontInfo::Serialize(Archive& ar)
{
    if (ar.IsStoring())
        throw ArchiveException(ArchiveException::Cause::ReadOnly, "skin font categories are only read");
    category = ar.ReadString();
    face = ar.ReadString();
    ar >> size >> textColour;
    // Records up to 95129 end after the text colour; the defaults are assigned so that an object
    // read twice keeps no old values.
    if (ar.getDocumentVersion() > 95129)
        ar >> backgroundColour >> flags;
    else
    {
        backgroundColour = -1;
        flags = kFontNoBackground;
    }
}

} // namespace qx
