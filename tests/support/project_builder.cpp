/*
 * Collects a project as lists of modules, plugs, wires and parameters that refer to each other by
 * index, then writes it as an object graph through ProjectWriter. Building adds to the lists and
 * removes nothing, so an index once returned stays valid. writeRoot clears the tables of written
 * objects and recurses from module 0; writeModule, writePlug and writeWire write an object in full
 * the first time and a reference afterwards, which ends the cycles between plugs and wires.
 * WriteProjectFile puts a version-dependent header and a top-level container around that tree. The
 * pin lists and DemoSynth supply ready-made parts, where a pin's position is its id.
 */
#include "support/project_builder.h"

#include <cstring>

#include "qx_vst/engine/description/interface_object.h"
#include "qx_vst/engine/values/engine_types.h"

namespace qx::test {

namespace {
constexpr int32_t IN = DR_IN, OUT = DR_OUT, AUDIO = DT_FSAMPLE, MIDI = DT_MIDI, ENUM = DT_ENUM;

// Well-formed UTF-8 only (fixtures).
std::wstring FromUtf8(const std::string& s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size();)
    {
        const auto b = (unsigned char)s[i];
        // The lead byte tells how many continuation bytes follow.
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        // The mask drops the length bits of the lead byte. For 0xC3 0xA9, extra is 1 and the mask
        // 0x1F, so c starts as 3 and ends as (3 << 6) | 0x29 = 0xE9.
        uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + (size_t)k < s.size(); ++k)
            c = (c << 6) | ((unsigned char)s[i + (size_t)k] & 0x3F);
        out.push_back((wchar_t)c);
        i += (size_t)extra + 1;
    }
    return out;
}
} // namespace

// The root must be module 0: writing starts there, and the patch manager is written with that
// module.
ProjectBuilder::ProjectBuilder() { modules.push_back({L"Container", L"Root", "CContainer", {}, {}, true}); }

// Pin ids are the positions in `pins`, and the id serves as the module's name too. `in` must be
// the index of an existing container; the order of the calls is the order of its children in the
// file.
int ProjectBuilder::add(const std::wstring& id, const std::vector<BuilderPin>& pins, int in, const char* cls)
{
    Module m{id, id, cls, {}, {}, false};
    for (size_t k = 0; k < pins.size(); ++k)
    {
        Plug p;
        p.pin.direction = pins[k].direction;
        p.pin.datatype = pins[k].datatype;
        p.pin.defaultText = pins[k].defaultText;
        p.pin.pinId = (int32_t)k;
        p.pin.name = L"Pin " + std::to_wstring(k);
        m.plugs.push_back(addPlug(p));
    }
    modules.push_back(m);
    const int index = (int)modules.size() - 1;
    modules[(size_t)in].children.push_back(index);
    return index;
}

// Takes finished pin records, so ids, names and flags are the caller's and need not follow the
// position.
int ProjectBuilder::addDescribed(const std::wstring& id, const std::vector<PinRecord>& pins, int in,
                                 const char* cls)
{
    Module m{id, id, cls, {}, {}, false};
    for (const PinRecord& pin : pins)
    {
        Plug p;
        p.pin = pin;
        m.plugs.push_back(addPlug(p));
    }
    modules.push_back(m);
    const int index = (int)modules.size() - 1;
    modules[(size_t)in].children.push_back(index);
    return index;
}

int ProjectBuilder::addSdk2Gui(const std::wstring& id, const std::vector<BuilderPin>& pins, int in,
                               const char* cls)
{
    const int m = add(id, pins, in, cls);
    for (int k : modules[(size_t)m].plugs)
        sdk2GuiPlug(k);
    return m;
}

// sdk2Values decides the nesting of decorators in writePlug, while the flags travel in the pin
// record. They are or-ed in, which keeps those already set.
void ProjectBuilder::sdk2GuiPlug(int plug)
{
    plugs[(size_t)plug].sdk2Values = true;
    plugs[(size_t)plug].pin.flags |=
        IO_UI_COMMUNICATION | IO_SDK2_GUI_PIN; // a GUI pin of an older-interface library's kind
}

// Starts without plugs or children; boundary gives it plugs, and an IO Mod with the first of them.
int ProjectBuilder::container(int in)
{
    modules.push_back({L"Container", L"Sub", "CContainer", {}, {}, true});
    const int index = (int)modules.size() - 1;
    modules[(size_t)in].children.push_back(index);
    return index;
}

// The pins sit on the container itself, without the inner partners boundary would make.
// controlsOnParent is written by containerHead and the rectangle by containerTail, so both are
// only stored here.
int ProjectBuilder::controlsOnParentContainer(std::array<int32_t, 4> ownPanelRect, int in)
{
    const int k = container(in);
    struct GuiPin
    {
        int32_t id, direction;
        const wchar_t* name;
        const wchar_t* value;
    };
    const GuiPin pins[] = {{0, OUT, L"Controls on Parent", L""},
                           {1, IN, L"Controls on Module", L"0"},
                           {2, IN, L"Controls on Parent", L"1"},
                           {3, IN, L"Ignore Program Change", L"0"}};
    for (const GuiPin& g : pins)
    {
        Plug p;
        p.pin.pinId = g.id;
        p.pin.direction = g.direction;
        p.pin.datatype = DT_BOOL;
        p.pin.name = g.name;
        p.pin.defaultText = g.value;
        p.pin.flags = IO_UI_COMMUNICATION; // a GUI pin
        modules[(size_t)k].plugs.push_back(addPlug(p));
    }
    modules[(size_t)k].controlsOnParent = true;
    modules[(size_t)k].record.ownPanelRect = ownPanelRect;
    return k;
}

// writeModule puts out nothing but the class for such a module: no plugs, name or tail.
int ProjectBuilder::addBare(const char* cls, int in)
{
    Module m{L"", L"", cls, {}, {}, false};
    m.bare = true;
    modules.push_back(m);
    const int index = (int)modules.size() - 1;
    modules[(size_t)in].children.push_back(index);
    return index;
}

int ProjectBuilder::addVstPlugin(const VstPluginRecord& record, int inputs, int outputs, int in)
{
    Module m{L"VST Plugin", L"VST Plugin", "Ctl_VST_Plugin", {}, {}, false};
    // `labelled` makes writePlug start the plug with the Plug_decorator_vst decorator.
    auto pin = [&](int32_t id, int32_t direction, int32_t datatype, const wchar_t* name,
                   const wchar_t* defaultText, bool labelled) {
        Plug p;
        p.pin.pinId = id;
        p.pin.direction = direction;
        p.pin.datatype = datatype;
        p.pin.name = name;
        p.pin.defaultText = defaultText;
        p.vstLabels = labelled;
        m.plugs.push_back(addPlug(p));
    };
    pin(0, IN, MIDI, L"MIDI In", L"", false);
    pin(1, IN, ENUM, L"Channel", L"-1", false);
    pin(2, OUT, MIDI, L"MIDI Out", L"", false);
    // All audio inputs share id 3 and all outputs id 4. With two of each the ids run 0, 1, 2, 3,
    // 3, 4, 4 and then 5 to 9, so an id does not give the position here.
    for (int k = 0; k < inputs; ++k)
        pin(3, IN, AUDIO, L"Signal in", L"0", true);
    for (int k = 0; k < outputs; ++k)
        pin(4, OUT, AUDIO, L"Signal Out", L"", true);
    const wchar_t* switches[] = {L"ProcessReplacing Fix", L"Data Alignment Fix", L"MIDI Automation",
                                 L"Controls On Panel", L"Patch Bar On Panel"};
    for (int32_t k = 0; k < 5; ++k)
        pin(5 + k, IN, 4, switches[k], k == 4 ? L"1" : L"0", false);
    // Captures a copy of the record, because the tail runs only on writing, when the caller's
    // record may be gone.
    m.tail = [record](ProjectWriter& w) { w.vstPluginTail(record); };
    modules.push_back(m);
    const int index = (int)modules.size() - 1;
    modules[(size_t)in].children.push_back(index);
    return index;
}

namespace {
std::vector<BuilderPin> SequencerPins()
{
    constexpr int32_t BOOL = 4;
    return {{IN, ENUM, L"-1"}, {IN, MIDI, L""}, {IN, BOOL, L"0"}, {OUT, MIDI, L""}, {IN, ENUM, L"0"}};
}
} // namespace

// The id, the class and the tail's content all depend on the record. The tail is attached after
// add, and writeModule calls it behind cugTail.
int ProjectBuilder::addPatternSequencer(const PatternSeqRecord& record, int in)
{
    const int m = add(record.drum ? L"Drum Sequencer" : L"Step Sequencer", SequencerPins(), in,
                      record.drum ? "CDrumSeq" : "CStepSeq2");
    modules[(size_t)m].tail = [record](ProjectWriter& w) { w.patternSeqTail(record); };
    return m;
}

// Shares id and pins with the non-drum sequencer above and differs in class and tail, so find
// cannot tell the two apart.
int ProjectBuilder::addOldStepSeq(const OldStepSeqRecord& record, int in)
{
    const int m = add(L"Step Sequencer", SequencerPins(), in, "CStepSeq");
    modules[(size_t)m].tail = [record](ProjectWriter& w) { w.oldStepSeqTail(record); };
    return m;
}

// Returns the first module added with this id, or -1. Since containers share one id, L"Container"
// always gives the root.
int ProjectBuilder::find(const std::wstring& id) const
{
    for (size_t m = 0; m < modules.size(); ++m)
        if (modules[m].id == id)
            return (int)m;
    return -1;
}

// Both plugs record the wire's number, so writePlug reaches it from either end. Directions are not
// looked at: the caller gives the source first, and writeWire keeps that order.
void ProjectBuilder::connect(int from, int to)
{
    wires.push_back({from, to});
    plugs[(size_t)from].wires.push_back((int)wires.size() - 1);
    plugs[(size_t)to].wires.push_back((int)wires.size() - 1);
}

// Leads one signal through the wall of container k. The first plug returned belongs to the
// container and is wired in its parent; the second belongs to its IO Mod and is wired inside.
std::pair<int, int> ProjectBuilder::boundary(int k, int direction, int datatype)
{
    // A container without an IO Mod reads as 0 here, which cannot be a real one because module 0
    // is the root.
    int& io = ioModules_[k];
    if (!io)
        io = add(L"IO Mod", {}, k);
    Plug outer;
    outer.io = true;
    outer.direction = (uint16_t)direction;
    outer.datatype = (uint16_t)datatype;
    outer.pin.direction = direction;
    outer.pin.datatype = datatype;
    outer.pin.flags = IO_AUTODUPLICATE;
    Plug inner = outer;
    // Seen from inside, an input of the container is a source, so the inner plug has the opposite
    // direction. This counts on the two directions being 0 and 1.
    inner.direction = (uint16_t)(1 - direction);
    inner.pin.direction = 1 - direction;
    const int a = addPlug(outer), b = addPlug(inner);
    plugs[(size_t)a].pair = b;
    plugs[(size_t)b].pair = a;
    modules[(size_t)k].plugs.push_back(a);
    modules[(size_t)io].plugs.push_back(b);
    return {a, b};
}

// The module tree alone, without the header WriteProjectFile adds.
std::vector<uint8_t> ProjectBuilder::bytes(int32_t version)
{
    ProjectWriter w(version);
    writeRoot(w);
    return w.bytes();
}

void ProjectBuilder::writeRoot(ProjectWriter& w)
{
    // Zero means not yet written. Clearing the tables on each run lets one builder be written
    // several times.
    index_.assign(plugs.size(), 0);
    wireIndex_.assign(wires.size(), 0);
    moduleIndex_.assign(modules.size(), 0);
    // Who lists each plug and module, looked up once per wire (patch files
    // can hold tens of thousands of them).
    owners_.assign(plugs.size(), -1);
    // Goes backwards so that the lowest module index is stored last and wins.
    for (size_t m = modules.size(); m-- > 0;)
        for (int k : modules[m].plugs)
            if (k >= 0 && (size_t)k < plugs.size())
                owners_[(size_t)k] = (int)m; // the first module listing it
    children_.assign(modules.size(), {});
    for (size_t m = 0; m < modules.size(); ++m)
        children_[m].insert(modules[m].children.begin(), modules[m].children.end());
    writeModule(w, 0);
}

// The id is the parameter's position among all parameters, not within its module: the third gets
// id 2 and handle 5002. Pin and parameter must carry the same id, as that is what links them in
// the file.
void ProjectBuilder::bindParameter(int module, int pinId, const std::wstring& name, float value,
                                   float minimum, float maximum)
{
    Parameter p;
    p.module = module;
    p.parameterId = (int32_t)parameters.size();
    p.name = name;
    p.value = value;
    p.minimum = minimum;
    p.maximum = maximum;
    p.handle = 5000 + (int32_t)parameters.size();
    plugs[(size_t)plug(module, pinId)].pin.parameterId = p.parameterId;
    parameters.push_back(p);
}

// bindParameter does the linking; then the id becomes 0 on both sides, which have to agree. The
// non-empty `texts` is what makes writePatchManager treat it as text.
void ProjectBuilder::bindTextParameter(int module, int pinId, const std::wstring& name,
                                       const std::wstring& value, const std::wstring& extension)
{
    bindParameter(module, pinId, name, 0.0f, 0.0f, 0.0f);
    Parameter& p = parameters.back();
    p.parameterId = 0;
    plugs[(size_t)plug(module, pinId)].pin.parameterId = 0;
    p.texts = {value};
    p.extension = extension;
}

// Belongs to the container and to no pin, so no plug is touched. Value and range pass through
// floats, which hold whole numbers exactly up to 16777216.
void ProjectBuilder::hostControlParameter(int container, int32_t hostControl, const std::wstring& name,
                                          int32_t value, int32_t minimum, int32_t maximum)
{
    Parameter p;
    p.module = container;
    p.hostControl = hostControl;
    p.integer = true;
    p.name = name;
    p.value = (float)value;
    p.minimum = (float)minimum;
    p.maximum = (float)maximum;
    p.handle = 5000 + (int32_t)parameters.size();
    parameters.push_back(p);
}

void ProjectBuilder::writePatchManager(ProjectWriter& w)
{
    Archive& ar = w.archive();
    w.begin("CPatchManager");
    ar << (int32_t)0 << (int32_t)-1; // current program, MIDI channel
    ar << (int32_t)programNames.size();
    for (const auto& [program, name] : programNames)
        ar << program << name;
    for (const Parameter& p : parameters)
    {
        // Texts win over an enum list, and that wins over the integer flag; with none of them the
        // parameter is a float. The same choice sets the type number and the tail below, so they
        // must change together.
        const bool text = !p.texts.empty();
        const bool enumerated = !text && !p.enumList.empty();
        const bool integer = p.integer || enumerated;
        ar << (int32_t)(text ? 1 : enumerated ? 0 : p.integer ? 8 : 6);
        ar << p.handle;
        w.null(); // plug
        ar << p.name;
        ar << false << (int32_t)-1 << std::wstring(); // follows programs, no automation
        ar << p.isPrivate << false;                   // private, legacy chunk
        ar << p.hostControl << (int32_t)-1 << true;   // host control, host index, stored
        ar << std::wstring() << (int32_t)-1;          // host control name, legacy handle
        // The root is already registered, so it comes out as a reference. A module further down is
        // usually met here for the first time and is written in full; its parent's child list then
        // refers back to it.
        writeModule(w, p.module);                     // owner
        ar << p.parameterId << false << false;        // id, polyphonic, polyphonic gate
        if (text)
        {
            ar << (int32_t)1 << (int32_t)p.texts.size();
            for (const std::wstring& t : p.texts)
            {
                // A length in bytes, followed by two bytes per character, low byte first: L"ab"
                // gives 4 and then 61 00 62 00.
                ar << (int32_t)(t.size() * 2);
                for (wchar_t c : t)
                {
                    const uint8_t b[2] = {(uint8_t)(c & 0xFF), (uint8_t)((c >> 8) & 0xFF)};
                    ar.Write(b, 2);
                }
            }
            ar << p.extension;
            continue;
        }
        // The current value counts as the first program, so two programValues give a count of 3.
        std::vector<float> values{p.value};
        values.insert(values.end(), p.programValues.begin(), p.programValues.end());
        ar << (int32_t)1 << (int32_t)values.size(); // one voice, its programs
        for (float v : values)
        {
            ar << (int32_t)4;
            uint8_t b[4];
            // Integer and enum values are stored as whole numbers, not as float bits, and lose any
            // fraction: 2.7 becomes 2.
            const int32_t asInt = (int32_t)v;
            if (integer)
                std::memcpy(b, &asInt, 4);
            else
                std::memcpy(b, &v, 4);
            ar.Write(b, 4);
        }
        // An enum has its list where numbers have their range.
        if (enumerated)
            ar << p.enumList;
        else if (p.integer)
            ar << (int32_t)p.minimum << (int32_t)p.maximum;
        else
            ar << p.minimum << p.maximum;
    }
    // Stands where the next type number would be and ends the list.
    ar << (int32_t)-1;
}

int ProjectBuilder::addPlug(const Plug& p)
{
    plugs.push_back(p);
    return (int)plugs.size() - 1;
}

void ProjectBuilder::writePlug(ProjectWriter& w, int k)
{
    if (index_[(size_t)k])
    {
        w.ref(index_[(size_t)k]);
        return;
    }
    const Plug& p = plugs[(size_t)k];
    // Registered before wires and pair are written, because both lead back to this plug; without
    // that the recursion would not end.
    index_[(size_t)k] = w.beginPlug(p.io ? "CPlugIO4" : p.sdk2 ? "CPlugSdk2Dynamic" : "CPlug4");
    if (p.vstLabels)
        w.beginDecorator("Plug_decorator_vst");
    if (p.sdk2)
    {
        // Decorators open from the outside in and their tails follow from the inside out, so the
        // sdk2 tail comes first here.
        w.beginDecorator("Plug_decorator_default");
        w.beginDecorator("Plug_decorator_sdk2");
        w.selfContained(p.pin.pinId, false, p.pin.name, p.pin.datatype, p.pin.direction);
        w.sdk2Tail(-1);
        w.defaultTail(p.pin.defaultText);
    }
    else if (p.sdk2Values)
    {
        // The nesting is the reverse of the branch above, and so is the order of the tails.
        w.beginDecorator("Plug_decorator_sdk2");
        w.beginDecorator("Plug_decorator_default");
        w.pin(p.pin);
        w.defaultTail(p.pin.defaultText);
        w.sdk2Tail(-1);
    }
    else if (p.io)
        w.pin(p.pin);
    else
    {
        // The default is the plug's own, as a project stores a default the
        // user set: loading binds the pin to the registered description, whose
        // default may differ.
        w.beginDecorator("Plug_decorator_default");
        w.pin(p.pin);
        w.defaultTail(p.pin.defaultText);
    }
    w.wireCount((int32_t)p.wires.size());
    // A wire seen for the first time brings the plug at its far end with it, so a whole chain of
    // plugs can be nested inside this one.
    for (int n : p.wires)
        writeWire(w, n);
    if (p.io)
    {
        w.ioTail(p.direction, p.datatype);
        // The partner comes out in full on the first visit, and its own call for the pair then
        // gives a reference to this plug.
        writePlug(w, p.pair);
    }
}

void ProjectBuilder::writeWire(ProjectWriter& w, int n)
{
    if (wireIndex_[(size_t)n])
    {
        w.ref(wireIndex_[(size_t)n]);
        return;
    }
    // Registered before its ends are written, since each of them lists this wire again.
    wireIndex_[(size_t)n] = w.beginWire(1000 + n);
    writePlug(w, wires[(size_t)n].first);
    writePlug(w, wires[(size_t)n].second);
    w.wireTail();
}

void ProjectBuilder::writeModule(ProjectWriter& w, int m)
{
    if (moduleIndex_[(size_t)m])
    {
        w.ref(moduleIndex_[(size_t)m]);
        return;
    }
    const Module& mod = modules[(size_t)m];
    if (mod.bare)
    {
        moduleIndex_[(size_t)m] = w.begin(mod.cls);
        return;
    }
    // Numbers start at 100 for the root; the top-level container of WriteProjectFile has 99. The
    // plug count given here must match the plugs written next.
    moduleIndex_[(size_t)m] = w.beginDescribedCug(100 + m, (int32_t)mod.plugs.size(), mod.id, mod.cls);
    for (int k : mod.plugs)
        writePlug(w, k);
    if (!mod.container)
    {
        w.cugTail(mod.name, mod.excluded);
        if (mod.tail)
            mod.tail(w);
        return;
    }
    w.containerHead(mod.name, mod.controlsOnParent);
    if (w.hasPatchManagerRef())
    {
        // All parameters are written with the root, whichever module owns them.
        if (m == 0 && (!parameters.empty() || !programNames.empty()))
            writePatchManager(w);
        else
            w.null(); // patch manager: the container makes its own
    }
    // Counts every child, including those already written as a parameter's owner, which follow as
    // references.
    w.childCount((int32_t)mod.children.size());
    for (int c : mod.children)
        writeModule(w, c);
    // The wires between this container's children.
    for (size_t n = 0; n < wires.size(); ++n)
        if (ownerOf(wires[n].first) >= 0 && isChild(m, ownerOf(wires[n].first)))
            writeWire(w, (int)n);
    w.containerTail(mod.record);
}

// Valid only once writeRoot has filled the table. A plug that no module lists gives -1, and
// writeModule leaves wires starting there out of its wire lists.
int ProjectBuilder::ownerOf(int plug) const
{
    return plug >= 0 && (size_t)plug < owners_.size() ? owners_[(size_t)plug] : -1;
}

bool ProjectBuilder::isChild(int container, int module) const
{
    return children_[(size_t)container].count(module) != 0;
}

// The fields carry no tags, so the reader finds them by order and version alone: each bound on `v`
// and the sequence of the blocks must match what it expects. The body is written in the header's
// version too.
std::vector<uint8_t> WriteProjectFile(const ProjectFileHeader& h, ProjectBuilder& body)
{
    ProjectWriter w(h.version);
    Archive& ar = w.archive();
    const int32_t v = h.version;
    uint32_t firstFile = 0;
    ar << v;
    if (v > 82)
    {
        if (v > 119079)
            ar << (int32_t)h.embeddedFiles.size();
        else
            ar.WriteCount((uint32_t)h.embeddedFiles.size());
        for (const auto& [name, data] : h.embeddedFiles)
        {
            // The first file's index is kept for the case below where the top-level object is a
            // reference to it.
            const uint32_t index = w.begin("imbedded_file");
            if (!firstFile)
                firstFile = index;
            ar << name << (uint32_t)data.size();
            for (uint8_t b : data)
                ar << b;
        }
    }
    if (v > 15 && v < 49)
        ar << std::wstring();
    if (v > 20 && v < 48)
        for (int i = 0; i < 180; ++i)
            ar << (uint8_t)0;
    ar << h.textA;
    if (v >= 9)
        ar << h.flagA;
    if (v >= 111000)
        ar << h.flagB;
    if (v > 19 && v < 94960)
        ar << (int32_t)0;
    if (v > 44)
        ar << (int32_t)0;
    if (v >= 56)
        ar << h.pluginId;
    if (v > 61)
        ar << h.textC;
    if (v > 57)
        ar << h.aboutFlag << h.aboutText;
    if (v > 63)
        ar << h.canMono;
    if (v > 56)
        ar << h.panelWidth << h.panelHeight;
    if (v >= 69)
        ar << h.vstFlags << h.programCount;
    if (v > 70)
        ar << h.vendor;
    if (v > 85)
        ar << h.textD;
    if (v > 120689)
    {
        // Versions 120690 to 120909 take these two as wide strings, later ones as a byte count and
        // raw UTF-8.
        if (v < 120910)
        {
            ar << FromUtf8(h.utf8A) << FromUtf8(h.utf8B);
        }
        else
            for (const std::string* s : {&h.utf8A, &h.utf8B})
            {
                ar << (uint32_t)s->size();
                for (char c : *s)
                    ar << (uint8_t)c;
            }
    }
    if (v >= 69 && v < 94400)
        ar << std::wstring();
    if (v >= 69)
        ar << h.product;
    if (v >= 56)
    {
        // A flag, not the number of skins: two skins still write 1, and skinList follows.
        ar << (int32_t)(h.skins.empty() ? 0 : 1);
        if (!h.skins.empty())
            w.skinList(h.skins);
    }
    if (v > 95272)
        ar << (uint8_t)0;

    // The reference stands in place of the top-level object, and the file ends right after it.
    if (h.topNamesAnEmbeddedFile)
    {
        w.ref(firstFile);
        return w.bytes();
    }
    // The top-level object: "Main", holding the root container.
    w.beginDescribedCug(99, 0, L"Container", "CContainer");
    // Fetched before the body writes modules with descriptions of their own.
    const uint32_t topDescription = w.lastModuleInfo();
    w.containerHead(L"Main");
    if (w.hasPatchManagerRef())
        w.null();
    // The single child is the builder's root, which brings the patch manager; this container has
    // none.
    w.childCount(1);
    body.writeRoot(w);
    w.containerTail();

    if (v > 10 && v < 16)
        ar << std::wstring();
    if (v > 110000)
    {
        // Names the description already written with the top-level object instead of writing
        // another.
        if (h.listInlineDescription)
            w.ref(topDescription);
        // Leaves out the closing null, so the data stops inside the list.
        if (h.cutInsideDescriptions)
            return w.bytes();
        if (h.descriptions)
            h.descriptions(w);
        w.null(); // the end of the project's own descriptions
    }
    return w.bytes();
}

// Outputs start at plug 3. DemoSynth takes the gate from 3 and the pitch from 4, so it needs at
// least two.
std::vector<BuilderPin> MidiToCvPins(int outputs)
{
    std::vector<BuilderPin> pins = {{IN, MIDI, L""}, {IN, ENUM, L"-1"}, {IN, ENUM, L"2"}};
    for (int k = 0; k < outputs; ++k)
        pins.push_back({OUT, AUDIO, L""});
    return pins;
}

// Plug 0 takes the pitch and plug 3 gives the sound.
std::vector<BuilderPin> OscillatorPins(const wchar_t* waveform)
{
    return {{IN, AUDIO, L"5"}, {IN, AUDIO, L"5"}, {IN, ENUM, waveform}, {OUT, AUDIO, L""}};
}

// The gate enters at plug 0 and the envelope leaves at plug 6.
std::vector<BuilderPin> AdsrPins()
{
    return {{IN, AUDIO, L"0"}, {IN, AUDIO, L"0"},  {IN, AUDIO, L"0"}, {IN, AUDIO, L"10"},
            {IN, AUDIO, L"0"}, {IN, AUDIO, L"10"}, {OUT, AUDIO, L""}};
}

// The outputs lie between the inputs: MIDI at 2, audio at 6, float at 13 and text at 14. Inserting
// a pin would shift every id after it.
std::vector<BuilderPin> SliderPins()
{
    return {{IN, ENUM, L"-1"},     {IN, MIDI, L"0"},     {OUT, MIDI, L""},    {IN, ENUM, L"-1"},
            {IN, DT_BOOL, L"0"},   {IN, ENUM, L"0"},     {OUT, AUDIO, L""},   {IN, DT_FLOAT, L"0"},
            {IN, DT_FLOAT, L"10"}, {IN, ENUM, L"3"},     {IN, DT_BOOL, L"1"}, {IN, DT_BOOL, L"1"},
            {IN, DT_FLOAT, L"0"},  {OUT, DT_FLOAT, L""}, {OUT, DT_TEXT, L""}};
}

// Signal at plug 0, volume at 1, result at 2.
std::vector<BuilderPin> VcaPins(const wchar_t* volume)
{
    return {{IN, AUDIO, L"0"}, {IN, AUDIO, volume}, {OUT, AUDIO, L""}};
}

// `appearance` is the default of pin 7 and `showTitle` of pin 8; the outputs are 2, 6, 10 and 11.
std::vector<BuilderPin> ListEntryPins(const wchar_t* appearance, const wchar_t* showTitle)
{
    return {{IN, ENUM, L"-1"},        {IN, MIDI, L"0"}, {OUT, MIDI, L""}, {IN, ENUM, L"-1"},
            {IN, DT_BOOL, L"0"},      {IN, ENUM, L"0"}, {OUT, ENUM, L""}, {IN, ENUM, appearance},
            {IN, DT_BOOL, showTitle}, {IN, ENUM, L"0"}, {OUT, ENUM, L""}, {OUT, DT_TEXT, L""}};
}

// The file name is the default text of an output, pin 7, and the patch that of input 4.
std::vector<BuilderPin> SoundfontPlayerPins(const std::wstring& file, const std::wstring& patch)
{
    return {{IN, MIDI, L"0"},  {OUT, AUDIO, L""},  {OUT, AUDIO, L""},  {IN, ENUM, L"0"},
            {IN, ENUM, patch}, {IN, DT_INT, L"6"}, {IN, DT_INT, L"3"}, {OUT, DT_TEXT, file}};
}

// Gate and pitch are audio inputs, 3 and 4, so a fixed default can stand in for a wire. The file
// name is again on an output, pin 9.
std::vector<BuilderPin> SoundfontOscillatorPins(const std::wstring& file, const std::wstring& gate,
                                                const std::wstring& pitch, const std::wstring& patch)
{
    return {{IN, DT_TEXT, L""},  {IN, ENUM, L"0"},    {IN, ENUM, patch}, {IN, AUDIO, gate},
            {IN, AUDIO, pitch},  {IN, AUDIO, L"8"},   {OUT, AUDIO, L""}, {OUT, AUDIO, L""},
            {IN, DT_BOOL, L"1"}, {OUT, DT_TEXT, file}};
}

// Builds MIDI -> Midi to CV -> Oscillator -> VCA, with the ADSR on the VCA's volume, either in the
// root or one container down.
ProjectBuilder DemoSynth(bool inSubContainer, int16_t cvExcluded, bool stereo)
{
    ProjectBuilder p;
    const int k = inSubContainer ? p.container() : 0;
    const int cv = p.add(L"Midi to CV", MidiToCvPins(), k);
    p.modules[(size_t)cv].excluded = cvExcluded;
    const int osc = p.add(L"Oscillator", OscillatorPins(), k);
    const int adsr = p.add(L"ADSR", AdsrPins(), k);
    const int vca = p.add(L"VCA", VcaPins(), k);
    // With k at 0 these are already the project's own connections; otherwise they lead only as far
    // as the parent.
    auto [midiOuter, midiInner] = p.boundary(k, IN, MIDI);
    auto [audioOuter, audioInner] = p.boundary(k, OUT, AUDIO);
    p.connect(midiInner, p.plug(cv, 0));
    p.wire(cv, 4, osc, 0);  // pitch
    p.wire(cv, 3, adsr, 0); // gate
    p.wire(osc, 3, vca, 0);
    p.wire(adsr, 6, vca, 1);
    p.connect(p.plug(vca, 2), audioInner);
    // Carries the sub-container's outer plugs on through the root's own boundary.
    if (k != 0)
    {
        auto [rootMidiOuter, rootMidiInner] = p.boundary(0, IN, MIDI);
        auto [rootAudioOuter, rootAudioInner] = p.boundary(0, OUT, AUDIO);
        (void)rootMidiOuter;
        (void)rootAudioOuter;
        p.connect(rootMidiInner, midiOuter);
        p.connect(audioOuter, rootAudioInner);
        // The second output gets the same signal as the first, over a wire of its own.
        if (stereo)
            p.connect(audioOuter, p.boundary(0, OUT, AUDIO).second);
    }
    else if (stereo)
        p.connect(p.plug(vca, 2), p.boundary(0, OUT, AUDIO).second);
    return p;
}

} // namespace qx::test
