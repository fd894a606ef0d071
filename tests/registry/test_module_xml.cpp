// Module-description XML read through the registry: the vocabulary, the
// checks and their messages, Groups, repeated ids, and the built-in document.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/catalogue/builtin_xml.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {
namespace {


// Ties one registry to the messages its loading gave. The description pointers that get returns
// are looked up in this registry, so use them only while the Registered that gave them is alive.
struct Registered
{
    // Held by pointer so that returning a Registered by value moves only the pointer; the registry
    // itself stays at one address.
    std::unique_ptr<ModuleRegistry> registry = std::make_unique<ModuleRegistry>();
    std::vector<std::wstring> messages;

    // Null comes back in two situations: the id is not registered, or it belongs to a description
    // that is not a Module_Info3_base. A test that must tell the two apart has to ask the registry
    // itself.
    Module_Info3_base* get(const std::wstring& id) const
    {
        return dynamic_cast<Module_Info3_base*>(registry->getModuleInfo(id));
    }
};

// Registers a document; every message must be an error box.
Registered registerXml(const std::string& text)
{
    // The capture is made before the registry reads the text, so that a message raised while
    // reading lands in it, and it ends with this function. Messages that a test provokes later
    // need a capture of their own.
    Registered r;
    MessageCapture capture;
    r.registry->RegisterXmlModules(text);
    for (const UserMessage& m : capture.messages())
    {
        // A wrong style is a soft failure, so the text is still recorded below and the caller's
        // comparison shows it in its place. The narrowing to char is for the failure print only
        // and suits the ASCII messages used here.
        EXPECT_EQ(m.style, kMsgError) << std::string(m.text.begin(), m.text.end());
        r.messages.push_back(m.text);
    }
    return r;
}

std::string list(const std::string& plugins) { return "<PluginList>" + plugins + "</PluginList>"; }

// One Plugin "M" with the given attributes and body.
std::string plugin(const std::string& attributes, const std::string& body)
{
    // The id comes first and the attributes follow after a space, so empty attributes still give
    // well-formed XML: <Plugin id="M" >. The attributes must not hold an id themselves, since XML
    // forbids repeating one in an element.
    return list("<Plugin id=\"M\" " + attributes + ">" + body + "</Plugin>");
}

// Ends in a space, so a test appends the id and the rest of the message: kPinText + L"2 used
// twice." is one whole text.
const std::wstring kPinText = L"ERROR. module XML file (Quillex.exe): pin id ";

struct Case
{
    // Shown by SCOPED_TRACE with any failure of the row, as the rows share the same lines of code.
    const char* what;
    std::string xml;
    std::vector<std::wstring> messages; // exactly these, in order
    // Returns void, which the ASSERT macros need. A failed ASSERT leaves only this function, so
    // the rows after it still run.
    std::function<void(const Registered&)> check;
};

// Drives a table: each row is read into a registry of its own, so most rows can reuse the id "M".
// Messages are compared first, then the row's own check looks at the descriptions.
TEST(ModuleXml, CasesOfTheVocabulary)
{
    const Case cases[] = {
        {"blank id and name",
         list("<Plugin category=\"C\"/>"),
         {},
         [](const Registered& r) {
             // With neither id nor name the element is still registered, under a placeholder id.
             // The name then falls back to that id, by the same rule the next row shows for an
             // empty name.
             Module_Info3_base* mi = r.get(L"<!!!BLANK-ID!!!>");
             ASSERT_NE(mi, nullptr);
             EXPECT_EQ(mi->getName(), L"<!!!BLANK-ID!!!>");
             EXPECT_EQ(mi->getCategory(), L"C");
             // Without imbeddedFilename the description is the compiled-in kind; with it the
             // reader makes a Module_Info3 instead, as ALibraryDescriptionNamesItsFile checks.
             EXPECT_NE(dynamic_cast<Module_Info3_internal*>(mi), nullptr);
             EXPECT_TRUE(mi->isRegistered());
         }},
        {"name absent gives the id",
         list("<Plugin id=\"Only Id\" name=\"\"/>"),
         {},
         [](const Registered& r) { EXPECT_EQ(r.get(L"Only Id")->getName(), L"Only Id"); }},
        {"graphicsApi in the wrong case",
         plugin("graphicsApi=\"hwnd\"", ""),
         {L"module XML - 'graphicsApi' invalid. Legal: {none, composited, HWND, WPF-internal}\n"
          L"Quillex.exe"},
         [](const Registered& r) {
             // The value is matched with its case, so "hwnd" is not "HWND": it gives the message
             // and leaves code 0, and the plugin is registered all the same.
             EXPECT_EQ(r.get(L"M")->graphicsApiCode, 0);
             EXPECT_EQ(r.get(L"M")->getFlags() & MI_GUI_INTERNAL, 0u);
         }},
        {"graphicsApi codes",
         list("<Plugin id=\"A\"/><Plugin id=\"B\" graphicsApi=\"none\"/>"
              "<Plugin id=\"C\" graphicsApi=\"HWND\"/>"
              "<Plugin id=\"D\" graphicsApi=\"composited\"/>"
              "<Plugin id=\"E\" graphicsApi=\"WPF-internal\"/>"),
         {},
         [](const Registered& r) {
             // An absent attribute and "none" give the same result. The bit 0x2000 is set for
             // codes 0 and 4 and clear for 1 and 2, while 0x100 is set throughout.
             const struct
             {
                 const wchar_t* id;
                 int32_t code;
                 uint32_t flags;
             } rows[] = {
                 {L"A", 0, 0x2100}, {L"B", 0, 0x2100}, {L"C", 1, 0x100}, {L"D", 2, 0x100}, {L"E", 4, 0x2100}};
             for (const auto& row : rows)
             {
                 // The public field and its getter are both checked, since a derived description
                 // could answer the getter differently.
                 EXPECT_EQ(r.get(row.id)->graphicsApiCode, row.code);
                 EXPECT_EQ(r.get(row.id)->getGraphicsApi(), row.code);
                 EXPECT_EQ(r.get(row.id)->getFlags(), row.flags);
             }
         }},
        {"booleans are exactly true",
         list("<Plugin id=\"Up\" polyphonic=\"TRUE\" cloned=\"1\" voiceMonitorIgnore=\"True\"/>"
              "<Plugin id=\"Set\" polyphonicSource=\"true\" polyphonicAggregator=\"true\" "
              "polyphonic=\"true\" cloned=\"true\" voiceMonitorIgnore=\"true\"/>"),
         {},
         [](const Registered& r) {
             // "TRUE", "1" and "True" all read as false, and without any message, so a misspelt
             // boolean shows only in the flags.
             EXPECT_EQ(r.get(L"Up")->ugFlags, 0);
             EXPECT_EQ(r.get(L"Up")->getFlags(), 0x2100u);
             // The five attributes are split over two words: ugFlags collects 0x100066, and
             // getFlags gains 0x60 over the plain 0x2100. Comparing whole values also catches a
             // bit that should not be there.
             EXPECT_EQ(r.get(L"Set")->ugFlags, 0x100066);
             EXPECT_EQ(r.get(L"Set")->getFlags(), 0x2160u);
         }},
        {"empty GUI element",
         list("<Plugin id=\"G\"><GUI/></Plugin>"
              "<Plugin id=\"H\"><GUI DisplayOnPanel=\"false\"/></Plugin>"
              "<Plugin id=\"S\"><GUI DisplayOnStructure=\"false\"/></Plugin>"),
         {},
         [](const Registered& r) {
             // The element's presence alone makes the GUI part; it needs no pins. With both
             // display attributes absent the flags gain 0x80 over a plugin without GUI: 0x2180
             // against 0x2100.
             EXPECT_TRUE(r.get(L"G")->hasGuiPartPresent());
             EXPECT_FALSE(r.get(L"G")->hasDspPartPresent());
             EXPECT_EQ(r.get(L"G")->getGuiPinCount(), 0);
             EXPECT_EQ(r.get(L"G")->getFlags(), 0x2180u);
             EXPECT_TRUE(r.get(L"H")->hasGuiPartPresent());
             // Each display attribute takes away one bit of 0x2180 when it is "false":
             // DisplayOnPanel clears 0x80 and leaves 0x2100, DisplayOnStructure clears 0x100 and
             // leaves 0x2080.
             EXPECT_EQ(r.get(L"H")->getFlags(), 0x2100u);
             EXPECT_EQ(r.get(L"S")->getFlags(), 0x2080u);
         }},
        {"nested groups in document order, depth first",
         plugin("", "<Audio><Pin id=\"5\" name=\"a\"/><Group><Pin id=\"3\" name=\"b\"/>"
                    "<Group><Group>text<Pin id=\"2\" name=\"deep\"/></Group></Group>"
                    "<Pin id=\"1\" name=\"c\"/></Group><Pin id=\"2\" name=\"later\"/>"
                    "<Other><Pin id=\"8\"/></Other></Audio>"),
         {kPinText + L"2 used twice."},
         [](const Registered& r) {
             // The walk meets the ids in the order 5, 3, 2, 1, then 2 again. The deep pin comes
             // first in the document and keeps the id, and "later" is the one refused. A walk that
             // finished the outer level before going into groups would keep "later" instead.
             Module_Info3_base* mi = r.get(L"M");
             // Four of the six Pin elements count: the repeated 2 is dropped, and 8 sits below an
             // element that is not walked. The bare text inside a Group is passed over without a
             // message.
             ASSERT_EQ(mi->getDspPinCount(), 4);
             EXPECT_EQ(mi->getDspPin(2)->nameRef(), L"deep");
             EXPECT_EQ(mi->getDspPin(1)->nameRef(), L"c");
             EXPECT_EQ(mi->getDspPin(8), nullptr) << "only Pin and Group children are walked";
             EXPECT_TRUE(mi->hasDspPartPresent());
         }},
        {"repeated pin id: first kept; Audio and GUI are separate maps",
         plugin("", "<Audio><Pin id=\"4\" name=\"first\"/><Pin id=\"4\" name=\"second\"/></Audio>"
                    "<GUI><Pin id=\"4\" name=\"gui\"/></GUI>"),
         {kPinText + L"4 used twice."},
         [](const Registered& r) {
             // Only the second Audio pin gives a message. The GUI pin with the same id 4 is no
             // repeat, because ids have to be unique within one section only.
             EXPECT_EQ(r.get(L"M")->getDspPin(4)->nameRef(), L"first");
             EXPECT_EQ(r.get(L"M")->getGuiPin(4)->nameRef(), L"gui");
             // A GUI pin with no flag attributes carries exactly this one flag, which it gets from
             // the section it stands in.
             EXPECT_EQ(r.get(L"M")->getGuiPin(4)->flags(), (uint32_t)IO_UI_COMMUNICATION);
         }},
        {"audio-rate defaults in volts",
         plugin("", "<Audio><Pin id=\"0\" datatype=\"float\" rate=\"audio\" default=\"1\"/>"
                    "<Pin id=\"1\" datatype=\"float\" rate=\"audio\" default=\"0.5\"/>"
                    "<Pin id=\"2\" datatype=\"float\" rate=\"audio\"/>"
                    "<Pin id=\"3\" datatype=\"float\" default=\"1\"/></Audio>"),
         {},
         [](const Registered& r) {
             // A float pin at audio rate has its default multiplied by ten: "1" becomes "10" and
             // "0.5" becomes "5", written without a decimal point. Pin 3 has the same default but
             // no rate, so its text stays "1".
             Module_Info3_base* mi = r.get(L"M");
             EXPECT_EQ(mi->getDspPin(0)->getDefault(nullptr), L"10");
             // The datatype attribute says float, but together with rate="audio" it becomes
             // DT_FSAMPLE. Pin 3, without the rate, remains DT_FLOAT.
             EXPECT_EQ(mi->getDspPin(0)->datatype(), DT_FSAMPLE);
             EXPECT_EQ(mi->getDspPin(0)->flags(), (uint32_t)IO_AUDIO_RATE_INPUT);
             EXPECT_EQ(mi->getDspPin(1)->getDefault(nullptr), L"5");
             // An absent default stays an empty text; the scaling must not turn it into "0".
             EXPECT_EQ(mi->getDspPin(2)->getDefault(nullptr), L"");
             EXPECT_EQ(mi->getDspPin(3)->getDefault(nullptr), L"1");
             EXPECT_EQ(mi->getDspPin(3)->datatype(), DT_FLOAT);
         }},
        {"rate audio without datatype",
         plugin("", "<Audio><Pin id=\"0\" rate=\"audio\" linearInput=\"true\"/></Audio>"),
         {kPinText + L"0 audio-rate not supported."},
         [](const Registered& r) {
             // The message does not undo the reading: the pin is kept as DT_FSAMPLE. Its flags are
             // the linear one alone, so unlike a float pin at audio rate it does not get
             // IO_AUDIO_RATE_INPUT.
             EXPECT_EQ(r.get(L"M")->getDspPin(0)->datatype(), DT_FSAMPLE);
             EXPECT_EQ(r.get(L"M")->getDspPin(0)->flags(), (uint32_t)IO_LINEAR_INPUT);
         }},
        {"undefined parameterId",
         plugin("", "<Audio><Pin id=\"0\" parameterId=\"3\"/></Audio>"),
         {kPinText + L"0 parameter:3 not defined"},
         [](const Registered& r) {
             // A pin that names an unknown parameter is told but kept, and it still answers with
             // the number 3 it was given. Code that uses the number must be ready for a parameter
             // that is not there.
             InterfaceObject* pin = r.get(L"M")->getDspPin(0);
             ASSERT_NE(pin, nullptr);
             EXPECT_EQ(pin->flags(), 0x10100u);
             EXPECT_EQ(pin->getParameterId(nullptr), 3);
         }},
        {"parameter pin bound to a defined parameter",
         plugin("", "<Parameters><Parameter id=\"3\" name=\"Gain\" datatype=\"float\"/></Parameters>"
                    "<Audio><Pin id=\"0\" parameterId=\"3\"/><Pin id=\"1\"/></Audio>"
                    "<GUI><Pin id=\"0\" parameterId=\"3\" parameterField=\"Normalized\"/></GUI>"),
         {},
         [](const Registered& r) {
             // -1 means no parameter. Zero could not serve for that, because 0 is a usable
             // parameter id.
             EXPECT_EQ(r.get(L"M")->getDspPin(1)->getParameterId(nullptr), -1);
             EXPECT_EQ(r.get(L"M")->getGuiPin(0)->getParameterField(nullptr), 15);
             // The GUI pin has 0x400 on top of the 0x10100 that an Audio pin with a parameterId
             // has in the case before.
             EXPECT_EQ(r.get(L"M")->getGuiPin(0)->flags(), 0x10500u);
         }},
        {"persistant",
         plugin("", "<Parameters><Parameter id=\"0\"/>"
                    "<Parameter id=\"1\" persistant=\"false\"/>"
                    "<Parameter id=\"2\" persistant=\"no\"/></Parameters>"),
         {},
         [](const Registered& r) {
             // This boolean is on by default and only the exact word "false" clears it, so "no"
             // leaves the flag set. It is the reverse of the attributes that need the exact word
             // "true".
             EXPECT_EQ(r.get(L"M")->getParameter(0)->flags, 0x1000000u);
             EXPECT_EQ(r.get(L"M")->getParameter(1)->flags, 0u);
             EXPECT_EQ(r.get(L"M")->getParameter(2)->flags, 0x1000000u);
         }},
        {"automation",
         plugin("", "<Parameters><Parameter id=\"0\"/>"
                    "<Parameter id=\"1\" automation=\"CC\"/></Parameters>"),
         {},
         [](const Registered& r) {
             // The absent attribute is not zero: it reads as 0xFF000000, while "CC" gives
             // 0x02000000. The casts make both sides unsigned, as the first value has its top bit
             // set.
             EXPECT_EQ((uint32_t)r.get(L"M")->getParameter(0)->automation, 0xFF000000u);
             EXPECT_EQ((uint32_t)r.get(L"M")->getParameter(1)->automation, 0x02000000u);
         }},
        {"parameter fields and texts",
         plugin("", "<Parameters><Parameter id=\"7\" name=\"N\" datatype=\"enum\" default=\"2\" "
                    "metadata=\"a,b,c\" private=\"true\" ignorePatchChange=\"true\" "
                    "isFilename=\"true\" isPolyphonic=\"true\" isPolyphonicGate=\"true\"/>"
                    "<Parameter datatype=\"int\"/></Parameters>"),
         {},
         [](const Registered& r) {
             const ModuleParameterInfo* p = r.get(L"M")->getParameter(7);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->name, L"N");
             EXPECT_EQ(p->datatype, DT_ENUM);
             EXPECT_EQ(p->defaultText, L"2");
             EXPECT_EQ(p->metadata, L"a,b,c");
             // The five attributes account for five bits, 0xC20012, and the remaining 0x1000000 is
             // the persistant default, since that attribute is not given. No message is expected
             // although isPolyphonic is set, because ignorePatchChange is set with it.
             EXPECT_EQ(p->flags, 0x1C20012u);
             // A Parameter differs here from a Pin: a Pin without an id is refused with a message,
             // a Parameter takes id 0 silently.
             ASSERT_NE(r.get(L"M")->getParameter(0), nullptr) << "no id reads as 0";
             EXPECT_EQ(r.get(L"M")->getParameter(0)->datatype, DT_INT);
         }},
        {"pin flags, texts and host control",
         plugin("", "<GUI><Pin id=\"1\" name=\"P\" datatype=\"int\" direction=\"out\" "
                    "private=\"true\" autoRename=\"true\" isFilename=\"true\" "
                    "ignorePatchChange=\"true\" autoDuplicate=\"true\" isMinimised=\"true\" "
                    "isPolyphonic=\"true\" autoConfigureParameter=\"true\" noAutomation=\"true\" "
                    "metadata=\"0,10\" notes=\"n\"/>"
                    "<Pin id=\"2\" datatype=\"string\" hostConnect=\"ProgramName\"/>"
                    "<Pin id=\"3\" hostConnect=\"Nonsense\"/></GUI>"),
         {},
         [](const Registered& r) {
             InterfaceObject* p = r.get(L"M")->getGuiPin(1);
             // Nine boolean attributes are true at once, and the value is compared whole, so an
             // attribute that sets a wrong bit or none at all fails here.
             EXPECT_EQ(p->flags(), 0x244251Eu);
             EXPECT_EQ(p->direction(), DR_OUT);
             EXPECT_EQ(p->datatype(), DT_INT);
             EXPECT_EQ(p->nameRef(), L"P");
             EXPECT_EQ(p->metaDataRef(), L"0,10");
             EXPECT_EQ(r.get(L"M")->getGuiPin(2)->flags(), 0x200500u);
             // A known hostConnect name gives its number, 4 for ProgramName. An unknown one gives
             // -1 and no message, so a typing error in the XML shows only as a pin without host
             // control.
             EXPECT_EQ(r.get(L"M")->getGuiPin(2)->getHostControlId(nullptr), 4);
             EXPECT_EQ(r.get(L"M")->getGuiPin(3)->getHostControlId(nullptr), -1);
         }},
        {"a Pin without a numeric id is refused",
         plugin("", "<Audio><Pin name=\"none\"/><Pin id=\"x\" name=\"word\"/>"
                    "<Pin id=\"12abc\" name=\"tail\"/><Pin id=\"99999999999\" name=\"big\"/>"
                    "<Pin id=\" 6 \" name=\"spaced\"/><Pin id=\"-2\" name=\"negative\"/></Audio>"),
         {L"ERROR. module XML file (Quillex.exe): pin 'none' id '' is not a number, pin not loaded.",
          L"ERROR. module XML file (Quillex.exe): pin 'word' id 'x' is not a number, pin not loaded.",
          L"ERROR. module XML file (Quillex.exe): pin 'tail' id '12abc' is not a number, pin not "
          L"loaded.",
          L"ERROR. module XML file (Quillex.exe): pin 'big' id '99999999999' is not a number, pin "
          L"not loaded."},
         [](const Registered& r) {
             // Of six pins two remain. Blanks around the number and a minus sign are accepted; an
             // absent id, a word, trailing letters and a number too large for 32 bits are refused,
             // each with the pin's name and the id text in its message.
             EXPECT_EQ(r.get(L"M")->getDspPinCount(), 2);
             EXPECT_EQ(r.get(L"M")->getDspPin(6)->nameRef(), L"spaced");
             EXPECT_EQ(r.get(L"M")->getDspPin(-2)->nameRef(), L"negative");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Registered r = registerXml(c.xml);
        // The vectors are compared whole, so an extra message, one too few or a changed order
        // fails, also in rows that expect none.
        EXPECT_EQ(r.messages, c.messages);
        if (c.check)
            c.check(r);
    }
}

// Every message of the reader, by the situation that gives it; a library's
// description names its file, a compiled-in one "Quillex.exe".
TEST(ModuleXml, EveryMessageExactlyWithTheHostFileName)
{
    // Parameter 1 and pin 15 occur twice, to give the repeat messages. The other elements each
    // break one rule, and their ids are distinct so that a message can be traced to its element.
    const std::string body = "<Parameters>"
                             "<Parameter id=\"1\" automation=\"Nope\"/>"
                             "<Parameter id=\"2\" datatype=\"floaty\"/>"
                             "<Parameter id=\"3\" isPolyphonic=\"true\"/>"
                             "<Parameter id=\"1\"/>"
                             "</Parameters>"
                             "<Audio>"
                             "<Pin id=\"10\" datatype=\"floaty\"/>"
                             "<Pin id=\"11\" rate=\"audio\" datatype=\"int\"/>"
                             "<Pin id=\"12\" direction=\"out\" default=\"1\"/>"
                             "<Pin id=\"13\" isParameter=\"false\"/>"
                             "<Pin id=\"14\" automation=\"CC\"/>"
                             "<Pin id=\"15\" parameterField=\"Nope\"/>"
                             "<Pin id=\"15\"/>"
                             "<Pin id=\"16\" parameterId=\"1\" parameterField=\"ShortName\"/>"
                             "<Pin id=\"17\" parameterId=\"1\" autoDuplicate=\"true\"/>"
                             "</Audio>"
                             "<GUI><Pin id=\"20\" direction=\"out\" parameterId=\"1\"/></GUI>";
    // The attribute decides the kind of description: none makes it compiled in, imbeddedFilename
    // makes it a library's. The second value is the file name the messages must then carry.
    const std::pair<std::string, std::wstring> hosts[] = {
        {"", L"Quillex.exe"},
        {"imbeddedFilename=\"gain.qxm\"", L"gain.qxm"},
    };
    for (const auto& [attribute, file] : hosts)
    {
        SCOPED_TRACE(attribute);
        const std::wstring pin = L"ERROR. module XML file (" + file + L"): pin id ";
        // The second Plugin repeats the id but has no name, graphicsApi or file attribute. Its
        // messages therefore say 'M' where the first says 'Named', and it adds no second
        // graphicsApi message.
        const std::string doc = list("<Plugin id=\"M\" name=\"Named\" graphicsApi=\"x\" " + attribute + ">" +
                                     body + "</Plugin><Plugin id=\"M\">" + body + "</Plugin>");
        Registered r = registerXml(doc);
        // The order is that of the reading: the plugin's attributes, the parameters, the Audio
        // pins, then the GUI pins. Pin 15 appears twice, first for its unknown field and then for
        // its repetition; texts without the pin prefix name no pin at all.
        const std::vector<std::wstring> once = {
            L"module XML - 'graphicsApi' invalid. Legal: {none, composited, HWND, WPF-internal}\n" + file,
            L"err. module XML file (" + file + L"): pin id 1 unknown automation type.",
            L"err. module XML file (" + file + L"): parameter id 2 unknown datatype.",
            L"err. 'Named' module XML file: pin id 3 - Polyphonic parameters need "
            L"ignorePatchChange=true",
            L"err. module XML file: parameter id 1 used twice.",
            pin + L"10 unknown datatype.",
            pin + L"11 audio-rate not supported.",
            L"module data: default not supported on output pin",
            L"'isParameter' not allowed in pin XML",
            L"'automation' not allowed in pin XML",
            pin + L"15 unknown Parameter Field ID.",
            pin + L"15 used twice.",
            pin + L"16 parameterField not supported on Audio (DSP) pins.",
            pin + L"17  - can't have both 'autoDuplicate' and 'parameterId'",
            pin + L"20 Can't have isParameter on output Gui Pin",
        };
        if (attribute.empty())
        {
            // The second Plugin describes the compiled-in type again: its
            // parameters are read again (all repeated now), its sections
            // are refused.
            std::vector<std::wstring> expected = once;
            // For the second element each parameter is checked before it is found to be repeated,
            // so id 1 gives the automation message and then "used twice". That makes seven
            // parameter messages, followed by one refusal for Audio and one for GUI.
            const std::wstring repeated = L"err. module XML file: parameter id ";
            const std::wstring twice = L"Module FOUND TWICE!, only one loaded\n\nQuillex.exe";
            for (const std::wstring& m : std::vector<std::wstring>{
                     L"err. module XML file (Quillex.exe): pin id 1 unknown automation type.",
                     repeated + L"1 used twice.",
                     L"err. module XML file (Quillex.exe): parameter id 2 unknown datatype.",
                     repeated + L"2 used twice.",
                     L"err. 'M' module XML file: pin id 3 - Polyphonic parameters "
                     L"need ignorePatchChange=true",
                     repeated + L"3 used twice.",
                     repeated + L"1 used twice.",
                     twice,
                     twice,
                 })
                expected.push_back(m);
            EXPECT_EQ(r.messages, expected);
        }
        else
        {
            // A library's type described twice: the second element is skipped.
            std::vector<std::wstring> expected = once;
            // Here the refusal comes before the contents are read, so a single message stands for
            // the whole second element, against nine for a compiled-in type.
            expected.push_back(L"RegisterModule Error. Module found twice. M");
            EXPECT_EQ(r.messages, expected);
            EXPECT_NE(dynamic_cast<Module_Info3*>(r.get(L"M")), nullptr);
        }
        // Everything read is kept, checks or not.
        Module_Info3_base* mi = r.get(L"M");
        ASSERT_NE(mi, nullptr);
        // Ids 1, 2 and 3: the repeated 1 is dropped, and the second Plugin adds nothing for either
        // host.
        EXPECT_EQ(mi->getParameterCount(), 3);
        EXPECT_EQ(mi->getParameter(2)->datatype, 0) << "an unknown datatype leaves 0";
        // Pins 10 to 17, with 15 counted once. The messages about the others do not remove them.
        EXPECT_EQ(mi->getDspPinCount(), 8);
        // An unknown datatype on a pin leaves DT_FLOAT, unlike a parameter, which is left with 0.
        EXPECT_EQ(mi->getDspPin(10)->datatype(), DT_FLOAT);
        // The message says that a default is not supported on an output, yet the text is stored
        // and returned.
        EXPECT_EQ(mi->getDspPin(12)->getDefault(nullptr), L"1");
        EXPECT_EQ(mi->getGuiPinCount(), 1);
    }
}

TEST(ModuleXml, TheBuiltInDocument)
{
    // Reads the compiled-in text into a fresh registry, so the result does not depend on what the
    // process registry already holds.
    Registered r = registerXml(catalogue::kBuiltinModuleXml);
    EXPECT_TRUE(r.messages.empty());
    auto* mi = dynamic_cast<Module_Info3_internal*>(r.get(L"QX Structure Group"));
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(mi->getName(), L"Structure Group");
    EXPECT_EQ(mi->getCategory(), L"Controls");
    EXPECT_EQ(mi->getHelpText(), L"StructureGroup.htm");
    EXPECT_EQ(mi->graphicsApiCode, 4);
    // There is a GUI part, but the flags lack the 0x80 that a bare GUI element brings. It is the
    // same value that DisplayOnPanel="false" gives.
    EXPECT_EQ(mi->getFlags(), 0x2100u);
    EXPECT_EQ(mi->ugFlags, 0);
    EXPECT_TRUE(mi->hasGuiPartPresent());
    EXPECT_FALSE(mi->hasDspPartPresent());
    EXPECT_EQ(mi->getDspPinCount(), 0);
    ASSERT_EQ(mi->getGuiPinCount(), 1);
    const InterfaceObject* pin = mi->getGuiPin(0);
    EXPECT_EQ(pin->nameRef(), L"Color");
    EXPECT_EQ(pin->datatype(), DT_TEXT);
    EXPECT_EQ(pin->direction(), DR_IN);
    EXPECT_EQ(pin->getDefault(nullptr), L"#40575CDB");
    EXPECT_EQ(pin->flags(), (uint32_t)IO_UI_COMMUNICATION);
    EXPECT_EQ(mi->getSdkVersion(), 2);
    // The description has no file of its own, so this is empty, while getHostFileName gives the
    // program's name, the one the messages use.
    EXPECT_EQ(mi->getFileName(), L"");
    EXPECT_EQ(mi->getHostFileName(), L"Quillex.exe");
    EXPECT_EQ(mi->getDescription(), L"SDK3 (internal). ID: QX Structure Group");
    EXPECT_EQ(mi->getDocFactory(), &createCug2DocObject);
    EXPECT_FALSE(mi->isLoaded());
    EXPECT_FALSE(mi->isPlugin());
    EXPECT_EQ(mi->CreateDspInstance(), nullptr) << "no DSP part";

    // The process registry holds the same, from the same text.
    auto* global =
        dynamic_cast<Module_Info3_internal*>(ModuleRegistry::instance().getModuleInfo(L"QX Structure Group"));
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->getFlags(), 0x2100u);
}

TEST(ModuleXml, ALibraryDescriptionNamesItsFile)
{
    Registered r = registerXml(
        list("<Plugin id=\"Gain\" imbeddedFilename=\"gain.qxm\" category=\"Amp\"><Audio/></Plugin>"));
    // The imbeddedFilename attribute alone selects this type. The library is not opened for it:
    // isLoaded stays false below, although the description is registered and counts as a plugin.
    auto* mi = dynamic_cast<Module_Info3*>(r.get(L"Gain"));
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(mi->getModuleFileName(), L"gain.qxm");
    EXPECT_EQ(mi->getHostFileName(), L"gain.qxm");
    EXPECT_EQ(mi->getCategory(), L"Amp");
    EXPECT_TRUE(mi->isPlugin());
    EXPECT_FALSE(mi->isLoaded());
    EXPECT_TRUE(mi->isRegistered());
    // An empty Audio element is enough for a DSP part, as an empty GUI element is for a GUI part.
    EXPECT_TRUE(mi->hasDspPartPresent());
    EXPECT_FALSE(mi->hasGuiPartPresent());
}

TEST(ModuleXml, ARepeatedIdOfAnotherKindIsSkippedAndTheWalkGoesOn)
{
    // A built-in id among the elements: it is left alone, the elements
    // after it are still read.
    Registered r;
    // Registered before the capture starts and before the XML is read, so the list meets an id
    // already taken by a plain Module_Info. This is why registerXml, which starts with an empty
    // registry, is not used.
    r.registry->RegisterModule(new Module_Info(L"Delay"));
    MessageCapture capture;
    r.registry->RegisterXmlModules(list("<Plugin id=\"First\"/><Plugin id=\"Delay\"><Audio/></Plugin>"
                                        "<Plugin id=\"Third\"/>"));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, L"RegisterModule Error. Module found twice. Delay");
    EXPECT_NE(r.get(L"First"), nullptr);
    EXPECT_NE(r.get(L"Third"), nullptr);
    // The cast fails because the plain description is still in place. It would be null for an
    // absent id too, so the size of 3 below is what shows that Delay is there beside First and
    // Third.
    EXPECT_EQ(dynamic_cast<Module_Info3_base*>(r.registry->getModuleInfo(L"Delay")), nullptr);
    EXPECT_EQ(r.registry->size(), 3u);
}

TEST(ModuleXml, DocumentsThatDoNotParseOrHoldNoList)
{
    const struct
    {
        // A std::string and not a char pointer, because one row has a zero byte in the middle,
        // which would end a C string before the second Plugin.
        std::string text;
        // True where the text does not parse. The last two rows parse but offer no plugin: one has
        // another root, and in the other only the first, empty list is read. Neither gives a
        // message.
        bool message;
    } rows[] = {
        {"<PluginList><Plugin id=\"A\"></PluginList>", true},
        {"", true},
        {"not xml at all", true},
        {std::string("<PluginList><Plugin id=\"A\"/>") + '\0' + "<Plugin id=\"B\"/></PluginList>", true},
        {"<Other><Plugin id=\"A\"/></Other>", false},
        {"<PluginList/><PluginList><Plugin id=\"A\"/></PluginList>", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        Registered r = registerXml(row.text);
        EXPECT_EQ(r.registry->size(), 0u) << "nothing registered";
        ASSERT_EQ(r.messages.size(), row.message ? 1u : 0u);
        if (row.message)
        {
            // rfind from position 0 matches only at the start. What follows the prefix is left
            // open, so the parser's own wording may change.
            EXPECT_EQ(r.messages[0].rfind(L"Module XML Error: [Quillex.exe]", 0), 0u) << "starts so";
        }
    }
}

TEST(ModuleXml, DeepGroupsNeitherRecurseNorCrash)
{
    // As deep as the parser accepts: every pin is read.
    const int depth = 90;
    std::string body;
    // Each group holds one pin and then the next group, so pin i lies i + 1 groups deep and the
    // last, 89, lies 90 deep. The ids are distinct, so a lost level shows in the pin count.
    for (int i = 0; i < depth; ++i)
        body += "<Group><Pin id=\"" + std::to_string(i) + "\"/>";
    for (int i = 0; i < depth; ++i)
        body += "</Group>";
    Registered r = registerXml(plugin("", "<Audio>" + body + "</Audio>"));
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.get(L"M")->getDspPinCount(), depth);
    // Deeper than that the parser refuses the document as a whole.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<Group>";
    Registered refused = registerXml(plugin("", "<Audio>" + deep + "</Audio>"));
    EXPECT_EQ(refused.registry->size(), 0u);
    // The refusal gives one message for the document, not one for each level.
    ASSERT_EQ(refused.messages.size(), 1u);
}

} // namespace
} // namespace qx
