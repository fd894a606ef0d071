// The panel keyboard (click points, computer keys, hold, notes let go of when
// its window closes or loses the focus, the "noti" messages), the meters'
// values, the console's "prnt" lines, and the records of the older keyboard
// and the push button, which only load.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "qx_vst/controls/widgets/indicators.h"
#include "qx_vst/controls/widgets/keyboard.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/project/object_loader.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/modules/control/ug_midi_keyboard.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/panel/owner_drawn.h"
#include "qx_vst/panel/subcontrols/edit_box.h"
#include "qx_vst/panel/subcontrols/push_button.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_exception.h"
#include "qx_vst/registry/module_registry.h"
#include "support/project_writer.h"

using namespace qx;

namespace {

// The 8 byte payload of a "noti" message, copied over this struct as it is, so the order and width
// of the two fields must match it. The tests expect code 3 when a note starts and 4 when it ends.
struct Sent
{
    int32_t code, note;
};

struct Doc : CQuillexDocBase
{
    std::vector<Sent> sent;
    // Stands in the message's way to the DSP: each one is checked and stored in order, and true
    // reports it as sent.
    bool SendToDsp(int32_t, int32_t id, const void* payload, int32_t size) override
    {
        EXPECT_EQ(id, FourCC("noti"));
        EXPECT_EQ(size, 8);
        Sent s{};
        std::memcpy(&s, payload, 8);
        sent.push_back(s);
        return true;
    }
};

// Makes the object through its registration, as a project would, and activates it. A wrong class
// is reported and returned as null, so that a caller can stop with ASSERT. The caller takes the
// object, either in a unique_ptr or by adding it to a container.
template <typename T> T* Make(const wchar_t* type)
{
    CDocOb* made = ModuleRegistry::instance().getModuleInfo(type)->CreateDocObject();
    T* t = dynamic_cast<T*>(made);
    EXPECT_NE(t, nullptr) << "document class of " << type;
    if (t)
        t->Activate(false);
    return t;
}

// A keyboard in a document with a DSP twin, recording what it sends.
struct KeyboardRig
{
    Doc doc;
    CContainer root;
    ug_midi_keyboard dsp;
    Ctl_Keyboard2* kb = nullptr;
    KeyboardRig()
    {
        // The container gets its document before the keyboard is added, as the keyboard's messages
        // reach doc by way of root. It also needs the DSP twin set below, since without one it
        // sends nothing.
        root.setDocument(&doc);
        kb = Make<Ctl_Keyboard2>(L"KeyBoard");
        root.AddChild(kb);
        kb->setDspObject(&dsp);
    }
    // Members are destroyed in reverse order, dsp before root, so the keyboard inside root has to
    // let go of its twin first.
    ~KeyboardRig() { kb->setDspObject(nullptr); }
};

class ByteInput : public my_input_stream
{
public:
    explicit ByteInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void Read(void* data, int size) override
    {
        // A read past the end takes what is left and fills the rest with zeros: with 3 bytes left,
        // a read of 4 copies 3 and clears 1. As pos_ never passes the size, the subtraction cannot
        // wrap.
        const size_t n = std::min<size_t>(size, bytes_.size() - pos_);
        std::memcpy(data, bytes_.data() + pos_, n);
        std::memset((uint8_t*)data + n, 0, size - n);
        pos_ += n;
    }
    bool canRead(int64_t bytes) override { return (int64_t)(bytes_.size() - pos_) >= bytes; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// Builds a 32-bit count followed by the UTF-16 units, without a terminator; "ab" takes 4 + 4 = 8
// bytes. The count is a separate argument so that a test can send one that does not match the
// text.
std::vector<uint8_t> PrntPayload(const std::u16string& text, int32_t count)
{
    std::vector<uint8_t> b(4 + 2 * text.size());
    std::memcpy(b.data(), &count, 4);
    std::memcpy(b.data() + 4, text.data(), 2 * text.size());
    return b;
}

void Print(Ctl_tty& tty, const std::u16string& text)
{
    // An honest count, in UTF-16 units and not in bytes.
    ByteInput in(PrntPayload(text, (int32_t)text.size()));
    tty.OnGuiMessage(FourCC("prnt"), in);
}

} // namespace

TEST(KeyboardGeometry, ClickPointsOfA120By19Keyboard)
{
    struct Case
    {
        int32_t x, y, note;
    };
    // Keys 6 pixels wide: white C at the left; a black key only where the
    // boundary has one (none at E-F and B-C, none left of the first key).
    for (const Case& c :
         {Case{3, 15, 36}, Case{14, 3, 39}, Case{20, 3, 41}, Case{44, 3, 48}, Case{6, 3, 37}, Case{0, 3, 36},
          Case{6, 15, 38}, Case{-30, 3, 28}, Case{-100000, 15, 0}, Case{100000, 15, 127}, Case{119, 18, 69}})
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // At 14,3 the nearest boundary is 12, between D and E, so the note is D sharp, 39. At 20,3
        // it is 18, between E and F, so the white F, 41, remains. Lower down, 6,15 is simply the
        // second white key, 38. Five white keys left of C is E, 28, and not the 27 a black key
        // there would give. Far away the note stops at 0 or 127.
        EXPECT_EQ(KeyboardNoteAt(120, 19, c.x, c.y), c.note);
    }
    // Narrower than one key: still a note.
    EXPECT_EQ(KeyboardNoteAt(2, 19, 1, 15), 36);
}

TEST(KeyboardGeometry, ComputerKeyTable)
{
    // The keys in semitone order, so the index is the distance from note 48: Z is 48, Q at index
    // 12 is 60, and P at index 28 is 76.
    const char* keys = "ZSXDCVGBHNJMQ2W3ER5T6Y7UI9O0P";
    for (int i = 0; keys[i]; ++i)
    {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(KeyboardKeyNote((uint32_t)keys[i]), 48 + i);
        // Only letters have a lower-case form 32 higher. Adding 32 to a digit lands on another
        // key's code, such as '2' on 'R', which has its own note.
        if (keys[i] >= 'A')
        {
            EXPECT_EQ(KeyboardKeyNote((uint32_t)keys[i] + 32), 48 + i);
        }
    }
    // Keys next to the playing ones that have no note: '4' would sit between E and F and '8'
    // between B and C, where a piano has no black key. The last values are no letters or digits at
    // all.
    for (uint32_t k :
         {uint32_t{'A'}, uint32_t{'1'}, uint32_t{'4'}, uint32_t{'8'}, uint32_t{'L'}, 0u, 0x10u, 0xFFFFu})
        EXPECT_EQ(KeyboardKeyNote(k), -1) << k;
}

TEST(Keyboard, PressDragReleaseSendsOneNoteAtATime)
{
    KeyboardRig r;
    r.kb->OnLButtonDown(120, 19, 3, 15);
    r.kb->OnMouseMove(120, 19, 4, 15); // same key: nothing
    r.kb->OnMouseMove(120, 19, 9, 15); // next white key
    r.kb->OnLButtonUp();
    // While dragging, the new note starts before the old one ends, so 38 goes on ahead of 36 going
    // off. The button's release then ends 38.
    const std::vector<std::pair<int, int>> want = {{3, 36}, {3, 38}, {4, 36}, {4, 38}};
    // Stops here on a wrong count, as the loop below indexes sent by the size of want.
    ASSERT_EQ(r.doc.sent.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(r.doc.sent[i].code, want[i].first) << i;
        EXPECT_EQ(r.doc.sent[i].note, want[i].second) << i;
    }
    // -1 means that no note is under the mouse.
    EXPECT_EQ(r.kb->getCurrentNote(), -1);
    for (int n = 0; n < 128; ++n)
        EXPECT_FALSE(r.kb->isNoteOn(n));
}

TEST(Keyboard, HoldLatchesNotesUntilClickedAgainOrHoldEnds)
{
    KeyboardRig r;
    // The top left corner switches hold and plays nothing, although the same spot would be a key
    // by its position alone.
    r.kb->OnLButtonDown(120, 19, 5, 5); // the hold corner
    EXPECT_TRUE(r.kb->isHold());
    EXPECT_TRUE(r.doc.sent.empty());
    // With hold on, the release leaves the note sounding, so 36 and 38 can be on together although
    // only one was pressed at a time.
    r.kb->OnLButtonDown(120, 19, 3, 15);
    r.kb->OnLButtonUp();
    r.kb->OnLButtonDown(120, 19, 9, 15);
    r.kb->OnLButtonUp();
    EXPECT_TRUE(r.kb->isNoteOn(36));
    EXPECT_TRUE(r.kb->isNoteOn(38));
    r.kb->OnLButtonDown(120, 19, 3, 15); // clicked again: off
    r.kb->OnLButtonUp();
    EXPECT_FALSE(r.kb->isNoteOn(36));
    // Losing the focus keeps latched notes.
    r.kb->ReleaseHeldNotes();
    EXPECT_TRUE(r.kb->isNoteOn(38));
    // Taken after 36 was switched off, so ending hold may add exactly one message, the one for 38.
    const size_t before = r.doc.sent.size();
    r.kb->OnLButtonDown(120, 19, 0, 0); // hold off releases every latched note
    EXPECT_FALSE(r.kb->isHold());
    EXPECT_FALSE(r.kb->isNoteOn(38));
    ASSERT_EQ(r.doc.sent.size(), before + 1);
    EXPECT_EQ(r.doc.sent.back().code, 4);
    EXPECT_EQ(r.doc.sent.back().note, 38);
}

TEST(Keyboard, ComputerKeysRepeatsAndModifiers)
{
    KeyboardRig r;
    r.kb->OnKeyDown('Q', 0, false);
    r.kb->OnKeyDown('Q', kKeyRepeatFlag, false); // auto-repeat
    r.kb->OnKeyDown('2', 0, false);
    r.kb->OnKeyDown('W', 0, true);  // Shift+W
    r.kb->OnKeyDown('A', 0, false); // no note
    r.kb->OnKeyUp('Q', false);
    // Six calls but three messages: 60 on, 61 on, 60 off. The repeat, the shifted W and the A send
    // nothing.
    ASSERT_EQ(r.doc.sent.size(), 3u);
    EXPECT_EQ(r.doc.sent[0].note, 60);
    EXPECT_EQ(r.doc.sent[1].note, 61);
    EXPECT_EQ(r.doc.sent[2].code, 4);
    EXPECT_EQ(r.doc.sent[2].note, 60);
    EXPECT_FALSE(r.kb->isNoteOn(62));
    // A key held while the panel loses the focus would never see its
    // release: the note goes off then.
    EXPECT_TRUE(r.kb->isNoteOn(61));
    // Unlike the latched notes of the hold test, this one is held by a key, so the same call ends
    // it.
    r.kb->ReleaseHeldNotes();
    EXPECT_FALSE(r.kb->isNoteOn(61));
    EXPECT_EQ(r.doc.sent.back().code, 4);
    EXPECT_EQ(r.doc.sent.back().note, 61);
}

TEST(Keyboard, HeldNotesGoOffWhenItsWindowClosesAndStatesClearWithTheDsp)
{
    KeyboardRig r;
    {
        // The inner scope stands for the life of the panel window. Creating the visual takes the
        // key grab, and destroying it must give the grab up and end the notes.
        auto visual = std::make_unique<CKeyboardVisual>(r.kb);
        r.kb->OnVisualCreated(visual.get());
        EXPECT_EQ(CVisualOb::getKeyGrabObject(), visual.get());
        // One note by mouse and one by computer key, 36 and 76, because both kinds must go off
        // when the visual is destroyed.
        r.kb->OnLButtonDown(120, 19, 3, 15);
        r.kb->OnKeyDown('P', 0, false);
    }
    EXPECT_EQ(CVisualOb::getKeyGrabObject(), nullptr);
    EXPECT_FALSE(r.kb->isNoteOn(36));
    EXPECT_FALSE(r.kb->isNoteOn(76));

    // Without a DSP twin the drawing changes, nothing is sent.
    r.kb->OnKeyDown('Q', 0, false);
    // Losing the twin also clears the notes shown as on, here the 60 just started with Q.
    r.kb->clearDspObject();
    EXPECT_FALSE(r.kb->isNoteOn(60));
    const size_t before = r.doc.sent.size();
    r.kb->OnKeyDown('W', 0, false);
    EXPECT_TRUE(r.kb->isNoteOn(62));
    EXPECT_EQ(r.doc.sent.size(), before);
}

using FloatVar = variable_base<float, MetaData_ranged<float>>;

// Counts the value news a control's watchers get.
struct ValueNews : Notifiable
{
    int count = 0;
    // Other notification codes add 0, so count covers value changes only.
    void OnNotify(Notifier*, int code, void*) override { count += code == NOTIFY_VALUE_CHANGED; }
};

TEST(Indicators, ValuesTheDspPostsReachTheirWatchers)
{
    // These controls are put in no container, so the test owns and deletes them.
    std::unique_ptr<Ctl_PeakMeter> peak(Make<Ctl_PeakMeter>(L"Peak Meter"));
    std::unique_ptr<Ctl_LED> led(Make<Ctl_LED>(L"LED Indicator"));
    std::unique_ptr<Ctl_VoltMeter> volt(Make<Ctl_VoltMeter>(L"Volt Meter"));
    ASSERT_TRUE(peak && led && volt);
    struct Case
    {
        Ctl_Indicator* c;
        float posted;
        double value;
        const wchar_t* text;
    };
    // The peak meter's posted 50 reads as 0.5, a hundredth, while the others keep the number. The
    // volt meter's text shows 0 for anything nearer to zero than 0.001: 0.0009 would round to
    // 0.001 but must read "0", and -0.001 is just large enough to show. The value itself is not
    // altered.
    for (const Case& k :
         {Case{peak.get(), 50.0f, 0.5, L"0.5"}, Case{led.get(), 1.0f, 1.0, L"1"},
          Case{volt.get(), 2.5f, 2.5, L"2.5"}, Case{volt.get(), 0.0009f, 0.0009, L"0"},
          Case{volt.get(), -0.0009f, -0.0009, L"0"}, Case{volt.get(), -0.001f, -0.001, L"-0.001"}})
    {
        SCOPED_TRACE(k.text);
        FloatVar* v = k.c->getValueVariable<float, MetaData_ranged<float>>();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(k.c->getPatchSlotCount(), 1);
        ValueNews news;
        k.c->getParameterNotifier()->Attach(&news);
        v->setValue(k.posted, nullptr); // as the DSP's value arrives
        // At least one, as a control may tell its watchers more than once for a single value.
        EXPECT_GE(news.count, 1);
        EXPECT_NEAR(k.c->getValueReal(-1), k.value, 1e-6);
        EXPECT_EQ(k.c->getValueText(), k.text);
        // news ends with this pass of the loop, so it must be detached before the control notifies
        // again.
        k.c->getParameterNotifier()->Detach(&news);
    }
}

TEST(Indicators, NormalisedValueOfAnEmptyRangeOrNaNIsZero)
{
    std::unique_ptr<Ctl_LED> led(Make<Ctl_LED>(L"LED Indicator"));
    ASSERT_TRUE(led);
    FloatVar* v = led->getValueVariable<float, MetaData_ranged<float>>();
    ASSERT_NE(v, nullptr);
    const float lo = v->getMetaData().getMinimum(), hi = v->getMetaData().getMaximum();
    // Only a real range has two ends to clamp to. With an empty one the 1.0 expected above the
    // maximum would be wrong.
    if (hi > lo)
    {
        v->setValue(hi + 100.0f, nullptr);
        EXPECT_EQ(led->getNormalized(), 1.0);
        v->setValue(lo - 100.0f, nullptr);
        EXPECT_EQ(led->getNormalized(), 0.0);
    }
    // Comparisons with NaN are false, so a plain clamp could let it through. The normalised value
    // must still be 0, a number that can be drawn.
    v->setValue(std::numeric_limits<float>::quiet_NaN(), nullptr);
    EXPECT_EQ(led->getNormalized(), 0.0);
}

TEST(TextControl, ValueInItsTextPlugAndOwnerTextRebuildsOnlyOnChange)
{
    Doc doc;
    CContainer root;
    root.setDocument(&doc);
    auto* text = Make<Ctl_Text>(L"Text Entry");
    ASSERT_NE(text, nullptr);
    root.AddChild(text);
    auto* v = text->getValueVariable<std::wstring, MetaData_filename>();
    ASSERT_NE(v, nullptr);
    text->setValueFromText(5, L"hello.wav");
    EXPECT_EQ(v->getValue(), L"hello.wav");
    EXPECT_EQ(text->getValueText(), L"hello.wav");
    // The other direction: a value set on the variable, as the DSP would, appears as the displayed
    // text.
    v->setValue(L"from dsp", nullptr);
    EXPECT_EQ(text->getDisplayText(), L"from dsp");

    struct Rebuilds : Notifiable
    {
        int count = 0;
        void OnNotify(Notifier*, int code, void*) override { count += code == NOTIFY_CHILD_CHANGED; }
    } rebuilds;
    // Watches the container and not the control, since the request to rebuild arrives as the
    // parent's NOTIFY_CHILD_CHANGED.
    static_cast<CDocOb&>(root).Attach(&rebuilds);
    text->setOwnerText(L"xxx"); // as constructed: nothing
    EXPECT_EQ(rebuilds.count, 0);
    text->setOwnerText(L"other");
    EXPECT_EQ(rebuilds.count, 1);
    EXPECT_EQ(text->getOwnerText(), L"other");
    // rebuilds is destroyed before root, so root must not keep a pointer to it.
    static_cast<CDocOb&>(root).Detach(&rebuilds);
}

namespace {
// A module with a file-name text input (pin 0) and a plain text input (pin 1).
Module_Info* TextTargetInfo()
{
    // Static, because the description holds the address of this array and is itself handed to the
    // registry by address. The two pins differ in the IO_FILENAME flag and the wav extension,
    // which is what the browse button test turns on.
    static const InternalPin pins[] = {{L"Name", DR_IN, DT_TEXT, L"", L"wav", IO_FILENAME, nullptr},
                                       {L"Label", DR_IN, DT_TEXT, L"", L"", 0, nullptr}};
    static const ModuleDescription d{"QX Test Text Target", -1, 0, nullptr, nullptr, 0x100, pins, 2};
    ModuleRegistry& r = ModuleRegistry::instance();
    // The registry is shared by the whole process and this function runs more than once, so the
    // type is registered only the first time.
    if (!r.getModuleInfo(L"QX Test Text Target"))
        r.RegisterStaticModule(&d);
    return r.getModuleInfo(L"QX Test Text Target");
}
} // namespace

TEST(TextControl, ABrowseButtonStandsBesideTheEditOnlyWhenTextOutFeedsAFileName)
{
    for (int target : {-1, 0, 1}) // unwired, to the file name, to the plain text
    {
        SCOPED_TRACE(target);
        CContainer root;
        auto* text = Make<Ctl_Text>(L"Text Entry");
        ASSERT_NE(text, nullptr);
        root.AddChild(text);
        if (target >= 0)
        {
            auto* peer = new CUG(TextTargetInfo());
            root.AddChild(peer);
            peer->Activate(true);
            root.ConnectPlugs(text->findPlugByName(L"Text Out"), peer->findPlugById(target));
            // Makes sure the wire exists. If the connection had been refused, the plain text case
            // would pass merely because it was unwired.
            ASSERT_EQ(text->findPlugByName(L"Text Out")->getWireCount(), 1);
        }
        EXPECT_EQ(text->feedsFileName(), target == 0);
        CGroupStack stack;
        GuiPinMap pins;
        text->CreateVisual(&stack, pins);
        ASSERT_EQ(stack.getItems().size(), 1u);
        CVisualOb* made = stack.getItems()[0].visual;
        if (target != 0)
            EXPECT_NE(dynamic_cast<CMyEdit*>(made), nullptr);
        else if (auto* group = dynamic_cast<CGroup*>(made))
        {
            // All three bits of 0x112 must be set; other flags are left open.
            EXPECT_EQ(group->getFlags() & 0x112u, 0x112u);
            ASSERT_EQ(group->getItems().size(), 2u);
            const CGroup::Item edit = group->getItems()[0], button = group->getItems()[1];
            EXPECT_NE(dynamic_cast<CMyEdit*>(edit.visual), nullptr);
            // Row and column folded into one number: 0 is row 0, column 0, and the button's 1 is
            // row 0, column 1, directly to the right of the edit.
            EXPECT_EQ(edit.row * 10 + edit.column, 0);
            EXPECT_NE(dynamic_cast<CMyBrowseButton2*>(button.visual), nullptr);
            EXPECT_EQ(button.row * 10 + button.column, 1);
        }
        else
            ADD_FAILURE() << "no group";
        stack.RemoveAndDelete(made);
    }
}

TEST(LoadedControlClasses, RecordsAreReadExactlyAndShowNothing)
{
    // The two sides of the version at which the keyboard's record gains its rectangle: 110999 has
    // none and loads as an empty one, 111000 has four more integers.
    for (int32_t version : {110999, 111000})
    {
        SCOPED_TRACE(version);
        test::ProjectWriter w(version);
        w.moduleList(3);
        w.begin("Ctl_PushButton"); // nothing follows its class
        w.beginCug(7, 0, "Ctl_Keyboard");
        w.cugTail(L"Keys");
        if (version >= 111000)
            for (int32_t v : {1, 2, 30, 40})
                w.archive() << v;
        // A second button after the keyboard shows that the keyboard read exactly its own bytes.
        // One integer too many or too few would spoil this record or leave bytes over.
        w.begin("Ctl_PushButton");
        Archive ar(w.bytes());
        ar.setDocumentVersion(version);
        LoadedDocumentObjects loaded = LoadDocumentObjects(ar);
        EXPECT_EQ(ar.getRemaining(), 0u);
        ASSERT_EQ(loaded.modules().size(), 3u);
        auto* keys = dynamic_cast<Ctl_Keyboard*>(loaded.modules()[1]);
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(keys->getName(), L"Keys");
        EXPECT_EQ(keys->getDatatype(), DT_ENUM);
        EXPECT_EQ(keys->getRect(kViewPanel),
                  version >= 111000 ? (DocRect{1, 2, 30, 40}) : (DocRect{0, 0, 0, 0}));
        for (size_t k : {0u, 2u})
        {
            auto* button = dynamic_cast<Ctl_PushButton*>(loaded.modules()[k]);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->getPlugs().empty());
            EXPECT_EQ(button->getDescription(), nullptr);
            EXPECT_EQ(button->getDatatype(), DT_DOUBLE);
        }

        // The keyboard's face is the blank owner-drawn one; the button adds none.
        CGroupStack stack;
        GuiPinMap pins;
        // The button comes first while the stack is empty, so a count of 0 shows that it adds
        // nothing, and the later count of 1 belongs to the keyboard.
        loaded.modules()[0]->CreateVisual(&stack, pins);
        EXPECT_EQ(stack.getItems().size(), 0u);
        keys->CreateVisual(&stack, pins);
        ASSERT_EQ(stack.getItems().size(), 1u);
        CVisualOb* face = stack.getItems()[0].visual;
        EXPECT_NE(dynamic_cast<CMyOwnerDrawn*>(face), nullptr);
        EXPECT_EQ(face->getPreferredSize(1000, 1000), (Size{100, 100}));
        stack.RemoveAndDelete(face);
    }
}

TEST(LoadedControlClasses, ARecordCutShortEndsTheLoadWithTheArchivesError)
{
    // The keyboard's rectangle half there; a list promising a button more.
    test::ProjectWriter keys(111000);
    keys.moduleList(1);
    keys.beginCug(7, 0, "Ctl_Keyboard");
    keys.cugTail(L"Keys");
    // Two of the four integers, so the data ends in the middle of the rectangle.
    keys.archive() << (int32_t)1 << (int32_t)2;
    test::ProjectWriter buttons(111000);
    // Two modules promised and one written, so the data ends where the second should begin.
    buttons.moduleList(2);
    buttons.begin("Ctl_PushButton");
    for (const test::ProjectWriter* w : {&keys, &buttons})
    {
        Archive ar(w->bytes());
        ar.setDocumentVersion(111000);
        try
        {
            LoadDocumentObjects(ar);
            // Reached only if the load returned normally, which would mean that a cut record was
            // accepted.
            ADD_FAILURE() << "loaded";
        }
        catch (const ArchiveException& e)
        {
            EXPECT_EQ(e.cause(), ArchiveException::Cause::EndOfFile) << e.what();
        }
    }
}

TEST(Console, PrntLinesSevenShownClsAndCommands)
{
    Ctl_tty tty;
    Print(tty, u"a\nb");
    EXPECT_EQ(tty.getShownLines(), (std::deque<std::wstring>{L"a", L"b"}));
    Print(tty, u"<CLS>");
    EXPECT_TRUE(tty.getShownLines().empty());
    // The line feed ends the line "a" and does not open an empty one after it.
    Print(tty, u"a\n");
    EXPECT_EQ(tty.getShownLines(), (std::deque<std::wstring>{L"a"}));
    Print(tty, u"\n\nc"); // empty pieces before a line feed are lines
    EXPECT_EQ(tty.getShownLines(), (std::deque<std::wstring>{L"a", L"", L"", L"c"}));
    // Another word in angle brackets is neither shown nor obeyed, and an empty text adds no line,
    // so the count stays at 4.
    Print(tty, u"<other>");
    Print(tty, u"");
    EXPECT_EQ(tty.getShownLines().size(), 4u);
    Print(tty, u"<CLS>");
    // Ten messages of one digit each. Only the newest seven lines stay, so 0, 1 and 2 drop off the
    // front.
    for (int i = 0; i < 10; ++i)
        Print(tty, std::u16string(1, u'0' + i));
    EXPECT_EQ(tty.getShownLines(), (std::deque<std::wstring>{L"3", L"4", L"5", L"6", L"7", L"8", L"9"}));
}

TEST(Console, DamagedAndHugeMessages)
{
    Ctl_tty tty;
    // A count beyond the bytes present, negative or with no count at all reads nothing.
    for (int32_t count : {1000000, 0x7FFFFFFF, -5, 4})
    {
        SCOPED_TRACE(count);
        ByteInput in(PrntPayload(u"abc", count));
        tty.OnGuiMessage(FourCC("prnt"), in);
        EXPECT_TRUE(tty.getShownLines().empty());
    }
    // Not even the count can be read here. The stream would supply zeros, and the console must
    // show no line for them.
    ByteInput none({});
    tty.OnGuiMessage(FourCC("prnt"), none);
    EXPECT_TRUE(tty.getShownLines().empty());
    // A line longer than the cap is cut, not kept whole.
    Print(tty, std::u16string(100000, u'x'));
    ASSERT_EQ(tty.getShownLines().size(), 1u);
    EXPECT_EQ(tty.getShownLines()[0].size(), kConsoleLineCap);
}
