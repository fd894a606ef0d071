/*
 * Owns the parameters of one container and routes values to them from MIDI controllers, host
 * parameters, GUI messages and saved XML. Parameters are created first, then Initialise builds the
 * host index table and the polyphonic list and sends out the starting values. Controllers find
 * their parameters through automationMap, which RemapAutomation keeps up to date, while host
 * changes go through byHostIndex. Polyphonic values wait for OnVoiceNoteOn, and output plugs wait
 * until setAutomationModules supplies the modules.
 */
#include "qx_vst/engine/parameters/dsp_patch_manager.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>

#include "qx_vst/engine/parameters/dsp_patch_parameter.h"
#include "qx_vst/engine/host_io/iqx_shell_dsp.h"
#include "qx_vst/engine/parameters/patch_storage.h"
#include "qx_vst/engine/parameters/persistance_registry.h"
#include "qx_vst/engine/text/text_util_base64.h"
#include "qx_vst/engine/queue/streams.h"
#include "qx_vst/engine/graph/ug_container.h"
#include "qx_vst/engine/graph/uplug.h"

namespace qx {

namespace {
constexpr int32_t kSetp = FourCC("setp");
constexpr int32_t kSetc = FourCC("setc");
constexpr int32_t kHppc = FourCC("hppc");
constexpr int32_t kLern = FourCC("lern");
constexpr int32_t kPat2 = FourCC("pat2");
constexpr int32_t kVoiceTrigger = AutomationId(kAutoVoiceTrigger, 0);
} // namespace

DspPatchManager::DspPatchManager(ug_container* container) : container(container) { noteOnLink.owner = this; }

DspPatchManager::~DspPatchManager()
{
    for (dsp_patch_parameter_base* p : parameters)
        delete p;
}

// Takes ownership: the destructor deletes everything in the list, so an adopted parameter must not
// be deleted elsewhere.
void DspPatchManager::Adopt(dsp_patch_parameter_base* p)
{
    p->patchManager = this;
    parameters.push_back(p);
}

dsp_patch_parameter_base* DspPatchManager::CreateParameterById(int32_t persistenceId)
{
    dsp_patch_parameter_base* p = PersistanceRegistry::Create(persistenceId);
    if (p)
        Adopt(p);
    return p;
}

dsp_patch_parameter_base* DspPatchManager::CreateParameter(const DspParameterDescription& d)
{
    int32_t id = -1;
    switch (d.datatype)
    {
    case DT_ENUM: id = PID_ENUM; break;
    case DT_TEXT: id = PID_TEXT; break;
    case DT_BOOL: id = PID_BOOL; break;
    case DT_FLOAT: id = PID_FLOAT; break;
    case DT_INT: id = PID_INT; break;
    case DT_BLOB: id = PID_BLOB; break;
    default: return nullptr;
    }
    dsp_patch_parameter_base* p = PersistanceRegistry::Create(id);
    if (!p)
        return nullptr;
    if (IQxAudioMaster* m = container ? container->master : nullptr)
        m->AllocateHandle(p); // also registers it
    // Adoption comes before Initialise because filing the automation id needs the back pointer to
    // this manager and its map.
    Adopt(p);
    // Initialise files the automation id once the parameter knows whether it
    // is polyphonic.
    p->Initialise(d);
    return p;
}

void DspPatchManager::Initialise()
{
    // The table starts with one slot per parameter and grows for larger indexes: three parameters
    // with indexes 0, 5 and -1 give 3 slots, then 6, with null in the gaps. If two share an index,
    // the later one takes the slot. Parameters added afterwards are not found by host index until
    // this runs again.
    byHostIndex.assign(parameters.size(), nullptr);
    for (dsp_patch_parameter_base* p : parameters)
    {
        const int32_t i = p->hostParameterIndex;
        if (i < 0)
            continue;
        if ((size_t)i >= byHostIndex.size())
            byHostIndex.resize((size_t)i + 1, nullptr);
        byHostIndex[(size_t)i] = p;
    }
    polyphonicParameters.clear();
    bool askedForTime = false;
    for (dsp_patch_parameter_base* p : parameters)
    {
        // A polyphonic value belongs to a voice, so it is not sent here but kept for the next
        // note-on.
        if (p->isPolyphonic)
        {
            polyphonicParameters.push_back(p);
            continue;
        }
        // One request covers all time parameters, hence the flag.
        if (p->isTimeInfoAutomation() && !askedForTime && modules)
        {
            modules->RequestSendAll();
            askedForTime = true;
        }
        p->SendValueToPins(0, nullptr);
    }
}

Voice* DspPatchManager::OnVoiceNoteOn(int64_t ts, int key, int /*flags*/, bool retrigger)
{
    Voice* voice = container ? container->findVoiceByKey(key) : nullptr;
    // The key doubles as the voice index in a polyphonic store. Parameters other than the trigger
    // resend what is already stored for that key.
    for (dsp_patch_parameter_base* p : polyphonicParameters)
    {
        if (p->automationId == kVoiceTrigger)
        {
            // A note that does not retrigger leaves the trigger pins untouched; otherwise the
            // counter moves on first, so that the pins see a value different from the last one.
            if (!retrigger)
                continue;
            ++triggerCounter;
            p->setStoreValue(&triggerCounter, 4, p->getCurrentPatch(), key);
        }
        p->SendValueToPins(ts, voice);
    }
    return voice;
}

void DspPatchManager::WriteToGui(int32_t h, int32_t id, int32_t value)
{
    IQxAudioMaster* m = container ? container->master : nullptr;
    IQxShellDsp* shell = m ? m->getShell() : nullptr;
    my_output_stream* out = shell ? shell->getDspToGuiStream() : nullptr;
    if (!out)
        return;
    // The message is 16 bytes: handle, message id, the length of what follows (4) and the value
    // itself. It is silently dropped when there is no container, master, shell or queue.
    const int32_t words[4] = {h, id, 4, value};
    out->Write(words, (int)sizeof words);
}

void DspPatchManager::OnControllerValue(int64_t ts, int32_t id, float value)
{
    // The first controller to arrive while a parameter is learning becomes its source; transport
    // changes are excluded, since they arrive without the user moving a control.
    if (learnTarget && AutomationKind(id) != kAutoTimeTransport && id >= 0)
    {
        // setAutomation clears learnTarget through RemapAutomation, so the pointer is copied while
        // it is still needed for the handle.
        dsp_patch_parameter_base* learnt = learnTarget;
        learnt->setAutomation(id); // ends the learn
        WriteToGui(learnt->handle, kLern, id);
    }
    if (isPerVoiceAutomation(id))
    {
        // Polyphonic parameters are filed under the kind byte alone, and the low 7 bits select the
        // voice: id 0x1400003C looks up 0x14000000 and sets voice 60.
        auto range = automationMap.equal_range(id & (int32_t)0xFF000000);
        for (auto it = range.first; it != range.second; ++it)
            it->second->setValueNormalisedAt(ts, id & 0x7F, value);
    }
    // The full id is looked up as well, to reach monophonic parameters, whose entries keep all the
    // bits. A parameter that has just learnt this id is found here and takes the value at once.
    auto range = automationMap.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        it->second->setValueNormalisedAt(ts, 0, value);
}

void DspPatchManager::RemapAutomation(dsp_patch_parameter_base* parameter, int32_t id)
{
    // A parameter has at most one entry, so the search can stop at the first match; it has to,
    // because erasing invalidates the iterator.
    for (auto it = automationMap.begin(); it != automationMap.end(); ++it)
        if (it->second == parameter)
        {
            automationMap.erase(it);
            break;
        }
    if (learnTarget == parameter)
        learnTarget = nullptr;
    // A negative id other than kAutomationLearn just leaves the parameter unbound. Only one
    // parameter can learn at a time, so a new request replaces the earlier target.
    if (id >= 0)
        automationMap.emplace(parameter->isPolyphonic ? (id & (int32_t)0xFF000000) : id, parameter);
    else if (id == kAutomationLearn)
        learnTarget = parameter;
}

void DspPatchManager::setHostControlValue(int64_t ts, int32_t id, const void* data, int32_t size)
{
    // Takes raw bytes rather than a normalised value, and matches the full id only; every
    // parameter bound to it is set at voice 0.
    auto range = automationMap.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        it->second->setValueAt(ts, 0, data, size);
}

void DspPatchManager::setHostParameterNormalisedAt(int64_t ts, int32_t index, float value)
{
    if (index >= 0 && (size_t)index < byHostIndex.size() && byHostIndex[(size_t)index])
        byHostIndex[(size_t)index]->setValueNormalisedAt(ts, 0, value);
}

void DspPatchManager::setHostParameterValue(int32_t index, double value)
{
    if (index >= 0 && (size_t)index < byHostIndex.size() && byHostIndex[(size_t)index])
        byHostIndex[(size_t)index]->setValueFromDouble(value);
}

dsp_patch_parameter_base* DspPatchManager::findParameter(int32_t h)
{
    for (dsp_patch_parameter_base* p : parameters)
        if (p->handle == h)
            return p;
    return nullptr;
}

void DspPatchManager::setParameterText(int32_t h, const std::wstring& text)
{
    if (dsp_patch_parameter_base* p = findParameter(h))
        p->setValueFromWString(text);
}

void DspPatchManager::ConnectParameterPlug(int32_t h, UPlug* plug)
{
    dsp_patch_parameter_base* p = findParameter(h);
    if (!p || !plug)
        return;
    // Output plugs are held back until the automation modules exist; input plugs connect
    // immediately.
    if (plug->direction == DR_OUT && !modules)
    {
        waitingOutputs.emplace_back(p, plug);
        return;
    }
    p->ConnectPlug(plug);
}

void DspPatchManager::setAutomationModules(PatchAutomationModules* m)
{
    modules = m;
    if (!modules)
        return;
    std::vector<std::pair<dsp_patch_parameter_base*, UPlug*>> waiting;
    // The waiting list is emptied before connecting, so each plug is connected once even if this
    // method is called again. Passing null returns earlier and leaves the list as it is.
    waiting.swap(waitingOutputs);
    for (const auto& [parameter, plug] : waiting)
        parameter->ConnectPlug(plug);
}

void DspPatchManager::ConnectParameterTarget(int32_t h, UPlug* target)
{
    if (dsp_patch_parameter_base* p = findParameter(h))
        p->AddTarget(target);
}

bool DspPatchManager::ConnectParameterByKey(int32_t hostControlId, UPlug* target)
{
    // Only the first parameter with this host control gets the target; false tells the caller that
    // none has it.
    for (dsp_patch_parameter_base* p : parameters)
        if (p->hostControl == hostControlId)
        {
            p->AddTarget(target);
            return true;
        }
    return false;
}

void DspPatchManager::SetProgram(int32_t program)
{
    if (program == currentProgram)
        return;
    const int32_t old = currentProgram;
    // The new number is stored before anyone is told, so that code called below already reads the
    // new program. Modules hear first, then the voices, then the parameters, which also get the
    // old number.
    currentProgram = program;
    if (modules)
        modules->SendProgramChange(program);
    if (container)
        container->ProgramChangeVoices(container, program);
    for (dsp_patch_parameter_base* p : parameters)
        p->OnProgramSwitch(old, program);
}

void DspPatchManager::ApplyProgram()
{
    // Unlike SetProgram, this repeats the current program even though it has not changed, so it
    // can push all values out again. Polyphonic parameters are left to the next note-on.
    if (modules)
        modules->SendProgramChange(currentProgram);
    if (container)
        container->ProgramChangeVoices(container, currentProgram);
    for (dsp_patch_parameter_base* p : parameters)
        if (!p->isPolyphonic)
            p->OnValueChanged(1, 0, true);
}

void DspPatchManager::OnProgramChange(int32_t program)
{
    if (modules)
        modules->setPluginProgram(program);
    SetProgram(program);
    // The GUI is told even when SetProgram found nothing to change, and gets the number actually
    // in force.
    WriteToGui(container ? container->handle : -1, kPat2, currentProgram);
}

void DspPatchManager::OnQueMessage(int32_t id, my_input_stream& stream)
{
    // Each branch checks that its whole payload is there before reading, so a short message
    // changes nothing. Unknown ids are ignored.
    if (id == kSetp)
    {
        if (!stream.canRead(4))
            return;
        int32_t program = 0;
        stream >> program;
        SetProgram(program);
    }
    else if (id == kSetc)
    {
        if (!stream.canRead(4))
            return;
        int32_t channel = 0;
        stream >> channel;
        midiChannel = channel;
        if (modules)
            modules->setMidiChannel(channel);
    }
    else if (id == kHppc)
    {
        if (!stream.canRead(8))
            return;
        int32_t index = 0;
        float value = 0.0f;
        stream >> index >> value;
        setHostParameterValue(index, value);
    }
}

namespace {
// One connector serves the whole process; it is null until set.
ParameterSetterConnector setterConnector = nullptr;
} // namespace

void setParameterSetterConnector(ParameterSetterConnector connector) { setterConnector = connector; }
ParameterSetterConnector getParameterSetterConnector() { return setterConnector; }

// ---------------------------------------------------------------------------
// Host controls

namespace {
struct HostControlInfo
{
    const wchar_t* name;
    int32_t datatype;
    int32_t automation;
};
// The position in this table is the host control id, so rows must not be moved:
// HostControlIsContainerSetting refers to rows 14 and 21 to 24 by number. The automation column
// holds the kind in its top byte and any controller number below, as in 0x02000040 for the hold
// pedal, MIDI controller 64; -1 means no automation.
constexpr HostControlInfo kHostControls[kHostControlCount] = {
    {L"PatchCommands", DT_INT, -1},
    {L"MidiChannelIn", DT_INT, -1},
    {L"ProgramNamesList", DT_TEXT, -1},
    {L"Program", DT_INT, -1},
    {L"ProgramName", DT_TEXT, -1},
    {L"Voice/Trigger", DT_FLOAT, 0x18000000},
    {L"Voice/Gate", DT_FLOAT, 0x14000000},
    {L"Voice/Pitch", DT_FLOAT, 0x13000000},
    {L"Voice/VelocityKeyOn", DT_FLOAT, 0x15000000},
    {L"Voice/VelocityKeyOff", DT_FLOAT, 0x16000000},
    {L"Voice/Aftertouch", DT_FLOAT, 0x17000000},
    {L"Voice/VirtualVoiceId", DT_INT, 0x1B000000},
    {L"Voice/Active", DT_FLOAT, 0x19000000},
    {L"XXXXXXXXXX", DT_FLOAT, -1},
    {L"VoiceAllocationMode", DT_INT, -1},
    {L"Bender", DT_FLOAT, 0x06000000},
    {L"HoldPedal", DT_FLOAT, 0x02000040},
    {L"Channel Pressure", DT_FLOAT, 0x07000000},
    {L"Time/BPM", DT_FLOAT, 0x08000000},
    {L"Time/SongPosition", DT_FLOAT, 0x0A000000},
    {L"Time/TransportPlaying", DT_BOOL, 0x09000000},
    {L"Polyphony", DT_INT, -1},
    {L"ReserveVoices", DT_INT, -1},
    {L"Oversampling/Rate", DT_ENUM, -1},
    {L"Oversampling/Filter", DT_ENUM, -1},
};
bool inTable(int32_t id) { return id >= 0 && id < kHostControlCount; }
} // namespace

int32_t HostControlDatatype(int32_t id) { return inTable(id) ? kHostControls[id].datatype : -1; }
int32_t HostControlAutomation(int32_t id) { return inTable(id) ? kHostControls[id].automation : -1; }
std::wstring HostControlName(int32_t id) { return inTable(id) ? kHostControls[id].name : L""; }
bool HostControlIsContainerSetting(int32_t id) { return id == 14 || (id >= 21 && id <= 24); }

// --- parameter XML ---

void DspPatchManager::getParametersXml(std::string& out)
{
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    tinyxml2::XMLElement* root = doc.NewElement("Parameters");
    doc.InsertEndChild(root);
    for (dsp_patch_parameter_base* p : parameters)
    {
        tinyxml2::XMLElement* e = doc.NewElement("Param");
        e->SetAttribute("id", p->handle);
        e->SetAttribute("index", p->hostParameterIndex);
        e->SetAttribute("val", p->getValueText(0, 0).c_str());
        // The value text is cut to 6 digits and stops at a zero byte, and it
        // holds one program only: the bytes of every program keep them all.
        for (int32_t v = 0; v < p->voiceCount(); ++v)
        {
            const PatchStorageBase* s = p->store(v);
            std::string raw;
            for (int32_t patch = 0; patch < s->getPatchCount(); ++patch)
            {
                // Programs are separated by commas, which Base64 does not use. A float store with
                // 0.0 and 1.0 in its two programs gives "AAAAAA==,AACAPw==" on a little-endian
                // machine. An empty value leaves nothing between the commas but still holds its
                // place.
                if (patch > 0)
                    raw += ',';
                const int32_t size = s->getSize(patch);
                raw += Base64Encode(s->getData(patch), size > 0 ? (size_t)size : 0);
            }
            tinyxml2::XMLElement* voice = doc.NewElement("Voice");
            voice->SetAttribute("index", v);
            voice->SetAttribute("raw", raw.c_str());
            e->InsertEndChild(voice);
        }
        root->InsertEndChild(e);
    }
    tinyxml2::XMLPrinter printer; // four-space indent, "\n" line ends
    doc.Print(&printer);
    // CStrSize counts the closing zero byte, which must not end up in the string.
    out.assign(printer.CStr(), (size_t)(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

void DspPatchManager::setParametersXml(const std::string& xml)
{
    tinyxml2::XMLDocument doc;
    // Text that does not parse leaves all parameters as they were.
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        return;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Parameters");
    if (!root)
        return;
    for (const tinyxml2::XMLElement* e = root->FirstChildElement("Param"); e;
         e = e->NextSiblingElement("Param"))
    {
        dsp_patch_parameter_base* p = findParameter(e->IntAttribute("id", -1));
        if (!p)
            continue;
        // Changes are noted per voice and reported after all programs are stored, so each voice is
        // announced once at most.
        std::vector<uint8_t> changed((size_t)p->voiceCount(), 0);
        // The readable text goes in first, to program 0 of voice 0; the raw bytes that follow
        // replace it with the exact value. Files with only "val" still load that one value.
        if (const char* val = e->Attribute("val"))
            changed[0] = p->setValueText(val, val + std::strlen(val), 0, 0) ? 1 : 0;
        for (const tinyxml2::XMLElement* voice = e->FirstChildElement("Voice"); voice;
             voice = voice->NextSiblingElement("Voice"))
        {
            const int32_t v = voice->IntAttribute("index", -1);
            const char* raw = voice->Attribute("raw");
            if (v < 0 || v >= p->voiceCount() || !raw)
                continue;
            const std::string list = raw;
            size_t begin = 0;
            // The bound includes the end of the list so that an empty last entry is still read:
            // "AA==," yields program 0 and an empty program 1. After the last entry begin is size
            // + 1, which ends the loop.
            for (int32_t patch = 0; begin <= list.size(); ++patch)
            {
                size_t end = list.find(',', begin);
                if (end == std::string::npos)
                    end = list.size();
                const std::vector<uint8_t> bytes = Base64Decode(list.substr(begin, end - begin));
                // A fixed-size store refuses bytes of another size.
                if (p->setStoreValue(bytes.data(), (int32_t)bytes.size(), patch, v))
                    changed[(size_t)v] = 1;
                begin = end + 1;
            }
        }
        for (int32_t v = 0; v < p->voiceCount(); ++v)
            if (changed[(size_t)v])
                p->OnValueChanged(0, v, false);
    }
}

} // namespace qx
