// The value converters wired in a document through their registered
// descriptions ("UiFloatScaler", "Text To Float", "Sdk2 IntText to Enum",
// "Sdk2 Enum To IntText"), with a peer module on the other side of every
// plug, and the converter visuals of the controller-assignment table
// (bool-int, int-text, float-text without echo, automation-code texts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx_vst/controls/gui_modules/value_converters.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;

namespace {

// The values are plug ids: findPlugById takes them, and they must follow the order of the pins
// table in PeerInfo. IN and OUT are seen from the peer, so P_FLOAT_OUT feeds a converter's input.
// P_COUNT stays last, as it is the pin count in the description.
enum PeerPin : int32_t
{
    P_FLOAT_OUT = 0,
    P_FLOAT_IN,
    P_INT_OUT,
    P_TEXT_OUT,
    P_ENUM_IN,
    P_TEXT_IN,
    P_INT_IN,
    P_ENUM_OUT,
    P_COUNT
};

// Registers the peer on the first call and returns its entry on later ones; the lookup keeps a
// second Wired from registering it again. The pin table and description are static because the
// registry gets a pointer to them, which must not dangle after this call.
Module_Info* PeerInfo()
{
    static const InternalPin pins[] = {
        {L"F Out", DR_OUT, DT_FLOAT, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"F In", DR_IN, DT_FLOAT, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"I Out", DR_OUT, DT_INT, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"T Out", DR_OUT, DT_TEXT, L"", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"E In", DR_IN, DT_ENUM, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"T In", DR_IN, DT_TEXT, L"", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"I In", DR_IN, DT_INT, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"E Out", DR_OUT, DT_ENUM, L"0", L"a,b,c", IO_UI_COMMUNICATION, nullptr},
    };
    static const ModuleDescription d{"QX Test Converter Peer", -1, 0, nullptr, nullptr, 0x100, pins, P_COUNT};
    ModuleRegistry& r = ModuleRegistry::instance();
    if (!r.getModuleInfo(L"QX Test Converter Peer"))
        r.RegisterStaticModule(&d);
    return r.getModuleInfo(L"QX Test Converter Peer");
}

// Returns the variable behind a plug, which these tests use for outputs, or null when its type
// isn't T. T must match the metadata type as well as the value type, since both are part of the
// class; the aliases below name the fitting pairs.
template <typename T> T* ValueOf(CPlug4* plug)
{
    return dynamic_cast<T*>(static_cast<generic_feature*>(plug->getVariable()));
}
template <typename T> T* ControlOf(CPlug4* plug)
{
    return dynamic_cast<T*>(static_cast<generic_control*>(plug->getControl()));
}

using FloatVar = variable_base<float, MetaData_ranged<float>>;
using FloatCtl = control_std<float, MetaData_ranged<float>>;
using TextVar = variable_base<std::wstring, MetaData_filename>;
using TextCtl = control_std<std::wstring, MetaData_filename>;
using IntVar = variable_base<int32_t, MetaData_none>;
using IntCtl = control_std<int32_t, MetaData_none>;
using EnumVar = variable_base<short, MetaData_enum>;
using EnumCtl = control_std<short, MetaData_enum>;

// A converter and a peer, wired pin to pin as given ({peer pin, converter
// pin, peer is the source}).
struct Wired
{
    // peerOutputs decides the argument order of ConnectPlugs, which takes the source plug first.
    struct Link
    {
        int32_t peer, conv;
        bool peerOutputs;
    };
    CContainer root;
    CUG* peer = nullptr;
    CUG* conv = nullptr;
    // Both modules become children of root and are wired before either is activated, so what a
    // converter sends at activation, such as an enum's list text or a stored value, already
    // reaches the peer.
    Wired(const wchar_t* type, std::initializer_list<Link> links)
    {
        peer = new CUG(PeerInfo());
        CDocOb* made = ModuleRegistry::instance().getModuleInfo(type)->CreateDocObject();
        conv = dynamic_cast<CUG*>(made);
        EXPECT_NE(conv, nullptr) << "document class of the converter";
        root.AddChild(peer);
        root.AddChild(conv);
        for (const Link& l : links)
            if (l.peerOutputs)
                root.ConnectPlugs(peer->findPlugById(l.peer), conv->findPlugById(l.conv));
            else
                root.ConnectPlugs(conv->findPlugById(l.conv), peer->findPlugById(l.peer));
        conv->Activate(true);
        peer->Activate(true);
    }
    template <typename T> T* value(int32_t pin) { return ValueOf<T>(peer->findPlugById(pin)); }
    template <typename T> T* control(int32_t pin) { return ControlOf<T>(peer->findPlugById(pin)); }
};

} // namespace

TEST(ValueConverters, FloatScalerBothWaysAndAZeroFactor)
{
    Wired w(L"UiFloatScaler", {{P_FLOAT_OUT, 3, true}, {P_FLOAT_IN, 0, false}});
    auto* s = dynamic_cast<ui_float_scaler*>(w.conv);
    ASSERT_NE(s, nullptr);
    FloatVar* in = w.value<FloatVar>(P_FLOAT_OUT);
    FloatCtl* out = w.control<FloatCtl>(P_FLOAT_IN);
    ASSERT_TRUE(in && out);
    // The scaler sends (In - A) / M, so 5 becomes (5 - 1) / 2 = 2. The way back is the inverse, 3
    // * 2 + 1 = 7.
    s->multiplyBy().setValue(2.0f, nullptr);
    s->add().setValue(1.0f, nullptr);
    in->setValueFromOwner(5.0f);
    EXPECT_FLOAT_EQ(out->getValue(), 2.0f);
    // Written from outside, "Value Out" goes back as Out x M + A.
    out->setValue(3.0f);
    EXPECT_FLOAT_EQ(in->getValue(), 7.0f);
    EXPECT_FLOAT_EQ(out->getValue(), 3.0f); // no echo came back
    // M = 0: "Value Out" stays.
    s->multiplyBy().setValue(0.0f, nullptr);
    // With M = 0 there is no quotient to send, so a new input leaves the 3 from before.
    in->setValueFromOwner(9.0f);
    EXPECT_FLOAT_EQ(out->getValue(), 3.0f);
}

TEST(ValueConverters, TextToFloatRoundingSignAndTypedText)
{
    Wired w(L"Text To Float", {{P_FLOAT_OUT, 0, true}, {P_TEXT_IN, 1, false}, {P_ENUM_IN, 2, false}});
    FloatVar* value = w.value<FloatVar>(P_FLOAT_OUT);
    TextCtl* text = w.control<TextCtl>(P_TEXT_IN);
    EnumCtl* places = w.control<EnumCtl>(P_ENUM_IN);
    ASSERT_TRUE(value && text && places);
    // -1 is the value of the "<auto>" choice and what the converter starts with. The list of
    // choices travels with the enum, so the peer's control can read it.
    EXPECT_EQ(places->getValue(), -1);
    EXPECT_EQ(places->getTypedVariable()->getMetaData().getEnumList(), kDecimalPlacesList);
    value->setValueFromOwner(0.123456f);
    EXPECT_EQ(text->getValue(), L"0.123"); // "<auto>": 3 significant digits
    places->setValue(2);
    value->setValueFromOwner(-0.0001f);
    EXPECT_EQ(text->getValue(), L"0.00"); // no minus in front of zeros
    // The nearest float to 1.005 lies just below it, so two places round down to 1.00 while three
    // still show 1.005.
    value->setValueFromOwner(1.005f);
    EXPECT_EQ(text->getValue(), L"1.00");
    places->setValue(3); // reformats at once
    EXPECT_EQ(text->getValue(), L"1.005");

    struct Typed
    {
        const wchar_t* text;
        float value;
    };
    for (const Typed& t : {Typed{L"  3.75abc", 3.75f}, Typed{L"abc", 0.0f}, Typed{L"-2e1", -20.0f},
                           Typed{L"nan", 0.0f}, Typed{L"1e999", 0.0f}, Typed{L"", 0.0f}})
    {
        // Set first so that an expected 0 proves a write; without it an ignored text could pass.
        // The cases show the rule: blanks are skipped, the leading number counts, the rest is
        // ignored, and no number, nan or an overflow reads as 0.
        value->setValueFromOwner(42.0f);
        text->setValue(t.text);
        EXPECT_FLOAT_EQ(value->getValue(), t.value) << std::string(t.text, t.text + std::wcslen(t.text));
    }
}

TEST(ValueConverters, IntTextAndEnumKeepSixteenBits)
{
    Wired a(L"Sdk2 IntText to Enum", {{P_INT_OUT, 0, true}, {P_TEXT_OUT, 1, true}, {P_ENUM_IN, 2, false}});
    IntVar* choice = a.value<IntVar>(P_INT_OUT);
    TextVar* items = a.value<TextVar>(P_TEXT_OUT);
    EnumCtl* en = a.control<EnumCtl>(P_ENUM_IN);
    ASSERT_TRUE(choice && items && en);
    // The enum holds 16 bits signed: 70000 - 65536 = 4464, and 65535 has all 16 bits set, which is
    // -1.
    choice->setValueFromOwner(70000);
    EXPECT_EQ(en->getValue(), 4464);
    choice->setValueFromOwner(65535);
    EXPECT_EQ(en->getValue(), -1);
    items->setValueFromOwner(L"A,B,C");
    EXPECT_EQ(en->getTypedVariable()->getMetaData().getEnumList(), L"A,B,C");
    // The enum written from outside comes out sign-extended.
    en->setValue(4464);
    EXPECT_EQ(choice->getValue(), 4464);
    en->setValue(-3);
    EXPECT_EQ(choice->getValue(), -3);

    Wired b(L"Sdk2 Enum To IntText", {{P_ENUM_OUT, 0, true}, {P_INT_IN, 1, false}, {P_TEXT_IN, 2, false}});
    EnumVar* list = b.value<EnumVar>(P_ENUM_OUT);
    IntCtl* number = b.control<IntCtl>(P_INT_IN);
    TextCtl* listText = b.control<TextCtl>(P_TEXT_IN);
    ASSERT_TRUE(list && number && listText);
    EXPECT_EQ(listText->getValue(), L"a,b,c"); // filled at activation
    list->setValueFromOwner(-1);
    EXPECT_EQ(number->getValue(), -1);
    // The cut to 16 bits applies in this direction too: 65537 - 65536 = 1.
    number->setValue(65537);
    EXPECT_EQ(list->getValue(), 1);
}

TEST(ConverterVisuals, BoolIntAndIntTextBothWays)
{
    // The chain is flag, converter, asInt, with the later ones attached to the one before. Being
    // declared in that order, they are destroyed from the end back, so none is left attached to an
    // object already gone.
    variable<bool, MetaData_none> flag;
    ui_conv_bool_int bi;
    bi.input().AttachTo(&flag);
    control_std<int32_t, MetaData_none> asInt;
    asInt.AttachTo(&bi.output());
    flag.setValue(true, nullptr);
    EXPECT_EQ(asInt.getValue(), 1);
    asInt.setValue(0);
    EXPECT_FALSE(flag.getValue());
    asInt.setValue(-5);
    EXPECT_TRUE(flag.getValue());
    EXPECT_EQ(bi.findPin(0), &bi.input());
    EXPECT_EQ(bi.findPin(1), &bi.output());

    variable<int32_t, MetaData_none> n;
    ui_conv_int_text it;
    it.input().AttachTo(&n);
    control_std<std::wstring, MetaData_none> asText;
    asText.AttachTo(&it.output());
    n.setValue(-42, nullptr);
    EXPECT_EQ(asText.getValue(), L"-42");
    n.setValue(1234567, nullptr);
    EXPECT_EQ(asText.getValue(), L"1234567"); // no grouping
    // Blanks before the number and characters after it are ignored; a text without a number then
    // writes 0 over the 17.
    asText.setValue(L" 17x");
    EXPECT_EQ(n.getValue(), 17);
    asText.setValue(L"none");
    EXPECT_EQ(n.getValue(), 0);
}

TEST(ConverterVisuals, FloatTextWritesNothingBackForTheTextItSent)
{
    variable<float, MetaData_none> x;
    variable<int32_t, MetaData_none> places;
    // Set before anything is attached, so the first text already has three decimals.
    places.setValueSilently(3);
    ui_conv_float_text ft;
    ft.decimals().AttachTo(&places);
    ft.input().AttachTo(&x);
    control_std<std::wstring, MetaData_none> shown;
    shown.AttachTo(&ft.output());
    x.setValue(1.5f, nullptr);
    EXPECT_EQ(shown.getValue(), L"1.500");
    EXPECT_FLOAT_EQ(ft.lastSent(), 1.5f);
    // A text that reads as the float last sent: nothing goes back.
    x.setValueSilently(9.0f);
    // The 9 was set silently, so the converter still holds 1.5 as last sent. "1.5000" reads as
    // that same float and x keeps its 9; without the check x would be overwritten with 1.5.
    shown.setValue(L"1.5000");
    EXPECT_FLOAT_EQ(x.getValue(), 9.0f);
    shown.setValue(L"2.26");
    EXPECT_FLOAT_EQ(x.getValue(), 2.26f);
    places.setValue(1, nullptr);
    EXPECT_EQ(shown.getValue(), L"2.3");
}

TEST(ConverterVisuals, AutomationCodeTexts)
{
    // Packs a type into the top byte and a number into the 24 bits below it, so code(2, 7) is 2 *
    // 16777216 + 7 = 33554439. Callers mask negative types to 8 bits; the shift is unsigned
    // because such a type reaches the sign bit.
    auto code = [](int32_t type, int32_t number) {
        return (int32_t)(((uint32_t)type << 24) | (uint32_t)number);
    };
    // The top byte reads as signed, so 0xFD prints as CT-3 while 100 prints as CT100. A known type
    // with an unlisted number, such as 20000 for type 2, gives an empty text, and a type without a
    // name gives the error text with its number.
    struct Case
    {
        int32_t code;
        const wchar_t* text;
    };
    for (const Case& c :
         {Case{-1, L"<none>"}, Case{code(-2 & 0xFF, 0), L"<waiting...>"}, Case{code(2, 1), L"1 - Mod Wheel"},
          Case{code(2, 7), L"7 - Volume"}, Case{code(2, 20000), L""}, Case{code(3, 101), L"RPN 101"},
          Case{code(4, 7), L"NRPN 7"}, Case{code(5, 0), L"SYSEX"}, Case{code(6, 0), L"Bender"},
          Case{code(7, 0), L"Channel Pressure"}, Case{code(19, 0), L"Pitch"},
          Case{code(20, 0), L"Key Gate (On/Off)"}, Case{code(27, 0), L"Poly Virtual VoiceId"},
          Case{code(0, 0), L"ERROR: CT0"}, Case{code(26, 0), L"ERROR: CT26"},
          Case{code(-3 & 0xFF, 0), L"ERROR: CT-3"}, Case{code(100, 0), L"ERROR: CT100"}})
        EXPECT_EQ(AutomationSourceText(c.code), c.text) << std::hex << c.code;

    variable<int32_t, MetaData_none> source;
    ui_conv_automation_text at;
    at.input().AttachTo(&source);
    control_std<std::wstring, MetaData_none> shown;
    shown.AttachTo(&at.text());
    source.setValue(code(3, 5), nullptr);
    EXPECT_EQ(shown.getValue(), L"RPN 5");
    EXPECT_EQ(at.findPin(1), nullptr); // the text output is not in the map
}

namespace {

// A peer for the bool converters: an enum output (A, B, C, D), four bool
// inputs, three bool outputs and an enum input.
Module_Info* BoolPeerInfo()
{
    // The tests below use the positions in this table as plug ids: 0 is the enum output, 1 to 4
    // the bool inputs, 5 to 7 the bool outputs and 8 the enum input. The default "1" makes the
    // second item the chosen one at the start.
    static const InternalPin pins[] = {
        {L"E Out", DR_OUT, DT_ENUM, L"1", L"A,B,C", IO_UI_COMMUNICATION, nullptr},
        {L"B In 1", DR_IN, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"B In 2", DR_IN, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"B In 3", DR_IN, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"B In 4", DR_IN, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"B Out 1", DR_OUT, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"B Out 2", DR_OUT, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"B Out 3", DR_OUT, DT_BOOL, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
        {L"E In", DR_IN, DT_ENUM, L"0", nullptr, IO_UI_COMMUNICATION, nullptr},
    };
    static const ModuleDescription d{"QX Test Bool Peer", -1, 0, nullptr, nullptr, 0x100, pins, 9};
    ModuleRegistry& r = ModuleRegistry::instance();
    if (!r.getModuleInfo(L"QX Test Bool Peer"))
        r.RegisterStaticModule(&d);
    return r.getModuleInfo(L"QX Test Bool Peer");
}

using BoolVar = variable_base<bool, MetaData_none>;
using BoolCtl = control_std<bool, MetaData_none>;

// Holds a converter and the bool peer unwired, unlike Wired: a test makes its first connections
// and then calls start(). These converters gain or lose plugs with their wiring or their list, so
// plugs are looked up when needed and not stored here.
struct BoolsRig
{
    CContainer root;
    CUG* peer = new CUG(BoolPeerInfo());
    CUG* conv = nullptr;
    explicit BoolsRig(const wchar_t* type)
    {
        conv = dynamic_cast<CUG*>(ModuleRegistry::instance().getModuleInfo(type)->CreateDocObject());
        EXPECT_NE(conv, nullptr);
        root.AddChild(peer);
        root.AddChild(conv);
    }
    void start()
    {
        conv->Activate(true);
        peer->Activate(true);
    }
    // Position 0 is the enum plug and is skipped. A plug with no bool variable is left out, so
    // indexes in the result can differ from plug positions.
    std::vector<bool> bools()
    {
        std::vector<bool> out;
        for (size_t i = 1; i < conv->getPlugs().size(); ++i)
            if (auto* b = ValueOf<BoolVar>(conv->getPlugs()[i]))
                out.push_back(b->getValue());
        return out;
    }
    std::vector<std::wstring> names()
    {
        std::vector<std::wstring> out;
        for (size_t i = 1; i < conv->getPlugs().size(); ++i)
            out.push_back(conv->getPlugs()[i]->getName());
        return out;
    }
    EnumVar* list() { return ValueOf<EnumVar>(peer->findPlugById(0)); }
};

} // namespace

TEST(ValueConverters, BoolsToListFollowsTheEnumAndSelectsByABool)
{
    BoolsRig r(L"Bools to List");
    r.root.ConnectPlugs(r.peer->findPlugById(0), r.conv->findPlugById(0));
    // Activation delivers the peer's enum, and by its end the converter has one bool output per
    // item, named after it. With the default 1 the second is true.
    r.start();
    ASSERT_NE(r.list(), nullptr);
    EXPECT_EQ(r.names(), (std::vector<std::wstring>{L"A", L"B", L"C"}));
    EXPECT_EQ(r.bools(), (std::vector<bool>{false, true, false}));
    // The third set true: the enum moves to 2, the others go false.
    ValueOf<BoolVar>(r.conv->getPlugs()[3])->setValue(true, nullptr);
    EXPECT_EQ(r.list()->getValue(), 2);
    EXPECT_EQ(r.bools(), (std::vector<bool>{false, false, true}));
    // A bool set false changes nothing.
    ValueOf<BoolVar>(r.conv->getPlugs()[3])->setValue(false, nullptr);
    EXPECT_EQ(r.list()->getValue(), 2);
}

TEST(ValueConverters, BoolsToListShrinksFromTheEndUpToAWiredOutput)
{
    for (int wired : {4, 3})
    {
        SCOPED_TRACE(wired);
        BoolsRig r(L"Bools to List");
        r.root.ConnectPlugs(r.peer->findPlugById(0), r.conv->findPlugById(0));
        r.start();
        r.list()->getMetaData().setText(L"A,B,C,D");
        r.list()->RefreshControls();
        ASSERT_EQ(r.names(), (std::vector<std::wstring>{L"A", L"B", L"C", L"D"}));
        // The converter's plug at this position goes to the peer pin with the same number, one of
        // its bool inputs. Removal starts at the end and stops at a wired plug: with 4 wired
        // nothing goes, with 3 wired only D does.
        r.root.ConnectPlugs(r.conv->getPlugs()[(size_t)wired], r.peer->findPlugById(wired));
        r.list()->getMetaData().setText(L"X,Y");
        r.list()->RefreshControls();
        // Renamed up to the list's end; surplus plugs keep their names.
        if (wired == 4)
            EXPECT_EQ(r.names(), (std::vector<std::wstring>{L"X", L"Y", L"C", L"D"}));
        else
            EXPECT_EQ(r.names(), (std::vector<std::wstring>{L"X", L"Y", L"C"}));
    }
}

TEST(ValueConverters, ListToBoolsSetsOneSpareAtATime)
{
    BoolsRig r(L"List To Bools");
    r.root.ConnectPlugs(r.conv->findPlugById(0), r.peer->findPlugById(8));
    // back() is read again on each pass, because wiring the last plug adds a new spare after it. A
    // pointer kept from the first pass would put the three outputs on one plug.
    for (int32_t out : {5, 6, 7})
        r.root.ConnectPlugs(r.peer->findPlugById(out), r.conv->getPlugs().back());
    r.start();
    ASSERT_GE(r.conv->getPlugs().size(), 4u);
    auto* first = ValueOf<BoolVar>(r.peer->findPlugById(5));
    auto* second = ValueOf<BoolVar>(r.peer->findPlugById(6));
    auto* chosen = ControlOf<EnumCtl>(r.peer->findPlugById(8));
    ASSERT_TRUE(first && second && chosen);
    // A spare turning true becomes the value.
    first->setValueFromOwner(true);
    EXPECT_EQ(chosen->getValue(), 0);
    // "Value" 5 with three spares: nothing changes.
    chosen->setValue(5);
    // Values count the spares from 0, so 5 is past the three wired ones and the first stays true.
    EXPECT_TRUE(first->getValue());
    EXPECT_FALSE(second->getValue());
    // "Value" 1: the second spare true, the first false.
    chosen->setValue(1);
    EXPECT_TRUE(second->getValue());
    EXPECT_FALSE(first->getValue());
}

TEST(ValueConverters, BoolSplitterMirrorsInIntoEveryWiredSpare)
{
    BoolsRig r(L"Bool Splitter");
    r.root.ConnectPlugs(r.conv->findPlugById(0), r.peer->findPlugById(1));
    for (int32_t out : {5, 6})
        r.root.ConnectPlugs(r.peer->findPlugById(out), r.conv->getPlugs().back());
    r.start();
    auto* in = ControlOf<BoolCtl>(r.peer->findPlugById(1));
    auto* a = ValueOf<BoolVar>(r.peer->findPlugById(5));
    auto* b = ValueOf<BoolVar>(r.peer->findPlugById(6));
    ASSERT_TRUE(in && a && b);
    // A spare changing becomes the value (the other spares are not written).
    a->setValueFromOwner(true);
    EXPECT_TRUE(in->getValue());
    EXPECT_FALSE(b->getValue());
    // "In" written: every wired spare takes it.
    a->setValueFromOwner(false);
    // The value is back at false here, so the true written next is a change and has to be passed
    // on.
    EXPECT_FALSE(in->getValue());
    in->setValue(true);
    EXPECT_TRUE(a->getValue());
    EXPECT_TRUE(b->getValue());
}

TEST(ValueConverters, PatchMemListInFollowsTheWiredListAndWritesItsStoredValue)
{
    Wired w(L"PatchMemListIn_B", {{P_ENUM_OUT, 2, true}});
    auto* m = dynamic_cast<ui_param_enum_in_B*>(w.conv);
    ASSERT_NE(m, nullptr);
    EnumVar* list = w.value<EnumVar>(P_ENUM_OUT);
    ASSERT_NE(list, nullptr);
    // The list text came from the wired enum at activation. From then on changes go both ways, a
    // new choice into the stored value and a new stored value out to the list.
    EXPECT_EQ(m->value().getMetaData().getEnumList(), L"a,b,c");
    EXPECT_EQ(list->getValue(), 0); // the stored value went out at activation
    list->setValueFromOwner(2);
    EXPECT_EQ(m->value().getValue(), 2);
    m->value().setValue(1, nullptr); // a program change of the stored value
    EXPECT_EQ(list->getValue(), 1);
}
