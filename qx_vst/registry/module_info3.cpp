/*
 * Fills module descriptions from XML or from a project archive, and hands requests for DSP and GUI
 * objects to hooks shared by all descriptions. For XML, ReadXml sets the identity and flags, then
 * reads parameters, then audio pins, then GUI pins; the pins come last because they are checked
 * against the parameters already stored. A problem in the XML is shown to the user and reading
 * goes on, with the faulty item dropped, defaulted or kept as it is. For archives, Serialize reads
 * the common part and readTail the rest. An object is created only when the matching hook is
 * installed.
 */
#include "qx_vst/registry/module_info3.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/engine/values/datatype_names.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/engine/values/parameter_fields.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/message_box/message_service.h"

namespace qx {

namespace {

// Unit-generator flag bits the Plugin attributes set.
constexpr int32_t kUgVoiceMonitorIgnore = 0x2;
constexpr int32_t kUgPolyphonic = 0x4;
// Holds the kUgPolyphonic bit too (0x24 = 0x20 | 0x04), so a polyphonic source also counts as
// polyphonic without that attribute.
constexpr int32_t kUgPolyphonicSource = 0x24;
constexpr int32_t kUgPolyphonicAggregator = 0x40;
constexpr int32_t kUgCloned = 0x100000;

void report(const std::wstring& text) { MessageService::Show(text, kMsgError); }

std::string attribute(const tinyxml2::XMLElement* e, const char* name)
{
    return NullToEmpty(e->Attribute(name));
}

std::wstring wideAttribute(const tinyxml2::XMLElement* e, const char* name)
{
    return Utf8ToWString(e->Attribute(name));
}

// Booleans are exactly "true" (or, for the bits that start set, "false").
bool isTrue(const tinyxml2::XMLElement* e, const char* name) { return wideAttribute(e, name) == L"true"; }
bool isFalse(const tinyxml2::XMLElement* e, const char* name) { return wideAttribute(e, name) == L"false"; }

std::wstring number(int64_t n) { return std::to_wstring(n); }

// Ids are whole decimal numbers in 32 bits (white space around them allowed);
// "12abc", "0x10" and "" are not numbers.
bool ParseXmlId(const char* text, int32_t& out)
{
    // A missing attribute arrives here as null and counts as not a number.
    if (!text)
        return false;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    // p only looks past the sign; text still points at it, so strtoll sees the minus.
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    // At least one digit must follow at once. This refuses "", "-" and "+ 5" before strtoll, which
    // would answer 0 for text without digits.
    if (*p < '0' || *p > '9')
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Both limits are needed: "2147483648" fits a long long but not an id, while a number too long
    // even for that shows only as ERANGE.
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    while (*end == ' ' || (*end >= '\t' && *end <= '\r'))
        ++end;
    // strtoll stops at the first character it cannot use: "12abc" leaves "abc" and "0x10" leaves
    // "x10", so both are refused, while "12 " passes.
    if (*end != '\0')
        return false;
    // Written only on success, so a caller's starting value survives a failure.
    out = (int32_t)v;
    return true;
}

} // namespace

const wchar_t* const Module_Info3_base::kHostExeName = L"Quillex.exe";

namespace {
Sdk3Hooks& hooks()
{
    // A local static is built on first use, so the hooks can be installed or asked for during
    // static initialisation of other files.
    static Sdk3Hooks h;
    return h;
}
} // namespace

// Replaces the whole set; a hook left null in h is removed, not kept from before.
void Module_Info3_base::setSdk3Hooks(const Sdk3Hooks& h) { hooks() = h; }
const Sdk3Hooks& Module_Info3_base::getSdk3Hooks() { return hooks(); }

Module_Info3_base::Module_Info3_base() { initialise(); }

Module_Info3_base::Module_Info3_base(const std::wstring& id) : Module_Info(id) { initialise(); }

// Shared by both constructors. Display on the structure starts on here and ReadXml only ever
// clears it; MI_FROM_INSTANCE is cleared because this description does not come from an instance.
void Module_Info3_base::initialise()
{
    setFlagsWord((getFlags() | MI_DISPLAY_ON_STRUCTURE) & ~(uint32_t)MI_FROM_INSTANCE);
    setDocFactory(&createCug2DocObject);
}

std::wstring Module_Info3_base::getDescription() const { return L"SDK3 (internal). ID: " + getId(); }

// --- module-description XML ---

void Module_Info3_base::ReadXml(const tinyxml2::XMLElement* plugin)
{
    if (!plugin)
        return;
    std::wstring id = wideAttribute(plugin, "id");
    // A blank id gets a visible placeholder, and since an empty name falls back to the id, the
    // placeholder can show up as the name too.
    if (id.empty())
        id = L"<!!!BLANK-ID!!!>";
    setId(id);
    std::wstring name = wideAttribute(plugin, "name");
    setNameText(name.empty() ? id : name);
    setCategoryText(wideAttribute(plugin, "category"));
    setHelpText(wideAttribute(plugin, "helpUrl"));

    // An invalid value is reported and leaves both graphicsApiCode and MI_GUI_INTERNAL untouched.
    // Only the missing, "none" and "WPF-internal" cases set that flag.
    const std::string api = attribute(plugin, "graphicsApi");
    if (api.empty() || api == "none")
        addFlags(MI_GUI_INTERNAL);
    else if (api == "HWND")
        graphicsApiCode = kGraphicsHwnd;
    else if (api == "composited")
        graphicsApiCode = kGraphicsComposited;
    else if (api == "WPF-internal")
    {
        graphicsApiCode = kGraphicsWpfInternal;
        addFlags(MI_GUI_INTERNAL);
    }
    else
        report(L"module XML - 'graphicsApi' invalid. Legal: {none, composited, HWND, WPF-internal}\n" +
               getHostFileName());

    // This attribute acts twice: here on the description's own flags, and below on ugFlags, the
    // word the DSP object starts with.
    if (isTrue(plugin, "polyphonicSource"))
        addFlags(MI_NOTE_SOURCE | MI_OWN_CONTAINER);
    if (isTrue(plugin, "polyphonicAggregator"))
        ugFlags |= kUgPolyphonicAggregator;
    if (isTrue(plugin, "polyphonicSource"))
        ugFlags |= kUgPolyphonicSource;
    if (isTrue(plugin, "polyphonic"))
        ugFlags |= kUgPolyphonic;
    if (isTrue(plugin, "cloned"))
        ugFlags |= kUgCloned;
    if (isTrue(plugin, "voiceMonitorIgnore"))
        ugFlags |= kUgVoiceMonitorIgnore;

    // Must stay ahead of the pin sections: ReadXmlPin looks each parameterId up in the map filled
    // here and would report it as not defined.
    if (const tinyxml2::XMLElement* parameters = plugin->FirstChildElement("Parameters"))
        ReadXmlParameter(parameters);

    const std::wstring twice = L"Module FOUND TWICE!, only one loaded\n\n" + getHostFileName();
    if (const tinyxml2::XMLElement* audio = plugin->FirstChildElement("Audio"))
    {
        // The marks last as long as the description, so Audio and GUI may come from two separate
        // ReadXml calls, but a second Audio section is reported and skipped instead of being
        // merged.
        if (audioSectionRead)
            report(twice);
        else
        {
            audioSectionRead = true;
            ReadXmlPins(audio, dspPinMap(), false);
        }
    }
    if (const tinyxml2::XMLElement* gui = plugin->FirstChildElement("GUI"))
    {
        if (guiSectionRead)
            report(twice);
        else
        {
            // Panel display is on for a module with a GUI section unless the attribute is exactly
            // "false"; it is set first so that the test below can take it away.
            addFlags(MI_DISPLAY_ON_PANEL);
            guiSectionRead = true;
            ReadXmlPins(gui, guiPinMap(), true);
            if (attribute(gui, "DisplayOnPanel") == "false")
                setFlagsWord(getFlags() & ~(uint32_t)MI_DISPLAY_ON_PANEL);
            if (attribute(gui, "DisplayOnStructure") == "false")
                setFlagsWord(getFlags() & ~(uint32_t)MI_DISPLAY_ON_STRUCTURE);
        }
    }
    if (guiSectionRead)
        guiPartPresent_ = true;
    if (audioSectionRead)
        dspPartPresent_ = true;
}

void Module_Info3_base::ReadXmlParameter(const tinyxml2::XMLElement* parameters)
{
    if (!parameters)
        return;
    const std::wstring file = getHostFileName();
    for (const tinyxml2::XMLElement* e = parameters->FirstChildElement("Parameter"); e;
         e = e->NextSiblingElement("Parameter"))
    {
        ModuleParameterInfo p;
        int32_t id = 0;
        // A missing or malformed id gives no message here; the parameter keeps the default id of
        // ModuleParameterInfo.
        if (ParseXmlId(e->Attribute("id"), id))
            p.id = id;
        const std::string datatype = attribute(e, "datatype");
        p.name = wideAttribute(e, "name");
        p.metadata = wideAttribute(e, "metadata");
        p.defaultText = wideAttribute(e, "default");
        int32_t automation = -1;
        if (!AutomationSourceFromName(attribute(e, "automation"), automation))
        {
            report(L"err. module XML file (" + file + L"): pin id " + number(p.id) +
                   L" unknown automation type.");
            // Reset in case the failed lookup wrote something, so an unknown name is stored like
            // code -1.
            automation = -1;
        }
        // The source code in the top byte; -1 gives 0xFF000000.
        p.automation = (int32_t)((uint32_t)automation << 24);

        int32_t code = 0;
        if (DatatypeFromName(datatype, code))
            p.datatype = code;
        else
            report(L"err. module XML file (" + file + L"): parameter id " + number(p.id) +
                   L" unknown datatype.");

        if (isTrue(e, "private"))
            p.flags |= ModuleParameterInfo::kPrivate;
        if (isTrue(e, "ignorePatchChange"))
            p.flags |= ModuleParameterInfo::kIgnorePatchChange;
        if (isTrue(e, "isFilename"))
            p.flags |= ModuleParameterInfo::kIsFilename;
        if (isTrue(e, "isPolyphonic"))
            p.flags |= ModuleParameterInfo::kIsPolyphonic;
        if (isTrue(e, "isPolyphonicGate"))
            p.flags |= ModuleParameterInfo::kIsPolyphonicGate;
        if (isFalse(e, "persistant"))
            p.flags &= ~(uint32_t)ModuleParameterInfo::kPersistant;

        // This is a report only; the parameter is still stored with the flags as read.
        if ((p.flags & ModuleParameterInfo::kIsPolyphonic) &&
            !(p.flags & ModuleParameterInfo::kIgnorePatchChange))
            report(L"err. '" + getName() + L"' module XML file: pin id " + number(p.id) +
                   L" - Polyphonic parameters need ignorePatchChange=true");

        ParameterMap& map = parameterMap();
        // The first parameter with an id wins. Testing before the allocation means that a
        // duplicate leaves no object behind.
        if (map.count(p.id))
        {
            report(L"err. module XML file: parameter id " + number(p.id) + L" used twice.");
            continue;
        }
        map.emplace(p.id, new ModuleParameterInfo(p));
    }
}

// Visits pins in document order. For Pin A, Group(Pin B, Group(Pin C)), Pin D the order is A, B,
// C, D: each Group pushes its next sibling and the walk moves to its first child. Groups leave no
// trace in the map.
void Module_Info3_base::ReadXmlPins(const tinyxml2::XMLElement* section, PinMap& map, bool isGui)
{
    if (!section)
        return;
    // Groups are walked in place with a stack of the nodes to go on with
    // after each Group, so a deep document cannot exhaust the call stack.
    std::vector<const tinyxml2::XMLNode*> resume;
    const tinyxml2::XMLNode* node = section->FirstChild();
    for (;;)
    {
        // The end of a sibling list. An entry taken from the stack may itself be null, when a
        // Group was the last child, and then the loop comes back here and takes the next one.
        if (!node)
        {
            if (resume.empty())
                break;
            node = resume.back();
            resume.pop_back();
            continue;
        }
        const tinyxml2::XMLElement* e = node->ToElement();
        const char* value = node->Value();
        // Comments and text are nodes as well but not elements, so they are passed over, as are
        // elements with other names.
        if (e && value)
        {
            const std::string v = value;
            if (v == "Pin")
                ReadXmlPin(e, map, isGui);
            else if (v == "Group")
            {
                // The sibling has to be saved before node moves down, or the pins after the Group
                // would be lost.
                resume.push_back(node->NextSibling());
                node = node->FirstChild();
                continue;
            }
        }
        node = node->NextSibling();
    }
}

// Collects the attributes in an XmlPin record, then builds and checks the pin. Only a malformed id
// or an id already in the map keeps the pin out; every other problem is reported and the pin still
// goes in.
void Module_Info3_base::ReadXmlPin(const tinyxml2::XMLElement* e, PinMap& map, bool isGui)
{
    if (!e)
        return;
    const std::wstring file = getHostFileName();
    XmlPin rec;
    rec.flags = isGui ? (uint32_t)IO_UI_COMMUNICATION : 0u;

    int32_t id = 0;
    rec.name = wideAttribute(e, "name");
    if (!ParseXmlId(e->Attribute("id"), id))
    {
        // No id can be given to it that would not collide with a real one.
        report(L"ERROR. module XML file (" + file + L"): pin '" + rec.name + L"' id '" +
               wideAttribute(e, "id") + L"' is not a number, pin not loaded.");
        return;
    }
    const std::wstring pinText = L"ERROR. module XML file (" + file + L"): pin id " + number(id);

    const std::string datatype = attribute(e, "datatype");
    const std::string rate = attribute(e, "rate");
    int32_t code = 0;
    if (!DatatypeFromName(datatype, code))
        report(pinText + L" unknown datatype.");
    rec.datatype = code; // an unknown name gives the lookup's default, float

    rec.defaultText = wideAttribute(e, "default");
    // Audio rate overrides the datatype, even an unsupported one that has just been reported. The
    // default is scaled by ten, so "0.5" in the XML is stored as the text for 5.
    if (rate == "audio")
    {
        rec.datatype = DT_FSAMPLE;
        if (!rec.defaultText.empty())
            rec.defaultText = DoubleToString(StringToDouble(rec.defaultText) * 10.0);
        if (datatype != "float")
            report(pinText + L" audio-rate not supported.");
    }

    // Anything but exactly "out", a missing attribute included, makes an input.
    if (attribute(e, "direction") == "out")
    {
        rec.direction = DR_OUT;
        if (!rec.defaultText.empty())
            report(L"module data: default not supported on output pin");
    }
    else
        rec.direction = DR_IN;

    static const struct
    {
        const char* name;
        uint32_t bit;
    } kFlags[] = {
        {"private", IO_PRIVATE},
        {"autoRename", IO_AUTORENAME},
        {"isFilename", IO_FILENAME},
        {"linearInput", IO_LINEAR_INPUT},
        {"ignorePatchChange", IO_IGNORE_PATCH_CHANGE},
        {"autoDuplicate", IO_AUTODUPLICATE},
        {"isMinimised", IO_MINIMISED},
        {"isPolyphonic", IO_POLYPHONIC},
        {"autoConfigureParameter", IO_AUTO_CONFIGURE_PARAMETER},
        {"noAutomation", IO_NO_AUTOMATION},
    };
    for (const auto& f : kFlags)
        if (isTrue(e, f.name))
            rec.flags |= f.bit;
    // Here the mere presence of the attribute is reported, even with the value "false";
    // 'automation' is reported only when it has text.
    if (e->Attribute("isParameter"))
        report(L"'isParameter' not allowed in pin XML");
    if (!attribute(e, "automation").empty())
        report(L"'automation' not allowed in pin XML");

    int32_t parameterId = -1;
    const std::string parameterText = attribute(e, "parameterId");
    // Naming a parameter is what ties the pin to the patch: it also makes the pin private. Without
    // the attribute the id stays -1.
    if (!parameterText.empty())
    {
        parameterId = ParseCLong(parameterText, 10);
        rec.flags |= IO_PATCH_STORE | IO_PRIVATE;
    }
    int32_t field = 0;
    if (!ParameterFieldFromName(attribute(e, "parameterField"), field))
    {
        report(pinText + L" unknown Parameter Field ID.");
        field = 0;
    }
    rec.metadata = wideAttribute(e, "metadata");
    const std::wstring notes = wideAttribute(e, "notes"); // read, not kept by the pin
    (void)notes;
    rec.hostControlName = wideAttribute(e, "hostConnect");
    // A pin connected to a host control is private as well, whatever its "private" attribute says.
    if (!rec.hostControlName.empty())
        rec.flags |= IO_HOST_CONTROL | IO_PRIVATE;

    // Ids are unique per map, so an audio pin and a GUI pin may share one. The messages above have
    // already been shown for a duplicate by the time it is dropped.
    if (map.count(id))
    {
        report(pinText + L" used twice.");
        return;
    }

    // Allocated after the last early return, so the new pin always reaches adoptPin. The checks in
    // between only report.
    auto* pin = new InterfaceObject(id, rec);
    pin->setParameterId(parameterId);
    pin->setParameterField(field);
    const bool parameterPin = pin->isParameterPin(nullptr);
    const bool guiPin = (pin->flags() & IO_UI_COMMUNICATION) != 0;
    if (guiPin && pin->direction() == DR_OUT && parameterPin)
        report(pinText + L" Can't have isParameter on output Gui Pin");
    if (field != PF_VALUE && parameterPin && !guiPin)
        report(pinText + L" parameterField not supported on Audio (DSP) pins.");
    // Depends on ReadXml having read the Parameters section before any pins.
    if (parameterPin && !parameterMap().count(parameterId))
        report(pinText + L" parameter:" + number(parameterId) + L" not defined");
    if (parameterPin && (pin->flags() & IO_AUTODUPLICATE))
        report(pinText + L"  - can't have both 'autoDuplicate' and 'parameterId'");
    adoptPin(map, id, pin);
}

// --- archive ---

void Module_Info3_base::readTail(Archive& ar, std::wstring* moduleFileName)
{
    int32_t flags = 0;
    int32_t api = 0;
    // The order is the archive's format: flags, graphics code, the file name for Module_Info3
    // only, then one byte each for the GUI and DSP parts. Asking for a name that is not there
    // would misread everything after it.
    ar >> flags >> api;
    ugFlags = flags;
    graphicsApiCode = api;
    if (moduleFileName)
        ar >> *moduleFileName;
    uint8_t gui = 0;
    uint8_t dsp = 0;
    ar >> gui >> dsp;
    guiPartPresent_ = gui != 0;
    dspPartPresent_ = dsp != 0;
}

// --- Module_Info3 ---

const ArchiveClass Module_Info3::kArchiveClass("Module_Info3", 1, &Module_Info3::CreateObject);

ArchiveObject* Module_Info3::CreateObject() { return new Module_Info3(); }

Module_Info3::Module_Info3() = default;

Module_Info3::~Module_Info3()
{
    // Normally the library closes with the description. During teardown the handle is made to
    // forget it first, before library_'s own destructor runs.
    if (ModuleRegistry::tearingDown())
        library_.forget();
}

Module_Info3::Module_Info3(const std::wstring& moduleFileName, const std::wstring& category)
    : moduleFileName_(moduleFileName)
{
    if (!category.empty())
        setCategoryText(category);
}

void Module_Info3::Serialize(Archive& ar)
{
    // The common part comes first in the stream, so it must be read before the tail.
    Module_Info::Serialize(ar);
    readTail(ar, &moduleFileName_);
}

bool Module_Info3::Load()
{
    // An open library is enough, so repeated calls are cheap; otherwise the hook does the work,
    // and without one the answer is false.
    if (library_.isOpen())
        return true;
    return hooks().load ? hooks().load(*this) : false;
}

ug_base* Module_Info3::CreateDspInstance()
{
    // Load is not called here: opening the library when needed is left to the hook.
    return hooks().createLibraryDsp ? hooks().createLibraryDsp(*this) : nullptr;
}

CVisualOb* Module_Info3::CreateGuiObject()
{
    return hooks().createLibraryGui ? hooks().createLibraryGui(*this) : nullptr;
}

// --- Module_Info3_internal ---

const ArchiveClass Module_Info3_internal::kArchiveClass("Module_Info3_internal", 1,
                                                        &Module_Info3_internal::CreateObject);

ArchiveObject* Module_Info3_internal::CreateObject() { return new Module_Info3_internal(); }

Module_Info3_internal::Module_Info3_internal() = default;

Module_Info3_internal::Module_Info3_internal(const std::wstring& id) : Module_Info3_base(id) {}

void Module_Info3_internal::Serialize(Archive& ar)
{
    Module_Info::Serialize(ar);
    // A compiled-in type has no library, so its archive carries no file name to read.
    readTail(ar, nullptr);
}

// Passing null removes the factory but leaves dspPartPresent_ as it was, since the XML or the
// archive may have set it too.
void Module_Info3_internal::setAudioFactory(Factory factory)
{
    audioFactory = factory;
    if (factory)
        dspPartPresent_ = true;
}

void Module_Info3_internal::setGuiFactory(Factory factory)
{
    guiFactory = factory;
    if (factory)
        guiPartPresent_ = true;
}

ug_base* Module_Info3_internal::CreateDspInstance()
{
    // Both tests are needed: an archive or XML can announce a DSP part for which no factory has
    // been registered.
    if (!dspPartPresent_ || !audioFactory)
        return nullptr;
    return hooks().createInternalDsp ? hooks().createInternalDsp(*this) : nullptr;
}

CVisualOb* Module_Info3_internal::CreateGuiObject()
{
    return hooks().createInternalGui ? hooks().createInternalGui(*this) : nullptr;
}

} // namespace qx
