/*
 * Builds a module's title label and keeps it current through the module's notices. MakeModuleTitle
 * copies the name and exclusion state, then attaches the label; from there OnNotify changes
 * colours and icon bits. shownIcon turns those bits into one resource id, and paint looks up its
 * pixels and lays them over the label text. module_ is cleared when the module announces its end,
 * so later code has to test it.
 */
#include "qx_vst/panel/frames/module_title.h"

#include <array>

#include "qx_vst/document/objects/cug.h"

namespace qx {

namespace {

// Caption colours of the system (0x00BBGGRR).
constexpr uint32_t kCaptionText = 0x000000;
constexpr uint32_t kActiveCaption = 0xD1B499;
constexpr uint32_t kInactiveCaptionText = 0x544E43;
constexpr uint32_t kInactiveCaption = 0xDBCDBF;

// Icon 139, "excluded from the sound": a red disc with a white bar.
// '.' transparent, 'k' outline, 'r' red, 'w' white.
constexpr const char* kExcludedArt[kSmallIconSize] = {
    ".....kkkkkk.....", "...kkrrrrrrkk...", "..krrrrrrrrrrk..", ".krrrrrrrrrrrrk.",
    ".krrrrrrrrrrrrk.", "krrrrrrrrrrrrrrk", "krrrrrrrrrrrrrrk", "krwwwwwwwwwwwwrk",
    "krwwwwwwwwwwwwrk", "krrrrrrrrrrrrrrk", "krrrrrrrrrrrrrrk", ".krrrrrrrrrrrrk.",
    ".krrrrrrrrrrrrk.", "..krrrrrrrrrrk..", "...kkrrrrrrkk...", ".....kkkkkk.....",
};

// Turns the letter drawing into pixels row by row, opaque ones with 0xFF in the high byte. Row 7,
// column 2 is a 'w', so index 7 * 16 + 2 = 114 becomes 0xFFFFFFFF.
std::array<uint32_t, kSmallIconSize * kSmallIconSize> MakeIcon(const char* const* art)
{
    std::array<uint32_t, kSmallIconSize * kSmallIconSize> px{};
    for (int y = 0; y < kSmallIconSize; ++y)
        for (int x = 0; x < kSmallIconSize; ++x)
        {
            uint32_t v = 0; // transparent
            switch (art[y][x])
            {
            case 'k': v = 0xFF600000; break;
            case 'r': v = 0xFFD82020; break;
            case 'w': v = 0xFFFFFFFF; break;
            default: break;
            }
            px[(size_t)(y * kSmallIconSize + x)] = v;
        }
    return px;
}

} // namespace

const uint32_t* FindSmallIcon(int32_t id)
{
    // Built on the first call and kept from then on, so the returned pointer stays valid after the
    // call.
    static const auto excluded = MakeIcon(kExcludedArt);
    return id == kIconExcluded ? excluded.data() : nullptr;
}

CUGWndTitle::CUGWndTitle(CUG* module) : CMyTextLabel(L"", {}, false), module_(module)
{
    flags_ |= VF_FILL | VF_MENU_TO_PARENT;
}

CUGWndTitle::~CUGWndTitle()
{
    // A module that went away first has already set this to null, which avoids detaching from a
    // destroyed object.
    if (module_)
        module_->Detach(this);
}

void CUGWndTitle::Open()
{
    CMyTextLabel::Open();
    // Runs the selection case once by hand, because the module may have been selected before any
    // notice could reach this label.
    OnNotify(module_, NOTIFY_SELECTION, nullptr);
}

void CUGWndTitle::OnNotify(Notifier* source, int code, void* data)
{
    switch (code)
    {
    case NOTIFY_SELECTION:
        if (getViewKind() == kViewStructure && module_)
        {
            const bool selected = module_->isSelected();
            textColour_ = selected ? kCaptionText : kInactiveCaptionText;
            backgroundColour_ = selected ? kActiveCaption : kInactiveCaption;
            Invalidate();
        }
        return;
    case NOTIFY_DSP_EXCLUDED:
        // Only the low byte of the data pointer counts as the truth value: 0x01 turns the bit on,
        // 0x100 turns it off.
        setStyleBit(LS_ICON_EXCLUDED, (reinterpret_cast<uintptr_t>(data) & 0xFF) != 0);
        return;
    case NOTIFY_OTHER_ICON:
        setStyleBit(LS_ICON_OTHER, (reinterpret_cast<uintptr_t>(data) & 0xFF) != 0);
        return;
    case NOTIFY_GOING_AWAY:
        // The pointer is dropped before the label's own handling, which still receives this notice
        // because the case breaks instead of returning.
        if (source == module_)
            module_ = nullptr;
        break;
    default: break;
    }
    CMyTextLabel::OnNotify(source, code, data);
}

Size CUGWndTitle::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    Size s = CMyTextLabel::getPreferredSize(maxWidth, maxHeight);
    // Gives an empty or very narrow text a width of 6. An icon then adds 16, so an excluded module
    // without a name asks for 22.
    if (s.cx < 7)
        s.cx = 6;
    if (iconId_ != 0 || (style_ & LS_ICON_EXCLUDED))
        s.cx += kSmallIconSize;
    storedSize_ = s;
    return s;
}

int32_t CUGWndTitle::shownIcon() const
{
    // The exclusion icon wins over the other bit, and both win over a set icon id. For 141
    // FindSmallIcon answers null, so paint then adds nothing to the text.
    if (style_ & LS_ICON_EXCLUDED)
        return kIconExcluded;
    if (style_ & LS_ICON_OTHER)
        return 141;
    return iconId_;
}

void CUGWndTitle::paint(platform::DeviceContext& dc)
{
    CMyTextLabel::paint(dc);
    const uint32_t* icon = FindSmallIcon(shownIcon());
    if (!icon)
        return;
    // The icon is aligned with the parent's right edge, not the label's: a parent 120 wide puts it
    // at x = 104, counted from the label's own left edge.
    const int32_t parentWidth = parent_ ? parent_->getClientRect().width() : getClientRect().width();
    const int32_t left = parentWidth - kSmallIconSize;
    for (int32_t y = 0; y < kSmallIconSize; ++y)
        for (int32_t x = 0; x < kSmallIconSize; ++x)
        {
            const uint32_t p = icon[y * kSmallIconSize + x];
            // Pixels with alpha 0 leave the label visible beneath; the mask removes the alpha byte
            // from the colour.
            if (p >> 24)
                dc.setPixel(left + x, y, p & 0xFFFFFF);
        }
}

void CUGWndTitle::setExcluded(bool excluded) { setStyleBit(LS_ICON_EXCLUDED, excluded); }

CUGWndTitle* MakeModuleTitle(CUG* module, int32_t viewKind)
{
    auto* title = new CUGWndTitle(module);
    if (module)
    {
        // Name and state are copied before attaching because notices report only later changes.
        title->setText(module->getName());
        title->setExcluded(module->isExcluded());
        module->Attach(title);
    }
    title->setFontCategory(L"control_label");
    if (viewKind == kViewPanel)
    {
        title->setTransparent(true);
        title->setCentred(true);
        title->setFlag(VF_NO_HIT, true);
    }
    return title;
}

} // namespace qx
