// Patch files through qx_patch's reader: good files give the project the
// registry describes (every plug, its datatype and default), bad ones are
// refused with the line at fault and nothing written; every module type the
// registry has is written alone with nothing wired and loads, generates and
// plays; the listing names each type's pins. The tool itself is run as a
// user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/build_dir.h"
#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/generation/dsp_generation.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/project/quillex_doc.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/module_registry.h"
#include "shell/packed_plugin.h"
#include "support/run_tool.h"
#include "support/test_modules.h"
#include "tools/qx_patch_core.h"
#include "support/temp_folder.h"

using namespace qx;
using namespace qx::test;
namespace fs = std::filesystem;

namespace {

std::string BuildDir() { return qx::test::TestBuildDir(); }

// Stands in for the host application when a document is loaded, so that loading neither writes
// files nor depends on a data folder.
struct App : DocumentApp
{
    // Empties the list, so nothing embedded in a project reaches the disk during these tests.
    void ExtractEmbeddedFiles(std::vector<EmbeddedFile>& f) override { f.clear(); }
    // Gives the name back unchanged and ignores the second argument, so no folder is ever put in
    // front of it.
    std::wstring ResolveFileName(const std::wstring& name, const std::wstring&) override { return name; }
};

std::string Patch(const std::string& body, const std::string& attributes = "")
{
    return "<?xml version=\"1.0\"?>\n<patch" + attributes + ">\n" + body + "</patch>\n";
}

// The line and text a bad patch is refused with.
struct Refusal
{
    // Lines count from 1, so 0 marks a patch that was not refused.
    int line = 0;
    std::string text;
};

// Turns the reader's exception into a value that can be compared. Only PatchError is caught: an
// exception of another type goes on to the test framework and fails the test, instead of passing
// as a refusal.
Refusal RefusalOf(const std::string& text, const patch::PatchOptions& options = {})
{
    try
    {
        patch::PatchToProject(text, options);
    }
    catch (const patch::PatchError& e)
    {
        return {e.line(), e.what()};
    }
    return {0, "accepted"};
}

// A project loaded into a document, as the plug-in loads its own.
struct Loaded
{
    // Members are built in the order they are declared, and doc takes the address of app, so app
    // has to stay above it. The message capture also comes before doc, so it is in place when the
    // constructor's body loads the bytes.
    App app;
    MessageCapture messages;
    CQuillexDocVST doc{&app};
    bool ok = false;
    // Loading reports through a flag, so a test can assert on ok and print the captured messages
    // as the reason.
    explicit Loaded(const std::vector<uint8_t>& bytes) { ok = doc.LoadFromBytes(bytes); }
    CContainer* root() const { return doc.findRootContainer(); }
    // Looks only at the root's direct children: a module inside a nested container is not found.
    // The cast passes over children that are not modules, the first match wins, and an unknown
    // name gives null. It needs a loaded project, as the root is used unchecked.
    CUG* module(const std::wstring& name) const
    {
        for (CDocOb* c : root()->getChildren())
            if (auto* m = dynamic_cast<CUG*>(c); m && m->getName() == name)
                return m;
        return nullptr;
    }
    // Joins the captured messages, one to a line in UTF-8. No message gives an empty string, which
    // the tests compare with "" to show that a load was silent and not merely successful.
    std::string messageText() const
    {
        std::string all;
        for (const UserMessage& m : messages.messages())
            all += WStringToUtf8(m.text) + "\n";
        return all;
    }
};

// Generates the loaded project's graph and runs it for a second of blocks.
void PlayOneSecond(CContainer& root)
{
    // The shell and the master are locals that the generated graph runs on, so the whole life of
    // the graph has to fit inside this function.
    TestShell shell;
    QxAudioMaster master(44100.0f, &shell);
    // The size is chosen before the graph is generated, and it has to agree with the buffers and
    // the Run calls below, which all use 512.
    master.ChooseBlockSize(512);
    ug_container* dsp = GenerateDspGraph(root, master);
    // Inside a helper, a fatal assertion returns from the helper only; the test that called it
    // carries on with its next statement.
    ASSERT_NE(dsp, nullptr);
    master.Start();
    master.setRunning(true);
    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    // Runs whole blocks only: the last one starts at sample 44032, so 87 blocks or 44544 samples
    // are played, a little over the second.
    for (int done = 0; done < 44100; done += 512)
    {
        // Either end may be null, so both are checked before use. The buffers are handed over
        // before Run, which is to fill them.
        if (shell.out)
            shell.out->setHostBuffers(channels, 2);
        if (shell.in)
            shell.in->setHostBuffers(nullptr, 0);
        master.Run(512);
        // Catches NaN and infinity in the left channel. Silence passes, because many of the module
        // types played here have nothing wired to the output.
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v));
    }
    // Has to happen while the master still exists, since the master is destroyed when this
    // function returns.
    root.clearDspObject();
}

// Opened as binary so that Windows does not translate line ends, which would spoil a byte
// comparison. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kSynth = R"(  <input name="MIDI" type="midi"/>
  <output name="Out" type="audio"/>
  <module type="Midi to CV" name="Notes"/>
  <module type="Oscillator" name="Osc"/>
  <module type="VCA" name="Amp"/>
  <wire from="MIDI" to="Notes:MIDI In"/>
  <wire from="Notes:Pitch" to="Osc:Pitch"/>
  <wire from="Osc:Audio Out" to="Amp:Signal"/>
  <wire from="Amp:Output" to="Out"/>
)";

} // namespace

TEST(PatchFiles, ModulesGetEveryPlugOfTheirDescriptionWithItsDefaultsAndTheValuesSet)
{
    // Cuts the one-line Oscillator out of kSynth and puts a version with values in its place: the
    // text before its tag, the new element, then everything from the VCA on. The wires stay as
    // they were, because the new module keeps the name "Osc".
    const std::string text = Patch(kSynth.substr(0, kSynth.find("  <module type=\"Oscillator\"")) +
                                   "  <module type=\"Oscillator\" name=\"Osc\">\n"
                                   "    <set pin=\"Waveform\" value=\"Triangle\"/>\n"
                                   "    <set pin=\"Pitch\" value=\"6.5\"/>\n"
                                   "    <set pin=\"Smooth Peaks (Gibbs Effect)\" value=\"false\"/>\n"
                                   "  </module>\n" +
                                   kSynth.substr(kSynth.find("  <module type=\"VCA\"")));
    Loaded loaded(patch::PatchToProject(text));
    ASSERT_TRUE(loaded.ok) << loaded.messageText();
    EXPECT_EQ(loaded.messageText(), "");
    CUG* osc = loaded.module(L"Osc");
    ASSERT_NE(osc, nullptr);
    Module_Info* mi = ModuleRegistry::instance().getModuleInfo(L"Oscillator");
    // The expected count comes from the registry and not from a fixed number, so the test still
    // holds when the module gains a pin.
    ASSERT_EQ(osc->getPlugs().size(), (size_t)mi->getDspPinCount());
    for (CPlug4* p : osc->getPlugs())
    {
        // The description is looked up by the plug's own id and not by its position in the list,
        // so the order of the plugs plays no part.
        InterfaceObject* d = mi->getDspPin(p->getId());
        ASSERT_NE(d, nullptr);
        SCOPED_TRACE(WStringToUtf8(d->nameRef()));
        EXPECT_EQ(p->getName(), d->nameRef());
        EXPECT_EQ(p->getDatatype(), d->datatype());
        EXPECT_EQ(p->getDirection(), d->direction());
        // The three values set must arrive in their stored form: the list item "Triangle" as its
        // number 3, "false" as 0, and 6.5 as written. A pin that was not set must hold the
        // registry's default.
        const std::wstring expected = d->nameRef() == L"Waveform" ? L"3"
                                      : d->nameRef() == L"Pitch"  ? L"6.5"
                                      : d->nameRef() == L"Smooth Peaks (Gibbs Effect)"
                                          ? L"0"
                                          : d->getDefault(nullptr);
        EXPECT_EQ(p->getDefault(), expected);
    }
    // No value is set on this module, so checking that no plug is missing is enough.
    EXPECT_EQ(loaded.module(L"Notes")->getPlugs().size(),
              (size_t)ModuleRegistry::instance().getModuleInfo(L"Midi to CV")->getDspPinCount());
    PlayOneSecond(*loaded.root());
}

TEST(PatchFiles, PinsAreFoundByNameDirectionAndNumberAndOpenContainerPlugsTakeTheirPartnersType)
{
    // "Program" is an input and an output of the selector; a wire's end
    // tells which. Its two "PatchCommands" inputs are told apart by number.
    // The container's "In" and "Out" take their types from their wires.
    const std::string text = Patch(R"(  <input name="MIDI" type="midi"/>
  <output name="Out"/>
  <module type="QX Patch Automator" name="Patch"/>
  <module type="ListEntry3" name="List" x="10" y="20" width="80" height="16"/>
  <wire from="Patch:Program" to="List:Choice"/>
  <wire from="Patch:Program Names List" to="List:Item List"/>
  <wire from="Patch:PatchCommands" to="Patch:PatchCommands#1"/>
  <container name="Voice">
    <input name="In"/>
    <output name="Out"/>
    <module type="Midi to CV" name="Notes"/>
    <module type="Oscillator" name="Osc"/>
    <wire from="In" to="Notes:MIDI In"/>
    <wire from="Notes:Pitch" to="Osc:Pitch"/>
    <wire from="Osc:Audio Out" to="Out"/>
  </container>
  <wire from="MIDI" to="Voice:In"/>
  <wire from="MIDI" to="Patch:MIDI In"/>
  <wire from="Voice:Out" to="Out"/>
)");
    // Stops at the reader's result, where wires and plugs can still be looked up by index, before
    // they are turned into project bytes.
    const patch::Patch p = patch::ReadPatch(text);
    const ProjectBuilder& b = p.body;
    // Wires hold plug indices that run through the whole project, so one lookup serves for the
    // plugs of any module.
    auto plugNamed = [&](int plug) { return b.plugs[(size_t)plug].pin; };
    // Wire 0: the selector's output "Program" to the list's "Choice".
    EXPECT_EQ(plugNamed(b.wires[0].first).name, L"Program");
    // The name alone would also fit the selector's input, so only the direction shows that the
    // right "Program" was taken.
    EXPECT_EQ(plugNamed(b.wires[0].first).direction, DR_OUT);
    // Wire 2 is the one written with "PatchCommands#1". The number is notation of the patch file
    // only: the plug it finds keeps its plain name.
    EXPECT_EQ(plugNamed(b.wires[2].second).name, L"PatchCommands");
    EXPECT_EQ(plugNamed(b.wires[2].second).datatype, DT_TEXT);
    // Boundary plugs: the root's "Out" and the container's took audio, "In" MIDI.
    int audioBoundaries = 0, midiBoundaries = 0;
    // The conditional picks a counter and the outer ++ raises it. A boundary plug of any other
    // datatype, such as one left open, first adds 100 to the audio count and then 1, so the check
    // for 4 is sure to fail.
    for (const ProjectBuilder::Plug& plug : b.plugs)
        if (plug.io)
            (plug.datatype == DT_FSAMPLE ? audioBoundaries
             : plug.datatype == DT_MIDI  ? midiBoundaries
                                         : audioBoundaries += 100)++;
    // Each boundary is a pair of plugs, and there are two audio outputs. The root's "Out" can take
    // its type only because the container's "Out" was typed by the wire from the oscillator, which
    // comes earlier in the file.
    EXPECT_EQ(audioBoundaries, 4); // outer and inner of two outputs
    // The patch's "MIDI" and the container's "In", again two plugs each.
    EXPECT_EQ(midiBoundaries, 4);

    // The same text now goes all the way to bytes and back, so types worked out from wires are
    // shown to load and play as well.
    Loaded loaded(patch::PatchToProject(text));
    ASSERT_TRUE(loaded.ok) << loaded.messageText();
    EXPECT_EQ(loaded.messageText(), "");
    PlayOneSecond(*loaded.root());
}

TEST(PatchFiles, BadPatchesAreRefusedWithTheLineAtFault)
{
    struct Case
    {
        // Used only to label a failure, so it can be worded freely.
        const char* what;
        std::string text;
        // Counted from 1 over the whole file, including the two lines Patch puts in front.
        int line;
        // A part of the message, not the whole of it, so the wording around it may change.
        const char* says;
    };
    // Far beyond the 255 characters a name may have, so the message must give the length instead
    // of relying on the name being short.
    const std::string longName(10000, 'x');
    // The line is that of the attribute at fault where a tag spans several: the ambiguous pin has
    // its module on 3 and its wire on 4, but its "to" on 5. For the container's open plug, the
    // inner wire on 15 makes "In" a control value, so it is the later audio wire on 17 that is
    // refused. An unclosed element is reported where it was opened, not at the end tag that does
    // not fit.
    const Case cases[] = {
        {"unknown module type", Patch("  <module type=\"Oscilator\"/>\n"), 3,
         "unknown module type \"Oscilator\""},
        {"unknown pin", Patch(kSynth + "  <wire from=\"Notes:Pitch\" to=\"Osc:Pich\"/>\n"), 12,
         "unknown pin \"Osc:Pich\""},
        {"a number past a pin's count", Patch(kSynth + "  <wire from=\"Notes:Pitch\" to=\"Osc:Pitch#2\"/>\n"),
         12, "has 1 input pin named \"Pitch\""},
        {"ambiguous pin",
         Patch("  <module type=\"QX Patch Automator\" name=\"P\"/>\n"
               "  <wire from=\"P:PatchCommands\"\n        to=\"P:PatchCommands\"/>\n"),
         5, "ambiguous pin \"P:PatchCommands\""},
        {"ambiguous <set>",
         Patch("  <module type=\"Slider\" name=\"S\">\n    <set pin=\"patchValue\" value=\"1\"/>\n"
               "  </module>\n"),
         4, "say direction=\"in\" or \"out\""},
        {"wire to an output", Patch(kSynth + "  <wire from=\"Osc:Audio Out\" to=\"Notes:Pitch\"/>\n"), 12,
         "wrong direction: \"Notes:Pitch\" is an output"},
        {"wire from an input", Patch(kSynth + "  <wire from=\"Osc:Pitch\" to=\"Amp:Volume\"/>\n"), 12,
         "wrong direction: \"Osc:Pitch\" is an input"},
        {"wire into the patch's input", Patch(kSynth + "  <wire from=\"Amp:Output\" to=\"MIDI\"/>\n"), 12,
         "wrong direction: \"MIDI\" is an input of the patch"},
        {"datatypes differ",
         Patch(kSynth + "  <module type=\"Delay2\" name=\"D\"/>\n"
                        "  <wire from=\"Osc:Audio Out\" to=\"D:Delay Time (secs)\"/>\n"),
         13, "joins different datatypes"},
        {"an open container plug typed by its first wire",
         Patch(kSynth + "  <container name=\"C\">\n    <input name=\"In\"/>\n"
                        "    <module type=\"Delay2\" name=\"D\"/>\n"
                        "    <wire from=\"In\" to=\"D:Delay Time (secs)\"/>\n  </container>\n"
                        "  <wire from=\"Osc:Audio Out\" to=\"C:In\"/>\n"),
         17, "joins different datatypes"},
        {"two open plugs",
         Patch("  <output name=\"Out\"/>\n  <container name=\"C\">\n    <output name=\"O\"/>\n"
               "  </container>\n  <wire from=\"C:O\" to=\"Out\"/>\n"),
         7, "no datatype yet"},
        {"duplicate module name", Patch(kSynth + "  <module type=\"ADSR\" name=\"Osc\"/>\n"), 12,
         "a duplicate name: \"Osc\""},
        {"duplicate parameter name",
         Patch("  <module type=\"Slider\" name=\"A\"><parameter name=\"Level\"/></module>\n"
               "  <module type=\"Slider\" name=\"B\">\n    <parameter name=\"Level\"/>\n  "
               "</module>\n"),
         5, "a duplicate name: the patch has a parameter \"Level\""},
        {"duplicate program name",
         Patch("  <module type=\"QX Patch Automator\"/>\n  <program name=\"A\"/>\n  <program "
               "name=\"A\"/>\n"),
         5, "a duplicate name: the patch has a program \"A\""},
        {"programs without a patch selector", Patch("  <program name=\"A\"/>\n  <program name=\"B\"/>\n"), 4,
         "programs need a module of type \"QX Patch Automator\""},
        {"value out of a pin's range",
         Patch("  <module type=\"Oscillator\">\n    <set pin=\"Pitch\" value=\"12\"/>\n"
               "  </module>\n"),
         4, "\"Oscillator:Pitch\" takes 0 to 10 V; 12 is out of its range"},
        {"no such list item",
         Patch("  <module type=\"Oscillator\">\n    <set pin=\"Waveform\" value=\"Square\"/>\n"
               "  </module>\n"),
         4, "takes one of its list's items or its number"},
        {"a parameter value out of its range",
         Patch("  <module type=\"Slider\">\n    <parameter min=\"0\" max=\"5\" value=\"7\"/>\n  "
               "</module>\n"),
         4, "\"value\" takes 0 to 5; 7 is out of its range"},
        {"a program value out of range",
         Patch("  <module type=\"Slider\"><parameter name=\"L\"/></module>\n  <program>\n"
               "    <set parameter=\"L\" value=\"-1\"/>\n  </program>\n"),
         5, "\"value\" takes 0 to 10; -1 is out of its range"},
        {"a name of 10,000 characters", Patch("  <module type=\"ADSR\"\n   name=\"" + longName + "\"/>\n"), 4,
         "the module name is 10000 characters long; a name has at most 255"},
        {"unknown attribute", Patch("  <module type=\"ADSR\" colour=\"red\"/>\n"), 3,
         "<module> has no attribute \"colour\""},
        {"unknown element", Patch("  <knob/>\n"), 3, "not <knob>"},
        {"a plain module on the panel", Patch("  <module type=\"ADSR\" x=\"10\" y=\"10\"/>\n"), 3,
         "has no place on the panel"},
        {"a type the plug-in adds itself", Patch("  <module type=\"VST Output\"/>\n"), 3,
         "the plug-in adds it to every project"},
        {"an image leaving its folder",
         Patch("  <skin>\n    <image name=\"knob_med\" file=\"../knob.png\"/>\n  </skin>\n"), 4,
         "leaves the image folder"},
        {"an absolute image name",
         Patch("  <skin>\n    <image name=\"knob_med\" file=\"/etc/passwd\"/>\n  </skin>\n"), 4,
         "leaves the image folder"},
        {"an empty file", "", 1, "the file is empty"},
        {"only blanks", "\n\n  \n", 1, "the file is empty"},
        {"binary data", "<?xml version=\"1.0\"?>\n<patch>\n\x01\x02\xff\xfe\x00\x00</patch>", 3,
         "binary data"},
        {"broken UTF-8", "<?xml version=\"1.0\"?>\n<patch name=\"\xc3\x28\"/>\n", 2, "not UTF-8 text"},
        {"not closed", "<?xml version=\"1.0\"?>\n<patch>\n  <module type=\"ADSR\">\n</patch>\n", 3,
         "closed by the end tag of another"},
        {"another root", "<?xml version=\"1.0\"?>\n<project/>\n", 2, "not <project>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Refusal r = RefusalOf(c.text);
        // Expectations that do not stop the loop, so one run shows every case that went wrong,
        // each with the text it really got.
        EXPECT_EQ(r.line, c.line) << r.text;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
    }
}

TEST(PatchFiles, AFileOfTenMegabytesIsRefusedAtTheLineWhereItPassesTheLimit)
{
    // These two lines are 22 and 8 bytes long, which is the 30 subtracted in the expected line
    // below.
    std::string text = "<?xml version=\"1.0\"?>\n<patch>\n";
    // Comments leave the size as the only thing wrong with the file. The line is 26 bytes long
    // with its line end.
    const std::string line = "  <!-- a comment line -->\n";
    while (text.size() < 10u << 20)
        text += line;
    text += "</patch>\n";
    const Refusal r = RefusalOf(text);
    EXPECT_EQ(r.line, 3 + (int)((patch::kMaxPatchBytes - 30) / line.size())) << r.text;
    EXPECT_NE(r.text.find("passes 1 MiB"), std::string::npos) << r.text;
}

TEST(PatchFiles, EveryModuleTypeWrittenAloneWithNothingWiredLoadsGeneratesAndPlays)
{
    size_t written = 0;
    std::string all;
    // Walks the registry itself, so a newly registered type is covered without touching this test.
    for (const std::wstring& id : ModuleRegistry::instance().getIds())
    {
        if (id.rfind(L"Test ", 0) == 0)
            continue; // stand-ins other tests of this binary register
        const std::string name = WStringToUtf8(id);
        // No name is given, so the module is named after its type. The lookup by id further down
        // and the wire from "Oscillator" in the combined project both depend on that.
        const std::string module = "  <module type=\"" + name + "\"/>\n";
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes;
        try
        {
            bytes = patch::PatchToProject(Patch(module));
        }
        catch (const patch::PatchError& e)
        {
            // Only what containers and the plug-in make themselves is refused.
            EXPECT_NE(std::string(e.what()).find("a patch cannot hold a module of type"), std::string::npos)
                << e.what();
            continue;
        }
        // Reached only by types the reader accepted, so the count and the combined text leave out
        // the refused ones.
        ++written;
        all += module;
        Loaded loaded(bytes);
        ASSERT_TRUE(loaded.ok) << loaded.messageText();
        EXPECT_EQ(loaded.messageText(), "");
        CUG* m = loaded.module(id);
        ASSERT_NE(m, nullptr);
        // Compares pointers: the loaded module must refer to the registry's own entry, not to one
        // that merely looks the same.
        EXPECT_EQ(m->getDescription(), ModuleRegistry::instance().getModuleInfo(id));
        EXPECT_EQ(m->getPlugs().size(), patch::ModulePlugs(id).size());
        PlayOneSecond(*loaded.root());
    }
    // Guards against a registry that is empty or mostly refused, with which the loop would pass
    // having tested next to nothing.
    EXPECT_GT(written, 100u);

    // All of them in one project, packed and played through the entry (an
    // output the host sees is one with a wire).
    PackedPlugin packed(
        patch::PatchToProject(Patch(all + "  <output name=\"Out\" type=\"audio\"/>\n"
                                          "  <wire from=\"Oscillator:Audio Out\" to=\"Out\"/>\n")),
        "every_module");
    // Declared after the packed file, so it is destroyed before it.
    host::HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(packed.path)) << plugin.error();
    const std::vector<std::vector<float>> out = host::Render(plugin, {}, {44100.0, 512, 1.0});
    // One channel, for the single output that was declared and wired, however many modules the
    // project holds.
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 44100u);
    EXPECT_GT(Rms(out[0]), 0.05); // the oscillator's default saw
}

TEST(PatchFiles, APluginInAFolderWithANonAsciiNameLoadsItsProject)
{
    // The library finds its own path and reads its project from it: a path
    // in UTF-8 with letters beyond ASCII must reach the system whole.
    PackedPlugin packed(patch::PatchToProject(Patch("  <module type=\"Oscillator\" name=\"Oscillator\"/>\n"
                                                    "  <output name=\"Out\" type=\"audio\"/>\n"
                                                    "  <wire from=\"Oscillator:Audio Out\" to=\"Out\"/>\n")),
                        "Synth \u00e9\u4e2d");
    // The UTF-8 bytes of the two letters. Without this check the test could pass on a path from
    // which they had been lost, and so prove nothing.
    ASSERT_NE(packed.path.find("\xC3\xA9\xE4\xB8\xAD"), std::string::npos) << packed.path;
    const std::vector<float> out = packed.render({}, {44100.0, 512, 0.5});
    ASSERT_EQ(out.size(), 22050u);
    EXPECT_GT(Rms(out), 0.05);
}

TEST(PatchFiles, TheListingNamesEveryTypeAndEachPinsDirectionDatatypeAndDefault)
{
    const std::string modules = patch::ListModules();
    // The two leading spaces are the listing's indent, so a name is matched from its start. A type
    // that can be placed on the panel carries the bracketed mark.
    for (const char* id :
         {"Oscillator", "SV Filter", "Moog Filter", "Delay2", "Slider  [on the panel]", "KeyBoard"})
        EXPECT_NE(modules.find(std::string("  ") + id), std::string::npos) << id;
    // The line end makes this match the whole entry, so a longer name that starts the same way
    // would not count.
    EXPECT_EQ(modules.find("  IO Mod\n"), std::string::npos);

    const std::string osc = patch::ListPins("Oscillator");
    EXPECT_NE(osc.find("\"Oscillator\": 10 pins"), std::string::npos) << osc;
    // The blank after each name ends it, so a longer pin name cannot stand in for the one meant.
    for (const char* line : {"in   Pitch ", "out  Audio Out ", "in   Waveform "})
        EXPECT_NE(osc.find(line), std::string::npos) << line << "\n" << osc;
    // A list's default is shown as its number with the item's name beside it, the two forms a
    // patch may use to set it.
    EXPECT_NE(osc.find("enum    1 (Saw)"), std::string::npos) << osc;
    EXPECT_NE(osc.find("audio   5 "), std::string::npos) << osc;
    const std::string selector = patch::ListPins("QX Patch Automator");
    // Pins that share a name and direction are listed with numbers from 1, just as a wire has to
    // write them.
    EXPECT_NE(selector.find("in   PatchCommands#1"), std::string::npos) << selector;
    EXPECT_NE(selector.find("in   PatchCommands#2"), std::string::npos) << selector;
    EXPECT_THROW(patch::ListPins("Oscilator"), std::runtime_error);
}

TEST(PatchFiles, TheToolWritesTheProjectOrNothingAndNamesTheLine)
{
    TempFolder dir;
#if defined(_WIN32) // the command interpreter takes no '/' in a program's path
    const std::string tool =
        qx::file_io::Utf8Path(qx::file_io::SystemPath(BuildDir() + "/tools/qx_patch.exe").make_preferred());
#else
    const std::string tool = BuildDir() + "/tools/qx_patch";
#endif
    {
        // The unnamed stream is destroyed at the end of its statement, which closes the file
        // before the tool opens it.
        std::ofstream(dir.path / "good.qxpatch") << Patch(kSynth);
        std::ofstream(dir.path / "bad.qxpatch")
            << Patch(kSynth + "  <wire from=\"Osc:Audio Out\" to=\"Ghost:In\"/>\n");
    }
    std::string output;
    EXPECT_EQ(
        RunTool(tool + " " + (dir.path / "good.qxpatch").string() + " " + (dir.path / "good.qx1").string(),
                output),
        0)
        << output;
    // The tool must add nothing of its own: its file has to equal the library's result byte for
    // byte. The lambda only turns the byte vector into a string, so that both sides have the same
    // type.
    EXPECT_EQ(ReadFile(dir.path / "good.qx1"), std::string([&] {
                  const std::vector<uint8_t> b = patch::PatchToProject(Patch(kSynth));
                  return std::string(b.begin(), b.end());
              }()));
    EXPECT_EQ(RunTool(tool + " " + (dir.path / "bad.qxpatch").string() + " " + (dir.path / "bad.qx1").string(),
                      output),
              1);
    EXPECT_NE(output.find("bad.qxpatch: line 12: unknown module \"Ghost\""), std::string::npos) << output;
    // The exit code alone would not show this: a refused patch must not leave an empty or partial
    // project behind.
    EXPECT_FALSE(fs::exists(dir.path / "bad.qx1"));
    EXPECT_EQ(RunTool(tool + " --pins Delay2", output), 0);
    EXPECT_NE(output.find("in   Delay Time (secs)"), std::string::npos) << output;
}
