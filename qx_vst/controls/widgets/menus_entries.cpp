/*
 * Draws the list, popup menu and text entries of a panel and opens what the user edits them with.
 * The shared base measures, paints and wraps the text that entryText() supplies, and handles the
 * extra context menu items. List and text entries open a child control on focus and attach its
 * pins to their own variables, so edits need no copying back. The popup builds a menu instead, and
 * its choices return as command numbers. A static initialiser registers the factories that create
 * these objects.
 */
#include "qx_vst/controls/widgets/menus_entries.h"

#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/fonts/skin_fonts.h"
#include "qx_vst/panel/frames/panel_box.h"
#include "qx_vst/panel/frames/control_group_auto_size.h"
#include "qx_vst/panel/subcontrols/combo_box.h"
#include "qx_vst/panel/subcontrols/edit_box.h"
#include "qx_vst/panel/subcontrols/sub_control.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

namespace {
constexpr int32_t kMenuFirst = 41301;
// Both ends count, so there are 999 numbers, offsets 0 to 998 from kMenuFirst. The popup splits
// them: 0 to 99 for menu items, 100 and up for positions in its list.
constexpr int32_t kMenuLastItem = 42299; // 42300 is not an entry's

// Keys the popup opens on when released.
constexpr uint32_t kKeyEnter = 13, kKeySpace = 32, kKeyUp = 38, kKeyDown = 40;

template <typename T> CVisualOb* makeVisual(Module_Info*) { return new T(); }
CVisualOb* makeContainerGroup(Module_Info*) { return new control_group_auto_size(nullptr, Point{0, 0}); }

// The registry's GUI records have no factories; the objects live here.
const bool installed = [] {
    ModuleRegistry& registry = ModuleRegistry::instance();
    registry.getOrCreateModuleInfo(L"ListEntry3")->setGuiFactory(&makeVisual<ui_list_entry3>);
    registry.getOrCreateModuleInfo(L"QX Popup Menu")->setGuiFactory(&makeVisual<ui_menu_popup>);
    registry.getOrCreateModuleInfo(L"TextEntry3")->setGuiFactory(&makeVisual<ui_text_entry3>);
    registry.getOrCreateModuleInfo(L"Panel Group2")->setGuiFactory(&makeVisual<CPanelBoxWnd>);
    registry.getOrCreateModuleInfo(L"Container")->setGuiFactory(&makeContainerGroup);
    return true;
}();

// Greedy lines of at most `width` pixels, broken at spaces (a word wider
// than the line stands alone); hard line breaks always break.
std::vector<std::wstring> WrapLines(const std::wstring& text, const platform::FontFace& face, int32_t width,
                                    bool wordBreak, bool singleLine)
{
    std::vector<std::wstring> lines;
    if (singleLine && !wordBreak)
    {
        lines.push_back(text);
        return lines;
    }
    size_t start = 0;
    // The end position is allowed too, so a text that ends in a line feed gets a last empty line:
    // "a" and a line feed give two lines.
    while (start <= text.size())
    {
        size_t end = text.find(L'\n', start);
        std::wstring paragraph =
            text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // Text with CR LF breaks leaves a carriage return at the end of the paragraph, which would
        // otherwise be measured and drawn.
        if (!paragraph.empty() && paragraph.back() == L'\r')
            paragraph.pop_back();
        std::wstring line;
        size_t p = 0;
        while (p <= paragraph.size())
        {
            size_t space = paragraph.find(L' ', p);
            std::wstring word =
                paragraph.substr(p, space == std::wstring::npos ? std::wstring::npos : space - p);
            std::wstring tried = line.empty() ? word : line + L" " + word;
            // The first word is taken without measuring. That lets an overlong word stand alone,
            // and it means no empty line is put before it.
            if (!line.empty() && face.measure(tried).width > width)
            {
                lines.push_back(line);
                line = word;
            }
            else
                line = tried;
            if (space == std::wstring::npos)
                break;
            p = space + 1;
        }
        lines.push_back(line);
        if (singleLine || end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return lines;
}
} // namespace

// --- the shared part ---

ui_entry_base::ui_entry_base() { setFlag(kEntryFlags, true); }

void ui_entry_base::AddContextMenuItems(ContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CPaintObject::AddContextMenuItems(builder, x, y);
    EnumListIterator it(menuItems_.getValue());
    // A menu holds at most the numbers the views deliver.
    int32_t added = 0;
    for (it.First(); !it.isDone() && added < kMenuLastItem - kMenuFirst + 1; it.Next(), ++added)
        builder.AddVisualItem(this, it.value(), it.entryText(), 101, 0);
}

void ui_entry_base::PulseMenuSelection(int32_t value)
{
    // A wired receiver sees the value as a pulse.
    menuSelection_.setValue(value);
    // Back to 0 at once, so that choosing the same item twice gives two pulses.
    menuSelection_.setValue(0);
}

void ui_entry_base::OnContextMenuCommand(int32_t number, int32_t x, int32_t y)
{
    if (number >= kMenuFirst && number <= kMenuLastItem)
    {
        // The offset is the item's value, not its position in the menu: number 41306 pulses 5.
        PulseMenuSelection(number - kMenuFirst);
        return;
    }
    CPaintObject::OnContextMenuCommand(number, x, y);
}

// Measures a fixed sample instead of the shown text, so the size follows the style's font and does
// not jump as the value changes. Without a font it asks for 10 x 10 before clamping.
Size ui_entry_base::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    Size s{4, 4};
    if (auto font = FontOf(getSkin(), style_.getValue()))
    {
        const platform::TextMetrics m = font->measure(L"8888.8");
        s = {m.width, m.height()};
    }
    storedSize_ = clampSize(maxWidth, maxHeight, s.cx + 6, s.cy + 6, 4, 4);
    return storedSize_;
}

void ui_entry_base::paint(platform::DeviceContext& dc)
{
    SkinInfo* skin = getSkin();
    const std::wstring category = style_.getValue();
    const SkinFontInfo& info = FontInfoOf(skin, category);
    const SkinFontSelector font(skin, category, -1);
    const int32_t m = textMargin();
    const Rect client = getClientRect();
    const Rect r{client.left + m, client.top + m, client.right - m, client.bottom - m};
    // A negative colour means no background. The fill comes before the font test, so an entry
    // without a font still shows it.
    if (!(info.flags & kFontNoBackground) && info.backgroundColour >= 0)
        dc.fillRect(r, platform::PixelFromColorRef((uint32_t)info.backgroundColour));
    if (!font.font || r.isEmpty())
        return;
    const uint32_t colour =
        greyed_.getValue() ? kGreyTextPixel : platform::PixelFromColorRef((uint32_t)info.textColour);
    platform::TextAlign align = platform::TextAlign::Left;
    // x is the point the text is aligned to: the left edge, the middle or the right edge of the
    // rectangle.
    int32_t x = r.left;
    if (info.flags & kFontCentred)
    {
        align = platform::TextAlign::Centre;
        x = r.left + r.width() / 2;
    }
    else if (info.flags & kFontRight)
    {
        align = platform::TextAlign::Right;
        x = r.right;
    }
    int32_t y = r.top;
    for (const std::wstring& line : WrapLines(entryText(), *font.font, r.width(), wordBreak(), singleLine()))
    {
        // A line that starts inside is still drawn, with r passed along to bound it. In 40 pixels
        // with a 15 pixel font, lines start at 0, 15 and 30, and the one at 45 ends the loop.
        if (y >= r.bottom)
            break;
        dc.drawTextLine(line, {x, y}, *font.font, colour, align, &r);
        y += font.font->height();
    }
}

// --- "ListEntry3" ---

ui_list_entry3::ui_list_entry3()
{
    // A pin whose value shows in the entry gets a repaint callback. The hint and menu pins get
    // none, as painting does not use them; the menu items are read when a menu is built.
    choice_.Connect(this, 0, repaint());
    itemList_.Connect(this, 1, repaint());
    style_.Connect(this, 2, repaint());
    writeable_.Connect(this, 3, repaint());
    greyed_.Connect(this, 4, repaint());
    hint_.Connect(this, 5, nullptr);
    menuItems_.Connect(this, 6, nullptr);
    menuSelection_.Connect(this, 7, nullptr);
}

ui_list_entry3::~ui_list_entry3()
{
    // An editor may still be open. It has to go here, before the members are destroyed, because
    // its pins are attached to this entry's variables.
    if (child_)
        RemoveAndDelete(child_);
}

std::wstring ui_list_entry3::entryText() { return EnumValueToText(itemList_.getValue(), choice_.getValue()); }

void ui_list_entry3::SetFocus()
{
    CPaintObject::SetFocus();
    // An open editor is kept: without the child_ test, a further focus call would put a second one
    // over it.
    if (isWriteable() && !child_)
        OpenEditor();
}

void ui_list_entry3::OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    // Set just for the base call, so that an OpenEditor reached from within it also drops the list
    // down. Focus that arrives another way opens the combo box closed.
    openedByMouse_ = true;
    CPaintObject::OnLButtonDown(keyFlags, x, y);
    openedByMouse_ = false;
}

void ui_list_entry3::OpenEditor()
{
    auto* combo = new CMyComboBox3();
    combo->setRect(getRect().movedTo(0, 0));
    // It removes and deletes itself once it loses the focus.
    combo->setCloseOnKillFocus(true);
    // The list's controls share this entry's values: a choice writes "Choice".
    combo->getValuePin().AttachTo(choice_.getVariable());
    combo->getListPin().AttachTo(itemList_.getVariable());
    combo->getStylePin().AttachTo(style_.getVariable());
    AddOwnedChild(combo);
    combo->Open();
    combo->RequestFocus(0);
    // Closing on lost focus may already have deleted the combo box during the focus request.
    // Comparing the pointer with child_ shows whether it is still there before it is used.
    if (openedByMouse_ && child_ == combo)
        combo->ShowDropDown(true);
}

// --- "QX Popup Menu" ---

ui_menu_popup::ui_menu_popup()
{
    choice_.Connect(this, 0, repaint());
    itemList_.Connect(this, 1, repaint());
    style_.Connect(this, 2, repaint());
    writeable_.Connect(this, 3, repaint());
    greyed_.Connect(this, 4, repaint());
    hint_.Connect(this, 5, nullptr);
    menuItems_.Connect(this, 6, nullptr);
    menuSelection_.Connect(this, 7, nullptr);
    heading_.Connect(this, 8, repaint());
    momentary_.Connect(this, 9, nullptr);
}

void ui_menu_popup::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CPaintObject::OnKeyUp(key, repeat, flags);
    if (key == kKeyEnter || key == kKeySpace || key == kKeyUp || key == kKeyDown)
        OpenEditor();
}

void ui_menu_popup::OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    CPaintObject::OnLButtonDown(keyFlags, x, y);
    OpenEditor();
}

void ui_menu_popup::BuildMenu()
{
    ContextMenuBuilder& builder = getContextMenuBuilder();
    builder.Clear();
    const int32_t current = choice_.getValue();
    EnumListIterator it(itemList_.getValue());
    int32_t k = 0;
    // Empty texts are skipped but keep their position (the command numbers).
    for (it.First(); !it.isDone() && k < kPopupMaxItems; it.Next(), ++k)
        if (!it.entryText().empty())
            builder.AddVisualItem(this, k + 100, it.entryText(), 100, it.value() == current ? 1 : 0);
}

void ui_menu_popup::OpenEditor()
{
    // Rebuilt at each opening, so the menu shows the present list and choice. The target has to be
    // set before Show, since the chosen command goes to it.
    BuildMenu();
    CVisualOb::setContextMenuTarget(this);
    const Point at = mapToWindow(0, 0);
    getContextMenuBuilder().Show(at.x, at.y, getHostWnd());
}

void ui_menu_popup::OnContextMenuCommand(int32_t number, int32_t x, int32_t y)
{
    const int32_t c = number - kMenuFirst;
    if (c < 0 || c > 998)
    {
        CPaintObject::OnContextMenuCommand(number, x, y);
        return;
    }
    // Numbers below 100 come from the extra menu items, whose offset is their value. Such values
    // must therefore stay under 100 on a popup, or they would be read as list positions.
    if (c < 100)
    {
        PulseMenuSelection(c);
        return;
    }
    EnumListIterator it(itemList_.getValue());
    // The list may have changed while the menu was open.
    if (!it.FindIndex(c - 100))
        return;
    choice_.setValue(it.value());
    // A momentary popup falls back to 0 right after the choice, so receivers see a pulse rather
    // than a lasting value.
    if (momentary_.getValue())
        choice_.setValue(0);
}

// --- "TextEntry3" ---

ui_text_entry3::ui_text_entry3()
{
    text_.Connect(this, 0, repaint());
    style_.Connect(this, 1, repaint());
    multiline_.Connect(this, 2, repaint());
    writeable_.Connect(this, 3, repaint());
    greyed_.Connect(this, 4, repaint());
    hint_.Connect(this, 5, nullptr);
    menuItems_.Connect(this, 6, nullptr);
    menuSelection_.Connect(this, 7, nullptr);
    mouseDown_.Connect(this, 8, nullptr);
}

ui_text_entry3::~ui_text_entry3()
{
    if (child_)
        RemoveAndDelete(child_);
}

void ui_text_entry3::SetFocus()
{
    CPaintObject::SetFocus();
    if (isWriteable() && !child_)
        OpenEditor();
}

void ui_text_entry3::OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y)
{
    CPaintObject::OnLButtonDown(keyFlags, x, y);
    // Stays true until OnLButtonUp sets it false, so the pin follows the button and does not
    // pulse.
    mouseDown_.setValueFromOwner(true);
}

void ui_text_entry3::OnLButtonUp(uint32_t, int32_t, int32_t) { mouseDown_.setValueFromOwner(false); }

Size ui_text_entry3::getPreferredSize(int32_t maxWidth, int32_t maxHeight)
{
    // A label is measured by its own text and without the 6 extra pixels, so its size changes with
    // the text.
    if (!labelMode_)
        return ui_entry_base::getPreferredSize(maxWidth, maxHeight);
    Size s{4, 4};
    if (auto font = FontOf(getSkin(), style_.getValue()))
    {
        const platform::TextMetrics m = font->measure(text_.getValue());
        s = {m.width, m.height()};
    }
    storedSize_ = clampSize(maxWidth, maxHeight, s.cx, s.cy, s.cx, 4);
    return storedSize_;
}

void ui_text_entry3::OpenEditor()
{
    // The pins are attached before the size is asked for, so the edit box already has this entry's
    // text, style and line mode.
    auto* edit = new CMyEdit3();
    edit->setCloseOnKillFocus(true);
    // Typing writes "Text".
    edit->getTextControl().AttachTo(text_.getVariable());
    edit->getCategoryControl().AttachTo(style_.getVariable());
    edit->getMultiLineControl().AttachTo(multiline_.getVariable());
    AddOwnedChild(edit);
    const Size preferred = edit->getPreferredSize(20000, 20000);
    Rect r = getRect().movedTo(0, 0);
    // The edit box shrinks to the height it needs but never grows past the entry: with 20 pixels
    // preferred, an entry 60 high gets 20, and one 15 high keeps 15.
    if (r.top + preferred.cy < r.bottom)
        r.bottom = r.top + preferred.cy;
    edit->setRect(r);
    edit->Open();
    edit->RequestFocus(0);
}

} // namespace qx
