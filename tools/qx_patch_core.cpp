/*
 * Turns the XML text of a patch into a project file, and lists the module types and pins such a
 * text can name. A Reader checks the text, then walks its elements into the project builder and
 * its own name tables. Wires are set aside on that walk and joined at its end, when modules and
 * container plugs are known; programs come last, since they name parameters. The registry supplies
 * each type's pins, and their order is the plug numbering that wires, values and the builder
 * share. Mistakes in the text are thrown as PatchError with their line.
 */
#include "tools/qx_patch_core.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "qx_vst/controls/widgets/control_base.h"
#include "qx_vst/controls/widgets/keyboard.h"
#include "qx_vst/controls/sequencers/pattern_sequencer.h"
#include "qx_vst/controls/sequencers/drum_sequencer.h"
#include "qx_vst/controls/hosts/sdk3_gui_host.h"
#include "qx_vst/controls/editors/self_drawing.h"
#include "qx_vst/document/objects/doc_ob.h"
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"
#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/platform/vst2/audio_effect.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"

namespace qx::patch {

using test::PinRecord;
using test::ProjectBuilder;

// The line goes into the message as well as into its own field, so a caller that prints what()
// adds just the file name.
PatchError::PatchError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line)
{
}

namespace {

// ---------------------------------------------------------------------------
// The registry's side: plugs, classes, value rules.

std::string Narrow(const std::wstring& w) { return WStringToUtf8(w); }
std::wstring Wide(const std::string& s) { return Utf8ToWString(s); }
std::string Quoted(const std::wstring& w) { return "\"" + Narrow(w) + "\""; }

// These names are used in messages and listings, and DatatypeFromName accepts the same ones in a
// patch file. Renaming one therefore changes what existing patch files may say.
const char* DatatypeName(int32_t datatype)
{
    switch (datatype)
    {
    case DT_ENUM: return "enum";
    case DT_TEXT: return "text";
    case DT_MIDI: return "midi";
    case DT_DOUBLE: return "double";
    case DT_BOOL: return "bool";
    case DT_FSAMPLE: return "audio";
    case DT_FLOAT: return "float";
    case DT_INT: return "int";
    case DT_BLOB: return "blob";
    default: return "unknown";
    }
}

// Searches the names DatatypeName gives, so reading and printing cannot drift apart. A new
// datatype needs an entry in this list too, or patch files cannot name it. Case matters, and
// "unknown" finds nothing.
std::optional<int32_t> DatatypeFromName(const std::string& name)
{
    for (int32_t d : {DT_ENUM, DT_TEXT, DT_MIDI, DT_DOUBLE, DT_BOOL, DT_FSAMPLE, DT_FLOAT, DT_INT, DT_BLOB})
        if (name == DatatypeName(d))
            return d;
    return std::nullopt;
}

// Spares copy themselves for each wire; a module is written without them.
bool IsSpare(const InterfaceObject& pin)
{
    return (pin.flags() & (IO_AUTODUPLICATE | IO_VARIABLE_COUNT)) != 0;
}

// Copies what the registry says about a pin into the builder's record. The null arguments ask the
// description itself, with no module instance behind it; readParameter later compares the
// parameter id taken here.
PinRecord RecordOf(const InterfaceObject& pin)
{
    PinRecord r;
    r.direction = pin.direction();
    r.name = pin.nameRef();
    r.defaultText = pin.getDefault(nullptr);
    r.metadata = pin.metaDataRef();
    r.flags = pin.flags();
    r.datatype = pin.datatype();
    r.pinId = pin.pinId();
    r.parameterId = pin.getParameterId(nullptr);
    r.parameterField = pin.getParameterField(nullptr);
    r.hostControl = pin.getHostControlId(nullptr);
    return r;
}

// How a module's record goes on after the plain module fields.
enum class Tail
{
    None,
    PanelRect, // four int32: left, top, right, bottom
    PatternSequencer,
    DrumSequencer,
    VstPlugin,
};

// The defaults are what a module gets when the registry makes no document object for it and it is
// no feedback delay: class "CUG" and no tail.
struct TypeInfo
{
    std::string cls = "CUG";
    Tail tail = Tail::None;
};

TypeInfo TypeOf(Module_Info& mi)
{
    TypeInfo t;
    // The document object is made just to be asked for its archive class and its kind; it is
    // destroyed when this function returns.
    std::unique_ptr<CDocOb> doc(mi.CreateDocObject());
    if (!doc)
    {
        // Document classes the registry's factories do not make: the
        // document layer builds both halves of a feedback delay itself.
        if (mi.getId() == L"Feedback Delay")
            t.cls = "CFeedbackDelay";
        else if (mi.getId() == L"Feedback Delay - MIDI")
            t.cls = "CFeedbackDelayMidi";
        return t;
    }
    t.cls = doc->getArchiveClass().name();
    CDocOb* d = doc.get();
    // The first cast that succeeds decides. A class that would pass several of these tests takes
    // the earliest, so the sequencers and the plug-in are asked for before the general control
    // classes, whose tail is a plain rectangle.
    if (dynamic_cast<CDrumSeq*>(d))
        t.tail = Tail::DrumSequencer;
    else if (dynamic_cast<CPattSeq*>(d))
        t.tail = Tail::PatternSequencer;
    else if (dynamic_cast<Ctl_VST_Plugin*>(d))
        t.tail = Tail::VstPlugin;
    else if (dynamic_cast<CControl*>(d) || dynamic_cast<Ctl_Keyboard2*>(d) || dynamic_cast<CUG2*>(d) ||
             dynamic_cast<Ctl_SelfDrawing2*>(d))
        t.tail = Tail::PanelRect;
    return t;
}

// The builder keeps a module's class name by pointer: names live as long as the process.
const char* KeptClassName(const std::string& name)
{
    // A set's nodes do not move when others are added, so a pointer handed out earlier stays good.
    // Inserting a name again finds the entry already there and gives the same pointer.
    static std::set<std::string> names;
    return names.insert(name).first->c_str();
}

// Module types a patch file cannot name: what containers and the document
// make by themselves, and the container itself (<container> is written for it).
const char* Unplaceable(const std::wstring& id)
{
    // The result is the reason, worded to follow "a patch cannot hold a module of type ...:", or
    // null for a type that may be placed. The listings use it as well, to leave these types out.
    if (id == L"Container")
        return "a container is written as <container>";
    if (id == L"IO Mod")
        return "containers make their own IO modules; declare <input> and <output> instead";
    if (id == L"VST Input" || id == L"VST Output")
        return "the plug-in adds it to every project; the patch's own <input> and <output> reach "
               "the host";
    if (id == L"Line" || id == L"Plugin")
        return "it is no module a project can hold";
    return nullptr;
}

// Number text: the whole text, no locale.
std::optional<double> ParseNumber(const std::string& text)
{
    // from_chars accepts a leading '-' but no '+', so a plus is stepped over first. It stops at
    // the first character it cannot use: "5 V" leaves p short of the end and is refused. "inf" and
    // "nan" do parse, which is why the result must also be finite.
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    double v = 0.0;
    const auto [p, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || p != end || begin == end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int64_t> ParseInteger(const std::string& text)
{
    // Works as ParseNumber does, for whole numbers: "2.5" stops at the dot and is refused, and a
    // number too large for 64 bits comes back with an error code instead of a wrapped value.
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || p != end || begin == end)
        return std::nullopt;
    return v;
}

std::string NumberText(double v)
{
    // The stream's default precision keeps six significant digits, so -10.0 prints as "-10" and
    // 1234567 as "1.23457e+06". That suits messages and listings; a value to be stored does not
    // pass through here.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

// The range of a pin's value: a four-part metadata range gives its last two
// numbers (maximum, minimum); audio pins without one keep the signal scale.
struct Range
{
    // While this is false the pin has no limits, and lo and hi mean nothing.
    bool known = false;
    double lo = 0.0, hi = 0.0;
};

Range RangeOf(const PinRecord& pin)
{
    Range r;
    std::vector<std::string> parts;
    std::string rest = Narrow(pin.metadata);
    if (!rest.empty() && pin.datatype != DT_ENUM)
    {
        std::stringstream s(rest);
        std::string part;
        while (std::getline(s, part, ','))
        {
            // Spaces around a part are cut. A part of nothing but spaces is emptied by the first
            // erase, and the second then has nothing left to remove.
            part.erase(0, part.find_first_not_of(' '));
            part.erase(part.find_last_not_of(' ') + 1);
            parts.push_back(part);
        }
        if (parts.size() == 4)
        {
            // The metadata ",,10,-10" splits into "", "", "10" and "-10", giving lo = -10 and hi =
            // 10. Taking the smaller and the larger accepts the two numbers in either order. When
            // one is not a number, the pin is treated as if it had no range.
            const auto a = ParseNumber(parts[2]), b = ParseNumber(parts[3]);
            if (a && b)
            {
                r.known = true;
                r.lo = std::min(*a, *b);
                r.hi = std::max(*a, *b);
                return r;
            }
        }
    }
    // Reached by audio pins whose metadata is empty, has another number of parts or holds no
    // numbers there, so an audio pin always comes out with a known range.
    if (pin.datatype == DT_FSAMPLE)
    {
        r.known = true;
        r.lo = -10.0;
        r.hi = 10.0;
    }
    return r;
}

// The items of an enum pin's list; none when it has no list of its own
// ("{AUTO}" lists follow the module's plugs).
struct EnumItem
{
    std::wstring text;
    // The number that is stored for the item. It comes from the list itself and need not be the
    // item's position.
    int32_t value;
};

bool HasOwnEnumList(const PinRecord& pin)
{
    // A '{' anywhere in the metadata marks a list that is filled in elsewhere, so its items cannot
    // be checked or shown here.
    return !pin.metadata.empty() && pin.metadata.find(L'{') == std::wstring::npos;
}

std::vector<EnumItem> EnumItems(const PinRecord& pin)
{
    std::vector<EnumItem> items;
    if (!HasOwnEnumList(pin))
        return items;
    EnumListIterator it(pin.metadata);
    // A range has bounds but no named items, so it gives an empty list. Callers that need the
    // bounds ask an iterator of their own.
    if (it.isRange())
        return items;
    // Stops after 1000 items. Numbers are not affected by this in CheckedValue, which looks them
    // up in the whole list through FindValue.
    for (it.First(); !it.isDone() && items.size() < 1000; it.Next())
        items.push_back({it.entryText(), it.value()});
    return items;
}

std::string DescribeValues(const PinRecord& pin)
{
    switch (pin.datatype)
    {
    case DT_ENUM:
    {
        // An empty result means there is nothing to tell, and ListPins then leaves its last column
        // out. A list the pin does not own is shown by its raw metadata.
        if (!HasOwnEnumList(pin))
            return pin.metadata.empty() ? "" : "list " + Narrow(pin.metadata);
        EnumListIterator it(pin.metadata);
        if (it.isRange())
            return "range " + std::to_string(it.lowerBound()) + ".." + std::to_string(it.upperBound());
        std::string s;
        for (const EnumItem& item : EnumItems(pin))
            s += (s.empty() ? "" : ", ") + Narrow(item.text) + "=" + std::to_string(item.value);
        return s;
    }
    case DT_BOOL: return "0 or 1";
    case DT_FSAMPLE:
    case DT_FLOAT:
    case DT_DOUBLE:
    {
        const Range r = RangeOf(pin);
        if (!r.known)
            return "";
        return NumberText(r.lo) + ".." + NumberText(r.hi) + (pin.datatype == DT_FSAMPLE ? " V" : "");
    }
    default: return "";
    }
}

// The stored text of a value given for a pin, or why it is refused.
std::string CheckedValue(const PinRecord& pin, const std::string& text, const std::string& what)
{
    // Always throws, in spite of its return type, so the code after a call runs only for accepted
    // input; the uses of *v below depend on that. The exception has no line number, because this
    // function does not know one; readSet catches it and adds the line.
    auto refuse = [&](const std::string& why) -> std::string {
        throw std::invalid_argument(what + " " + why);
    };
    switch (pin.datatype)
    {
    case DT_ENUM:
    {
        // Item names are tried before numbers. In a list where the item "8" has the value 3, the
        // text "8" therefore stores 3.
        const std::vector<EnumItem> items = EnumItems(pin);
        for (const EnumItem& item : items)
            if (Wide(text) == item.text)
                return std::to_string(item.value);
        const auto v = ParseInteger(text);
        // The number must fit a signed 16-bit value. For a pin without a list of its own this is
        // the only limit.
        if (!v || *v < -32768 || *v > 32767)
            refuse("takes one of its list's items or its number; \"" + text + "\" is neither (" +
                   DescribeValues(pin) + ")");
        if (HasOwnEnumList(pin))
        {
            EnumListIterator it(pin.metadata);
            // A range is tested by its bounds, both included: "range 1,128" takes 1 and 128 and
            // refuses 0 and 129. A list of items takes just the numbers that occur in it.
            if (it.isRange() ? (*v < it.lowerBound() || *v > it.upperBound()) : !it.FindValue((int32_t)*v))
                refuse("has no item " + text + " (" + DescribeValues(pin) + ")");
        }
        return std::to_string(*v);
    }
    case DT_BOOL:
        if (text == "1" || text == "true")
            return "1";
        if (text == "0" || text == "false")
            return "0";
        refuse("takes 0 or 1 (or false or true), not \"" + text + "\"");
        break;
    case DT_INT:
    {
        // The stored text is made anew from the number, so "+5" and "005" are both kept as "5".
        const auto v = ParseInteger(text);
        if (!v || *v < INT32_MIN || *v > INT32_MAX)
            refuse("takes a whole number, not \"" + text + "\"");
        return std::to_string(*v);
    }
    case DT_FSAMPLE:
    case DT_FLOAT:
    case DT_DOUBLE:
    {
        const auto v = ParseNumber(text);
        if (!v)
            refuse("takes a number, not \"" + text + "\"");
        const Range r = RangeOf(pin);
        // Both ends of the range are allowed. A pin without a known range takes any finite number.
        if (r.known && (*v < r.lo || *v > r.hi))
            refuse("takes " + NumberText(r.lo) + " to " + NumberText(r.hi) +
                   (pin.datatype == DT_FSAMPLE ? " V" : "") + "; " + text + " is out of its range");
        // The text is passed on as written, not printed from the double, so no digits are lost.
        return text;
    }
    case DT_TEXT: return text;
    // Midi and blob pins end here, as does a datatype this function does not know.
    default: refuse("is a " + std::string(DatatypeName(pin.datatype)) + " pin: it has no value to set");
    }
    return text;
}

// ---------------------------------------------------------------------------
// The reader.

using tinyxml2::XMLAttribute;
using tinyxml2::XMLElement;

int LineOf(const XMLElement* e) { return e ? e->GetLineNum() : 1; }

// Because these do not return, the code after a failed check can use the value it has checked
// without testing again.
[[noreturn]] void Fail(int line, const std::string& message) { throw PatchError(line, message); }
[[noreturn]] void Fail(const XMLElement* e, const std::string& message) { Fail(LineOf(e), message); }

// Line of byte `offset` of the text.
int LineAt(const std::string& text, size_t offset)
{
    return 1 +
           (int)std::count(text.begin(), text.begin() + (std::ptrdiff_t)std::min(offset, text.size()), '\n');
}

// Refuses text that is no UTF-8 text: binary bytes, broken sequences.
void CheckText(const std::string& text)
{
    // Runs before the XML parser, which reads its input as a C string and would take a zero byte
    // for the end of the file.
    for (size_t i = 0; i < text.size();)
    {
        const auto b = (uint8_t)text[i];
        if (b == 0 || (b < 0x20 && b != '\t' && b != '\n' && b != '\r'))
            Fail(LineAt(text, i),
                 "the file holds binary data (a byte " + std::to_string(b) + "): a patch file is UTF-8 text");
        // The first byte gives the length of its sequence: 0xC3 starts one of two bytes. Zero
        // marks a byte that can start none: a continuation byte (0x80 to 0xBF), 0xC0 and 0xC1,
        // which could only begin overlong forms, and 0xF5 upwards, which lies past the last
        // Unicode character.
        size_t len = b < 0x80                ? 1
                     : b >= 0xC2 && b < 0xE0 ? 2
                     : b >= 0xE0 && b < 0xF0 ? 3
                     : b >= 0xF0 && b < 0xF5 ? 4
                                             : 0;
        // The length is tested against the text before the loop looks at any following byte, so a
        // sequence cut off by the end of the file is refused without reading beyond it. Each
        // following byte must have the form 10xxxxxx.
        bool ok = len > 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = ((uint8_t)text[i + k] & 0xC0) == 0x80;
        if (!ok)
            Fail(LineAt(text, i),
                 "the file is not UTF-8 text (a byte " + std::to_string(b) + " out of place)");
        i += len;
    }
}

const char* XmlProblem(tinyxml2::XMLError e)
{
    using namespace tinyxml2;
    // Names the mistake in the words of a patch file; codes without a case share the general
    // message.
    switch (e)
    {
    case XML_ERROR_EMPTY_DOCUMENT: return "the file is empty: a patch file holds one <patch> element";
    case XML_ERROR_MISMATCHED_ELEMENT: return "an element is closed by the end tag of another";
    case XML_ERROR_PARSING_ATTRIBUTE: return "an attribute is not well-formed (name=\"value\")";
    case XML_ERROR_PARSING_ELEMENT: return "an element is not well-formed or not closed";
    case XML_ERROR_PARSING_COMMENT: return "a comment is not closed";
    case XML_ERROR_PARSING_TEXT: return "text that is not well-formed XML";
    case XML_ELEMENT_DEPTH_EXCEEDED: return "elements are nested too deeply";
    default: return "the file is not well-formed XML";
    }
}

// Checks and reads the attributes of one element. Constructing it refuses unknown names and
// overlong values, so a misspelt attribute is reported instead of being ignored. The getters
// return nothing for an absent attribute and fail on a malformed one, which lets callers supply
// defaults with value_or. It keeps just a pointer to the element, so it must not outlive the
// document.
struct Attributes
{
    const XMLElement* e;
    std::set<std::string> known;

    Attributes(const XMLElement* element, std::initializer_list<const char*> names) : e(element)
    {
        for (const char* n : names)
            known.insert(n);
        for (const XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
            if (!known.count(a->Name()))
                Fail(a->GetLineNum(),
                     "<" + std::string(e->Name()) + "> has no attribute \"" + a->Name() + "\"");
        for (const XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
            if (std::strlen(a->Value()) > kMaxValueLength)
                Fail(a->GetLineNum(), "the value of \"" + std::string(a->Name()) + "\" is " +
                                          std::to_string(std::strlen(a->Value())) +
                                          " characters long; a value has at most " +
                                          std::to_string(kMaxValueLength));
    }
    int line(const char* name) const
    {
        // An element may spread over several lines, so the attribute's own line is the better one
        // to report; without the attribute the element's line stands in.
        const XMLAttribute* a = e->FindAttribute(name);
        return a ? a->GetLineNum() : LineOf(e);
    }
    std::optional<std::string> get(const char* name) const
    {
        // An attribute that is absent gives nothing, while one written as "" gives an empty
        // string; callers treat the two differently.
        const char* v = e->Attribute(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::string require(const char* name) const
    {
        const char* v = e->Attribute(name);
        if (!v)
            Fail(e, "<" + std::string(e->Name()) + "> needs the attribute \"" + name + "\"");
        return v;
    }
    // A name: not empty, at most kMaxNameLength characters, no control characters.
    std::wstring name(const char* attribute, const char* what, bool required = true,
                      const std::wstring& fallback = L"") const
    {
        // The fallback replaces an attribute that is absent, not one that is empty: name="" is
        // refused even where the name is optional.
        const std::optional<std::string> v =
            required ? std::optional<std::string>(require(attribute)) : get(attribute);
        if (!v)
            return fallback;
        const std::wstring w = Wide(*v);
        if (w.empty())
            Fail(line(attribute), std::string("the ") + what + " name is empty");
        if (w.size() > kMaxNameLength)
            Fail(line(attribute), std::string("the ") + what + " name is " + std::to_string(w.size()) +
                                      " characters long; a name has at most " +
                                      std::to_string(kMaxNameLength));
        for (wchar_t c : w)
            if (c < 0x20)
                Fail(line(attribute), std::string("the ") + what + " name holds a control character");
        return w;
    }
    std::optional<double> number(const char* attribute, double lo, double hi) const
    {
        const std::optional<std::string> v = get(attribute);
        if (!v)
            return std::nullopt;
        const auto n = ParseNumber(*v);
        if (!n)
            Fail(line(attribute), "\"" + std::string(attribute) + "\" takes a number, not \"" + *v + "\"");
        // Both limits are allowed values.
        if (*n < lo || *n > hi)
            Fail(line(attribute), "\"" + std::string(attribute) + "\" takes " + NumberText(lo) + " to " +
                                      NumberText(hi) + "; " + *v + " is out of its range");
        return n;
    }
    std::optional<int32_t> integer(const char* attribute, int64_t lo, int64_t hi) const
    {
        const std::optional<std::string> v = get(attribute);
        if (!v)
            return std::nullopt;
        const auto n = ParseInteger(*v);
        if (!n)
            Fail(line(attribute),
                 "\"" + std::string(attribute) + "\" takes a whole number, not \"" + *v + "\"");
        if (*n < lo || *n > hi)
            Fail(line(attribute), "\"" + std::string(attribute) + "\" takes " + std::to_string(lo) + " to " +
                                      std::to_string(hi) + "; " + *v + " is out of its range");
        // The cast loses nothing as long as the limits passed in lie within 32 bits, as those of
        // the callers here do.
        return (int32_t)*n;
    }
    std::optional<bool> boolean(const char* attribute) const
    {
        const std::optional<std::string> v = get(attribute);
        if (!v)
            return std::nullopt;
        if (*v == "true" || *v == "1")
            return true;
        if (*v == "false" || *v == "0")
            return false;
        Fail(line(attribute), "\"" + std::string(attribute) + "\" takes true or false, not \"" + *v + "\"");
    }
    // "#RRGGBB" as a colour value (0x00BBGGRR).
    std::optional<int32_t> colour(const char* attribute) const
    {
        const std::optional<std::string> v = get(attribute);
        if (!v)
            return std::nullopt;
        uint32_t rgb = 0;
        // The size is tested first, so the seven characters exist before they are read. from_chars
        // must consume all six digits: in "#12G456" it stops at the G and the colour is refused.
        const bool ok = v->size() == 7 && (*v)[0] == '#' &&
                        std::from_chars(v->data() + 1, v->data() + 7, rgb, 16).ptr == v->data() + 7;
        if (!ok)
            Fail(line(attribute),
                 "\"" + std::string(attribute) + "\" takes a colour as #RRGGBB, not \"" + *v + "\"");
        // Swaps the red and blue bytes and leaves green in place: "#FF8000" is read as 0xFF8000
        // and returned as 0x0080FF.
        return (int32_t)(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    }
};

// One container of the patch while it is being read. Entry 0 is the patch itself and has no
// parent; the others follow in the order their elements open.
struct ContainerEntry
{
    std::wstring name;
    // Index into the builder's modules, where containers are modules too. It is not the
    // container's index in the reader's own list.
    int builder = 0;
    int parent = -1;
    // Children by name: module index (>= 0) or -(container index) - 1.
    std::map<std::wstring, int> children;
    // Indexes into boundaries_ by name. Inputs and outputs share this map, so one of each with the
    // same name is a duplicate. Modules are kept in the other map and may share a name with them,
    // because a ':' in a wire's end tells which map is meant.
    std::map<std::wstring, int> boundaries;
};

struct ModuleEntry
{
    std::wstring name, type;
    int container = 0;
    int builder = 0;
    // In the order the builder was given them, so an index into this list is also the plug number
    // to ask the builder for.
    std::vector<PinRecord> pins;
};

// An input or output declared in a container, or in the patch itself. It becomes a pair of plugs,
// one facing each side of the container's wall.
struct BoundaryEntry
{
    std::wstring name;
    int container = 0;
    int32_t direction = DR_IN; // as seen from outside the container
    int32_t datatype = -1;     // -1: open, typed by its first wire
    int line = 0;
    // The builder's plugs, which finish makes once the datatype is settled; -1 until then.
    int outer = -1, inner = -1;
};

// One end of a wire.
struct End
{
    // Pin is a plug of a module. Inner is an input or output of the container the wire lies in,
    // and Outer is one of a container placed beside the wire; they reach the two sides of the same
    // kind of boundary.
    enum Kind
    {
        Pin,
        Inner,
        Outer
    } kind = Pin;
    int module = -1, plug = -1; // Pin
    int boundary = -1;          // Inner, Outer
    // The end as the patch wrote it, for messages.
    std::string text;
};

struct WireEntry
{
    End from, to;
    int line = 0;
};

struct ParameterEntry
{
    int module = -1;
    std::wstring name;
    // An index and not a pointer, because the builder's list goes on growing while modules and
    // settings are read.
    size_t index = 0; // into the builder's parameters
    PinRecord pin;
    // The limits that each program's value for this parameter is checked against.
    double lo = 0.0, hi = 10.0;
};

class Reader
{
public:
    Reader(const PatchOptions& options) : options_(options) {}

    Patch read(const std::string& text)
    {
        // The size is tested before the text is scanned or parsed, which bounds the work spent on
        // an overlong file.
        if (text.size() > kMaxPatchBytes)
            Fail(LineAt(text, kMaxPatchBytes), "the file passes " + std::to_string(kMaxPatchBytes >> 20) +
                                                   " MiB here (it has " + std::to_string(text.size()) +
                                                   " bytes); a patch file is at most that long");
        CheckText(text);
        tinyxml2::XMLDocument doc;
        if (const tinyxml2::XMLError e = doc.Parse(text.data(), text.size()); e != tinyxml2::XML_SUCCESS)
            Fail(std::max(1, doc.ErrorLineNum()), XmlProblem(e));
        const XMLElement* root = doc.RootElement();
        if (!root)
            Fail(1, "the file holds no element: a patch file holds one <patch> element");
        if (std::string(root->Name()) != "patch")
            Fail(root, "a patch file holds one <patch> element, not <" + std::string(root->Name()) + ">");
        // The parser itself accepts several top-level elements, so a second one has to be looked
        // for here.
        if (const XMLElement* next = root->NextSiblingElement())
            Fail(next,
                 "a patch file holds one <patch> element; <" + std::string(next->Name()) + "> follows it");
        readPatch(root);
        // The result is moved out, so a Reader is good for one text.
        return std::move(patch_);
    }

private:
    ProjectBuilder& body() { return patch_.body; }

    void readPatch(const XMLElement* e)
    {
        const Attributes a(e, {"name", "product", "vendor", "id", "kind", "width", "height", "programs"});
        test::ProjectFileHeader& h = patch_.header;
        containers_.push_back({});
        // This reference is used just for the next lines: adding a container to the vector may
        // move the entry.
        ContainerEntry& root = containers_[0];
        root.name = a.name("name", "patch", false, L"Root");
        // The builder's module 0 is the root container, which stands for the patch.
        body().modules[0].name = root.name;
        h.product = a.name("product", "product", false, h.product);
        h.vendor = a.name("vendor", "vendor", false, h.vendor);
        if (const auto id = a.get("id"))
        {
            // The space is not allowed, since the range starts at 0x21. Bytes of non-ASCII
            // characters are refused whether char is signed (they are negative) or unsigned (they
            // lie above 0x7E).
            if (id->size() != 4 ||
                std::any_of(id->begin(), id->end(), [](char c) { return c < 0x21 || c > 0x7E; }))
                Fail(a.line("id"), "\"id\" takes four printable ASCII characters (the plug-in's "
                                   "unique id), not \"" +
                                       *id + "\"");
            h.pluginId = Wide(*id);
        }
        if (const auto kind = a.get("kind"))
        {
            if (*kind != "synth" && *kind != "effect")
                Fail(a.line("kind"), "\"kind\" takes synth or effect, not \"" + *kind + "\"");
            h.vstFlags = *kind == "synth" ? qx::vst2::kVstFlagSynth : 0;
        }
        // An absent attribute keeps the value the header starts with.
        h.panelWidth = a.integer("width", 1, 4096).value_or(h.panelWidth);
        h.panelHeight = a.integer("height", 1, 4096).value_or(h.panelHeight);
        const std::optional<int32_t> programs = a.integer("programs", 1, 128);

        int programCount = 0;
        // This first walk only counts the programs. They name parameters of modules that may stand
        // further down the file, so they are read in a second walk.
        for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        {
            const std::string n = c->Name();
            if (n == "skin")
                readSkin(c);
            else if (n == "setting")
                readSetting(c);
            else if (n == "program")
                ++programCount;
            else if (!readContainerChild(c, 0))
                Fail(c, "<patch> holds <module>, <container>, <input>, <output>, <wire>, "
                        "<setting>, <skin> "
                        "and <program>, not <" +
                            n + ">");
        }
        if (programCount > 128)
            Fail(e, "a patch has at most 128 programs, not " + std::to_string(programCount));
        // The plug-in offers the project's programs only beside a patch selector.
        const bool selector = std::any_of(modules_.begin(), modules_.end(), [](const ModuleEntry& m) {
            return m.container == 0 && m.type == L"QX Patch Automator";
        });
        // A single program is allowed without the selector. The selector must stand in the patch
        // itself; one inside a container does not count.
        if (!selector && (programCount > 1 || programs.value_or(1) > 1))
        {
            // The error points at the second program, the first that is too many, or at the patch
            // element when just the "programs" attribute asks for more than one.
            const XMLElement* second = e->FirstChildElement("program");
            if (second && second->NextSiblingElement("program"))
                second = second->NextSiblingElement("program");
            Fail(programCount > 1 ? second : e,
                 "programs need a module of type \"QX Patch Automator\" in the "
                 "patch: without one the plug-in offers a single program");
        }
        // Modules and container plugs are all known by now, so a wire may stand before the modules
        // it joins.
        finish();
        // The attribute wins over the number of elements: programs="8" with two <program> elements
        // makes eight programs. The reverse, more elements than the attribute allows, is refused
        // in the loop below.
        if (programs)
            h.programCount = *programs;
        else if (programCount > 0)
            h.programCount = programCount;
        int program = 0;
        for (const XMLElement* c = e->FirstChildElement("program"); c; c = c->NextSiblingElement("program"))
        {
            if (program >= h.programCount)
                Fail(c, "the patch has " + std::to_string(h.programCount) +
                            " programs (\"programs\"); this is one more");
            readProgram(c, program++);
        }
    }

    // One child of a container's element; false for an element of another kind.
    bool readContainerChild(const XMLElement* c, int container)
    {
        // A wire is kept with the container it stands in, because its ends are names to be looked
        // up there. An unknown element is left to the caller, which words the message with what
        // its own element may hold.
        const std::string n = c->Name();
        if (n == "module")
            readModule(c, container);
        else if (n == "container")
            readContainer(c, container);
        else if (n == "input" || n == "output")
            readBoundary(c, container, n == "input" ? DR_IN : DR_OUT);
        else if (n == "wire")
            wireElements_.push_back({c, container});
        else
            return false;
        return true;
    }

    void addChild(int container, const std::wstring& name, int entry, const XMLElement* e)
    {
        // Modules and containers of one parent share a single set of names, since a wire's
        // "Name:Pin" does not say which of them it means. The ':' is refused because resolveEnd
        // splits at the first one.
        ContainerEntry& k = containers_[(size_t)container];
        if (name.find(L':') != std::wstring::npos)
            Fail(e, "the name " + Quoted(name) + " holds a ':', which wires use between a module and its pin");
        if (!k.children.emplace(name, entry).second)
            Fail(e, "a duplicate name: " + Quoted(name) + " is in " + where(container) + " already");
    }

    std::string where(int container) const
    {
        return container == 0 ? "the patch" : "container " + Quoted(containers_[(size_t)container].name);
    }

    void readContainer(const XMLElement* e, int parent)
    {
        const Attributes a(e, {"name"});
        const std::wstring name = a.name("name", "container");
        const int index = (int)containers_.size();
        // A container's entry is negative so that it cannot be taken for a module index: container
        // 1 is entered as -2, and resolveEnd gets it back as -(-2) - 1 = 1.
        addChild(parent, name, -index - 1, e);
        ContainerEntry k;
        k.name = name;
        k.parent = parent;
        k.builder = body().container(containers_[(size_t)parent].builder);
        body().modules[(size_t)k.builder].name = name;
        // The entry must be in the list before the children are read, because they register their
        // names in it by index. The recursion below is bounded by the parser's limit on nesting.
        containers_.push_back(k);
        for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
            if (!readContainerChild(c, index))
                Fail(c, "<container> holds <module>, <container>, <input>, <output> and <wire>, not <" +
                            std::string(c->Name()) + ">");
    }

    // Records the input or output without making plugs for it. Its type may be left open here and
    // be known only after the wires are followed, so finish makes the plugs.
    void readBoundary(const XMLElement* e, int container, int32_t direction)
    {
        const Attributes a(e, {"name", "type"});
        BoundaryEntry b;
        b.name = a.name("name", direction == DR_IN ? "input" : "output");
        b.container = container;
        b.direction = direction;
        b.line = LineOf(e);
        if (const auto type = a.get("type"))
        {
            const auto d = DatatypeFromName(*type);
            if (!d)
                Fail(a.line("type"), "\"type\" takes audio, float, int, bool, enum, text, midi, "
                                     "double or blob, not \"" +
                                         *type + "\"");
            b.datatype = *d;
        }
        if (b.name.find(L':') != std::wstring::npos)
            Fail(e,
                 "the name " + Quoted(b.name) + " holds a ':', which wires use between a module and its pin");
        // The entry's index is taken before it is added, so it has to be pushed right after this,
        // with nothing added in between.
        if (!containers_[(size_t)container].boundaries.emplace(b.name, (int)boundaries_.size()).second)
            Fail(e, "a duplicate name: " + where(container) + " has an input or output " + Quoted(b.name) +
                        " already");
        boundaries_.push_back(b);
    }

    void readModule(const XMLElement* e, int container)
    {
        const Attributes a(e, {"type", "name", "x", "y", "width", "height"});
        ModuleEntry m;
        m.type = a.name("type", "module type");
        m.container = container;
        Module_Info* mi = ModuleRegistry::instance().getModuleInfo(m.type);
        if (!mi)
            Fail(a.line("type"),
                 "unknown module type " + Quoted(m.type) + " (qx_patch --modules lists the types there are)");
        if (const char* why = Unplaceable(m.type))
            Fail(a.line("type"), "a patch cannot hold a module of type " + Quoted(m.type) + ": " + why);
        // Without a name the module is called by its type, so two unnamed modules of one type in
        // the same container are reported as duplicates.
        m.name = a.name("name", "module", false, m.type);
        const int index = (int)modules_.size();
        addChild(container, m.name, index, e);
        // The same list goes to the builder and into the module's entry; this is what makes pin
        // indexes valid in both.
        m.pins = ModulePlugs(m.type);
        const TypeInfo type = TypeOf(*mi);
        m.builder = body().addDescribed(m.type, m.pins, containers_[(size_t)container].builder,
                                        KeptClassName(type.cls));
        ProjectBuilder::Module& bm = body().modules[(size_t)m.builder];
        bm.name = m.name;

        // Giving any one of the four counts as placing the module. It is refused for types without
        // a rectangle, where the value would otherwise be dropped unnoticed.
        const bool placed = a.get("x") || a.get("y") || a.get("width") || a.get("height");
        if (placed && type.tail != Tail::PanelRect)
            Fail(e, "a module of type " + Quoted(m.type) + " has no place on the panel (x, y, width, height)");
        switch (type.tail)
        {
        case Tail::PanelRect:
        {
            const int32_t x = a.integer("x", -4096, 4096).value_or(0),
                          y = a.integer("y", -4096, 4096).value_or(0);
            const int32_t w = a.integer("width", 0, 4096).value_or(0),
                          h = a.integer("height", 0, 4096).value_or(0);
            // The record wants edges, not sizes: x=10, y=20, width=100, height=30 is kept as 10,
            // 20, 110, 50.
            const std::array<int32_t, 4> rect{x, y, x + w, y + h};
            // The rectangle is captured by value, because the writer calls this long after the
            // function has returned.
            bm.tail = [rect](test::ProjectWriter& w) {
                for (int32_t v : rect)
                    w.archive() << v;
            };
            break;
        }
        case Tail::PatternSequencer:
        case Tail::DrumSequencer:
        {
            test::PatternSeqRecord record;
            record.drum = type.tail == Tail::DrumSequencer;
            bm.tail = [record](test::ProjectWriter& w) { w.patternSeqTail(record); };
            break;
        }
        case Tail::VstPlugin: bm.tail = [](test::ProjectWriter& w) { w.vstPluginTail({}); }; break;
        case Tail::None: break;
        }
        modules_.push_back(m);

        for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        {
            const std::string n = c->Name();
            if (n == "set")
                readSet(c, index);
            else if (n == "parameter")
                readParameter(c, index, *mi);
            else
                Fail(c, "<module> holds <set> and <parameter>, not <" + n + ">");
        }
    }

    std::string pinText(const ModuleEntry& m, const PinRecord& p) const
    {
        return Quoted(m.name + L":" + p.name);
    }

    // A module's plug by name ("Name" or "Name#n", the n-th of that name),
    // of the given direction (-1: either).
    int findPin(int module, const std::wstring& ref, int32_t direction, int line) const
    {
        // Returns an index into the module's pins. An unknown name, a wrong direction and an
        // ambiguous name are told apart, each with its own message.
        const ModuleEntry& m = modules_[(size_t)module];
        auto matching = [&](const std::wstring& name, int32_t dir) {
            std::vector<int> found;
            for (size_t k = 0; k < m.pins.size(); ++k)
                if (m.pins[k].name == name && (dir < 0 || m.pins[k].direction == dir))
                    found.push_back((int)k);
            return found;
        };
        std::wstring name = ref;
        int nth = 0;
        // The whole text is tried as a name first, so a pin whose real name contains '#' can still
        // be written as it is.
        if (matching(ref, -1).empty())
            if (const size_t hash = ref.rfind(L'#'); hash != std::wstring::npos && hash + 1 < ref.size())
            {
                const std::string digits = Narrow(ref.substr(hash + 1));
                const auto n = ParseInteger(digits);
                // The digit test refuses forms such as "#+2", which ParseInteger alone would take.
                if (n && *n >= 1 && *n <= 1000 && std::all_of(digits.begin(), digits.end(), ::isdigit))
                {
                    name = ref.substr(0, hash);
                    nth = (int)*n;
                }
            }
        // The search without a direction separates a name that does not exist from one that exists
        // only on the other side. With direction -1 both searches give the same list.
        const std::vector<int> any = matching(name, -1);
        const std::vector<int> found = matching(name, direction);
        const char* dirText = direction == DR_IN ? "input " : direction == DR_OUT ? "output " : "";
        if (any.empty())
        {
            std::string names;
            for (const PinRecord& p : m.pins)
                if (direction < 0 || p.direction == direction)
                    names += (names.empty() ? "" : ", ") + Quoted(p.name);
            Fail(line, "unknown pin " + Quoted(m.name + L":" + ref) + ": a module of type " + Quoted(m.type) +
                           " has no pin " + Quoted(name) + " (its " + dirText + "pins: " + names + ")");
        }
        if (found.empty())
            Fail(line, "wrong direction: " + Quoted(m.name + L":" + name) + " is an " +
                           (direction == DR_IN ? "output" : "input") +
                           ", and a wire runs from an output to an input");
        if (nth == 0 && found.size() > 1)
            Fail(line, "ambiguous pin " + Quoted(m.name + L":" + name) + ": a module of type " +
                           Quoted(m.type) + " has " + std::to_string(found.size()) + " " + dirText +
                           "pins of that name; write " + Quoted(name + L"#1") + " to " +
                           Quoted(name + L"#" + std::to_wstring(found.size())));
        if (nth > (int)found.size())
            Fail(line, "unknown pin " + Quoted(m.name + L":" + ref) + ": a module of type " + Quoted(m.type) +
                           " has " + std::to_string(found.size()) + " " + dirText + "pin" +
                           (found.size() == 1 ? "" : "s") + " named " + Quoted(name));
        // For pins In, In, Out at 0, 1, 2 and the input direction, found is {0, 1}: "In#2" gives
        // found[1], which is pin 1. A plain name has nth = 0 and takes the first entry, which is
        // the only one by now.
        return found[(size_t)(nth ? nth - 1 : 0)];
    }

    void readSet(const XMLElement* e, int module)
    {
        const Attributes a(e, {"pin", "value", "direction"});
        const std::wstring ref = a.name("pin", "pin");
        int32_t direction = -1;
        if (const auto d = a.get("direction"))
        {
            if (*d != "in" && *d != "out")
                Fail(a.line("direction"), "\"direction\" takes in or out, not \"" + *d + "\"");
            direction = *d == "in" ? DR_IN : DR_OUT;
        }
        const int k = findSetPin(module, ref, direction, LineOf(e));
        ModuleEntry& m = modules_[(size_t)module];
        const std::string value = a.require("value");
        std::string stored;
        try
        {
            // The refusal is caught to give it the line of the "value" attribute.
            stored = CheckedValue(m.pins[(size_t)k], value, pinText(m, m.pins[(size_t)k]));
        }
        catch (const std::invalid_argument& why)
        {
            Fail(a.line("value"), why.what());
        }
        // The value replaces the default text of the builder's plug, and the module's own pin list
        // keeps the registry's default. Setting the same pin again overwrites the earlier value.
        ProjectBuilder::Plug& plug = body().plugs[(size_t)body().plug(m.builder, k)];
        plug.pin.defaultText = Wide(stored);
    }

    // A pin named for <set>: of either direction unless one is given.
    int findSetPin(int module, const std::wstring& ref, int32_t direction, int line) const
    {
        if (direction >= 0)
            return findPin(module, ref, direction, line);
        const ModuleEntry& m = modules_[(size_t)module];
        // Counts the pins that carry exactly this name on each side; if there are some on both, a
        // direction is required. A numbered name such as "In#2" usually matches none here, so
        // findPin gets -1 and counts inputs and outputs together.
        size_t ins = 0, outs = 0;
        for (const PinRecord& p : m.pins)
            if (p.name == ref)
                (p.direction == DR_IN ? ins : outs)++;
        if (ins && outs)
            Fail(line, "ambiguous pin " + Quoted(m.name + L":" + ref) + ": a module of type " +
                           Quoted(m.type) +
                           " has an input and an output of that name; say direction=\"in\" or \"out\"");
        return findPin(module, ref, outs ? DR_OUT : ins ? DR_IN : -1, line);
    }

    void readParameter(const XMLElement* e, int module, Module_Info& mi)
    {
        const Attributes a(e, {"name", "value", "min", "max", "private"});
        ModuleEntry& m = modules_[(size_t)module];
        ModuleParameterInfo* info = mi.getParameterByIndex(0);
        if (!info)
            Fail(e, "a module of type " + Quoted(m.type) + " has no parameter");
        if (info->datatype != DT_FLOAT)
            Fail(e, "the parameter of a module of type " + Quoted(m.type) + " is of type " +
                        DatatypeName(info->datatype) + "; patch files set float parameters");
        for (const ParameterEntry& p : parameters_)
            if (p.module == module)
                Fail(e, "module " + Quoted(m.name) + " has a <parameter> already");
        // The plug the parameter is stored through: the first that the
        // description binds to it and keeps in programs.
        int plug = -1;
        // Both conditions matter: the plug must be bound to this parameter and be flagged as
        // stored in programs. The loop ends at the first such plug.
        for (size_t k = 0; k < m.pins.size() && plug < 0; ++k)
            if (m.pins[k].parameterId == info->id && (m.pins[k].flags & IO_PATCH_STORE))
                plug = (int)k;
        if (plug < 0)
            Fail(e, "a module of type " + Quoted(m.type) + " has no pin its parameter is kept through");
        ParameterEntry p;
        p.module = module;
        p.name = a.name("name", "parameter", false, m.name);
        // Parameter names are unique across the whole patch, not per container, because a program
        // names a parameter by this name alone. Modules of one name in two containers therefore
        // need explicit parameter names.
        for (const ParameterEntry& other : parameters_)
            if (other.name == p.name)
                Fail(a.line("name"),
                     "a duplicate name: the patch has a parameter " + Quoted(p.name) + " already");
        p.lo = a.number("min", -1e9, 1e9).value_or(0.0);
        p.hi = a.number("max", -1e9, 1e9).value_or(10.0);
        if (!(p.lo < p.hi))
            Fail(e, "the parameter " + Quoted(p.name) + " needs min below max");
        // Without a value the parameter starts at 0, moved into its range if need be: min=2 and
        // max=8 start it at 2.
        const double value = a.number("value", p.lo, p.hi).value_or(std::clamp(0.0, p.lo, p.hi));
        body().bindParameter(m.builder, plug, p.name, (float)value, (float)p.lo, (float)p.hi);
        // The parameter bound a line above is the last in the builder's list. The registry's id is
        // then put on both the parameter and its plug, so that the two refer to each other by the
        // same number.
        ProjectBuilder::Parameter& bp = body().parameters.back();
        bp.parameterId = info->id;
        body().plugs[(size_t)body().plug(m.builder, plug)].pin.parameterId = info->id;
        bp.isPrivate = a.boolean("private").value_or(false);
        // Settings add to the builder's list as well, so this index can differ from the entry's
        // position in parameters_.
        p.index = body().parameters.size() - 1;
        p.pin = m.pins[(size_t)plug];
        parameters_.push_back(p);
    }

    // A voice setting of the patch, kept as the root's host-control parameter.
    void readSetting(const XMLElement* e)
    {
        const Attributes a(e, {"name", "value", "min", "max", "private"});
        const std::string name = a.require("name");
        // These limits hold for "ReserveVoices"; "Polyphony" raises the lower one to 1 and takes
        // both from the registry when the container's pin gives a range.
        int32_t control = -1, lo = 0, hi = 128;
        if (name == "Polyphony")
        {
            control = 21;
            // The container's own "Polyphony" pin gives the range ("range 1,128").
            lo = 1;
            if (Module_Info* mi = ModuleRegistry::instance().getModuleInfo(L"Container"))
                for (int32_t n = 0; InterfaceObject* d = mi->getDspPinByIndex(n); ++n)
                    if (d->nameRef() == L"Polyphony")
                    {
                        EnumListIterator it(d->metaDataRef());
                        if (it.isRange())
                        {
                            lo = it.lowerBound();
                            hi = it.upperBound();
                        }
                    }
        }
        else if (name == "ReserveVoices")
            control = 22;
        else
            Fail(a.line("name"), "a <setting> is \"Polyphony\" or \"ReserveVoices\", not \"" + name + "\"");
        // A setting is recognised by its control number among the parameters stored so far, so the
        // builder's own list serves as the record of what has been set.
        for (const auto& p : body().parameters)
            if (p.hostControl == control)
                Fail(e, "a duplicate name: the patch has the setting \"" + name + "\" already");
        const int32_t min = a.integer("min", lo, hi).value_or(lo), max = a.integer("max", lo, hi).value_or(hi);
        if (!(min < max))
            Fail(e, "the setting \"" + name + "\" needs min below max");
        // integer() gives nothing when the attribute is absent, so its presence is insisted on
        // before the result is dereferenced.
        a.require("value");
        const int32_t value = *a.integer("value", min, max);
        // Module 0 is the root container, so the setting belongs to the patch as a whole.
        body().hostControlParameter(0, control, Wide(name), value, min, max);
        body().parameters.back().isPrivate = a.boolean("private").value_or(false);
    }

    void readProgram(const XMLElement* e, int program)
    {
        const Attributes a(e, {"name"});
        if (const auto name = a.get("name"))
        {
            const std::wstring w = a.name("name", "program");
            for (const auto& [k, other] : body().programNames)
                if (other == w)
                    Fail(a.line("name"),
                         "a duplicate name: the patch has a program " + Quoted(w) + " already");
            body().programNames.push_back({program, w});
        }
        std::set<std::wstring> seen;
        for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        {
            if (std::string(c->Name()) != "set")
                Fail(c, "<program> holds <set>, not <" + std::string(c->Name()) + ">");
            const Attributes s(c, {"parameter", "value"});
            const std::wstring name = s.name("parameter", "parameter");
            const auto it = std::find_if(parameters_.begin(), parameters_.end(),
                                         [&](const ParameterEntry& p) { return p.name == name; });
            if (it == parameters_.end())
                Fail(s.line("parameter"),
                     "unknown parameter " + Quoted(name) + ": a <parameter> of a module names it first");
            if (!seen.insert(name).second)
                Fail(c, "the program sets " + Quoted(name) + " twice");
            s.require("value");
            const double v = *s.number("value", it->lo, it->hi);
            ProjectBuilder::Parameter& bp = body().parameters[it->index];
            if (program == 0)
            {
                bp.value = (float)v;
                continue;
            }
            // programValues[k] belongs to program k + 1. Programs that did not set the parameter
            // are filled with the first program's value: with value 2 and an empty list, program 3
            // setting 5 gives {2, 2, 5}. This needs the first program to be read before the
            // others, which the order of the walk ensures.
            while ((int)bp.programValues.size() < program)
                bp.programValues.push_back(bp.value);
            bp.programValues[(size_t)program - 1] = (float)v;
        }
    }

    void readSkin(const XMLElement* e)
    {
        if (!patch_.header.skins.empty())
            Fail(e, "a patch has one <skin>");
        const Attributes a(e, {"name"});
        test::SkinRecord skin;
        skin.name = a.name("name", "skin", false, L"default");
        if (skin.name != L"default")
            Fail(a.line("name"), "the panel shows the skin \"default\"; name it so or leave the name out");
        std::vector<test::SkinFontRecord> fonts;
        // Images and fonts share this set; the "image " and "font " in front keep one of each with
        // the same name from clashing.
        std::set<std::wstring> names;
        for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        {
            const std::string n = c->Name();
            if (n == "image")
            {
                test::SkinImageRecord image = readImage(c);
                if (!names.insert(L"image " + image.name).second)
                    Fail(c, "a duplicate name: the skin has an image " + Quoted(image.name) + " already");
                skin.images.push_back(std::move(image));
            }
            else if (n == "font")
            {
                const Attributes f(c, {"category", "face", "size", "colour", "background", "flags"});
                test::SkinFontRecord font;
                font.category = f.name("category", "font category");
                font.face = f.name("face", "font face");
                font.size = f.integer("size", 1, 200).value_or(font.size);
                font.textColour = f.colour("colour").value_or(font.textColour);
                font.backgroundColour = f.colour("background").value_or(font.backgroundColour);
                font.flags = f.integer("flags", 0, INT32_MAX).value_or(font.flags);
                if (!names.insert(L"font " + font.category).second)
                    Fail(c, "a duplicate name: the skin has a font " + Quoted(font.category) + " already");
                fonts.push_back(font);
            }
            else
                Fail(c, "<skin> holds <image> and <font>, not <" + n + ">");
        }
        // The writer captures a copy of the list, since it runs after this function has ended.
        // Without fonts the record keeps its own default.
        if (!fonts.empty())
            skin.fonts = [fonts](test::ProjectWriter& w) { w.fontCategories(fonts); };
        patch_.header.skins.push_back(std::move(skin));
    }

    test::SkinImageRecord readImage(const XMLElement* e)
    {
        const Attributes a(e, {"name", "file", "frames", "frame-width", "frame-height", "kind", "mouse"});
        test::SkinImageRecord r;
        r.name = a.name("name", "image");
        const std::wstring file = a.name("file", "image file");
        // Names stay inside the image folder: relative, no "..", no '\'. A
        // name from the root ("/etc/...") has a root on Windows too, where it
        // is not absolute (no drive) but would still leave the folder.
        const std::filesystem::path rel(Narrow(file));
        bool confined = !rel.has_root_path() && file.find(L'\\') == std::wstring::npos &&
                        file.find(L':') == std::wstring::npos;
        // Every part of the path is looked at, so a ".." in the middle is refused as well. A
        // trailing slash produces an empty last part and is refused too.
        for (const auto& part : rel)
            confined = confined && part != ".." && part != "." && !part.empty();
        if (!confined)
            Fail(a.line("file"), "the image file " + Quoted(file) +
                                     " leaves the image folder: name a file inside it, without \"..\"");
        const std::filesystem::path path = std::filesystem::path(options_.imageFolder) / rel;
        // With an error code these calls do not throw, so a file that is missing can be reported
        // with the line that names it.
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec || !std::filesystem::is_regular_file(path, ec))
            Fail(a.line("file"), "cannot read the image file " + Quoted(file) + " in " + options_.imageFolder);
        if (size > (16u << 20))
            Fail(a.line("file"), "the image file " + Quoted(file) + " is larger than 16 MiB");
        std::ifstream in(path, std::ios::binary);
        r.png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        // 33 bytes are the signature (8) and the whole IHDR chunk (25), whose type name stands at
        // byte 12. The size is tested first, so this read and those of the width and height stay
        // within the file.
        if (r.png.size() < 33 || !std::equal(kSignature, kSignature + 8, r.png.begin()) ||
            std::string(r.png.begin() + 12, r.png.begin() + 16) != "IHDR")
            Fail(a.line("file"), "the image file " + Quoted(file) + " is no PNG image");
        // Builds the number from its highest byte down: 00 00 01 00 is 256. In 64 bits a first
        // byte of 0x80 or more stays positive and is then refused by the size limits.
        auto be32 = [&](size_t at) {
            return (int64_t)r.png[at] << 24 | (int64_t)r.png[at + 1] << 16 | (int64_t)r.png[at + 2] << 8 |
                   r.png[at + 3];
        };
        const int64_t width = be32(16), height = be32(20);
        if (width < 1 || height < 1 || width > 32767 || height > 32767)
            Fail(a.line("file"), "the image " + Quoted(file) + " is " + std::to_string(width) + " x " +
                                     std::to_string(height) + "; a skin image has sides of 1 to 32767");
        const int32_t frames = a.integer("frames", 1, (int32_t)height).value_or(1);
        r.frameWidth = a.integer("frame-width", 1, (int32_t)width).value_or((int32_t)width);
        // Frames are stacked from top to bottom: an image 640 high with 10 frames has frames 64
        // high. A height that does not divide evenly is accepted only when the frame height is
        // given outright.
        r.frameHeight = a.integer("frame-height", 1, (int32_t)height).value_or((int32_t)(height / frames));
        if (!a.get("frame-height") && height % frames != 0)
            Fail(a.line("frames"), "the image " + Quoted(file) + " is " + std::to_string(height) +
                                       " high, which " + std::to_string(frames) + " frames do not divide");
        r.lastFrame = frames - 1;
        static const std::pair<const char*, int32_t> kKinds[] = {
            {"slider", kAnimSlider}, {"knob", kAnimKnob}, {"button", kAnimButton}, {"bar", kAnimBarGraph}};
        static const std::pair<const char*, int32_t> kMice[] = {
            {"none", kMouseNone},       {"vertical", kMouseVertical}, {"horizontal", kMouseHorizontal},
            {"push", kMousePushButton}, {"rotary", kMouseRotary},     {"step", kMouseStep}};
        // Looks the attribute up in a table of names. If it is absent, the record's default stays;
        // if it matches no name, the names gathered on the way make up the message. The return
        // leaves just this helper.
        auto pick = [&](const char* attribute, const auto& table, int32_t& out) {
            if (const auto v = a.get(attribute))
            {
                std::string list;
                for (const auto& [name, code] : table)
                {
                    if (*v == name)
                    {
                        out = code;
                        return;
                    }
                    list += (list.empty() ? "" : ", ") + std::string(name);
                }
                Fail(a.line(attribute),
                     "\"" + std::string(attribute) + "\" takes " + list + ", not \"" + *v + "\"");
            }
        };
        pick("kind", kKinds, r.type);
        pick("mouse", kMice, r.mouseResponse);
        return r;
    }

    // ---- wires, once every module and boundary is known

    End resolveEnd(const std::string& text, int container, bool from, int line) const
    {
        End end;
        end.text = text;
        const std::wstring w = Wide(text);
        // Two names of full length and the ':' between them are the longest an end can be.
        if (w.empty() || w.size() > 2 * kMaxNameLength + 1)
            Fail(line, "a wire's end is a module's pin (\"Module:Pin\"), or an input or output of "
                       "the container");
        const ContainerEntry& k = containers_[(size_t)container];
        // The first ':' is the separator. Names of modules and containers cannot hold one, so any
        // further ':' belongs to the pin's name.
        const size_t colon = w.find(L':');
        if (colon == std::wstring::npos)
        {
            const auto it = k.boundaries.find(w);
            if (it == k.boundaries.end())
                Fail(line, "unknown input or output " + Quoted(w) + " of " + where(container) +
                               " (a module's pin is written \"Module:Pin\")");
            const BoundaryEntry& b = boundaries_[(size_t)it->second];
            // Inside, a container input gives and an output takes.
            if ((b.direction == DR_IN) != from)
                Fail(line, "wrong direction: " + Quoted(w) + " is an " +
                               (b.direction == DR_IN ? "input" : "output") + " of " + where(container) +
                               ", so inside it a wire " + (b.direction == DR_IN ? "starts" : "ends") +
                               " there");
            end.kind = End::Inner;
            end.boundary = it->second;
            return end;
        }
        const std::wstring owner = w.substr(0, colon), pin = w.substr(colon + 1);
        const auto child = k.children.find(owner);
        if (child == k.children.end())
            Fail(line, "unknown module " + Quoted(owner) + " in " + where(container));
        // A negative entry is a container; the formula undoes the one used when it was added.
        if (child->second < 0)
        {
            const int sub = -child->second - 1;
            const auto it = containers_[(size_t)sub].boundaries.find(pin);
            if (it == containers_[(size_t)sub].boundaries.end())
                Fail(line, "unknown pin " + Quoted(w) + ": container " + Quoted(owner) +
                               " has no input or output " + Quoted(pin));
            // Seen from outside, a container's output gives and its input takes, the reverse of
            // the rule for an end inside it.
            const BoundaryEntry& b = boundaries_[(size_t)it->second];
            if ((b.direction == DR_OUT) != from)
                Fail(line, "wrong direction: " + Quoted(w) + " is an " +
                               (b.direction == DR_IN ? "input" : "output") +
                               ", and a wire runs from an output to an input");
            end.kind = End::Outer;
            end.boundary = it->second;
            return end;
        }
        end.kind = End::Pin;
        end.module = child->second;
        end.plug = findPin(end.module, pin, from ? DR_OUT : DR_IN, line);
        return end;
    }

    // Returned by reference so that finish can write a datatype into a boundary that was left
    // open.
    int32_t& typeOf(End& e)
    {
        if (e.kind == End::Pin)
            return modules_[(size_t)e.module].pins[(size_t)e.plug].datatype;
        return boundaries_[(size_t)e.boundary].datatype;
    }

    std::string describe(const End& e, int32_t datatype) const
    {
        return "\"" + e.text + "\" (" + DatatypeName(datatype) + ")";
    }

    void finish()
    {
        for (const auto& [e, container] : wireElements_)
        {
            const Attributes a(e, {"from", "to"});
            WireEntry w;
            w.line = LineOf(e);
            w.from = resolveEnd(a.require("from"), container, true, a.line("from"));
            w.to = resolveEnd(a.require("to"), container, false, a.line("to"));
            if (w.from.kind != End::Pin && w.to.kind != End::Pin && w.from.boundary == w.to.boundary)
                Fail(w.line,
                     "a wire joins " + Quoted(boundaries_[(size_t)w.from.boundary].name) + " to itself");
            if (w.from.kind == End::Pin && w.to.kind == End::Pin && w.from.module == w.to.module &&
                w.from.plug == w.to.plug)
                Fail(w.line, "a wire joins a pin to itself");
            wires_.push_back(w);
        }
        // Open container plugs take the datatype of what their wires reach,
        // in file order; a wire between two open plugs waits for one of them.
        std::vector<bool> done(wires_.size(), false);
        // Repeats until a pass settles nothing. Say wire 1 joins open plugs A and B, and wire 2
        // joins B to an audio pin: the first pass skips wire 1 and makes B audio, the second makes
        // A audio. Each pass with progress finishes at least one wire, so the loop ends.
        for (bool progress = true; progress;)
        {
            progress = false;
            for (size_t n = 0; n < wires_.size(); ++n)
            {
                if (done[n])
                    continue;
                WireEntry& w = wires_[n];
                // Both are references: assigning to one below stores the type in its boundary,
                // where other wires on the same plug then find it.
                int32_t &a = typeOf(w.from), &b = typeOf(w.to);
                if (a < 0 && b < 0)
                    continue;
                if (a < 0)
                    a = b;
                else if (b < 0)
                    b = a;
                if (a != b)
                    Fail(w.line, "the wire from " + describe(w.from, a) + " to " + describe(w.to, b) +
                                     " joins different datatypes");
                done[n] = progress = true;
            }
        }
        // What is left are wires between open plugs that no typed plug reaches, directly or
        // through other wires.
        for (size_t n = 0; n < wires_.size(); ++n)
            if (!done[n])
                Fail(wires_[n].line,
                     "the wire from \"" + wires_[n].from.text + "\" to \"" + wires_[n].to.text +
                         "\" joins two container plugs that have no datatype yet: give one a type");
        // An open input or output without a wire is found here. With its type settled, the builder
        // can make the pair of plugs, the outer one first in the result.
        for (BoundaryEntry& b : boundaries_)
        {
            if (b.datatype < 0)
                Fail(b.line, "the " + std::string(b.direction == DR_IN ? "input " : "output ") +
                                 Quoted(b.name) + " has no type and no wire to take one from");
            const auto [outer, inner] =
                body().boundary(containers_[(size_t)b.container].builder, b.direction, b.datatype);
            b.outer = outer;
            b.inner = inner;
        }
        // Connecting has to wait until the loop above has given every boundary its plugs; before
        // that plugOf would return -1 for them.
        for (const WireEntry& w : wires_)
            body().connect(plugOf(w.from), plugOf(w.to));
    }

    // Translates an end into the builder's plug number: a module's pin through the builder's own
    // lookup, a boundary by the side the wire is on.
    int plugOf(const End& e)
    {
        switch (e.kind)
        {
        case End::Pin: return body().plug(modules_[(size_t)e.module].builder, e.plug);
        case End::Inner: return boundaries_[(size_t)e.boundary].inner;
        case End::Outer: return boundaries_[(size_t)e.boundary].outer;
        }
        return -1;
    }

    // A reference, so the options must outlive the Reader.
    const PatchOptions& options_;
    Patch patch_;
    std::vector<ContainerEntry> containers_;
    std::vector<ModuleEntry> modules_;
    std::vector<BoundaryEntry> boundaries_;
    // The pointers lead into the XML document, a local of read; they are used up by finish while
    // that document still exists.
    std::vector<std::pair<const XMLElement*, int>> wireElements_;
    std::vector<WireEntry> wires_;
    std::vector<ParameterEntry> parameters_;
};

} // namespace

// Gives a type's pins in the document's plug order, without the spares, or an empty list for an
// unknown type.
std::vector<PinRecord> ModulePlugs(const std::wstring& id)
{
    std::vector<PinRecord> plugs;
    Module_Info* mi = ModuleRegistry::instance().getModuleInfo(id);
    if (!mi)
        return plugs;
    struct Entry
    {
        PinRecord record;
        bool gui;
    };
    std::vector<Entry> pins;
    // The registry ends each list with a null pin. GUI pins are added before DSP pins, which
    // decides the order of equal keys in the sort below.
    for (int32_t n = 0; InterfaceObject* d = mi->getGuiPinByIndex(n); ++n)
        if (!IsSpare(*d))
            pins.push_back({RecordOf(*d), true});
    // A DSP pin flagged for communication with the panel is sorted among the GUI plugs.
    for (int32_t n = 0; InterfaceObject* d = mi->getDspPinByIndex(n); ++n)
        if (!IsSpare(*d))
            pins.push_back({RecordOf(*d), (d->flags() & IO_UI_COMMUNICATION) != 0});
    // The document's plug order: types described from their DSP class by
    // pin id alone, others GUI plugs first; equal keys keep their order.
    const bool byIdOnly = (mi->getFlags() & MI_FROM_INSTANCE) != 0;
    // Take GUI pins with ids 0 and 1 and plain DSP pins with ids 0 and 1. Normally the order is
    // GUI 0, GUI 1, DSP 0, DSP 1; by id alone it is GUI 0, DSP 0, GUI 1, DSP 1. The sort must be
    // stable for the second case, or pins with the same id could change places and plug numbers
    // with them.
    std::stable_sort(pins.begin(), pins.end(), [&](const Entry& a, const Entry& b) {
        if (!byIdOnly && a.gui != b.gui)
            return a.gui;
        return a.record.pinId < b.record.pinId;
    });
    for (Entry& e : pins)
        plugs.push_back(std::move(e.record));
    return plugs;
}

std::string DocumentClass(const std::wstring& id)
{
    Module_Info* mi = ModuleRegistry::instance().getModuleInfo(id);
    // An unknown type gives an empty string.
    return mi ? TypeOf(*mi).cls : std::string();
}

Patch ReadPatch(const std::string& text, const PatchOptions& options)
{
    Reader reader(options);
    return reader.read(text);
}

std::vector<uint8_t> PatchToProject(const std::string& text, const PatchOptions& options)
{
    Patch patch = ReadPatch(text, options);
    return test::WriteProjectFile(patch.header, patch.body);
}

std::string ListModules()
{
    std::ostringstream out;
    out << "Module types a patch file names with <module type=\"...\">:\n";
    for (const std::wstring& id : ModuleRegistry::instance().getIds())
    {
        if (Unplaceable(id))
            continue;
        Module_Info* mi = ModuleRegistry::instance().getModuleInfo(id);
        out << "  " << Narrow(id);
        const std::wstring name = mi->getName();
        if (!name.empty() && name != id)
            out << "  (" << Narrow(name) << ")";
        // Finding the tail makes a document object of the type and drops it again, once for each
        // type listed.
        if (TypeOf(*mi).tail == Tail::PanelRect)
            out << "  [on the panel]";
        out << "\n";
    }
    return out.str();
}

std::string ListPins(const std::string& id)
{
    const std::wstring wid = Wide(id);
    Module_Info* mi = ModuleRegistry::instance().getModuleInfo(wid);
    // Types that cannot be placed are reported like unknown ones, in keeping with ListModules,
    // which does not show them.
    if (!mi || Unplaceable(wid))
        throw std::runtime_error("unknown module type \"" + id +
                                 "\" (qx_patch --modules lists the types there are)");
    const std::vector<PinRecord> pins = ModulePlugs(wid);
    std::ostringstream out;
    out << "\"" << id << "\": " << pins.size() << " pins";
    if (TypeOf(*mi).tail == Tail::PanelRect)
        out << ", a place on the panel";
    if (ModuleParameterInfo* p = mi->getParameterByIndex(0))
        out << ", a " << DatatypeName(p->datatype) << " parameter";
    out << "\n";
    // Starts at the width of the heading "name"; the default column starts at 7 for "default" in
    // the same way.
    size_t width = 4;
    std::vector<std::string> names;
    for (const PinRecord& p : pins)
    {
        // A repeated name of one direction is told apart by its number.
        int same = 0, nth = 0;
        // The pins lie in one vector, so comparing addresses compares positions: nth counts the
        // namesakes up to and including p. Two inputs called In come out as In#1 and In#2, the
        // numbers findPin accepts for that direction.
        for (const PinRecord& q : pins)
            if (q.name == p.name && q.direction == p.direction)
            {
                ++same;
                if (&q <= &p)
                    ++nth;
            }
        std::string name = Narrow(p.name) + (same > 1 ? "#" + std::to_string(nth) : "");
        width = std::max(width, name.size());
        names.push_back(name);
    }
    // The default column: the default text, an enum's with its item.
    std::vector<std::string> defaults;
    size_t defaultWidth = 7;
    for (const PinRecord& p : pins)
    {
        std::string def = p.direction == DR_IN && p.datatype != DT_MIDI ? Narrow(p.defaultText) : "";
        if (p.datatype == DT_ENUM)
            for (const EnumItem& item : EnumItems(p))
                if (std::to_wstring(item.value) == p.defaultText)
                    def += " (" + Narrow(item.text) + ")";
        if (def.empty())
            def = "-";
        // A default longer than 28 characters does not widen the column for all rows; it just
        // pushes the rest of its own row to the right.
        defaultWidth = std::max(defaultWidth, std::min<size_t>(def.size(), 28));
        defaults.push_back(def);
    }
    auto pad = [](std::string text, size_t w) {
        // Fills up with spaces but never cuts, so a longer text comes back whole.
        return text.size() < w ? text.append(w - text.size(), ' ') : text;
    };
    out << "  dir  " << pad("name", width) << "  type    " << pad("default", defaultWidth) << "  takes\n";
    for (size_t k = 0; k < pins.size(); ++k)
    {
        const PinRecord& p = pins[k];
        std::string takes = p.direction == DR_IN ? DescribeValues(p) : "";
        if (p.flags & IO_UI_COMMUNICATION)
            takes += std::string(takes.empty() ? "" : "; ") + "panel side";
        std::string line = "  " + std::string(p.direction == DR_IN ? "in " : "out") + "  " +
                           pad(names[k], width) + "  " + pad(DatatypeName(p.datatype), 6) + "  " +
                           pad(defaults[k], defaultWidth);
        if (!takes.empty())
            line += "  " + takes;
        // Padding at the end of a row without a last column is removed.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << "\n";
    }
    return out.str();
}

} // namespace qx::patch
