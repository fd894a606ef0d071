/*
 * Lays out a grid of panel controls for a module's parameters and ties them to parameter fields
 * through the automator, so that edits travel pin to pin and need no code in this table. The
 * constructor does the work in a fixed order: column widths by mode, headings, then the host's
 * parameters collected, sorted and handed to buildRow. Where a field's type differs from the pin
 * of its cell, a converter sits between them, with the field on its input and the cell attached to
 * its output. The cells are owned visuals while the converters live in a separate list.
 */
#include "qx_vst/controls/hosts/parameter_table.h"

#include <algorithm>

#include "qx_vst/controls/bitmaps/image_modules.h"
#include "qx_vst/controls/widgets/menus_entries.h"
#include "qx_vst/controls/gui_modules/value_converters.h"
#include "qx_vst/document/parameters/gui_patch_automator.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/document/vst_plugin/vst_host_parameters.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/subcontrols/push_button.h"
#include "qx_vst/platform/draw/device_context.h"

namespace qx {

namespace {
constexpr uint32_t kTableFlags = 0x110;
const wchar_t* const kHeadings[ControlClient_automation2::kColumns] = {
    L"Path",      nullptr,    L"Label", nullptr, L"Value", L"Lo",   L"Hi",   L"Controller",
    L"Ignore PC", L"Private", nullptr,  nullptr, nullptr,  nullptr, nullptr, nullptr};
// These positions index kHeadings and the width and mask arrays of the header, so all four must
// change together. Column 1 gets no cell. COL_LO also takes the browse button of a text parameter.
enum Column : int32_t
{
    COL_PATH = 0,
    COL_LABEL = 2,
    COL_KNOB = 3,
    COL_VALUE = 4,
    COL_LO = 5,
    COL_HI = 6,
    COL_CONTROLLER = 7,
    COL_IGNORE_PC = 8,
    COL_PRIVATE = 9,
};

// A field that yields no bytes gives an empty vector, so test for that before reading the first
// byte.
std::vector<uint8_t> Field(IGuiHostParameter& p, int32_t field)
{
    std::vector<uint8_t> bytes;
    p.getValueRaw(field, 0, bytes);
    return bytes;
}

std::wstring TextField(IGuiHostParameter& p, int32_t field)
{
    const std::vector<uint8_t> b = Field(p, field);
    return GuiRawToValue<std::wstring>(b.data(), (int32_t)b.size());
}

// The path is copied here once so that sorting does not fetch and decode it again for every
// comparison. The parameter pointer is still used after the iterator is released, so it must not
// depend on the iterator.
struct Listed
{
    std::wstring path;
    int32_t handle;
    IGuiHostParameter* parameter;
};
} // namespace

// The mode is a bit tested against the column masks. Path has mask 1, so it shows in full mode and
// vanishes in compact mode (1 & 2 = 0); Label has mask 3 and shows in both. The visible widths add
// up to 872 in full mode and 392 in compact mode.
ControlClient_automation2::ControlClient_automation2(GuiPatchAutomator* automator, IGuiHost* host,
                                                     int32_t ownerHandle, bool compact)
    : automator_(automator), mode_(compact ? 2 : 1)
{
    // A hidden column keeps its number and gets width 0, so buildRow can place cells by the same
    // columns in both modes.
    for (int32_t c = 0; c < kColumns; ++c)
        setColumnWidth(c, (kColumnMasks[c] & mode_) ? kColumnWidths[c] : 0);
    setFlag(kTableFlags, true);
    setDrawLines(true, false);

    for (int32_t c = 0; c < kColumns; ++c)
    {
        if (!kHeadings[c] || !(kColumnMasks[c] & mode_))
            continue;
        auto* heading = new ui_text_entry3();
        heading->getTextPin().setDefault(kHeadings[c]);
        heading->getStylePin().setDefault(L"properties_heading");
        addCell(heading, 0, c);
    }

    std::vector<Listed> listed;
    IGuiHostParameterIterator* it = nullptr;
    if (host && host->getParameterIterator(ownerHandle, it) == 0 && it)
    {
        // Starting as true ends the loop if IsDone reports success without setting it.
        bool done = true;
        for (it->First(); it->IsDone(done) == 0 && !done; it->Next())
        {
            IGuiHostParameter* p = nullptr;
            it->getCurrent(p);
            if (!p)
                continue;
            // Parameters whose host-bound byte is 1 are left out; a field with no bytes counts as
            // not bound.
            const std::vector<uint8_t> bound = Field(*p, PF_HOST_BOUND);
            if (!bound.empty() && bound[0] == 1)
                continue;
            int32_t handle = -1;
            p->getHandle(handle);
            listed.push_back({TextField(*p, PF_LONG_NAME), handle, p});
        }
        it->Release();
    }
    // Parameters with equal paths keep the host's order. The comparison goes by character code, so
    // "B" sorts before "a".
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.path < b.path; });
    // Row 0 holds the headings, so the parameter of row n has its name at rowNames_[n - 1].
    int32_t row = 1;
    for (const Listed& l : listed)
    {
        rowNames_.push_back(l.path);
        buildRow(row++, l.handle, *l.parameter);
    }
}

ControlClient_automation2::~ControlClient_automation2()
{
    // Cells first: their pins may be attached to the converters' outputs.
    DeleteOwnedChildren();
    converters_.clear();
}

void ControlClient_automation2::addCell(CVisualOb* cell, int32_t row, int32_t column)
{
    cell->setFlag(VF_OWNED, true);
    AddItem(cell, row, column);
}

CVisualOb* ControlClient_automation2::cellAt(int32_t row, int32_t column) const
{
    for (const Item& i : getItems())
        if (i.row == row && i.column == column)
            return i.visual;
    return nullptr;
}

// The datatype decides what fills Value, Lo and Hi, and a polyphonic parameter gets no Value cell.
// Cells are made without regard to the mode, apart from whether a text value can be edited.
void ControlClient_automation2::buildRow(int32_t row, int32_t handle, IGuiHostParameter& parameter)
{
    GuiPatchAutomator* a = automator_;
    // Without an automator the cells are still built, but their pins stay unconnected.
    auto bind = [&](int32_t field, IGuiPin& pin) {
        if (a)
            a->ConnectPin(handle, field, &pin, false);
    };
    bool polyphonic = false;
    parameter.getIsPolyphonic(polyphonic);
    int32_t datatype = -1;
    parameter.getFieldDatatype(PF_VALUE, datatype);
    const bool hosted = dynamic_cast<parameter_vst*>(&parameter) != nullptr;
    const bool full = mode_ == 1;

    auto* path = new ui_text_entry3();
    bind(PF_LONG_NAME, path->getTextPin());
    bind(PF_LONG_NAME, path->getHintPin());
    addCell(path, row, COL_PATH);

    auto* label = new ui_text_entry3();
    bind(PF_SHORT_NAME, label->getTextPin());
    bind(PF_SHORT_NAME, label->getHintPin());
    label->getWriteablePin().setDefault(L"1");
    addCell(label, row, COL_LABEL);

    // A hosted parameter gets a knob whatever its datatype or polyphony; others need a single
    // value that is neither text nor blob. The knob works on the normalized field, so it needs no
    // range here.
    if (hosted || (!polyphonic && datatype != DT_TEXT && datatype != DT_BLOB))
    {
        auto* knob = new CMyBmpCtrl3();
        knob->getFilenamePin().setDefault(L"knob_sm");
        bind(PF_NORMALIZED, knob->getPositionPin());
        addCell(knob, row, COL_KNOB);
    }

    // A text entry showing an int or float field through a converter in a hidden column.
    auto numberEntry = [&](int32_t field, int32_t column, bool isFloat) {
        // The converter goes into converters_ because the entry's pin stays attached to its output
        // for as long as the table lives.
        auto* entry = new ui_text_entry3();
        entry->getWriteablePin().setDefault(L"1");
        if (isFloat)
        {
            auto* conv = new ui_conv_float_text();
            conv->decimals().setDefault(L"3");
            bind(field, conv->input());
            entry->getTextPin().AttachTo(&conv->output());
            converters_.emplace_back(conv);
        }
        else
        {
            auto* conv = new ui_conv_int_text();
            bind(field, conv->input());
            entry->getTextPin().AttachTo(&conv->output());
            converters_.emplace_back(conv);
        }
        addCell(entry, row, column);
    };
    auto boolList = [&](int32_t field, int32_t column) {
        // The order of the items must match the int that the converter makes of the bool, since
        // that int is the list's choice.
        auto* list = new ui_list_entry3();
        list->getItemListPin().setDefault(L"false,true");
        auto* conv = new ui_conv_bool_int();
        bind(field, conv->input());
        list->getChoicePin().AttachTo(&conv->output());
        converters_.emplace_back(conv);
        addCell(list, row, column);
    };

    if (datatype == DT_TEXT)
    {
        if (!polyphonic)
        {
            auto* value = new ui_text_entry3();
            bind(PF_VALUE, value->getTextPin());
            if (full)
                value->getWriteablePin().setDefault(L"1");
            addCell(value, row, COL_VALUE);
        }
        // This test stands outside the polyphony check, so a polyphonic text parameter with a file
        // extension still gets its browse button. In compact mode the button is there but its
        // column has width 0.
        if (!TextField(parameter, PF_FILE_EXTENSION).empty())
        {
            auto* browse = new CMyBrowseButton2();
            bind(PF_VALUE, browse->getFileNamePin());
            bind(PF_FILE_EXTENSION, browse->getExtensionPin());
            addCell(browse, row, COL_LO);
        }
    }
    else if (datatype == DT_BOOL)
    {
        if (!polyphonic)
            boolList(PF_VALUE, COL_VALUE);
    }
    else if (datatype == DT_FLOAT)
    {
        if (!polyphonic)
            numberEntry(PF_VALUE, COL_VALUE, true);
        numberEntry(PF_RANGE_MINIMUM, COL_LO, true);
        numberEntry(PF_RANGE_MAXIMUM, COL_HI, true);
    }
    else if (datatype == DT_INT || datatype == DT_ENUM)
    {
        // An int with an item list is shown like an enum, and an enum gets a list even when its
        // item text is empty. Neither shows Lo and Hi.
        if (!TextField(parameter, PF_ENUM_LIST).empty() || datatype == DT_ENUM)
        {
            if (!polyphonic)
            {
                auto* list = new ui_list_entry3();
                bind(PF_ENUM_LIST, list->getItemListPin());
                bind(PF_VALUE, list->getChoicePin());
                addCell(list, row, COL_VALUE);
            }
        }
        else
        {
            if (!polyphonic)
                numberEntry(PF_VALUE, COL_VALUE, false);
            numberEntry(PF_RANGE_MINIMUM, COL_LO, false);
            numberEntry(PF_RANGE_MAXIMUM, COL_HI, false);
        }
    }

    // Stays false if the parameter does not answer, which leaves the controller menu in place.
    bool hostSet = false;
    parameter.getReportsHostSetChanges(hostSet);
    if (!hostSet)
    {
        auto* menu = new ui_menu_popup();
        menu->getMomentaryPin().setDefault(L"1");
        bind(PF_MENU_ITEMS, menu->getItemListPin());
        bind(PF_MENU_SELECTION, menu->getChoicePin());
        auto* conv = new ui_conv_automation_text();
        bind(PF_AUTOMATION, conv->input());
        menu->getHeadingPin().AttachTo(&conv->text());
        converters_.emplace_back(conv);
        addCell(menu, row, COL_CONTROLLER);
    }
    boolList(PF_IGNORE_PROGRAM_CHANGE, COL_IGNORE_PC);
    boolList(PF_PRIVATE, COL_PRIVATE);
}

void ControlClient_automation2::paint(platform::DeviceContext& dc)
{
    // The fill must come first, as the base class draws the table over it.
    dc.fillRect(getClientRect(), platform::Rgb(255, 255, 255));
    CTableGroup::paint(dc);
}

} // namespace qx
