// Writes fuzz seeds made with the project writer into the folder given.
// Each seed starts with the version byte the fuzz target reads.
#include <cstdio>
#include <limits>
#include <string>

#include "support/project_writer.h"

using qx::test::PinRecord;
using qx::test::ProjectWriter;

namespace {

void save(const std::string& dir, const std::string& name, uint8_t versionByte, const ProjectWriter& w)
{
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fputc(versionByte, f);
    const auto bytes = w.bytes();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A module whose output feeds its own input; with a second module holding a
// boundary pair and decorators.
void project(ProjectWriter& w)
{
    w.moduleList(2);
    w.beginCug(7, 2);
    const uint32_t out = w.beginPlug();
    PinRecord pin;
    pin.direction = 1;
    const uint32_t pinIndex = w.pin(pin);
    w.wireCount(1);
    const uint32_t wire = w.beginWire(9);
    w.ref(out);
    const uint32_t in = w.beginPlug();
    w.beginDecorator("Plug_decorator_namable");
    w.beginDecorator("Plug_decorator_default");
    w.ref(pinIndex);
    w.defaultTail(L"1");
    w.namableTail(L"In");
    w.wireCount(1);
    w.ref(wire);
    w.wireTail({{1, 2}}, 3);
    w.ref(in);
    w.cugTail(L"Loop", 0, {1, 2, 3, 4});
    w.beginCug(8, 2);
    const uint32_t a = w.beginPlug("CPlugIO4");
    w.beginDecorator("Plug_decorator_sdk2");
    w.beginDecorator("Plug_decorator_autoduplicate");
    w.selfContained(3, false, L"Io", 6, 1);
    w.autoduplicateTail(4);
    w.sdk2Tail(2);
    w.wireCount(0);
    w.ioTail(1, 6);
    w.beginPlug("CPlugIO4");
    w.ref(pinIndex);
    w.wireCount(0);
    w.ioTail(0, 6);
    w.ref(a);
    w.cugTail(L"Pair");
}

// A root container with a module A wired into a sub-container K, whose input
// is paired with the output of the IO module inside K, wired on to C.
void containers(ProjectWriter& w)
{
    w.beginContainer(1, 0);
    w.containerHead(L"Root", true);
    if (w.hasPatchManagerRef())
        w.null();
    w.childCount(3);
    PinRecord outPin, inPin;
    outPin.direction = 1;
    w.beginCug(2, 1);
    const uint32_t aOut = w.beginPlug();
    const uint32_t outIndex = w.pin(outPin);
    w.wireCount(1);
    const uint32_t w1 = w.beginWire(10);
    w.ref(aOut);
    const uint32_t kIn = w.beginPlug("CPlugIO4");
    const uint32_t inIndex = w.pin(inPin);
    w.wireCount(1);
    w.ref(w1);
    w.ioTail(0, 5);
    const uint32_t ioOut = w.beginPlug("CPlugIO4");
    w.ref(outIndex);
    w.wireCount(1);
    const uint32_t w2 = w.beginWire(11);
    w.ref(ioOut);
    const uint32_t cIn = w.beginPlug();
    w.ref(inIndex);
    w.wireCount(1);
    w.ref(w2);
    w.wireTail({{5, 5}}, 2);
    w.ioTail(1, 5);
    w.ref(kIn);
    w.wireTail();
    w.cugTail(L"A");
    w.beginContainer(3, 1);
    w.ref(kIn);
    w.containerHead(L"K");
    if (w.hasPatchManagerRef())
        w.null();
    w.childCount(3);
    w.beginCug(4, 1);
    w.ref(ioOut);
    w.cugTail(L"IO");
    w.beginCug(5, 1);
    w.ref(cIn);
    w.cugTail(L"C");
    w.ref(w2);
    qx::test::ContainerRecord inner;
    inner.skin = L"Blue";
    w.containerTail(inner);
    w.ref(w1);
    qx::test::ContainerRecord record;
    record.programNames = {L"One", L"Two"};
    record.hideOptionalPlugs = true;
    w.containerTail(record);
}

// How a newer-interface description record ends.
enum class Tail
{
    Whole,
    Short,    // the input ends inside the tail
    HugeText, // the library name claims 0x7FFFFFFF characters
};

// A module described by a "Module_Info3" (library) or "Module_Info3_internal"
// record: the Module_Info record, then the tail.
void describedByModuleInfo3(ProjectWriter& w, int32_t handle, bool library, Tail tail)
{
    qx::Archive& ar = w.archive();
    w.begin("CUG");
    w.begin(library ? "Module_Info3" : "Module_Info3_internal");
    ar << std::wstring(library ? L"Gain" : L"QX Structure Group") << (int32_t)-1 << (int32_t)-1
       << (int32_t)0x2100;
    if (w.version() > 117999)
        ar << std::wstring(L"Name") << std::wstring(L"Category");
    if (w.version() > 119069)
        ar << std::wstring(L"help.htm");
    ar << (int32_t)0 << (int32_t)0 << (int32_t)0; // DSP pins, GUI pins, parameters
    ar << (int32_t)0x24 << (int32_t)2;            // unit-generator flags, graphics code
    if (tail == Tail::Short)
        return;
    if (library)
    {
        if (tail == Tail::HugeText)
        {
            // UTF-16 marker, then a 32-bit length.
            for (uint8_t b : {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})
                ar << b;
            ar << (uint16_t)'g';
            return;
        }
        ar << std::wstring(L"gain.qxm");
    }
    ar << (uint8_t)1 << (uint8_t)1; // GUI part, DSP part
    w.docOb(handle, true);
    ar << (int32_t)0; // no plugs
    w.cugTail(library ? L"Gain" : L"Group");
}

// A module described by a "Module_Info_Plugin" record (an older-interface
// library's type): the Module_Info record, then index, SDK version,
// unit-generator flags and the library path; whole, cut short, or with a
// path that climbs out of the data folder.
void describedByModuleInfoPlugin(ProjectWriter& w, int32_t handle, Tail tail, const std::wstring& path)
{
    qx::Archive& ar = w.archive();
    w.begin("CUG");
    w.begin("Module_Info_Plugin");
    ar << std::wstring(L"QX Sdk2 Gain") << (int32_t)0 << (int32_t)0 << (int32_t)0x100;
    if (w.version() > 117999)
        ar << std::wstring(L"Sdk2 Gain") << std::wstring(L"");
    if (w.version() > 119069)
        ar << std::wstring(L"");
    ar << (int32_t)0 << (int32_t)0 << (int32_t)0;      // DSP pins, GUI pins, parameters
    ar << (int32_t)0 << (int32_t)2230 << (int32_t)0x4; // index, SDK version, unit-generator flags
    if (tail == Tail::Short)
        return;
    ar << path;
    w.docOb(handle, true);
    ar << (int32_t)0; // no plugs
    w.cugTail(L"Gain");
}

// "VST Plugin" module records: parameter values per program, a chunk, and
// the counts a damaged record may claim (a chunk or programs past the bytes
// left, negative counts), so the fuzzer starts at each check.
void vstPlugins(ProjectWriter& w, int variant)
{
    qx::test::VstPluginRecord r;
    r.file = L"Plugins\\synth.dll";
    r.uniqueId = 0x51784831;
    r.parameterCount = 2;
    r.programNames = {L"Init", L"Lead"};
    r.values = {{0.25f, 0.5f}, {1.0f, 0.0f}};
    r.spareWords = {7};
    r.panelRect = {0, 0, 200, 100};
    switch (variant)
    {
    case 1:
        r.chunkFlag = true;
        r.chunk = {'a', 'b', 'c'};
        break;
    case 2:
        r.chunkFlag = true;
        r.chunk = {'a'};
        r.chunkSize = 0x10000;
        break;
    case 3: r.programCount = 0x1000000; break;
    case 4: r.parameterCount = -1; break;
    default: break;
    }
    w.moduleList(1);
    w.beginCug(11, 0, "Ctl_VST_Plugin");
    w.cugTail(L"Hosted");
    w.vstPluginTail(r);
}

// Pattern sequencer records: a drum pattern, note steps with ties, and the
// values a damaged record may hold (huge and negative step and chain counts,
// pattern numbers of 40 and -5, notes of 200, tempos of 0 and NaN); the
// older stored form with more patterns than there are.
void patternSequencers(ProjectWriter& w, int variant)
{
    qx::test::PatternSeqRecord r;
    r.drum = variant % 2 == 0;
    r.chain = {0, 2, 1, -1};
    r.currentPattern = 2;
    r.masks = {{0x3, 0, 0x1000}, {0x2}, {0x6, 0x800}};
    r.notes = {
        {{60, 100, 0, 1, true}, {60, 90, 5, 1, false}}, {{-1, 0, 0, 0, false}}, {{200, 300, 0, 1, true}}};
    switch (variant)
    {
    case 2: r.chainCount = 0x7FFFFFFF; break;
    case 3: r.chainCount = -3; break;
    case 4: r.storedSteps = {{0, 0x40000000}}; break;
    case 5: r.storedSteps = {{1, -1}}; break;
    case 6:
        r.currentPattern = 40;
        r.chain = {40, -5, 31};
        r.tempo = 0.0f;
        break;
    case 7:
        r.currentPattern = -5;
        r.tempo = std::numeric_limits<float>::quiet_NaN();
        r.chain.assign(120, 3);
        r.masks[0].assign(40, 0xFFFFFFFF);
        r.notes[0].assign(40, {200, 100, 0, 1, true});
        break;
    default: break;
    }
    w.moduleList(1);
    if (variant == 8)
    {
        qx::test::OldStepSeqRecord old;
        old.patterns.assign(34, {{60, 100, 0, 1}});
        old.chain = {0, 1, -1};
        w.beginCug(12, 0, "CStepSeq");
        w.cugTail(L"Old");
        w.oldStepSeqTail(old);
        return;
    }
    w.beginCug(12, 0, r.drum ? "CDrumSeq" : "CStepSeq2");
    w.cugTail(L"Sequencer");
    w.patternSeqTail(r);
}

// The classes that only load: the older keyboard (its panel rectangle from
// version 111000 on) between two push buttons, whose records are empty;
// variant 1 ends early: inside the rectangle, or a button short of the list.
void loadedControlClasses(ProjectWriter& w, int variant)
{
    w.moduleList(3);
    w.begin("Ctl_PushButton");
    w.beginCug(13, 0, "Ctl_Keyboard");
    w.cugTail(L"Keys", 0, {1, 2, 3, 4});
    if (w.version() >= 111000)
    {
        w.archive() << (int32_t)10 << (int32_t)20;
        if (variant == 1)
            return;
        w.archive() << (int32_t)110 << (int32_t)120;
    }
    else if (variant == 1)
        return;
    w.begin("Ctl_PushButton");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string dir = argv[1];
    const int32_t versions[] = {110000, 111379, 111380, 118899, 118900, 119000,
                                119079, 119080, 120240, 120241, 120549, 120960};
    for (uint8_t i = 0; i < sizeof versions / sizeof versions[0]; ++i)
    {
        ProjectWriter w(versions[i]);
        project(w);
        save(dir, "project_" + std::to_string(versions[i]), i, w);
    }
    // Indices of the fuzz target's version table, with the root container bit.
    const int32_t containerVersions[] = {110000, 111379, 111380, 118899, 118900, 119000, 119079, 119080,
                                         120240, 120241, 120549, 120960, 94810,  94811,  94950,  94951,
                                         95269,  95270,  95320,  95321,  111340, 111341, 118799, 118800};
    for (uint8_t i = 0; i < sizeof containerVersions / sizeof containerVersions[0]; ++i)
    {
        ProjectWriter w(containerVersions[i]);
        containers(w);
        save(dir, "container_" + std::to_string(containerVersions[i]), (uint8_t)(0x80 | i), w);
    }
    // Newer-interface descriptions: whole, cut short, and with a huge text
    // length, at versions with and without the record's texts.
    const struct
    {
        const char* name;
        Tail tail;
    } tails[] = {{"whole", Tail::Whole}, {"short", Tail::Short}, {"huge_text", Tail::HugeText}};
    for (uint8_t i : {(uint8_t)7, (uint8_t)11}) // 119080 and 120960 in the target's table
    {
        for (const auto& t : tails)
        {
            ProjectWriter w(versions[i]);
            w.moduleList(2);
            describedByModuleInfo3(w, 1, false, Tail::Whole);
            describedByModuleInfo3(w, 2, true, t.tail);
            save(dir, std::string("module_info3_") + t.name + "_" + std::to_string(versions[i]), i, w);
        }
    }
    // Hosted plug-in records at 110000 (no panel rectangle) and 120960.
    for (uint8_t i : {(uint8_t)0, (uint8_t)11})
        for (int variant = 0; variant < 5; ++variant)
        {
            ProjectWriter w(versions[i]);
            vstPlugins(w, variant);
            save(dir, "vst_plugin_" + std::to_string(variant) + "_" + std::to_string(versions[i]), i, w);
        }
    // Pattern sequencers at 110000 (before the panel rectangle) and 120960.
    for (uint8_t i : {(uint8_t)0, (uint8_t)11})
        for (int variant = 0; variant < 9; ++variant)
        {
            ProjectWriter w(versions[i]);
            patternSequencers(w, variant);
            save(dir, "pattern_seq_" + std::to_string(variant) + "_" + std::to_string(versions[i]), i, w);
        }
    // Older-interface descriptions: whole, cut short, and a climbing path.
    for (uint8_t i : {(uint8_t)7, (uint8_t)11})
    {
        const struct
        {
            const char* name;
            Tail tail;
            const wchar_t* path;
        } rows[] = {{"whole", Tail::Whole, L"C:\\Modules\\gain.qxm"},
                    {"short", Tail::Short, L""},
                    {"climbing", Tail::Whole, L"..\\..\\gain.qxm"}};
        for (const auto& r : rows)
        {
            ProjectWriter w(versions[i]);
            w.moduleList(1);
            describedByModuleInfoPlugin(w, 1, r.tail, r.path);
            save(dir, std::string("module_info_plugin_") + r.name + "_" + std::to_string(versions[i]), i, w);
        }
    }
    // The classes that only load, at 110000 (no keyboard rectangle) and 120960.
    for (uint8_t i : {(uint8_t)0, (uint8_t)11})
        for (int variant = 0; variant < 2; ++variant)
        {
            ProjectWriter w(versions[i]);
            loadedControlClasses(w, variant);
            save(dir, "control_classes_" + std::to_string(variant) + "_" + std::to_string(versions[i]), i, w);
        }
    return 0;
}
