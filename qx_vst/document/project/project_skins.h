#pragma once
// The skin list a project header may carry is read by the panel layer,
// which the document does not know: the panel installs its reader here.
// Without a reader a project carrying skins is refused.
namespace qx {

class Archive;

using ProjectSkinReader = void (*)(Archive& ar);

void SetProjectSkinReader(ProjectSkinReader reader);
ProjectSkinReader GetProjectSkinReader();

} // namespace qx
