/*
 * Turns a release of the trigger into at most one started program. Perform checks the verb first,
 * then has the document resolve the file name and lets OpenablePath decide whether the result may
 * be handed over. An empty path means refusal, and Perform then returns without telling anyone.
 * OpenablePath works in a fixed order: both names are made canonical, then compared, and only then
 * is the kind of file tested.
 */
#include "qx_vst/controls/gui_modules/system_command.h"

#include <filesystem>

#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/objects/plug_decorators.h"
#include "qx_vst/engine/text/enum_list.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/platform/archive/archive_class.h"
#include "qx_vst/platform/file_io/file_kind.h"
#include "qx_vst/platform/process/command_line.h"
#include "qx_vst/registry/module_registry.h"
#include "qx_vst/platform/file_io/system_path.h"

namespace qx {

const ArchiveClass ui_system_command::kArchiveClass("ui_system_command", 1, &ui_system_command::CreateObject);

namespace {
enum : int32_t
{
    // These are the pin ids that getPlugFeature is asked for.
    PIN_TRIGGER = 0,
    PIN_COMMAND = 1,
    PIN_FILENAME = 2,
};
// The text starts with a comma, so its first entry is the empty verb.
const wchar_t* const kVerbs = L",edit,explore,find,open,print,properties";

CDocOb* makeSystemCommand(Module_Info* description) { return new ui_system_command(description); }

const bool installed = [] {
    ModuleRegistry::instance().getOrCreateModuleInfo(L"System Command2")->installDocFactory(&makeSystemCommand);
    return true;
}();

// Compares whole path components, so /data/set2 is not taken to lie inside /data/set, as a plain
// text prefix test would have it. Both paths must be canonical already, because ".." and links are
// not interpreted here.
bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
    {
        if (d->empty())
            continue; // a trailing separator
        if (f == file.end() || *f != *d)
            return false;
    }
    // The folder itself leaves no component over and so does not count as inside.
    return f != file.end();
}
} // namespace

ui_system_command::ui_system_command() : trigger_(this), command_(this), fileName_(this) { init(); }

ui_system_command::ui_system_command(Module_Info* description)
    : CUG_gui(description), trigger_(this), command_(this), fileName_(this)
{
    init();
}

ui_system_command::~ui_system_command() { ForgetSuppliedObjects(); }

void ui_system_command::init() { command_.getMetaData().setText(kVerbs); }

void ui_system_command::getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator)
{
    switch (pinId)
    {
    case PIN_TRIGGER: decorator->supplyValue(&trigger_); break;
    case PIN_COMMAND: decorator->supplyValue(&command_); break;
    case PIN_FILENAME: decorator->supplyValue(&fileName_); break;
    default: break;
    }
}

void ui_system_command::OnFeatureChanged(generic_feature* feature)
{
    if (feature != &trigger_)
    {
        CUG_gui::OnFeatureChanged(feature);
        return;
    }
    // A value only reports a change, so false here is a release.
    if (!trigger_.getValue())
        Perform();
}

std::string ui_system_command::OpenablePath(const std::wstring& resolved, const std::wstring& dataFolder)
{
    namespace fs = std::filesystem;
    // A null character inside the name would end it early wherever it is passed on as a C string.
    if (resolved.empty() || dataFolder.empty() || resolved.find(L'\0') != std::wstring::npos)
        return {};
    std::error_code ec;
    // The overload with an error code reports a missing folder in ec instead of throwing.
    const fs::path folder = fs::canonical(file_io::SystemPath(WStringToUtf8(dataFolder)), ec);
    if (ec)
        return {};
    // Links are followed before the comparison, so a link inside the folder that leads out of it
    // is refused.
    const fs::path file = fs::canonical(file_io::SystemPath(WStringToUtf8(resolved)), ec);
    if (ec || !isInside(file, folder))
        return {};
    if (!file_io::IsPlainDataFile(file.string()))
        return {};
    return file_io::Utf8Path(file);
}

void ui_system_command::Perform()
{
    // command_ holds a number; its verb is looked up in the list that init() put into the
    // metadata.
    const std::wstring verb = EnumValueToText(command_.getMetaData().getText(), command_.getValue());
    // Only opening has a counterpart on the desktop; the rest fail silently,
    // as a verb without a program does.
    if (!verb.empty() && verb != L"open")
        return;
    CQuillexDocBase* doc = getDocument();
    if (!doc)
        return;
    const std::wstring folder = doc->getPluginDataFolder();
    const std::string path = OpenablePath(doc->ResolveFileName(fileName_.getValue(), L""), folder);
    if (path.empty())
        return;
    platform::StartProgram({kOpener, path}, WStringToUtf8(folder));
}

} // namespace qx
