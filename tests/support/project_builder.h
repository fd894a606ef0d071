#pragma once
// Builds whole projects as plain data for tests and the demo: modules with
// their plugs, wires, boundary plugs paired with an "IO Mod" inside their
// container, and sub-containers; then writes them with the project writer,
// either as the root container record alone or as a complete project file
// (header, embedded files, the top-level object, the description list).
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qx_vst/platform/vst2/audio_effect.h"
#include "support/project_writer.h"

namespace qx::test {

constexpr int32_t kCurrentProjectVersion = 120960;

struct BuilderPin
{
    int32_t direction;
    int32_t datatype;
    std::wstring defaultText;
};

class ProjectBuilder
{
public:
    struct Plug
    {
        PinRecord pin;
        bool io = false;
        uint16_t direction = 0, datatype = 0;
        int pair = -1;
        std::vector<int> wires;
        bool vstLabels = false; // named by a hosted plug-in (a "Plug_decorator_vst" outside)
        // A GUI plug an older-interface module added at run time: a
        // "CPlugSdk2Dynamic" that carries its own description.
        bool sdk2 = false;
        // A described pin of an older-interface library's GUI: stored as the
        // system stores it, the value-binding decorator ("Plug_decorator_sdk2")
        // over the plug's own default over the pin record.
        bool sdk2Values = false;
    };
    struct Module
    {
        std::wstring id, name;
        const char* cls = "CUG";
        std::vector<int> plugs;    // by pin id for described pins
        std::vector<int> children; // containers: module indices
        bool container = false;
        int16_t excluded = 0;
        // Written after the module's own fields (e.g. ProjectWriter::vstPluginTail).
        std::function<void(ProjectWriter&)> tail{};
        // The record is the class tag alone (a class that stores nothing).
        bool bare = false;
        // Containers: the stored "Controls on Parent" flag and the record's
        // rects and places.
        bool controlsOnParent = false;
        ContainerRecord record{};
    };

    // Module 0 is the root container.
    ProjectBuilder();

    // A module in container `in` (0 the root) with one plug per pin, pin ids 0, 1, ...
    int add(const std::wstring& id, const std::vector<BuilderPin>& pins, int in = 0, const char* cls = "CUG");
    // The same with whole pin records (names, pin ids, flags as a module
    // description gives them), one plug each in the given order.
    int addDescribed(const std::wstring& id, const std::vector<PinRecord>& pins, int in = 0,
                     const char* cls = "CUG");
    // A module of an older-interface library whose pins all belong to its
    // GUI (flagged as such, each plug with its value-binding decorator).
    int addSdk2Gui(const std::wstring& id, const std::vector<BuilderPin>& pins, int in = 0,
                   const char* cls = "CPlugin2");
    // One such GUI plug (e.g. a panel control's GUI value).
    void sdk2GuiPlug(int plug);
    int container(int in = 0);
    // A sub-container whose controls show on its parent's panel, framed at
    // `ownPanelRect` there: its four GUI plugs first ("Controls on Parent"
    // out, "Controls on Module", "Controls on Parent" in at "1", "Ignore
    // Program Change"), and the stored flag set.
    int controlsOnParentContainer(std::array<int32_t, 4> ownPanelRect, int in = 0);
    // An object of class `cls` in container `in` whose record is empty.
    int addBare(const char* cls, int in = 0);
    // A "VST Plugin" module (class "Ctl_VST_Plugin") hosting the plug-in file
    // the record names (an embedded file of the project): plugs in module
    // order "MIDI In", "Channel", "MIDI Out", `inputs` audio inputs (pin 3),
    // `outputs` audio outputs (pin 4), then the five switches (pins 5..9);
    // plug(module, k) is the k-th of them.
    int addVstPlugin(const VstPluginRecord& record, int inputs, int outputs, int in = 0);
    // A "Drum Sequencer" (class "CDrumSeq") or "Step Sequencer" (class
    // "CStepSeq2") with its stored patterns, by record.drum; plugs "Channel"
    // (all), "MIDI In", "Ignore Program Change", "MIDI Out" (pin 3), "Clock
    // Sync" (Internal). addOldStepSeq: a "Step Sequencer" in the older class
    // "CStepSeq".
    int addPatternSequencer(const PatternSeqRecord& record, int in = 0);
    int addOldStepSeq(const OldStepSeqRecord& record, int in = 0);
    int plug(int module, int pinId) const { return modules[(size_t)module].plugs[(size_t)pinId]; }
    // The first module of that type, -1 when there is none.
    int find(const std::wstring& id) const;
    void wire(int fromModule, int fromPin, int toModule, int toPin)
    {
        connect(plug(fromModule, fromPin), plug(toModule, toPin));
    }
    void connect(int from, int to);
    // A boundary of container k: its plug (direction as seen from outside)
    // and the inner plug of its "IO Mod". Returns {outer, inner}.
    std::pair<int, int> boundary(int k, int direction, int datatype);

    // The root container's record alone, as the document loader reads it.
    std::vector<uint8_t> bytes(int32_t version = kCurrentProjectVersion);
    // Writes the root container's record (module 0) into w.
    void writeRoot(ProjectWriter& w);

    // A patch parameter kept by the root container's own patch manager
    // (written as its record): a float or enum owned by a module, or an
    // integer host control of a container (polyphony 21, reserve voices 22, ...).
    struct Parameter
    {
        int module = 0;
        int32_t parameterId = -1;
        int32_t hostControl = -1;
        bool integer = false;
        // Not empty: an enum parameter (integer values) with this list.
        std::wstring enumList;
        std::wstring name;
        float value = 0.0f, minimum = 0.0f, maximum = 10.0f;
        int32_t handle = 5000;
        // Stored values of programs 1, 2, ... (program 0 has `value`); the
        // programs past them take program 0's.
        std::vector<float> programValues;
        // A text in place of the number: its values of programs 0, 1, ...
        // (characters of the BMP only; the programs past them take program
        // 0's) and, for a file name, its extension.
        std::vector<std::wstring> texts;
        std::wstring extension;
        bool isPrivate = false; // not offered to the host
    };
    // A float parameter of module `module`, bound to its pin `pinId` (whose
    // pin record names the parameter).
    void bindParameter(int module, int pinId, const std::wstring& name, float value, float minimum,
                       float maximum);
    // A file-name text parameter of module `module` (its type's parameter 0),
    // bound to its pin `pinId`.
    void bindTextParameter(int module, int pinId, const std::wstring& name, const std::wstring& value,
                           const std::wstring& extension);
    // An integer host-control parameter of container `container`.
    void hostControlParameter(int container, int32_t hostControl, const std::wstring& name, int32_t value,
                              int32_t minimum, int32_t maximum);

    std::vector<Plug> plugs;
    std::vector<std::pair<int, int>> wires;
    std::vector<Module> modules;
    std::vector<Parameter> parameters;
    // Names of programs, stored in the root's patch manager (program, name).
    std::vector<std::pair<int32_t, std::wstring>> programNames;

private:
    int addPlug(const Plug& p);
    void writePlug(ProjectWriter& w, int k);
    void writeWire(ProjectWriter& w, int n);
    void writeModule(ProjectWriter& w, int m);
    void writePatchManager(ProjectWriter& w);
    int ownerOf(int plug) const;
    bool isChild(int container, int module) const;

    std::map<int, int> ioModules_;
    std::vector<uint32_t> index_;
    std::vector<uint32_t> wireIndex_;
    std::vector<uint32_t> moduleIndex_;
    std::vector<int> owners_;             // plug -> module, while writing
    std::vector<std::set<int>> children_; // module -> its children, while writing
};

// The project header's settings, as the plug-in reads them.
struct ProjectFileHeader
{
    int32_t version = kCurrentProjectVersion;
    std::wstring textA = L"demo";
    int32_t flagA = 0, flagB = 1;
    std::wstring pluginId = L"QxDm";
    std::wstring textC;
    int32_t aboutFlag = 0;
    std::wstring aboutText;
    int32_t canMono = 1;
    int32_t panelWidth = 400, panelHeight = 300;
    int32_t vstFlags = vst2::kVstFlagSynth;
    int32_t programCount = 64;
    std::wstring vendor = L"Test Vendor";
    std::wstring textD;
    std::string utf8A, utf8B;
    std::wstring product = L"Test Product";
    std::vector<std::pair<std::wstring, std::vector<uint8_t>>> embeddedFiles;
    // Skins the header carries (none: the marker 0).
    std::vector<SkinRecord> skins;
    // The project's description list names the top-level object's inline
    // description again (as stored projects may), optionally cut short there.
    bool listInlineDescription = false;
    bool cutInsideDescriptions = false;
    // Descriptions the project's list carries (e.g. ProjectWriter::libraryModule
    // records), written before the list's end.
    std::function<void(ProjectWriter&)> descriptions;
    // In place of the top-level object, a reference to the first embedded
    // file (bad data: an object read earlier, of another class).
    bool topNamesAnEmbeddedFile = false;
};

// Pin lists of the modules the tests' projects use most, as written here.
// "Midi to CV": MIDI In, Channel (all), Mode, then `outputs` audio outputs
// (gate, pitch, velocity, ...).
std::vector<BuilderPin> MidiToCvPins(int outputs = 2);
// "Oscillator": Pitch 5 V, Pulse Width 5 V, the waveform (0 sine, 1 saw), out.
std::vector<BuilderPin> OscillatorPins(const wchar_t* waveform = L"0");
// "ADSR": Gate, Attack 0, Decay 0, Sustain 10 V, Release 0, Level 10 V, out.
std::vector<BuilderPin> AdsrPins();
// "Slider": the six MIDI pins, "Signal Out", "Lo Value" 0, "Hi Value" 10,
// "Appearance" (a knob), "Show Readout", "Show Title On Panel", both
// "patchValue" pins (the value is pin 12) and "Hint".
std::vector<BuilderPin> SliderPins();
// "VCA": Signal, Volume, out.
std::vector<BuilderPin> VcaPins(const wchar_t* volume = L"0");
// "List Entry": the six MIDI pins, "Choice", "Appearance" (0 a combo box),
// "Show Title On Panel", both "patchValue" pins and "Hint".
std::vector<BuilderPin> ListEntryPins(const wchar_t* appearance = L"0", const wchar_t* showTitle = L"1");
// "Soundfont Player": MIDI In, Left and Right Out, Bank 0, the patch,
// Polyphony 6, Polyphony Reserve 3 and "File Name" (an output).
std::vector<BuilderPin> SoundfontPlayerPins(const std::wstring& file, const std::wstring& patch = L"0");
// "Soundfont Oscillator": "Unused", Bank 0, the patch, Gate, Pitch,
// Velocity 8 V, Left and Right, "Ignore Program Change" and "File Name".
std::vector<BuilderPin> SoundfontOscillatorPins(const std::wstring& file, const std::wstring& gate = L"0",
                                                const std::wstring& pitch = L"5",
                                                const std::wstring& patch = L"0");

// A complete project: the header, a top-level container "Main" holding the
// builder's root container, and an empty description list.
std::vector<uint8_t> WriteProjectFile(const ProjectFileHeader& header, ProjectBuilder& body);

// Midi to CV -> Oscillator -> VCA <- ADSR in container k, MIDI from its
// input and the VCA to its output; a sub-container's boundary plugs are
// wired to the root's. cvExcluded keeps the note source out of the DSP;
// stereo gives the root a second audio output carrying the same signal.
ProjectBuilder DemoSynth(bool inSubContainer = false, int16_t cvExcluded = 0, bool stereo = false);

} // namespace qx::test
