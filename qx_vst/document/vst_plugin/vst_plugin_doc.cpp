/*
 * Holds a hosted VST 2 plug-in as a document module and connects it with the project file, the
 * panel and the running graph. Loading goes through the wrapper and then makes one record per
 * plug-in parameter, so the records must be cleared whenever the wrapper closes. Calls from the
 * plug-in reach the DSP object through the atomic vstDsp_, which is null while no graph exists.
 * Parameter changes made off the GUI thread are flagged in the records and reach the watchers in
 * OnIdle. Closing follows a fixed order: stop idle calls, close the plug-in, clear the records.
 */
#include "qx_vst/document/vst_plugin/vst_plugin_doc.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "qx_vst/document/objects/container.h"
#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/plug4.h"
#include "qx_vst/document/programs/program_files.h"
#include "qx_vst/document/vst_plugin/vst_program_files.h"
#include "qx_vst/engine/graph/iqx_audio_master.h"
#include "qx_vst/engine/graph/ug_base.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/text_util_path.h"
#include "qx_vst/engine/values/engine_types.h"
#include "qx_vst/platform/archive/archive.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/archive/archive_exception.h"
#include "qx_vst/platform/file_io/private_temp_file.h"
#include "qx_vst/registry/module_info.h"
#include "qx_vst/registry/module_registry.h"

namespace qx {

const ArchiveClass Ctl_VST_Plugin::kArchiveClass("Ctl_VST_Plugin", 1, &Ctl_VST_Plugin::CreateObject);

namespace {

// Documents older than this hold no panel rectangle, and reading one would take bytes that belong
// to the next object.
constexpr int32_t kVersionWithPanelRect = 111000;

CDocOb* makeVstPlugin(Module_Info* description) { return new Ctl_VST_Plugin(description); }

// Runs during static initialization, so the registry can create this module before any project is
// opened.
const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"VST Plugin")->installDocFactory(&makeVstPlugin);
    return true;
}();

// The file name of a path from a project: the text after the last separator
// of either kind; empty for a name that would leave the folder.
std::wstring PluginFileName(const std::wstring& path)
{
    // "C:\Plugs\Synth.dll" and "/plugs/Synth.dll" both give "Synth.dll". A path that ends in a
    // separator gives an empty name, which callers treat as no plug-in.
    const size_t slash = path.find_last_of(L"/\\");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name == L"." || name == L".." || name.find(L'\0') != std::wstring::npos)
        return {};
    return name;
}

// Activated twice, a new module's template plugs keep one label decorator.
bool hasVstLabels(CPlug4* plug)
{
    // Decorators form a chain, so each link is tested and not just the outermost one.
    for (IPlugDescriptionDecorator* d = plug->getDescription(); d; d = d->getDecorated())
        if (dynamic_cast<Plug_decorator_vst*>(d))
            return true;
    return false;
}

// The prefix matters: Serialize looks for it to tell whether an exception already names this
// record.
[[noreturn]] void BadRecord(ArchiveException::Cause cause, const std::string& what)
{
    throw ArchiveException(cause, "VST Plugin record: " + what);
}

} // namespace

// The plug-in's programs as the parameter-form program files see them.
class Ctl_VST_Plugin::Programs : public VstProgramTarget
{
public:
    // These calls go straight to the wrapper and not to the module's own setProgram and
    // setProgramName, so a program file can step through programs without telling watchers or
    // marking the document changed at each step.
    explicit Programs(Ctl_VST_Plugin& owner) : o(owner) {}
    int32_t getUniqueId() override { return o.wrapper_.getUniqueId(); }
    int32_t getFxVersion() override { return o.wrapper_.getVersion(); }
    int32_t getProgramCount() override { return o.wrapper_.getNumPrograms(); }
    int32_t getParameterCount() override { return o.wrapper_.getParameterCount(); }
    int32_t getProgram() override { return o.wrapper_.getProgram(); }
    void setProgram(int32_t program) override { o.wrapper_.setProgram(program); }
    std::wstring getProgramName() override { return o.wrapper_.getCurrentProgramName(); }
    void setProgramName(const std::wstring& name) override { o.wrapper_.setProgramName(name); }
    float getParameter(int32_t index) override { return o.wrapper_.getParameter(index); }
    void setParameter(int32_t index, float value) override { o.wrapper_.setParameter(index, value); }

private:
    Ctl_VST_Plugin& o;
};

// The id of the constructing thread is kept as the GUI thread's, so the object must be created
// there. Both constructors set up the same state.
Ctl_VST_Plugin::Ctl_VST_Plugin() : wrapper_(this), guiThread_(std::this_thread::get_id())
{
    // Made once and kept for the object's life, also while no plug-in is loaded. Other code here
    // reaches them by number: 0 is the program, 1 its name and 2 the list of names.
    for (int32_t k = 0; k < 5; ++k)
        hostParameters_[(size_t)k] = std::make_unique<VstHostParameter>(kVstHostHandleFirst + k, this);
    // Answers getTimeInfo while no DSP object exists, so the plug-in still gets a usable tempo and
    // rate.
    idleTime_.tempo = 120.0;
    idleTime_.sampleRate = 44100.0;
}

Ctl_VST_Plugin::Ctl_VST_Plugin(Module_Info* description)
    : CUG_with_patches(description), wrapper_(this), guiThread_(std::this_thread::get_id())
{
    for (int32_t k = 0; k < 5; ++k)
        hostParameters_[(size_t)k] = std::make_unique<VstHostParameter>(kVstHostHandleFirst + k, this);
    idleTime_.tempo = 120.0;
    idleTime_.sampleRate = 44100.0;
}

Ctl_VST_Plugin::~Ctl_VST_Plugin()
{
    // Panels showing the editor let go of it while its window still exists;
    // the wrapper then closes an editor still open before the plug-in.
    NotifyAllSafe(NOTIFY_VST_PLUGIN_CLOSING);
    // Closed here, while this object can still answer the wrapper.
    StopIdle();
    // The records outlive the close, because a plug-in may still report a parameter while it shuts
    // down and automate looks its record up.
    wrapper_.Close();
    clearRecords();
}

void Ctl_VST_Plugin::clearRecords() { records_.clear(); }

// --- loading ---

namespace {
std::wstring& FolderOverride()
{
    // A function-local static is built on first use, so it does not depend on the order of static
    // initialization.
    static std::wstring folder;
    return folder;
}
} // namespace

std::wstring Ctl_VST_Plugin::getPluginFolder()
{
    // An override comes back with its closing slash already in place, since setPluginFolder adds
    // one; the default gets its slash here.
    const std::wstring& named = FolderOverride();
    return named.empty() ? getOwnPathBase() + L"/" : named;
}

void Ctl_VST_Plugin::setPluginFolder(const std::wstring& folder)
{
    // An empty text stays empty and so brings the default folder back, where a lone "/" would
    // point to the root.
    FolderOverride() = folder.empty() || folder.back() == L'/' ? folder : folder + L"/";
}

// Replaces whatever is loaded. On failure the module is left unloaded and without records, with
// uniqueId_ as it was.
bool Ctl_VST_Plugin::Load(const std::wstring& path)
{
    // The wrapper loads only when nothing is loaded.
    if (wrapper_.isLoaded())
    {
        StopIdle();
        wrapper_.Close();
    }
    clearRecords();
    // A true result from the wrapper means failure, the opposite of what this method returns.
    if (wrapper_.Load(path))
        return false;
    uniqueId_ = wrapper_.getUniqueId();
    // The count comes from the plug-in, so it is held between 0 and the host's limit before memory
    // is reserved for it.
    const int32_t count = std::clamp(wrapper_.getParameterCount(), 0, VstHostLimits::kMaxParameters);
    records_.reserve((size_t)count);
    // A record's position is its parameter index, which getParameterRecord relies on.
    for (int32_t i = 0; i < count; ++i)
        records_.push_back(std::make_unique<parameter_vst>(this, i));
    return true;
}

void Ctl_VST_Plugin::LoadFromPath(const std::wstring& path)
{
    const std::wstring name = PluginFileName(path);
    // Only the file name of the given path is used; the folder is always the plug-in folder. A
    // project saved elsewhere with "D:\Old\Synth.dll" therefore loads "Synth.dll" from there.
    loadPath_ = name.empty() ? std::wstring() : CombinePathAndFile(getPluginFolder(), name);
    StopIdle();
    wrapper_.Close();
    clearRecords();
    // Kept even when the load fails, so the module still knows which plug-in it stands for.
    fileName_ = name;
    if (!loadPath_.empty())
        Load(loadPath_);
}

void Ctl_VST_Plugin::FindAndLoad(const std::wstring& name)
{
    // Names are compared without folder and in lower case, so "SYNTH.DLL" finds "plugs/synth.dll".
    // A name the registry does not list loads nothing.
    const std::wstring want = ToLower(PluginFileName(name));
    if (want.empty())
        return;
    for (const std::wstring& known : ModuleRegistry::instance().getKnownFiles())
        if (ToLower(PluginFileName(known)) == want)
        {
            LoadFromPath(known);
            return;
        }
}

// --- archive ---

void Ctl_VST_Plugin::Serialize(Archive& ar)
{
    CUG_with_patches::Serialize(ar);
    try
    {
        ReadArchivedState(ar);
    }
    catch (const ArchiveException& e)
    {
        const std::string what = e.what();
        // An exception that already carries the prefix passes unchanged; others get it added, so
        // the reader of the message learns which record failed.
        if (what.rfind("VST Plugin record", 0) == 0)
            throw;
        throw ArchiveException(e.cause(), "VST Plugin record: " + what);
    }
}

void Ctl_VST_Plugin::ReadArchivedState(Archive& ar)
{
    const std::wstring file = ar.ReadString();
    int32_t storedId = 0;
    ar >> storedId;
    // Stands in as the plug-in's id if the load fails; a successful load replaces it with the
    // plug-in's own.
    uniqueId_ = storedId;
    FindAndLoad(file);
    // Without a match FindAndLoad sets no name, so the one from the project is kept here.
    if (fileName_.empty())
        fileName_ = PluginFileName(file);
    if (!wrapper_.isLoaded())
        uniqueId_ = storedId;

    int32_t chunkFlag = 0, parameterCount = 0, programCount = 0, current = 0;
    ar >> chunkFlag >> parameterCount >> programCount >> current;
    if (parameterCount < 0 || programCount < 0)
        BadRecord(ArchiveException::Cause::BadData, "a negative parameter or program count");
    const bool loaded = wrapper_.isLoaded();
    // Stored values and chunks are applied only to a plug-in of the same shape. With another
    // program or parameter count, or another storage kind, an index could mean something else, so
    // the data is read and dropped.
    const bool fits = loaded && wrapper_.programsAreChunks() == (chunkFlag != 0) &&
                      wrapper_.getNumPrograms() == programCount &&
                      wrapper_.getParameterCount() == parameterCount;
    std::vector<uint8_t> chunk;
    if (chunkFlag)
    {
        const uint32_t size = ar.ReadInt32Count(1, "VST Plugin record: a negative chunk size");
        chunk.resize(size);
        // The chunk is read even when no plug-in can take it, because the program names follow it
        // in the archive.
        if (size)
            ar.Read(chunk.data(), size);
    }
    // Every program takes a name (at least a byte) and, without a chunk,
    // its values: a count the bytes left cannot hold is refused up front.
    const uint64_t perProgram = 1 + (chunkFlag ? 0 : 4 * (uint64_t)parameterCount);
    // 128 programs of 10 parameters need at least 128 * 41 = 5248 bytes. Even the two largest
    // counts multiply without overflow in 64 unsigned bits.
    if ((uint64_t)programCount * perProgram > ar.getRemaining())
        BadRecord(ArchiveException::Cause::EndOfFile,
                  "the program count " + std::to_string(programCount) + " does not fit the bytes left");
    const int32_t ownPrograms = loaded ? wrapper_.getNumPrograms() : 0;
    for (int32_t i = 0; i < programCount; ++i)
    {
        const std::wstring name = ar.ReadString();
        // Names go only to programs the plug-in has.
        const bool named = loaded && i < ownPrograms;
        if (named)
        {
            // Naming and setting parameters act on the current program, so it is selected first.
            wrapper_.setProgram(i);
            wrapper_.setProgramName(name);
        }
        if (chunkFlag)
            continue;
        // Each value is read whether it is used or not, which keeps the archive in step for the
        // next name.
        for (int32_t j = 0; j < parameterCount; ++j)
        {
            float value = 0.0f;
            ar >> value;
            if (fits && named)
                wrapper_.setParameter(j, value);
        }
    }
    const uint32_t ignored = ar.ReadInt32Count(4, "VST Plugin record: a negative count of spare words");
    for (uint32_t k = 0; k < ignored; ++k)
    {
        int32_t word = 0;
        ar >> word;
    }
    if (ar.getDocumentVersion() >= kVersionWithPanelRect)
        for (int32_t& v : panelRect_)
            ar >> v;
    if (loaded && current >= 0 && current < ownPrograms)
        wrapper_.setProgram(current);
    // The chunk goes in last: selecting a program (to name it, or as the
    // current one) makes some plug-ins reload that program's preset, which
    // would throw the restored state away.
    if (chunkFlag && fits)
        wrapper_.setChunk(chunk.data(), (int32_t)chunk.size(), false);
}

// --- document object ---

void Ctl_VST_Plugin::Activate(bool fromArchive)
{
    CUG_with_patches::Activate(fromArchive);
    // Without a plug-in there is nothing to count channels from, so the plugs stay as they are and
    // a project keeps its connections.
    if (!wrapper_.isLoaded())
        return;
    if (!fromArchive)
        for (int32_t k : {kVstFirstAudioPlug, kVstFirstAudioPlug + 1})
            if (CPlug4* p = getPlug(k); p && !hasVstLabels(p))
                p->AddDecorator(new Plug_decorator_vst());
    // The plug-in reports its own channel counts; they are held within 0 and the host's limit
    // before plugs are made from them.
    SetAudioPlugCount(DR_IN, std::clamp(wrapper_.getNumInputs(), 0, VstHostLimits::kMaxChannels));
    SetAudioPlugCount(DR_OUT, std::clamp(wrapper_.getNumOutputs(), 0, VstHostLimits::kMaxChannels));
    if (CPlug4* midiOut = findPlugByName(L"MIDI Out"))
        midiOut->setHidden(!wrapper_.canDo("sendVstMidiEvent"));
    // A plug-in that asked for idle time while it loaded (no document yet) gets it now.
    if (wrapper_.needsIdle())
        StartIdle();
}

void Ctl_VST_Plugin::SetAudioPlugCount(int32_t direction, int32_t n)
{
    // The registry's description is asked first, and the module's own serves when the registry has
    // none.
    Module_Info* description = ModuleRegistry::instance().getModuleInfo(L"VST Plugin");
    if (!description)
        description = getDescription();
    if (!description)
        return;
    InterfaceObject* pin = nullptr;
    for (int32_t i = 0; i < description->getDspPinCount() && !pin; ++i)
    {
        // The pin marked as variable in this direction is the template for every plug made below.
        InterfaceObject* d = description->getDspPinByIndex(i);
        if (d && d->direction() == direction && (d->flags() & IO_VARIABLE_COUNT))
            pin = d;
    }
    if (!pin)
        return;
    // Collected first, so the loops below do not walk plugs_ while it is being changed.
    std::vector<CPlug4*> made;
    for (CPlug4* p : plugs_)
        if (p->getId() == pin->getPinId(nullptr) && p->getDirection() == direction)
            made.push_back(p);
    // Removal starts at the end, so the first channels keep their plugs. With five made and two
    // wanted, numbers 4, 3 and 2 go.
    for (size_t k = made.size(); k > (size_t)std::max(0, n); --k)
        RemovePlug(made[k - 1]);
    for (size_t k = made.size(); k < (size_t)n; ++k)
    {
        CPlug4* plug = CreatePlug(pin);
        plug->AddDecorator(new Plug_decorator_vst());
        AddPlug(plug);
    }
}

std::wstring Ctl_VST_Plugin::getPinLabel(IPlug* iplug) const
{
    auto* plug = dynamic_cast<CPlug4*>(iplug);
    const bool input = !plug || plug->getDirection() == DR_IN;
    const std::wstring fallback = input ? L"Input" : L"Output";
    if (!plug || !wrapper_.isLoaded())
        return fallback;
    auto& w = const_cast<VstEffectWrapper&>(wrapper_);
    const int32_t k = getPlugIndex(plug) - kVstFirstAudioPlug;
    // Audio plugs list the inputs first and the outputs after them. With two inputs, the third
    // audio plug has k = 2 and is output 0.
    const std::wstring label = input ? w.getInputLabel(k) : w.getOutputLabel(k - w.getNumInputs());
    return label.empty() ? fallback : label;
}

void Ctl_VST_Plugin::OnCommand(int32_t view, int32_t command, int32_t a, int32_t b)
{
    if (command == CMD_VST_PANEL_EDIT)
        OpenPanel();
    else
        CUG_with_patches::OnCommand(view, command, a, b);
}

DocRect Ctl_VST_Plugin::getRect(int32_t kind) const
{
    return kind == kViewPanel ? panelRect_ : CUG_with_patches::getRect(kind);
}

void Ctl_VST_Plugin::setRect(int32_t kind, const DocRect& rect)
{
    if (kind != kViewPanel)
    {
        CUG_with_patches::setRect(kind, rect);
        return;
    }
    // An unchanged rectangle ends here, so a view that reacts to the notice by setting the same
    // rectangle does not start a loop.
    if (rect == panelRect_)
        return;
    panelRect_ = rect;
    NotifyAll(NOTIFY_RECT, reinterpret_cast<void*>(intptr_t{kViewPanel}));
}

bool Ctl_VST_Plugin::isDspExcluded() const
{
    return !wrapper_.isLoaded() || CUG_with_patches::isDspExcluded();
}

ug_base* Ctl_VST_Plugin::CreateDspObject()
{
    ug_base* dsp = CUG_with_patches::CreateDspObject();
    if (auto* vst = dynamic_cast<IVstPluginDsp*>(dsp))
    {
        // The DSP object gets its plug-in before the pointer is published, since calls from other
        // threads use it as soon as vstDsp_ is set.
        vst->setHostedPlugin(&wrapper_, this);
        vstDsp_.store(vst);
    }
    return dsp;
}

void Ctl_VST_Plugin::clearDspObject()
{
    // Cleared before the base class drops the object, so later calls from the plug-in find null
    // and take their fallbacks.
    vstDsp_.store(nullptr);
    CUG_with_patches::clearDspObject();
}

bool Ctl_VST_Plugin::OnIdle()
{
    if (wrapper_.isEditorOpen())
        wrapper_.editIdle();
    // An answer other than 1 means the plug-in needs no more idle calls. The module stays an idle
    // client, because Refresh below is still needed.
    if (wrapper_.needsIdle() && wrapper_.idle() != 1)
        wrapper_.clearNeedsIdle();
    // Values the plug-in changed from its own threads reach the watchers here.
    Refresh();
    return true;
}

void Ctl_VST_Plugin::Refresh()
{
    for (auto& r : records_)
        if (r->takeChanged())
            r->NotifyValue();
}

// --- programs ---

void Ctl_VST_Plugin::OnProgramNamesChanged()
{
    hostParameters_[1]->TellWatchers(PF_VALUE);
    // Another program can change every parameter, so all of them are told again along with the
    // name.
    for (auto& r : records_)
        r->NotifyValue();
}

bool Ctl_VST_Plugin::usesProgramFiles() { return wrapper_.programsAreChunks(); }

void Ctl_VST_Plugin::OpenPanel()
{
    if (wrapper_.isLoaded())
        CUG_with_patches::OpenPanel();
}

std::vector<uint8_t> Ctl_VST_Plugin::SaveCurrentProgram()
{
    // Plug-ins that keep programs as chunks use the chunk form of the file, the others the list of
    // parameter values. LoadIntoCurrentProgram makes the same choice, so the bytes of one fit the
    // other.
    if (usesProgramFiles())
        return ProgramFiles::Build(*this, true);
    Programs programs(*this);
    return VstProgramFiles::Build(programs, true);
}

void Ctl_VST_Plugin::LoadIntoCurrentProgram(const std::vector<uint8_t>& bytes)
{
    std::wstring reason;
    if (usesProgramFiles())
    {
        ProgramFiles::Apply(*this, true, bytes, reason);
        return;
    }
    Programs programs(*this);
    VstProgramFiles::Apply(programs, true, bytes, reason);
}

void Ctl_VST_Plugin::CopyProgram(int32_t first, int32_t last)
{
    if (!wrapper_.isLoaded())
        return;
    // Read before the loop moves to other programs, since each copy takes its name from the
    // source.
    const std::wstring name = getProgramName();
    const int32_t source = wrapper_.getProgram();
    // Only the plug-in's own programs are targets (a plug-in may not check the
    // index it is asked to copy into), and never the program copied from.
    first = std::max(first, 0);
    // With 8 programs, source 3 and a range of 0 to 9, the targets are 0 to 2 and 4 to 7.
    last = std::min(last, wrapper_.getNumPrograms() - 1);
    int32_t copies = 0;
    for (int32_t t = first; t <= last; ++t)
    {
        if (t == source)
            continue;
        const int32_t current = wrapper_.getProgram();
        // From version 2 on the plug-in is asked to copy by itself; a zero answer means it did
        // not, and the program file is used.
        const bool native = wrapper_.getVstVersion() >= 2 && wrapper_.dispatch(vst2::effCopyProgram, t) != 0;
        // The program goes through a file of this process's own, gone again
        // before the next copy: nothing else can read or plant it.
        file_io::PrivateTempFile temp("qx-copy");
        // Saved while the source is still current, because SaveCurrentProgram takes whatever
        // program is selected.
        const bool saved = !native && temp.write(SaveCurrentProgram());
        wrapper_.setProgram(t);
        // A plug-in may refuse the switch. Without this test the data and the new name would land
        // on the program that stayed current.
        if (wrapper_.getProgram() == t)
        {
            std::vector<uint8_t> bytes;
            if (saved && temp.read(bytes))
                LoadIntoCurrentProgram(bytes);
            ++copies;
            setProgramName(L"(Copy " + std::to_wstring(copies) + L") " + name);
        }
        // Returns to the source for the next round, and through the module's own method, so the
        // watchers see the original program again.
        setProgram(current);
    }
}

void Ctl_VST_Plugin::SaveProgramFileOther(bool isPreset, const std::wstring& name)
{
    if (!wrapper_.isLoaded())
        return;
    // An empty path means there is no file to write, and nothing is saved.
    const std::wstring path = OpenProgramFile(isPreset ? L"fxp" : L"fxb", name);
    Programs programs(*this);
    CQuillexDocBase* doc = getDocument();
    if (!path.empty())
        VstProgramFiles::Save(programs, isPreset, WStringToUtf8(path),
                              doc ? WStringToUtf8(doc->getPluginDataFolder()) : std::string());
}

void Ctl_VST_Plugin::LoadProgramFileOther(bool isPreset, const std::wstring& name)
{
    if (!wrapper_.isLoaded())
        return;
    const std::wstring path = OpenProgramFile(isPreset ? L"fxp" : L"fxb", name);
    Programs programs(*this);
    if (!path.empty())
        VstProgramFiles::Load(programs, isPreset, WStringToUtf8(path));
}

// An unloaded module answers with the id from its project, so the missing plug-in can still be
// identified.
int32_t Ctl_VST_Plugin::getUniqueId() { return wrapper_.isLoaded() ? wrapper_.getUniqueId() : uniqueId_; }

int32_t Ctl_VST_Plugin::getFxVersion() { return wrapper_.isLoaded() ? wrapper_.getVersion() : 0; }

int32_t Ctl_VST_Plugin::getCurrentProgram() { return wrapper_.getProgram(); }

int32_t Ctl_VST_Plugin::getMaxPrograms() { return wrapper_.getNumPrograms(); }

void Ctl_VST_Plugin::setProgram(int32_t program)
{
    // The plug-in switches first, because the notices below make watchers read the new program's
    // name and values.
    wrapper_.setProgram(program);
    markDocumentModified();
    NotifyProgramNamesChanged();
    hostParameters_[0]->TellWatchers(PF_VALUE);
    OnProgramNamesChanged();
}

void Ctl_VST_Plugin::setProgramName(const std::wstring& text)
{
    // An unchanged name ends here, so a text field that writes back what it was just told causes
    // no further round of notices.
    if (text == getProgramName())
        return;
    wrapper_.setProgramName(text);
    NotifyProgramNamesChanged();
    // The name also appears in the list of names, so both host parameters are told.
    hostParameters_[1]->TellWatchers(PF_VALUE);
    hostParameters_[2]->TellWatchers(PF_VALUE);
}

std::wstring Ctl_VST_Plugin::getProgramName() { return wrapper_.getCurrentProgramName(); }

std::wstring Ctl_VST_Plugin::getProgramNameIndexed(int32_t program)
{
    return wrapper_.getProgramName(program);
}

std::vector<uint8_t> Ctl_VST_Plugin::getChunk(bool isPreset)
{
    void* data = nullptr;
    const int32_t size = wrapper_.getChunk(&data, isPreset);
    if (size <= 0 || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The memory belongs to the plug-in and may be reused by its next call, so the bytes are
    // copied out at once.
    return std::vector<uint8_t>(bytes, bytes + size);
}

bool Ctl_VST_Plugin::setChunk(const uint8_t* data, int32_t size, bool isPreset)
{
    if (!wrapper_.isLoaded())
        return false;
    wrapper_.setChunk(data, size, isPreset);
    return true;
}

// --- IGuiHost ---

int32_t Ctl_VST_Plugin::RegisterGui(IPluginGui* client)
{
    if (client)
        watchers_.push_back(client);
    return 0;
}

int32_t Ctl_VST_Plugin::UnRegisterGui(IPluginGui* client)
{
    // A client that is not registered is ignored; one registered twice loses one entry per call.
    auto it = std::find(watchers_.begin(), watchers_.end(), client);
    if (it != watchers_.end())
        watchers_.erase(it);
    return 0;
}

parameter_vst* Ctl_VST_Plugin::getParameterRecord(int32_t index) const
{
    // Null for an index outside the records, which also covers the time when no plug-in is loaded.
    return index >= 0 && index < (int32_t)records_.size() ? records_[(size_t)index].get() : nullptr;
}

VstHostParameter* Ctl_VST_Plugin::getHostParameterRecord(int32_t handle)
{
    if (handle < kVstHostHandleFirst || handle > kVstHostHandleLast)
        return nullptr;
    return hostParameters_[(size_t)(handle - kVstHostHandleFirst)].get();
}

int32_t Ctl_VST_Plugin::getHostParameter(int32_t handle, IGuiHostParameter*& parameter)
{
    // Handles below 10000 are plug-in parameter indexes. An unknown handle gives a null parameter
    // with the same 0 result, so callers must test the pointer.
    if (handle < kVstHostHandleFirst)
        parameter = getParameterRecord(handle);
    else
        parameter = getHostParameterRecord(handle);
    return 0;
}

int32_t Ctl_VST_Plugin::getParameterIterator(int32_t /*handle*/, IGuiHostParameterIterator*& iterator)
{
    // The caller owns the iterator and ends it with Release, which deletes it.
    iterator = new VstParameterIterator(this);
    return 0;
}

void Ctl_VST_Plugin::TellWatchers(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size)
{
    // A watcher may unregister while it is told.
    const std::vector<IPluginGui*> watchers = watchers_;
    // The loop walks the copy but checks the live list before each call, so a watcher removed by
    // an earlier one is skipped. One added meanwhile is first told at the next change.
    for (IPluginGui* w : watchers)
        if (std::find(watchers_.begin(), watchers_.end(), w) != watchers_.end())
            w->OnParameterChanged(handle, field, voice, data, size);
}

// --- VST_HostApp ---

void Ctl_VST_Plugin::StartIdle()
{
    // One registration at a time, so repeated requests do not add the module twice. Without a
    // document nothing is kept, and Activate asks again later.
    if (idleDocument_)
        return;
    if (CQuillexDocBase* doc = getDocument())
    {
        doc->AddIdleClient(this);
        idleDocument_ = doc;
    }
}

void Ctl_VST_Plugin::StopIdle()
{
    // The document that took the client, even when this object has left its parent since.
    if (CQuillexDocBase* doc = idleDocument_)
    {
        // Cleared before the call, so a nested StopIdle finds nothing left to remove.
        idleDocument_ = nullptr;
        doc->RemoveIdleClient(this);
    }
}

void Ctl_VST_Plugin::processEvents(vst2::VstEvents* events)
{
    // The pointer is loaded once into a local, so the test and the call use the same value even if
    // the GUI thread clears vstDsp_ in between. Without a graph the events are dropped.
    if (IVstPluginDsp* dsp = vstDsp_.load())
        dsp->SendPluginMidi(events);
}

vst2::VstIntPtr Ctl_VST_Plugin::setTime(void* timeRecord)
{
    IVstPluginDsp* dsp = vstDsp_.load();
    return dsp ? dsp->setTime(timeRecord) : 0;
}

vst2::VstTimeInfo* Ctl_VST_Plugin::getTimeInfo(int32_t flags)
{
    IVstPluginDsp* dsp = vstDsp_.load();
    return dsp ? dsp->getTimeInfo(flags) : &idleTime_;
}

int32_t Ctl_VST_Plugin::getSampleRate()
{
    // The rate of the running graph; a module outside any graph assumes 44.1 kHz.
    if (ug_base* dsp = getDspObject())
        if (dsp->master)
            return (int32_t)dsp->master->getSampleRate();
    return 44100;
}

void Ctl_VST_Plugin::automate(int32_t index, float /*value*/)
{
    parameter_vst* r = getParameterRecord(index);
    if (!r)
        return;
    // From the plug-in's audio or editor thread the change waits for the next idle.
    if (onGuiThread())
        r->NotifyValue();
    else
        r->markChanged();
}

void Ctl_VST_Plugin::OnUpdateDisplay()
{
    if (!onGuiThread())
        return;
    OnProgramNamesChanged();
    if (!wrapper_.isLoaded())
        return;
    // The selected program is noted and set again after the names are read, so the refresh leaves
    // the user's choice in place. The list of names is told last, once it has been read anew.
    const int32_t current = wrapper_.getProgram();
    wrapper_.ReadProgramNames();
    wrapper_.setProgram(current);
    hostParameters_[2]->TellWatchers(PF_VALUE);
}

} // namespace qx
