#pragma once
// Skins: named sets of panel images and font categories. The project
// carries its skins in its header; the process-wide SkinList keeps them.
// Images a skin does not carry are read from its folder under the skins
// folder, then from the folder of the skin "default", and cached per name
// and kind, failures included. Names from a project or a skin never leave
// the skins folder (docs/skins-and-images.md). GUI thread only; image
// lookups hold ImageCacheLock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/paint_object.h"
#include "qx_vst/panel/skin_paths.h"

namespace qx {

class Archive;
class SkinFontInfo;
class SkinList;

class SkinInfo
{
public:
    // Creating a skin reads its font file (LoadFonts) under the given name.
    SkinInfo(SkinList* owner, std::wstring name);
    // Deletes its font categories and releases every cached image.
    ~SkinInfo();
    SkinInfo(const SkinInfo&) = delete;
    SkinInfo& operator=(const SkinInfo&) = delete;

    const std::wstring& getName() const { return name_; }
    SkinList* getOwner() const { return owner_; }

    // The image of that name (extension ignored) and kind, with a
    // reference of the caller's; null when it is found nowhere. Every
    // lookup, failed or not, is cached for the life of the skin.
    CAnimBitmap* getImage(const std::wstring& name, int32_t kind = kImageColour);
    // The same, held by an ImageRef.
    ImageRef getImageRef(const std::wstring& name, int32_t kind = kImageColour)
    {
        return ImageRef(getImage(name, kind));
    }
    // Adds an image to the cache (taking one reference), as the project's
    // records are.
    void addImage(CAnimBitmap* image);
    size_t getImageCacheSize() const { return images_.size(); }

    // Reads the skin's "global.txt" into its font categories.
    void LoadFonts();
    // Categories from the font file first, then the project's records.
    std::vector<std::unique_ptr<SkinFontInfo>>& getFontCategories() { return fonts_; }

    // The skin's record in the project's skin list: name, images up to a
    // null reference, the font categories. `taken` collects the categories
    // of every record of one list (one may not be named twice).
    void ReadRecord(Archive& ar, std::set<const SkinFontInfo*>* taken = nullptr);

    // The file a name from a project or skin gives, in this skin's folder
    // (the skins folder + the skin's name, or the skins folder itself for
    // "global" and an empty name), matched as docs/skins-and-images.md
    // says; empty when there is none or the name is refused.
    std::wstring findFile(const std::wstring& name) const;
    static std::wstring FindFileOfSkin(const std::wstring& skinsFolder, const std::wstring& skinName,
                                       const std::wstring& name);

private:
    CAnimBitmap* findCached(const std::wstring& baseName, int32_t kind) const;
    void LoadFromDisk(CAnimBitmap& image, const std::wstring& name);

    SkinList* owner_;
    std::wstring name_;
    std::vector<CAnimBitmap*> images_; // one reference each
    std::vector<std::unique_ptr<SkinFontInfo>> fonts_;
};

class SkinList
{
public:
    // The process's list, made on first use.
    static SkinList& instance();

    SkinList();
    ~SkinList();

    // The skin of that name ignoring case, else "default", else the first
    // skin; null for an empty list.
    SkinInfo* FindSkin(const std::wstring& name) const;
    // Reads the project header's skin list; skins whose names (ignoring
    // case) are known already are dropped, the first one stays.
    void LoadSkinsFromArchive(Archive& ar);
    // Appends a skin unless one of that name exists (then it is deleted);
    // answers the skin kept.
    SkinInfo* AddSkin(std::unique_ptr<SkinInfo> skin);
    const std::vector<std::unique_ptr<SkinInfo>>& getSkins() const { return skins_; }
    // Deletes every skin (a fresh process's state, for tests).
    void Clear();

    // Prefix of every skin folder, ending in '/' (empty: the working
    // directory). The plug-in sets its data folder + "skins/".
    const std::wstring& getSkinsFolder() const { return skinsFolder_; }
    void setSkinsFolder(const std::wstring& folder);

private:
    std::vector<std::unique_ptr<SkinInfo>> skins_;
    std::wstring skinsFolder_;
};

// SkinList::instance() shorthands.
SkinInfo* FindSkin(const std::wstring& name);
void LoadSkinsFromArchive(Archive& ar);

// Held from the start of an image lookup to its end.
std::mutex& ImageCacheLock();

// Sets the skins folder to dataFolder + "skins/", builds the gamma tables
// and lets project headers carrying skins be read. The application object
// calls it; calling it again only moves the folder.
void InstallSkinSupport(const std::wstring& pluginDataFolder);

// Drawn where a module's panel part cannot be made: a green box saying
// "QXM Missing".
class qxm_gui_placeholder : public CPaintObject
{
public:
    qxm_gui_placeholder();
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void paint(platform::DeviceContext& dc) override;
};

} // namespace qx
