// Built-in GUI-side modules: id, path and flags from a record function, the
// GUI pins from an enumerator. The GUI-object factories belong to the panel
// layer; until it provides them the slots stay null (no GUI object is made).
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/registry/module_registry.h"

namespace qx::catalogue {

namespace {
// Registers the panel-side modules while static objects are initialised, so nothing here has to be
// called by hand. Each module pairs a record function, which fills in id, path and flags, with an
// enumerator that hands out the rows of one constant pin table by index. gui() passes both to the
// ModuleRegistry. A pin's index is simply its row in the table, so inserting or moving a row
// renumbers the pins after it.
constexpr int32_t IN = DR_IN, OUT = DR_OUT;
constexpr int32_t BOOL = DT_BOOL, TEXT = DT_TEXT, INT = DT_INT, FLOAT = DT_FLOAT;

// Takes the table itself as a template argument, so each table gets a plain function of its own
// and the array's length stays part of the type. With the four rows of kFileDialogPins, indexes 0
// to 3 copy a row into pin and return true, and index 4 returns false.
template <auto& Pins> bool enumerate(int32_t index, InternalPin& pin)
{
    constexpr int32_t n = (int32_t)(sizeof(Pins) / sizeof(Pins[0]));
    // The index is signed, so both ends are checked before the array is read. On false, pin is
    // left as the caller had it.
    if (index < 0 || index >= n)
        return false;
    pin = Pins[index];
    return true;
}
// Takes the place of enumerate for a module without pins, since standard C++ has no zero-length
// array to point it at; even index 0 returns false.
bool noPins(int32_t, InternalPin&) { return false; }

// Pins without IO_UI_COMMUNICATION: the registry adds it to every GUI pin.
const InternalPin kContainerPins[] = {
    {L"Controls on Parent", OUT, BOOL, nullptr, nullptr, IO_FLAG_0x1000 | IO_MINIMISED | IO_FLAG_0x8000000,
     nullptr},
    {L"Controls on Module", IN, BOOL, nullptr, nullptr, IO_NO_AUTOMATION | IO_FLAG_0x8000000, nullptr},
    {L"Controls on Parent", IN, BOOL, nullptr, nullptr, IO_FLAG_0x1000, nullptr},
    {L"Ignore Program Change", IN, BOOL, nullptr, nullptr, IO_NO_AUTOMATION, nullptr},
};

// Nine rows shared by the image tables, with the argument going into the Filename row. The last
// row has no trailing comma, so a table that adds rows supplies its own. Mouse Down and Frame
// Count each occur as both input and output, so a name alone does not pick out a pin.
#define QX_IMAGE_PINS(filename)                                                                              \
    {L"Animation Position", IN, FLOAT, nullptr, nullptr, 0, nullptr},                                        \
        {L"Filename", IN, TEXT, filename, L"bmp", IO_FILENAME, nullptr},                                     \
        {L"Hint", IN, TEXT, nullptr, nullptr, 0, nullptr},                                                   \
        {L"Menu Items", IN, TEXT, nullptr, nullptr, 0, nullptr},                                             \
        {L"Menu Selection", IN, INT, nullptr, nullptr, 0, nullptr},                                          \
        {L"Mouse Down", OUT, BOOL, nullptr, nullptr, IO_PRIVATE, nullptr},                                   \
        {L"Mouse Down", IN, BOOL, nullptr, nullptr, 0, nullptr},                                             \
        {L"Frame Count", IN, INT, nullptr, nullptr, IO_PRIVATE, nullptr},                                    \
    {                                                                                                        \
        L"Frame Count", OUT, INT, nullptr, nullptr, 0, nullptr                                               \
    }

const InternalPin kImagePins[] = {QX_IMAGE_PINS(L"knob_sm")};
// The added rows follow the nine shared ones, so Position X is index 9 and Position Y index 10. A
// row added to the macro would shift both.
const InternalPin kJoystickPins[] = {
    QX_IMAGE_PINS(L"joystick_knob"),
    {L"Position X", IN, FLOAT, nullptr, nullptr, 0, nullptr},
    {L"Position Y", IN, FLOAT, nullptr, nullptr, 0, nullptr},
};
// Hue, Saturation and Brightness come first as private outputs at 9 to 11, then as inputs at 12 to
// 14.
const InternalPin kTintedPins[] = {
    QX_IMAGE_PINS(L"knob_sm"),
    {L"Hue", OUT, FLOAT, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"Saturation", OUT, FLOAT, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"Brightness", OUT, FLOAT, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"Hue", IN, FLOAT, nullptr, nullptr, 0, nullptr},
    {L"Saturation", IN, FLOAT, L"1", nullptr, 0, nullptr},
    {L"Brightness", IN, FLOAT, L"1", nullptr, 0, nullptr},
};
#undef QX_IMAGE_PINS

const InternalPin kPanelGroupPins[] = {
    {L"Text", IN, TEXT, L"Group", nullptr, 0, nullptr},
};

// PatchCommands occurs three times, twice as an input with a different type, so even name plus
// direction is not unique here; the row index is. The IO_HOST_CONTROL rows are all inputs and all
// IO_PRIVATE as well.
const InternalPin kPatchAutomatorPins[] = {
    {L"Program", IN, INT, nullptr, nullptr, IO_PRIVATE | IO_HOST_CONTROL, nullptr},
    {L"ProgramName", IN, TEXT, nullptr, nullptr, IO_PRIVATE | IO_HOST_CONTROL, nullptr},
    {L"Program", OUT, INT, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"Program Name", OUT, TEXT, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"I", IN, BOOL, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"D", IN, BOOL, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"ProgramNamesList", IN, TEXT, nullptr, nullptr, IO_PRIVATE | IO_HOST_CONTROL, nullptr},
    {L"Program Names List", OUT, TEXT, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"Channel", OUT, INT, nullptr, nullptr, 0, nullptr},
    {L"Channel Item List", OUT, TEXT, nullptr, nullptr, 0, nullptr},
    {L"MidiChannelIn", IN, INT, nullptr, nullptr, IO_PRIVATE | IO_HOST_CONTROL, nullptr},
    {L"Copy Button", OUT, BOOL, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"File Dropdown", OUT, INT, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"PatchCommands", IN, TEXT, nullptr, nullptr, IO_PRIVATE | IO_HOST_CONTROL, L"{FT_ENUM_LIST}"},
    {L"PatchCommands", IN, INT, nullptr, nullptr, IO_PRIVATE | IO_HOST_CONTROL, nullptr},
    {L"PatchCommands", OUT, TEXT, nullptr, nullptr, IO_PRIVATE, nullptr},
    {L"Show On Panel", IN, BOOL, L"1", nullptr, IO_NO_AUTOMATION | IO_FLAG_0x8000000, nullptr},
};

const InternalPin kFileDialogPins[] = {
    {L"File Name", IN, TEXT, nullptr, nullptr, 0, nullptr},
    {L"File Extension", IN, TEXT, nullptr, nullptr, 0, nullptr},
    {L"Trigger", OUT, BOOL, nullptr, nullptr, 0, nullptr},
    {L"Save Mode", IN, BOOL, nullptr, nullptr, 0, nullptr},
};

#define QX_LIST_ENTRY_PINS                                                                                   \
    {L"Choice", IN, INT, nullptr, nullptr, 0, nullptr},                                                      \
        {L"Item List", IN, TEXT, nullptr, nullptr, 0, nullptr},                                              \
        {L"Style", IN, TEXT, L"normal", nullptr, 0, nullptr},                                                \
        {L"Writeable", IN, BOOL, L"1", nullptr, 0, nullptr},                                                 \
        {L"Greyed", IN, BOOL, nullptr, nullptr, 0, nullptr},                                                 \
        {L"Hint", IN, TEXT, nullptr, nullptr, 0, nullptr},                                                   \
        {L"Menu Items", IN, TEXT, nullptr, nullptr, 0, nullptr},                                             \
    {                                                                                                        \
        L"Menu Selection", IN, INT, nullptr, nullptr, 0, nullptr                                             \
    }

const InternalPin kListEntryPins[] = {QX_LIST_ENTRY_PINS};
// Heading and Momentary come after the eight shared rows, at 8 and 9, so indexes 0 to 7 mean the
// same pins in both list tables.
const InternalPin kPopupMenuPins[] = {
    QX_LIST_ENTRY_PINS,
    {L"Heading", IN, TEXT, L"Menu", nullptr, 0, nullptr},
    {L"Momentary", IN, BOOL, nullptr, nullptr, 0, nullptr},
};
#undef QX_LIST_ENTRY_PINS

// The list macro does not fit here: it opens with Choice and Item List where this table has Text,
// and Multiline sits between Style and Writeable.
const InternalPin kTextEntryPins[] = {
    {L"Text", IN, TEXT, nullptr, nullptr, 0, nullptr},
    {L"Style", IN, TEXT, L"normal", nullptr, 0, nullptr},
    {L"Multiline", IN, BOOL, nullptr, nullptr, 0, nullptr},
    {L"Writeable", IN, BOOL, L"1", nullptr, 0, nullptr},
    {L"Greyed", IN, BOOL, nullptr, nullptr, 0, nullptr},
    {L"Hint", IN, TEXT, nullptr, nullptr, 0, nullptr},
    {L"Menu Items", IN, TEXT, nullptr, nullptr, 0, nullptr},
    {L"Menu Selection", IN, INT, nullptr, nullptr, 0, nullptr},
    {L"Mouse Down", OUT, BOOL, nullptr, nullptr, 0, nullptr},
};

// Hands back the registry's result unchanged, because the chain of registrations below depends on
// it.
bool gui(GuiRecordFn record, GuiPinEnumerator pins)
{
    return ModuleRegistry::instance().RegisterGuiModule(record, pins, nullptr);
}

// The arguments are literals, so the lambda captures nothing and can convert to a plain function
// pointer. It replaces the whole record instead of setting single fields.
#define QX_RECORD(id, path, flags) [](GuiModuleRecord& r) { r = GuiModuleRecord{id, path, flags}; }

// The chain runs from top to bottom and stops at the first false, so a refused registration leaves
// the modules after it unregistered. It stands below the tables because namespace-scope objects of
// one source file are initialised in the order they are defined.
const bool registered =
    gui(QX_RECORD("Container", L"Container", 0x180), &enumerate<kContainerPins>) &&
    gui(QX_RECORD("Image2", L"Sub-Controls/Image2", 0x180), &enumerate<kImagePins>) &&
    gui(QX_RECORD("ImageJoystick", L"Sub-Controls/Joystick Image2", 0x180), &enumerate<kJoystickPins>) &&
    gui(QX_RECORD("ImageTinted", L"Sub-Controls/Tinted Image2", 0x180), &enumerate<kTintedPins>) &&
    gui(QX_RECORD("Panel Group2", L"Controls/Panel Group2", 0x180), &enumerate<kPanelGroupPins>) &&
    gui(QX_RECORD("QX Patch Automator", L"MIDI/Patch Automator", 0x2080), &enumerate<kPatchAutomatorPins>) &&
    gui(QX_RECORD("QX FileDialog", L"Sub-Controls/File Dialog", 0x2180), &enumerate<kFileDialogPins>) &&
    gui(QX_RECORD("ListEntry3", L"Sub-Controls/List Entry3", 0x180), &enumerate<kListEntryPins>) &&
    gui(QX_RECORD("QX Popup Menu", L"Sub-Controls/Popup Menu", 0x180), &enumerate<kPopupMenuPins>) &&
    gui(QX_RECORD("QX Que Monitor", L"Diagnostic/Que Monitor", 0x180), &noPins) &&
    gui(QX_RECORD("TextEntry3", L"Sub-Controls/Text Entry3", 0x180), &enumerate<kTextEntryPins>);
#undef QX_RECORD
} // namespace

} // namespace qx::catalogue
