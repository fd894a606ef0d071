// The GUI hosts of newer-interface modules with the test library's real GUI
// objects ("QX Test Face" painted, "QX Test Window" windowed): what the
// hosts answer a module, what they refuse, the module's context-menu
// entries, "sdk" messages from the audio side through CUG2, and where CUG2
// places its host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qx_vst/controls/hosts/sdk3_gui_host.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/panel/context_menu.h"
#include "qx_vst/panel/group.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_info3.h"
#include "tests/registry/sdk3_fixture.h"

using namespace qx;
using namespace qx::test;

namespace {

// An archived Module_Info3 of the test library with its GUI part.
std::unique_ptr<Module_Info3> Describe(const std::wstring& id, int32_t graphicsApi, uint32_t flags = 0x180,
                                       const std::wstring& library = L"qx_test_sdk3.qxm")
{
    // The fields go out in a fixed order and width: the description under its class name, an
    // int32, the graphics code, the library name, then two single bytes. Reordering or resizing
    // one of them would shift all that follows for the reader.
    RecordWriter w(kSdk3RecordVersion);
    DescriptionRecord d;
    d.id = id;
    d.name = id;
    d.flags = flags;
    d.dspPins = Sdk3Pins(id);
    d.guiPins = PinRecordsOf<ArchivedPinRecord>(Sdk3GuiPins());
    w.description(d, "Module_Info3");
    w.ar << (int32_t)0 << graphicsApi << library << (uint8_t)1 << (uint8_t)1;
    Archive in(w.bytes());
    // The reader is told the same record version the writer used, so both sides agree on the
    // layout.
    in.setDocumentVersion(kSdk3RecordVersion);
    auto* mi = dynamic_cast<Module_Info3*>(readArchiveModuleInfo(in));
    EXPECT_NE(mi, nullptr);
    // A failed cast gives the caller a null pointer along with the failed expectation; ASSERT_NE
    // cannot be used here because the function returns a value.
    return std::unique_ptr<Module_Info3>(mi);
}

// One module of the test library with its GUI object and a single float pin, number 0, through
// which the tests see what the module did.
struct Rig
{
    explicit Rig(const std::wstring& id = L"QX Test Face",
                 int32_t api = Module_Info3_base::kGraphicsComposited)
    {
        // The library is put in the folder first, since the GUI object made two lines down comes
        // from it.
        folder.add("qx_test_sdk3.qxm");
        description = Describe(id, api);
        visual.reset(description->CreateGuiObject());
        // Stays null when no GUI object was made or it is of another kind, hence the check before
        // the pin is added.
        host = dynamic_cast<Sdk3GuiHost*>(visual.get());
        if (host)
            host->AddPin(0, new GuiPinOut<float>(), true);
    }
    ~Rig()
    {
        // The GUI object goes before the description that made it, and the folder, declared first,
        // goes after both.
        visual.reset();
        description.reset();
    }
    // Reads pin 0 as raw bytes and turns them into a float. A value that is not exactly 4 bytes
    // long gives -1, which no test here sends to the pin.
    float level()
    {
        void* data = nullptr;
        int32_t size = 0;
        host->findPin(0)->getValueRaw(&data, &size, 0);
        float v = -1.0f;
        if (size == 4)
            std::memcpy(&v, data, 4);
        // getValueRaw() hands over a buffer that the caller has to release with free(); a null
        // pointer is fine there.
        std::free(data);
        return v;
    }
    Sdk3Folder folder;
    std::unique_ptr<Module_Info3> description;
    std::unique_ptr<CVisualOb> visual;
    // The same object as visual, seen through its host class; not owned, and valid only as long as
    // visual is.
    Sdk3GuiHost* host = nullptr;
};

} // namespace

// The two hosts share the user interface identifier but must keep their graphics identifiers
// apart, so that a module is never handed a graphics interface its host does not have.
TEST(Sdk3GuiHost, EachGraphicsInterfaceGetsItsHostAndAnswersTheRightIdentifiers)
{
    Rig face;
    auto* painted = dynamic_cast<ui_plugin3*>(face.visual.get());
    ASSERT_NE(painted, nullptr);
    EXPECT_NE(painted->getGraphics(), nullptr);
    Rig window(L"QX Test Window", Module_Info3_base::kGraphicsHwnd);
    auto* windowed = dynamic_cast<ui_plugin3_hwnd*>(window.visual.get());
    ASSERT_NE(windowed, nullptr);
    EXPECT_NE(windowed->getGraphics(), nullptr);

    void* r = nullptr;
    using namespace gmpi;
    EXPECT_EQ(face.host->queryInterface(&QX_IID_GRAPHICS_HOST_COMPOSITED, &r), MP_OK);
    // The address must be that of the interface part, not just of the object: the module gets it
    // as a void pointer, and with several base classes the two can differ.
    EXPECT_EQ(r, static_cast<IQxGraphicsHostComposited*>(painted));
    EXPECT_EQ(face.host->queryInterface(&MP_IID_GRAPHICS_HOST_WIN_GDI, &r), MP_NOSUPPORT);
    // r still held the pointer from the query before, so null here shows that a refusal clears the
    // result.
    EXPECT_EQ(r, nullptr);
    // Both window identifiers have to lead to the same interface part of the host.
    for (const MpGuid* iid : {&MP_IID_GRAPHICS_HOST_WIN_GDI, &QX_IID_GRAPHICS_HOST_WIN_GDI})
    {
        EXPECT_EQ(window.host->queryInterface(iid, &r), MP_OK);
        EXPECT_EQ(r, static_cast<IMpGraphicsHostWinGdi*>(windowed));
    }
    EXPECT_EQ(window.host->queryInterface(&QX_IID_GRAPHICS_HOST_COMPOSITED, &r), MP_NOSUPPORT);
    for (Sdk3GuiHost* h : {face.host, window.host})
    {
        EXPECT_EQ(h->queryInterface(&MP_IID_USER_INTERFACE_HOST, &r), MP_OK);
        EXPECT_EQ(r, static_cast<IMpUserInterfaceHost*>(h));
        // An identifier the host does not offer and a null identifier get the same answer,
        // MP_NOSUPPORT; a null place for the result gets MP_FAIL instead.
        EXPECT_EQ(h->queryInterface(&MP_IID_PLUGIN, &r), MP_NOSUPPORT);
        EXPECT_EQ(h->queryInterface(nullptr, &r), MP_NOSUPPORT);
        EXPECT_EQ(h->queryInterface(&MP_IID_UNKNOWN, nullptr), MP_FAIL);
    }
    // Without a display of its own to open in (no editor), the windowed
    // module opens no window.
    windowed->Open();
    EXPECT_EQ(windowed->getModuleWindow(), 0u);
    // Close() follows an Open() that made no window, so it has to cope with having nothing to
    // close.
    windowed->Close();
}

// The host is chosen by exclusion: a code such as 3, which is neither none nor composited, still
// gets the window host.
TEST(Sdk3GuiHost, EveryGraphicsCodeButNoneAndCompositedGetsTheWindowHost)
{
    struct Case
    {
        const wchar_t* id;
        int32_t api;
        bool windowed;
    };
    for (const Case c : {Case{L"QX Test Face", Module_Info3_base::kGraphicsNone, false},
                         Case{L"QX Test Face", Module_Info3_base::kGraphicsComposited, false},
                         Case{L"QX Test Window", Module_Info3_base::kGraphicsHwnd, true},
                         Case{L"QX Test Window", Module_Info3_base::kGraphicsWpfInternal, true},
                         Case{L"QX Test Window", 3, true}})
    {
        SCOPED_TRACE(c.api);
        Rig rig(c.id, c.api);
        if (c.windowed)
        {
            auto* host = dynamic_cast<ui_plugin3_hwnd*>(rig.visual.get());
            ASSERT_NE(host, nullptr);
            EXPECT_NE(host->getGraphics(), nullptr) << "the module's window part";
        }
        else
        {
            auto* host = dynamic_cast<ui_plugin3*>(rig.visual.get());
            ASSERT_NE(host, nullptr);
            // Holds for kGraphicsNone too: the module's painted part is found even though its
            // description names no graphics.
            EXPECT_NE(host->getGraphics(), nullptr) << "the module's painted part";
        }
    }
}

// Each row runs with both graphics codes. However the creation fails, the caller gets null, the
// user gets exactly one box, and no module object is left alive.
TEST(Sdk3GuiHost, AGuiObjectThatCannotBeMadeIsToldOnceNamingTheModule)
{
    const std::wstring box =
        L"Fail to instansiate module GUI class. check RegisterPlugin() matches XML file module id: ";
    struct Case
    {
        const char* library;
        const wchar_t* id;
        const wchar_t* told; // the whole text, or the start of it
        // Also decides whether the library must still be available afterwards; the row where
        // loading itself fails skips that check.
        bool whole;
    };
    const Case cases[] = {
        // The factory knows the id for the audio kind only.
        {"qx_test_sdk3.qxm", L"QX Test Audio Only", L"QX Test Audio Only", true},
        // It makes an object for the GUI kind that is no user interface.
        {"qx_test_sdk3.qxm", L"QX Test Odd Face", L"QX Test Odd Face", true},
        {"qx_bad_create_fails.qxm", L"QX Test Face", L"QX Test Face", true},
        {"qx_bad_create_null.qxm", L"QX Test Face", L"QX Test Face", true},
        // No factory: the library's own message, not a second one.
        {"qx_bad_not_factory.qxm", L"QX Test Face", L"Can't load Module:", false},
    };
    for (const Case& c : cases)
        for (int32_t api : {Module_Info3_base::kGraphicsComposited, Module_Info3_base::kGraphicsHwnd})
        {
            SCOPED_TRACE(std::string(c.library) + " " + std::to_string(api));
            // Folder and description are made anew for each pass, so no pass leans on what an
            // earlier one loaded.
            Sdk3Folder folder;
            folder.add(c.library);
            auto d = Describe(c.id, api, 0x180, Utf8ToWString(c.library));
            // Starts after Describe() and inside the loop, so the count of one covers this single
            // CreateGuiObject() call.
            MessageCapture boxes;
            EXPECT_EQ(d->CreateGuiObject(), nullptr);
            // Must stop the test on failure, because the first message is read right after.
            ASSERT_EQ(boxes.messages().size(), 1u);
            const UserMessage& m = boxes.messages()[0];
            if (c.whole)
                EXPECT_EQ(m.text, box + c.told);
            else
                EXPECT_EQ(m.text.rfind(c.told, 0), 0u) << WStringToUtf8(m.text);
            EXPECT_EQ(m.style, kMsgError);
            EXPECT_EQ(sdk3::LiveObjects(d.get()), 0) << "the host went with the object";
            if (c.whole)
            {
                // The library is not given up: the module still plays.
                EXPECT_TRUE(d->isAvailable());
                // Here the ids are the audio-only one and the odd face, and both must still give
                // an audio object. The libraries whose creation fails are checked for availability
                // alone.
                if (std::string(c.library) == "qx_test_sdk3.qxm")
                {
                    std::unique_ptr<ug_base> audio(d->CreateDspInstance());
                    EXPECT_NE(audio, nullptr);
                }
            }
        }
}

namespace {
// Throws an int rather than a std::exception, so a handler for standard exceptions alone would let
// it through.
gmpi::IMpUnknown* ThrowingGuiFactory(gmpi::IMpUnknown*) { throw 1; }
} // namespace

// A compiled-in module has no library file. The expected text is the same as for a library module
// but ends before the colon and the id.
TEST(Sdk3GuiHost, ACompiledInGuiFactoryThatThrowsIsToldWithoutTheId)
{
    Module_Info3_internal internal(L"QX Internal Face");
    internal.graphicsApiCode = Module_Info3_base::kGraphicsComposited;
    internal.setGuiFactory(&ThrowingGuiFactory);
    MessageCapture boxes;
    EXPECT_EQ(internal.CreateGuiObject(), nullptr);
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.messages()[0].text,
              L"Fail to instansiate module GUI class. check RegisterPlugin() matches XML file module id");
    EXPECT_EQ(boxes.messages()[0].style, kMsgError);
}

TEST(Sdk3GuiHost, HostTextIsCutWithItsTerminatorAndTheVersionIsTheGuiSides)
{
    Rig face;
    struct Case
    {
        int32_t maxChars;
        const char16_t* expect;
        int32_t result;
    };
    // maxChars counts the terminator. "Quillex" has 7 characters, so 8 is just enough and gives 0;
    // 7 leaves room for 6 characters, "Quille", and gives -1; 1 leaves room for the terminator
    // alone.
    for (const Case c :
         {Case{32, u"Quillex", 0}, Case{8, u"Quillex", 0}, Case{7, u"Quille", -1}, Case{1, u"", -1}})
    {
        char16_t buffer[40];
        // The fill makes any write past maxChars visible. The largest case reads buffer[32], still
        // inside the 40.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(face.host->getHostId(c.maxChars, buffer), c.result) << c.maxChars;
        EXPECT_EQ(std::u16string(buffer), c.expect) << c.maxChars;
        EXPECT_EQ(buffer[c.maxChars], u'#') << "nothing past the buffer";
    }
    char16_t untouched = u'#';
    // Zero, negative and null must be refused before anything is written: even a lone terminator
    // would not fit in a buffer of 0.
    EXPECT_EQ(face.host->getHostId(0, &untouched), -1);
    EXPECT_EQ(untouched, u'#') << "a buffer of 0 gets nothing";
    EXPECT_EQ(face.host->getHostId(-3, &untouched), -1);
    EXPECT_EQ(face.host->getHostId(8, nullptr), -1);

    int32_t version = 0;
    EXPECT_EQ(face.host->getHostVersion(&version), 0);
    EXPECT_EQ(version, 121050);
    // Starts at 7 so that the 0 found afterwards must have been written by the host.
    int32_t nine = 7;
    EXPECT_EQ(face.host->reserved9(&nine), 0);
    EXPECT_EQ(nine, 0);
    // Starts at 0, so the -1 read below shows that the handle is written even though the call
    // fails.
    int32_t handle = 0;
    EXPECT_EQ(face.host->getHandle(&handle), -1) << "no document object yet";
    EXPECT_EQ(handle, -1);
    int32_t pins = 0;
    EXPECT_EQ(face.host->getPinCount(&pins), 0);
    // The one pin is the one Rig added.
    EXPECT_EQ(pins, 1);
    char16_t path[8];
    // A missing name and a buffer without room both fail.
    EXPECT_EQ(face.host->resolveFilename(nullptr, 8, path), -1);
    EXPECT_EQ(face.host->resolveFilename(u"x.wav", 0, path), -1);
    // A made-up non-null pointer, never followed: only if the failing call clears it does the null
    // check below pass.
    gmpi::IProtectedFile* file = reinterpret_cast<gmpi::IProtectedFile*>(1);
    EXPECT_EQ(face.host->openProtectedFile(u"nothing.bin", &file), -1);
    EXPECT_EQ(file, nullptr);
}

TEST(Sdk3GuiHost, PinTransmitTakesOnlyWholeValuesOfThePinsTypeForKnownPins)
{
    Rig face;
    const float v = 0.25f;
    const double d = 0.5;
    struct Case
    {
        int32_t pinId, size;
        const void* data;
        int32_t voice, result;
    };
    // The first row is the good one: pin 0, 4 bytes, voice 0. The others stray from it with an
    // unknown pin, a negative, short, long or zero size, missing data, or a negative voice. The
    // 8-byte double is a whole value, but not of a float pin.
    for (const Case c : {Case{0, 4, &v, 0, 0}, Case{7, 4, &v, 0, -1}, Case{-1, 4, &v, 0, -1},
                         Case{0, -4, &v, 0, -1}, Case{0, 4, nullptr, 0, -1}, Case{0, 8, &d, 0, -1},
                         Case{0, 2, &v, 0, -1}, Case{0, 0, nullptr, 0, -1}, Case{0, 4, &v, -1, -1}})
    {
        EXPECT_EQ(face.host->pinTransmit(c.pinId, c.size, c.data, c.voice), c.result)
            << c.pinId << " " << c.size << " voice " << c.voice;
    }
    EXPECT_FLOAT_EQ(face.level(), 0.25f) << "only the good call changed the pin";

    // A pin's change goes to the module (it paints lit from 0.5 on).
    EXPECT_EQ(face.host->sendMessageToAudio(1, -1, nullptr), -1);
    // Four bytes are promised but none given, which is refused like the negative size above; the
    // next call is well formed and succeeds although nobody receives it.
    EXPECT_EQ(face.host->sendMessageToAudio(1, 4, nullptr), -1);
    EXPECT_EQ(face.host->sendMessageToAudio(1, 4, &v), 0) << "no audio running: dropped";
}

// Follows a pick all the way round: the module adds its entries, the menu sends the command back,
// and the module answers by setting pin 0 to 10 plus the index. So Face Low must read 10 and Face
// High 11.
TEST(Sdk3GuiHost, ModuleMenuEntriesZeroAndOneReachTheModuleWithEitherHost)
{
    for (const auto& [id, api] : {std::pair{L"QX Test Face", Module_Info3_base::kGraphicsComposited},
                                  std::pair{L"QX Test Window", Module_Info3_base::kGraphicsHwnd}})
    {
        SCOPED_TRACE(std::string(id, id + std::wcslen(id)));
        Rig rig(id, api);
        ASSERT_NE(rig.host, nullptr);
        // Outside the module's onCreateContextMenu nothing is added.
        EXPECT_EQ(rig.host->addContextMenuItem(u"Late", 0, 0), -1);
        for (int32_t pick : {0, 1})
        {
            ContextMenuBuilder menu;
            rig.visual->AddContextMenuItems(menu, 1, 1);
            menu.BuildPopup();
            // position is the place in the built menu, which Dispatch() takes; number is the index
            // the module gave its entry. The two need not be equal.
            int32_t position = -1, group = -1, number = -1;
            for (size_t k = 0; k < menu.entries().size(); ++k)
                if (menu.entries()[k].text == (pick ? L"Face High" : L"Face Low"))
                {
                    position = (int32_t)k;
                    group = menu.entries()[k].group;
                    number = menu.entries()[k].id;
                }
            // Stops here if the entry is absent, since -1 would otherwise go to Dispatch() as a
            // position.
            ASSERT_GE(position, 0) << "the module's entry is in the menu";
            EXPECT_EQ(group, 100);
            EXPECT_EQ(number, pick) << "delivered as command 41301 + " << pick;
            // The menu was opened over the module's visual, as a right click does.
            CVisualOb::setContextMenuTarget(rig.visual.get());
            menu.Dispatch(position, 1, 1);
            EXPECT_FLOAT_EQ(rig.level(), 10.0f + (float)pick) << "onContextMenu(" << pick << ")";
        }
    }
}

namespace {
// Adds one entry while the module builds its menu, at an index of the test's choice.
class IndexGui final : public gmpi::IMpUserInterface
{
public:
    // Only the user interface identifier is answered, so a host asking for a graphics part gets
    // null and has to manage without.
    int32_t queryInterface(const gmpi::MpGuid* iid, void** result) noexcept override
    {
        *result = gmpi::SameGuid(*iid, gmpi::MP_IID_USER_INTERFACE) ? this : nullptr;
        return *result ? gmpi::MP_OK : gmpi::MP_NOSUPPORT;
    }
    // The count is a constant because the test's unique_ptr owns the object; a release() by the
    // host must not delete it.
    int32_t addRef() noexcept override { return 1; }
    int32_t release() noexcept override { return 1; }
    int32_t initialize() noexcept override { return 0; }
    int32_t setPin(int32_t, int32_t, int32_t, const void*) noexcept override { return 0; }
    int32_t notifyPin(int32_t, int32_t) noexcept override { return 0; }
    int32_t receiveMessageFromAudio(int32_t, int32_t, const void*) noexcept override { return 0; }
    // The host takes entries only while this call runs, so the trials are made here and their
    // answers kept for the test to compare.
    int32_t onCreateContextMenu() noexcept override
    {
        for (int32_t i : indices)
            answers.push_back(host->addContextMenuItem(u"Entry", i, 0));
        // Index 3 is within range, so a refusal can only come from the missing text.
        answers.push_back(host->addContextMenuItem(nullptr, 3, 0));
        return 0;
    }
    int32_t onContextMenu(int32_t index) noexcept override
    {
        picked = index;
        return 0;
    }
    gmpi::IMpUserInterfaceHost* host = nullptr;
    std::vector<int32_t> indices, answers;
    // Stands for "not called": no command in the test leads to this index.
    int32_t picked = -100;
};
} // namespace

TEST(Sdk3GuiHost, MenuIndicesOutsideTheMenusRangeAreRefused)
{
    // Declared before the host, so it outlives the host that is attached to it.
    auto gui = std::make_unique<IndexGui>();
    ui_plugin3 host(nullptr);
    gui->host = &host;
    // Both edges of the range: -1 and 1000 lie just outside, 0 and 999 are the first and last
    // allowed.
    gui->indices = {-1, 0, 999, 1000, 5000};
    ASSERT_TRUE(host.Attach(gui.get()));
    ContextMenuBuilder menu;
    host.AddContextMenuItems(menu, 0, 0);
    // Five answers for the indices and a sixth for the null text; only 0 and 999 are taken.
    EXPECT_EQ(gui->answers, (std::vector<int32_t>{-1, 0, 0, -1, -1, -1}));
    menu.BuildPopup();
    int32_t entries = 0;
    // Counts by text, so entries from elsewhere in the menu would not matter.
    for (const ContextMenuEntry& e : menu.entries())
        entries += e.text == L"Entry";
    EXPECT_EQ(entries, 2);
    gui->answers.clear();
    // The command number is 41301 plus the index, so 999 arrives as 42300, the last one that
    // belongs to the module.
    host.OnContextMenuCommand(41301 + 999, 0, 0);
    EXPECT_EQ(gui->picked, 999);
    gui->picked = -100;
    // These two would be indices -1 and 1000, one step outside the range at either end.
    host.OnContextMenuCommand(41300, 0, 0);
    host.OnContextMenuCommand(41301 + 1000, 0, 0);
    EXPECT_EQ(gui->picked, -100) << "other commands are not the module's";
}

TEST(Sdk3GuiHost, Cug2PanelRectNotifiesOnlyOnAChangeAndSdkMessagesNeedTheirBytes)
{
    auto d = Describe(L"QX Test Face", Module_Info3_base::kGraphicsComposited);
    CUG2 module(d.get());
    struct Watch : Notifiable
    {
        void OnNotify(Notifier*, int code, void* data) override
        {
            codes.push_back(code);
            if (code == NOTIFY_SDK_MESSAGE)
            {
                auto* m = static_cast<Sdk3Message*>(data);
                // The bytes are copied during the call and by their stated size, so the test needs
                // neither a terminator nor a message that outlives the call.
                last = std::string(static_cast<const char*>(m->data), (size_t)m->size);
                lastId = m->id;
            }
        }
        std::vector<int> codes;
        std::string last;
        int32_t lastId = 0;
    } watch;
    module.Attach(&watch);
    const DocRect r{10, 20, 50, 40};
    module.setRect(kViewPanel, r);
    // The second call with the same rect is the point: one code, not two, must be recorded.
    module.setRect(kViewPanel, r);
    EXPECT_EQ(watch.codes, std::vector<int>{NOTIFY_RECT}) << "an unchanged rect notifies nobody";
    EXPECT_EQ(module.getRect(kViewPanel), r);

    watch.codes.clear();
    ByteInput good(SdkPayload(5, "abc"));
    module.OnGuiMessage(FourCC("sdk"), good);
    EXPECT_EQ(watch.codes, std::vector<int>{NOTIFY_SDK_MESSAGE});
    EXPECT_EQ(watch.last, "abc");
    EXPECT_EQ(watch.lastId, 5);
    // A size past the bytes present, a negative size, a cut header: nothing.
    watch.codes.clear();
    std::vector<uint8_t> longer = SdkPayload(5, "abc");
    const int32_t claimed = 400, negative = -2;
    // The size sits 4 bytes into the payload. Only 3 bytes of text follow, so a claim of 400
    // reaches far past the end.
    std::memcpy(longer.data() + 4, &claimed, 4);
    ByteInput tooLong(longer);
    module.OnGuiMessage(FourCC("sdk"), tooLong);
    std::memcpy(longer.data() + 4, &negative, 4);
    ByteInput minus(longer);
    module.OnGuiMessage(FourCC("sdk"), minus);
    // Three bytes do not even fill one 32-bit number of the header.
    ByteInput cut(std::vector<uint8_t>{1, 0, 0});
    module.OnGuiMessage(FourCC("sdk"), cut);
    EXPECT_TRUE(watch.codes.empty());
    // The watcher is declared after the module and so destroyed first; staying attached would
    // leave the module with a dangling pointer.
    module.Detach(&watch);
}

namespace {
// Owns what is made in it, as a panel view does.
class PanelGroup : public CGroup
{
public:
    ~PanelGroup() override { DeleteOwnedChildren(); }
    int32_t getViewKind() override { return kViewPanel; }
};
} // namespace

// With the pin switch flag the module's host must take the front place among the group's items, so
// the group starts with an item that can be pushed down.
TEST(Sdk3GuiHost, APinSwitchModuleInsideAGroupBecomesItsFirstItemWithTabIndexTwo)
{
    Sdk3Folder folder;
    folder.add("qx_test_sdk3.qxm");
    auto d = Describe(L"QX Test Face", Module_Info3_base::kGraphicsComposited, 0x180 | MI_PANEL_PIN_SWITCH);
    CUG2 module(d.get());
    // Declared after the module, so the host in it, which points to the module as its document
    // object, is deleted while the module still exists.
    PanelGroup group;
    auto* other = new ui_plugin3(nullptr);
    // Marks the object as the group's to delete; nothing else in the test frees it.
    other->setFlag(VF_OWNED, true);
    group.AddItem(other, 0, 0);
    GuiPinMap pins;
    module.CreateVisual(&group, pins);
    auto firstChild = [](CVisualOb& parent) {
        // createChildIterator() returns an object the caller has to delete.
        std::unique_ptr<it_visual_ob> it(parent.createChildIterator());
        it->First();
        return it->CurrentItem();
    };
    // The count is checked first because both items are read by index below.
    ASSERT_EQ(group.getItems().size(), 2u);
    auto* first = dynamic_cast<ui_plugin3*>(group.getItems()[0].visual);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(group.getItems()[1].row, 1) << "the group's item moved down a row";
    EXPECT_NE(first, other) << "the host went in front of the group's items";
    EXPECT_EQ(first->getTabIndex(), 2);
    EXPECT_EQ(first->getDocObject(), &module);
    // Without the flag: an owned child of the given parent, tab order untouched.
    auto plain = Describe(L"QX Test Face", Module_Info3_base::kGraphicsComposited);
    CUG2 second(plain.get());
    PanelGroup other2;
    second.CreateVisual(&other2, pins);
    auto* placed = dynamic_cast<ui_plugin3*>(firstChild(other2));
    ASSERT_NE(placed, nullptr);
    // -1 is what a host has when nobody set its tab index, in contrast to the 2 above.
    EXPECT_EQ(placed->getTabIndex(), -1);
}
