/*
 * Finds, caches and owns the images and font categories of skins. SkinList holds the skins, either
 * added directly or read from a project archive, and looks them up by name. A skin serves getImage
 * from its cache first and otherwise searches its own folder, then the default skin's. Failed
 * loads are cached too. One process-wide lock guards the image caches, and each cached image
 * carries a reference for the cache besides those given to callers. A small placeholder visual for
 * missing GUIs is registered here as well.
 */
#include "qx_vst/panel/skin.h"

#include <algorithm>
#include <cwctype>
#include <set>

#include "qx_vst/document/project/project_skins.h"
#include "qx_vst/panel/skin_font_info.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/registry/sdk3_library_host.h"

namespace qx {

namespace {

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

void ReadProjectSkins(Archive& ar) { SkinList::instance().LoadSkinsFromArchive(ar); }

// Projects carrying skins can be read wherever skins are linked in.
const bool kReaderInstalled = (SetProjectSkinReader(&ReadProjectSkins), true);

} // namespace

std::mutex& ImageCacheLock()
{
    static std::mutex lock;
    return lock;
}

// --- SkinInfo ---

SkinInfo::SkinInfo(SkinList* owner, std::wstring name) : owner_(owner), name_(std::move(name))
{
    LoadFonts();
}

SkinInfo::~SkinInfo()
{
    fonts_.clear();
    // Gives back the one reference each cache entry holds; references handed out by getImage
    // belong to their callers.
    for (CAnimBitmap* image : images_)
        image->Release();
}

void SkinInfo::addImage(CAnimBitmap* image)
{
    if (!image)
        return;
    // ReadRecord adds images through this method, so it must not be called with ImageCacheLock
    // held: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(ImageCacheLock());
    image->AddRef();
    images_.push_back(image);
}

CAnimBitmap* SkinInfo::findCached(const std::wstring& baseName, int32_t kind) const
{
    // Takes no lock: getImage calls it with ImageCacheLock already held. The kind is part of the
    // key, so one name can have a separate entry for each kind.
    for (CAnimBitmap* image : images_)
        if (image->getKind() == kind && image->getName() == baseName)
            return image;
    return nullptr;
}

std::wstring SkinInfo::FindFileOfSkin(const std::wstring& skinsFolder, const std::wstring& skinName,
                                      const std::wstring& name)
{
    const std::optional<std::wstring> rel = ConfineSkinName(name);
    if (!rel)
        return {};
    // Global images lie directly in the skins folder, not in a subfolder. An empty result means
    // not found or refused.
    if (skinName.empty() || skinName == L"global")
        return FindFileIgnoringCase(skinsFolder, *rel);
    // The skin's name is a folder name: one component, confined like any other.
    const std::optional<std::wstring> folder = ConfineSkinName(skinName);
    // A folder name that confinement would alter, or that has a slash such as "a/b", is refused,
    // so a skin cannot reach into another folder.
    if (!folder || *folder != skinName || folder->find(L'/') != std::wstring::npos)
        return {};
    return FindFileIgnoringCase(skinsFolder, *folder + L"/" + *rel);
}

std::wstring SkinInfo::findFile(const std::wstring& name) const
{
    return FindFileOfSkin(owner_ ? owner_->getSkinsFolder() : std::wstring(), name_, name);
}

void SkinInfo::LoadFromDisk(CAnimBitmap& image, const std::wstring& name)
{
    const std::wstring skinsFolder = owner_ ? owner_->getSkinsFolder() : std::wstring();
    const std::optional<std::wstring> rel = ConfineSkinName(name);
    if (!rel)
        return; // refused names are cached failures like missing files
    std::wstring skin = name_;
    // Runs at most once for the skin itself and once for "default". Each round tries the name as
    // given if it has an extension, then the base name with .png, then with .bmp. For "knob.bmp"
    // in skin "blue", a failure in the blue folder leads to the same search under default.
    for (;;)
    {
        std::wstring path;
        if (!ImageNameExtension(*rel).empty())
            path = FindFileOfSkin(skinsFolder, skin, *rel);
        if (path.empty())
        {
            const std::wstring stem = ImageBaseName(*rel);
            path = FindFileOfSkin(skinsFolder, skin, stem + L".png");
            if (path.empty())
                path = FindFileOfSkin(skinsFolder, skin, stem + L".bmp");
        }
        // LoadAnimation returns zero on success. A file that is found but does not load sends the
        // search on to the default skin, not to the next extension.
        if (!path.empty() && !image.LoadAnimation(path))
            return;
        if (skin == L"default")
            return;
        skin = L"default";
    }
}

CAnimBitmap* SkinInfo::getImage(const std::wstring& name, int32_t kind)
{
    // Held across lookup, load and insertion, so two threads asking for the same image cannot both
    // load and cache it.
    std::lock_guard<std::mutex> hold(ImageCacheLock());
    const std::wstring base = ImageBaseName(name);
    if (CAnimBitmap* cached = findCached(base, kind))
    {
        if (!cached->hasPixels())
            return nullptr; // an earlier failure, not retried
        cached->AddRef();
        return cached;
    }
    auto* image = new CAnimBitmap(base, kind);
    LoadFromDisk(*image, name);
    image->AddRef(); // the cache's
    // The image is stored even without pixels; that empty entry is what makes a later request fail
    // without going to disk.
    images_.push_back(image);
    if (!image->hasPixels())
        return nullptr;
    image->AddRef(); // the caller's
    return image;
}

void SkinInfo::ReadRecord(Archive& ar, std::set<const SkinFontInfo*>* taken)
{
    name_ = ar.ReadString();
    // The image list has no count; it ends at the first null object.
    while (CAnimBitmap* image = ar.ReadObjectAs<CAnimBitmap>())
        addImage(image);
    const uint32_t count = ar.ReadCount(2);
    for (uint32_t i = 0; i < count; ++i)
    {
        SkinFontInfo* font = ar.ReadObjectAs<SkinFontInfo>();
        if (!font)
            continue;
        // A category named twice would be owned twice.
        bool twice = false;
        for (const auto& owned : fonts_)
            twice = twice || owned.get() == font;
        // The set spans all records of one archive, so a category shared by two skins is caught as
        // well as one repeated within a skin.
        if (taken)
            twice = twice || !taken->insert(font).second;
        // Thrown before emplace_back, since a second unique_ptr to the same font would delete it
        // twice.
        if (twice)
            throw ArchiveException(ArchiveException::Cause::BadData, "skin: a font category is named twice");
        fonts_.emplace_back(font);
    }
}

// --- SkinList ---

SkinList& SkinList::instance()
{
    static SkinList list;
    return list;
}

SkinList::SkinList() = default;

SkinList::~SkinList() = default;

void SkinList::setSkinsFolder(const std::wstring& folder)
{
    skinsFolder_ = folder;
    // An empty folder stays empty; adding the slash would turn it into the file system's root.
    if (!skinsFolder_.empty() && skinsFolder_.back() != L'/')
        skinsFolder_ += L'/';
}

void SkinList::Clear() { skins_.clear(); }

SkinInfo* SkinList::FindSkin(const std::wstring& name) const
{
    SkinInfo* fallback = nullptr;
    bool fallbackIsDefault = false;
    for (const auto& skin : skins_)
    {
        // A name match wins at once, whatever its position. Otherwise the "default" skin is
        // returned, or failing that the first in the list: with "blue", "default" and "red",
        // asking for "green" gives "default". Null comes back only when the list is empty.
        if (EqualIgnoringCase(skin->getName(), name))
            return skin.get();
        if (!fallbackIsDefault && EqualIgnoringCase(skin->getName(), L"default"))
        {
            fallback = skin.get();
            fallbackIsDefault = true;
        }
        else if (!fallback)
            fallback = skin.get();
    }
    return fallback;
}

SkinInfo* SkinList::AddSkin(std::unique_ptr<SkinInfo> skin)
{
    if (!skin)
        return nullptr;
    for (const auto& known : skins_)
        if (EqualIgnoringCase(known->getName(), skin->getName()))
            return known.get();
    skins_.push_back(std::move(skin));
    return skins_.back().get();
}

void SkinList::LoadSkinsFromArchive(Archive& ar)
{
    int32_t count = 0;
    ar >> count;
    // Skins dropped as duplicates are deleted only when the list is read:
    // a later record may name an object of theirs again, which must still
    // be that object (and no new one may take its address meanwhile).
    std::vector<std::unique_ptr<SkinInfo>> dropped;
    std::set<const SkinFontInfo*> taken;
    // A count of zero or less reads nothing.
    for (int32_t i = 0; i < count; ++i)
    {
        auto skin = std::make_unique<SkinInfo>(this, std::wstring());
        // The record is read in full even if its skin will be dropped, as its name is known only
        // from the record and the archive must advance past it.
        skin->ReadRecord(ar, &taken);
        bool known = false;
        for (const auto& k : skins_)
            known = known || EqualIgnoringCase(k->getName(), skin->getName());
        if (known)
            dropped.push_back(std::move(skin)); // the first one read stays
        else
            skins_.push_back(std::move(skin));
    }
}

SkinInfo* FindSkin(const std::wstring& name) { return SkinList::instance().FindSkin(name); }

void LoadSkinsFromArchive(Archive& ar) { SkinList::instance().LoadSkinsFromArchive(ar); }

void InstallSkinSupport(const std::wstring& pluginDataFolder)
{
    // The gamma tables are made when the first blend needs them: a render
    // without the editor never does.
    SetProjectSkinReader(&ReadProjectSkins);
    (void)kReaderInstalled;
    // The path is joined as it stands, so the data folder must end in a slash: "data/" gives
    // "data/skins/". An empty one leaves the current skins folder unchanged.
    if (!pluginDataFolder.empty())
        SkinList::instance().setSkinsFolder(pluginDataFolder + L"skins/");
}

// --- qxm_gui_placeholder ---

namespace {
// Newer-interface descriptions without a GUI part of their own show this.
const bool kSdk3PlaceholderInstalled = [] {
    sdk3::SetPlaceholderMaker([]() -> CVisualOb* { return new qxm_gui_placeholder(); });
    return true;
}();
} // namespace

qxm_gui_placeholder::qxm_gui_placeholder()
{
    setFlag(VF_KEEP_WIDTH | VF_FILL | VF_KEEP_HEIGHT | VF_FILL_ROW, true);
}

Size qxm_gui_placeholder::getPreferredSize(int32_t, int32_t)
{
    // The offered maximum is ignored; the placeholder asks for 20 x 20.
    storedSize_ = {20, 20};
    return storedSize_;
}

void qxm_gui_placeholder::paint(platform::DeviceContext& dc)
{
    const Rect r = getClientRect();
    dc.fillRect(r, platform::Rgb(0, 173, 0));
    const platform::FontRequest font;
    // Measured only for the line height, which limits the text box unless the node is lower: text
    // 13 high gets 13 in a node of 20, but 10 in a node of 10.
    const platform::TextMetrics m = platform::DeviceContext::measureText(L"QXM Missing", font);
    dc.drawText(L"QXM Missing", {r.left, r.top, r.right, std::min(r.bottom, r.top + m.height())}, font, 0,
                platform::TextAlign::Left);
}

} // namespace qx
