// GUI converters and splitters: the adapters between panel pins and the GUI
// values of module plugs. A converter mirrors a module output for a panel
// input pin; a splitter feeds a module input from any number of panel
// outputs and keeps them in step; each goes with its last control.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qx_vst/document/gui/gui_converters.h"
#include "qx_vst/document/gui/gui_pins.h"

using namespace qx;

namespace {

// A module's side: counts what its plug's value or control reports.
struct Owner : has_features
{
    int controlChanges = 0;
    int featureChanges = 0;
    void OnControlValueChanged(generic_control*) override { ++controlChanges; }
    void OnFeatureChanged(generic_feature*) override { ++featureChanges; }
};

template <typename Pin> struct Watched
{
    Pin pin;
    int updates = 0;
    Watched() { pin.AddDelegate(new GuiPinUpdateDelegate_A<Watched>(this, &Watched::bump)); }
    void bump() { ++updates; }
};

// A control leaves its value as a re-binding caller does it.
void Leave(generic_control& c)
{
    c.DetachFromVariable();
    c.OnVariableGone();
}

} // namespace

TEST(GuiConverter, APanelInputPinMirrorsAnEnumOutputBothWays)
{
    Owner module;
    variable_addin<short, MetaData_enum> plugValue(&module); // a module's enum output
    control_std<short, MetaData_enum> otherReader;           // another module reading it
    otherReader.AttachTo(&plugValue);
    plugValue.setValueFromOwner(2);

    in_gui_converter_base* converter = CreateGuiConverter(0);
    ASSERT_TRUE(converter);
    ASSERT_TRUE(converter->getControl()->AttachTo(&plugValue));
    Watched<GuiPinIn<int32_t>> pin;
    ASSERT_TRUE(pin.pin.AttachTo(converter->getFeature()));
    EXPECT_EQ(pin.pin.getValue(), 2);
    EXPECT_EQ(pin.updates, 1);

    // Every change of the plug's value reaches the pin; 16 bits, sign-extended.
    plugValue.setValueFromOwner(-3);
    EXPECT_EQ(pin.pin.getValue(), -3);
    EXPECT_EQ(pin.updates, 2);

    // The pin's write reaches the plug and its other readers, not the pin.
    module.featureChanges = 0;
    pin.pin.setValue(5);
    EXPECT_EQ(plugValue.getValue(), 5);
    EXPECT_EQ(otherReader.getValue(), 5);
    EXPECT_EQ(module.featureChanges, 1);
    EXPECT_EQ(pin.updates, 2);
    pin.pin.setValue(0x10007); // the plug keeps the low 16 bits
    EXPECT_EQ(plugValue.getValue(), 7);

    // Its only control leaving deletes it; it leaves the plug's value.
    ASSERT_EQ(plugValue.getControls().size(), 2u);
    Leave(pin.pin);
    EXPECT_EQ(plugValue.getControls().size(), 1u);
}

TEST(GuiConverter, AConverterGoesWhenItsPinIsDeletedAndTellsLaterPins)
{
    Owner module;
    variable_addin<float, MetaData_ranged<float>> plugValue(&module);
    plugValue.setValueFromOwner(1.5f);
    in_gui_converter_base* converter = CreateGuiConverter(6);
    converter->getControl()->AttachTo(&plugValue);
    {
        GuiPinIn<float> a, b;
        a.AttachTo(converter->getFeature());
        b.AttachTo(converter->getFeature());
        EXPECT_FLOAT_EQ(b.getValue(), 1.5f);
        a.setValue(2.5f);
        EXPECT_FLOAT_EQ(b.getValue(), 2.5f);
        EXPECT_FLOAT_EQ(plugValue.getValue(), 2.5f);
    }
    EXPECT_TRUE(plugValue.getControls().empty()); // the panel closed: gone
    // A converter whose pins never attached is the builder's to delete.
    in_gui_converter_base* text = CreateGuiConverter(1);
    GuiPinIn<float> wrongType;
    EXPECT_FALSE(wrongType.AttachTo(text->getFeature()));
    delete text;
}

TEST(GuiConverter, EveryLinkedDatatypeHasOneAndTheOthersNone)
{
    struct Case
    {
        int32_t datatype;
        bool made;
    };
    for (const Case c :
         {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false}, Case{4, true}, Case{5, false},
          Case{6, true}, Case{7, false}, Case{8, true}, Case{10, false}, Case{-1, false}, Case{99, false}})
    {
        std::unique_ptr<in_gui_converter_base> conv(CreateGuiConverter(c.datatype));
        std::unique_ptr<in_gui_splitter_base> split(CreateGuiSplitter(c.datatype));
        EXPECT_EQ(conv != nullptr, c.made) << c.datatype;
        EXPECT_EQ(split != nullptr, c.made) << c.datatype;
    }
    // The pins of each linked type attach to its converter, and the plug
    // values of each type to its control.
    std::unique_ptr<in_gui_converter_base> t(CreateGuiConverter(1)), b(CreateGuiConverter(4)),
        i(CreateGuiConverter(8));
    GuiPinIn<std::wstring> tp;
    GuiPinIn<bool> bp;
    GuiPinIn<int32_t> ip;
    EXPECT_TRUE(tp.AttachTo(t->getFeature()));
    EXPECT_TRUE(bp.AttachTo(b->getFeature()));
    EXPECT_TRUE(ip.AttachTo(i->getFeature()));
    for (generic_control* c : std::initializer_list<generic_control*>{&tp, &bp, &ip})
        Leave(*c);
    t.release(); // deleted with their pins
    b.release();
    i.release();
    variable<std::wstring, MetaData_filename> tv;
    std::unique_ptr<in_gui_converter_base> t2(CreateGuiConverter(1));
    EXPECT_TRUE(t2->getControl()->AttachTo(&tv));
}

TEST(GuiSplitter, TwoPanelOutputsOnOneInputStayInStep)
{
    Owner module;
    control_addin<float, MetaData_ranged<float>> input(&module); // a module's float input
    in_gui_splitter_base* splitter = CreateGuiSplitter(6);
    ASSERT_TRUE(input.AttachTo(splitter->getFeature()));
    Watched<GuiPinOut<float>> a, b;
    ASSERT_TRUE(splitter->AddSource(&a.pin));
    ASSERT_TRUE(splitter->AddSource(&b.pin));

    module.controlChanges = 0;
    a.pin.setValueFromOwner(3.0f); // the first slider moves
    EXPECT_FLOAT_EQ(b.pin.getValue(), 3.0f);
    EXPECT_EQ(b.updates, 1); // its owner (the other slider) hears
    EXPECT_EQ(a.updates, 0); // the sender sees an equal value
    EXPECT_FLOAT_EQ(input.getValue(), 3.0f);
    EXPECT_EQ(module.controlChanges, 1);

    b.pin.setValueFromOwner(7.0f);
    EXPECT_FLOAT_EQ(a.pin.getValue(), 7.0f);
    EXPECT_FLOAT_EQ(input.getValue(), 7.0f);
    EXPECT_EQ(module.controlChanges, 2);

    // A pin of another type is not kept.
    GuiPinOut<std::wstring> text;
    EXPECT_FALSE(splitter->AddSource(&text));
    EXPECT_EQ(splitter->getSourceCount(), 2u);
    Leave(input); // the splitter goes with its input
}

TEST(GuiSplitter, ClosingAndRebuildingThePanelKeepsOneSplitterWithLivePinsOnly)
{
    Owner module;
    control_addin<int32_t, MetaData_none> input(&module);
    in_gui_splitter_base* splitter = CreateGuiSplitter(8);
    input.AttachTo(splitter->getFeature());
    for (int build = 0; build < 3; ++build)
    {
        auto a = std::make_unique<GuiPinOut<int32_t>>();
        auto b = std::make_unique<GuiPinOut<int32_t>>();
        // The rebuild finds the splitter through the input.
        auto* found = dynamic_cast<in_gui_splitter_base*>(input.getVariable());
        ASSERT_EQ(found, splitter);
        found->AddSource(a.get());
        found->AddSource(b.get());
        EXPECT_EQ(splitter->getSourceCount(), 2u);
        a->setValueFromOwner(10 + build);
        EXPECT_EQ(b->getValue(), 10 + build);
        EXPECT_EQ(input.getValue(), 10 + build);
        // The panel closes.
    }
    EXPECT_EQ(splitter->getSourceCount(), 0u);
    EXPECT_EQ(input.getValue(), 12); // the last value stays

    // Deleting a splitter that still has sources leaves their pins clean.
    GuiPinOut<int32_t> live;
    splitter->AddSource(&live);
    EXPECT_EQ(live.getControls().size(), 1u);
    Leave(input);
    EXPECT_TRUE(live.getControls().empty());
}

TEST(GuiSplitter, AnEnumInputTakesTheLow16BitsOfIntPins)
{
    Owner module;
    control_addin<short, MetaData_enum> input(&module);
    in_gui_splitter_base* splitter = CreateGuiSplitter(0);
    ASSERT_TRUE(input.AttachTo(splitter->getFeature()));
    GuiPinOut<int32_t> a, b;
    ASSERT_TRUE(splitter->AddSource(&a));
    ASSERT_TRUE(splitter->AddSource(&b));
    a.setValueFromOwner(-2);
    EXPECT_EQ(input.getValue(), -2);
    EXPECT_EQ(b.getValue(), -2);
    Leave(input);
}
