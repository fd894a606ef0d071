/*
 * Paints a module's preset panel and turns mouse releases on it into actions. AddPresetPanel
 * builds a visual that keeps its own face object; the face paints through PaintPresetPanel and
 * sends releases back to the visual's PresetRelease. Painting also measures EDIT and stores its
 * size in the module. A release on the triangle shows a menu whose commands return to the same
 * visual in OnContextMenuCommand. The module may go away at any point between these steps, so the
 * visual listens for NOTIFY_GOING_AWAY and tests its pointer before use.
 */
#include "qx_vst/panel/preset_panel.h"

#include <algorithm>

#include "qx_vst/document/programs/cug_with_patches.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/fonts/skin_fonts.h"

namespace qx {

namespace {

// The triangle's corners: (118, 2), (126, 2), (122, 6), pointing down.
constexpr int32_t kTriangleLeft = 118, kTriangleRight = 126, kTriangleTop = 2, kTriangleBottom = 6;
// The program list opens at the triangle's top-left.
constexpr Point kListAt{kTriangleLeft, kTriangleTop};
constexpr int32_t kEditTop = 20;
constexpr int32_t kMenuGroup = 100;

// Row by row, so the 1-pixel outline and the fill land on whole pixels.
void PaintTriangle(platform::DeviceContext& dc)
{
    for (int32_t y = kTriangleTop; y <= kTriangleBottom; ++y)
    {
        // Each row loses one pixel on both sides. Row 2 is a solid pen line from 118 to 126; row 3
        // has pen pixels at 119 and 125 with 120 to 124 filled; row 6 shrinks to the single pixel
        // 122.
        const int32_t inset = y - kTriangleTop;
        const int32_t left = kTriangleLeft + inset, right = kTriangleRight - inset;
        if (y == kTriangleTop || left >= right)
        {
            // The right and bottom edges of a filled rect are exclusive, hence the + 1 on both.
            dc.fillRect({left, y, right + 1, y + 1}, kPresetTrianglePen);
            continue;
        }
        dc.setPixel(left, y, kPresetTrianglePen);
        dc.setPixel(right, y, kPresetTrianglePen);
        if (right - left > 1)
            dc.fillRect({left + 1, y, right, y + 1}, kPresetTriangleBrush);
    }
}

// A container's face: kept by its visual, as nothing else holds it.
class ContainerPresetFace : public hasOwnerDrawn
{
public:
    explicit ContainerPresetFace(CUG_with_patches& module) : hasOwnerDrawn(&module, false), module_(module) {}
    void paint(CVisualOb* visual, platform::DeviceContext& dc) override
    {
        PaintPresetPanel(module_, visual, dc);
    }
    void OnLButtonUp(CVisualOb* visual, uint32_t, int32_t x, int32_t y) override
    {
        // The face receives a plain visual, so a release on one that is not a PresetPanelVisual is
        // ignored.
        if (auto* v = dynamic_cast<PresetPanelVisual*>(visual))
            v->PresetRelease(x, y);
    }
    void getPreferredSize(Size& out) override
    {
        out = {CUG_with_patches::kPanelWidth, CUG_with_patches::kPanelHeight};
    }

private:
    CUG_with_patches& module_;
};

} // namespace

void PaintPresetPanel(CUG_with_patches& module, CVisualOb* visual, platform::DeviceContext& dc)
{
    const Rect panel{0, 0, CUG_with_patches::kPanelWidth, CUG_with_patches::kPanelHeight};
    {
        // Without a visual or a font no text is drawn and the stored EDIT size stays as it was;
        // the triangle is painted regardless.
        const SkinFontSelector font(visual ? visual->getSkin() : nullptr, L"tty");
        if (font.font)
        {
            const uint32_t ink = platform::PixelFromColorRef(font.textColour);
            dc.drawTextLine(module.getPresetPanelText(), {0, 0}, *font.font, ink, platform::TextAlign::Left,
                            &panel);
            const platform::TextMetrics edit = font.font->measure(L"EDIT");
            // The size must be set before getEditRect is asked, so that the text's left edge
            // follows from the current font.
            module.setEditButtonSize(edit.width, edit.height());
            const DocRect e = module.getEditRect();
            dc.drawTextLine(L"EDIT", {e[0], kEditTop}, *font.font, ink, platform::TextAlign::Left, &panel);
        }
    }
    PaintTriangle(dc);
}

// --- PresetPanelVisual ---

PresetPanelVisual::PresetPanelVisual(CUG_with_patches& module, hasOwnerDrawn* owner,
                                     std::unique_ptr<hasOwnerDrawn> kept, bool keepSize)
    : CMyOwnerDrawn2(owner, keepSize), module_(&module), kept_(std::move(kept))
{
    setFlag(VF_ERASE_ON_MOVE, true);
    // The owner's notifier is the module's: one attachment serves both.
    if (notifier_)
        notifier_->Attach(this);
    else
        static_cast<Notifier&>(module).Attach(this);
}

PresetPanelVisual::~PresetPanelVisual()
{
    // Undoes only the direct attachment made when there was no notifier_. After NOTIFY_GOING_AWAY
    // module_ is null, so a module that has gone is not touched.
    if (module_ && !notifier_)
        static_cast<Notifier&>(*module_).Detach(this);
}

void PresetPanelVisual::OnNotify(Notifier* source, int code, void* data)
{
    // The pointer is cleared before the base call, since the node may no longer exist afterwards.
    if (code == NOTIFY_GOING_AWAY && module_ && source == static_cast<Notifier*>(module_))
        module_ = nullptr;
    CMyOwnerDrawn2::OnNotify(source, code, data); // NOTIFY_GOING_AWAY may delete this node
}

void PresetPanelVisual::PresetRelease(int32_t x, int32_t y)
{
    if (!module_)
        return;
    // EDIT opens the module's panel inside; the triangle asks for the list.
    if (!module_->OnPresetPanelClick(x, y) || !module_)
        return;
    ContextMenuBuilder& builder = getContextMenuBuilder();
    // Old entries are dropped first, so the empty test below speaks only of this module's
    // programs.
    builder.Clear();
    for (const auto& [command, text] : module_->getProgramMenu())
        builder.AddCommand(this, command, text, kMenuGroup, MENU_ITEM);
    platform::Window* window = getHostWnd();
    if (!window || builder.entries().empty())
        return;
    // The target is set before the menu is shown, so that the chosen command finds its way back to
    // this visual.
    CVisualOb::setContextMenuTarget(this);
    const Point at = mapToWindow(kListAt.x, kListAt.y);
    builder.Show(at.x, at.y, window);
}

void PresetPanelVisual::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    // The command's distance from the first program command is the program's index:
    // CMD_SELECT_PROGRAM_0 + 5 selects program 5. Ids outside the menu's range go to the base
    // class.
    const int32_t program = id - CMD_SELECT_PROGRAM_0;
    if (program < 0 || program >= CUG_with_patches::kMenuPrograms)
    {
        CMyOwnerDrawn2::OnContextMenuCommand(id, x, y);
        return;
    }
    // A module gone while its list was open takes nothing; nor does a
    // number past its programs.
    if (module_ && program < module_->getMaxPrograms())
        module_->setProgram(program);
}

PresetPanelVisual* AddPresetPanel(CUG_with_patches& module, CVisualOb* parent)
{
    if (!parent)
        return nullptr;
    auto face = std::make_unique<ContainerPresetFace>(module);
    // The raw pointer is taken before face is moved into the constructor call, because a
    // moved-from unique_ptr is null.
    hasOwnerDrawn* owner = face.get();
    // Either keep flag on the parent is enough to make the panel keep its size.
    const bool keepSize = (parent->getFlags() & (VF_KEEP_WIDTH | VF_KEEP_HEIGHT)) != 0;
    auto* visual = new PresetPanelVisual(module, owner, std::move(face), keepSize);
    parent->AddOwnedChild(visual);
    return visual;
}

} // namespace qx
