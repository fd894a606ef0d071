// Arbitrary bytes as module-description XML into a registry of its own: the
// reader must not crash, hang, leak or recurse without bound, and whatever it
// registers must be a complete newer-interface description.
//
// Built a second time with QX_MODULE_XML_SEEDS, the same file writes the
// seeds into a folder: the built-in document, one using every element and
// attribute, and deep Group nesting.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qx_vst/platform/message_box/message_service.h"
#include "qx_vst/registry/catalogue/builtin_xml.h"
#include "qx_vst/registry/module_info3.h"
#include "qx_vst/registry/module_registry.h"

using namespace qx;

#ifndef QX_MODULE_XML_SEEDS

// Each input ends in one of two ways: a return of 0, even when nothing was registered, or an
// abort, which the fuzzer records as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Messages are the reader's normal answer to bad input; printing them
    // would only slow the run.
    static const bool quiet = (MessageService::setSink([](const UserMessage&) {}), true);
    (void)quiet;
    // Built afresh on each call, so ids left by one input cannot collide with those of the next
    // and a failing input reproduces alone.
    ModuleRegistry registry;
    // The length goes along with the pointer because the fuzzer's bytes have no terminating zero
    // and may hold zeros in the middle.
    registry.RegisterXmlModules(reinterpret_cast<const char*>(data), size);
    for (const std::wstring& id : registry.getIds())
    {
        auto* mi = dynamic_cast<Module_Info3_base*>(registry.getModuleInfo(id));
        // The cast gives null both for a missing entry and for one of another type, so this must
        // be tested before the id is read. An entry has to carry the id it is listed under, and a
        // Plugin element without an id must not end up under an empty one.
        if (!mi || mi->getId() != id || id.empty())
            std::abort();
        // Walk what was read, as the document side would.
        for (int32_t n = 0; n < mi->getDspPinCount(); ++n)
            if (!mi->getDspPinByIndex(n))
                std::abort();
        // Indices run from 0 to the count minus 1, whatever ids the XML gave, so repeated or
        // missing ids must leave no null in that range.
        for (int32_t n = 0; n < mi->getGuiPinCount(); ++n)
            if (!mi->getGuiPinByIndex(n))
                std::abort();
        for (int32_t n = 0; n < mi->getParameterCount(); ++n)
            if (!mi->getParameterByIndex(n))
                std::abort();
    }
    return 0;
}

#else

namespace {

// The folder must already exist, since opening a file does not create it. A file of the same name
// is replaced.
void save(const std::string& dir, const std::string& name, const std::string& text)
{
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f)
        return;
    // The length comes from the string, and binary mode keeps line ends as they are, so the seed
    // is the text byte for byte.
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Beside ordinary values it holds the awkward ones: parameter 1 and pin 5 appear twice, one pin
// has no id, pin 3 names parameter 9, which is not declared, and "nope" stands where a known word
// belongs. Two plug-in ids repeat and one plug-in has none.
const char* const kEveryAttribute = R"(<?xml version="1.0" encoding="utf-8" ?>
<PluginList>
    <Plugin id="Every" name="Every Attribute" category="Test" helpUrl="every.htm"
            graphicsApi="composited" polyphonicSource="true" polyphonicAggregator="true"
            polyphonic="true" cloned="true" voiceMonitorIgnore="true">
        <Parameters>
            <Parameter id="0" name="Gain" datatype="float" default="0.5" metadata="0,10"
                       automation="CC" private="true" ignorePatchChange="true" isFilename="true"
                       isPolyphonic="true" isPolyphonicGate="true" persistant="false"/>
            <Parameter id="1" name="Mode" datatype="enum" metadata="A,B,C" automation="Bender"/>
            <Parameter id="2" datatype="string"/>
            <Parameter id="3" datatype="blob"/>
            <Parameter id="4" datatype="int"/>
            <Parameter id="5" datatype="bool"/>
            <Parameter id="6" datatype="midi"/>
            <Parameter id="7" datatype="double"/>
            <Parameter id="1" datatype="nope" automation="nope" isPolyphonic="true"/>
        </Parameters>
        <Audio>
            <Pin id="0" name="In" datatype="float" rate="audio" default="0.5" linearInput="true"/>
            <Pin id="1" name="Out" datatype="float" rate="audio" direction="out" default="1"/>
            <Pin id="2" name="Gain" datatype="float" parameterId="0" private="true"
                     autoRename="true" isFilename="true" ignorePatchChange="true"
                     autoDuplicate="true" isMinimised="true" isPolyphonic="true"
                     autoConfigureParameter="true" noAutomation="true" notes="n" metadata="m"/>
            <Pin id="3" datatype="int" parameterId="9" parameterField="ShortName"/>
            <Pin id="4" datatype="midi" rate="audio" isParameter="true" automation="CC"/>
            <Pin id="5" datatype="nope" parameterField="nope" hostConnect="Voice/Pitch"/>
            <Pin id="5"/>
            <Pin name="no id"/>
        </Audio>
        <GUI DisplayOnPanel="false" DisplayOnStructure="false">
            <Pin id="0" datatype="string" direction="out" parameterId="1" parameterField="Normalized"/>
            <Pin id="1" hostConnect="ProgramName"/>
        </GUI>
    </Plugin>
    <Plugin id="Every" graphicsApi="hwnd"><Audio/><GUI/></Plugin>
    <Plugin id="Library" imbeddedFilename="lib.qxm" graphicsApi="HWND"><Audio/></Plugin>
    <Plugin id="Library"/>
    <Plugin graphicsApi="WPF-internal"/>
    <Plugin id="QX Structure Group" graphicsApi="none"/>
</PluginList>
)";

std::string deepGroups(int depth)
{
    std::string s = "<PluginList><Plugin id=\"Deep\"><GUI>";
    // No Group is closed here, so each lands inside the one before. Depth 2 gives Group, Pin 0,
    // text, then an inner Group with Pin 1 and text.
    for (int i = 0; i < depth; ++i)
        s += "<Group><Pin id=\"" + std::to_string(i) + "\" datatype=\"int\"/>text";
    // Closes as many as were opened, which keeps the document well formed at any depth.
    for (int i = 0; i < depth; ++i)
        s += "</Group>";
    return s + "</GUI></Plugin></PluginList>";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string dir = argv[1];
    save(dir, "builtin.xml", catalogue::kBuiltinModuleXml);
    save(dir, "every_attribute.xml", kEveryAttribute);
    // With PluginList, Plugin and GUI around them, 95 groups put the innermost Pin at element
    // level 99; the 200 below put it at 204.
    save(dir, "groups_deep.xml", deepGroups(95));
    save(dir, "groups_too_deep.xml", deepGroups(200));
    return 0;
}

#endif
