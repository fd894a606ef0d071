#pragma once
// "System Command2": when its "Trigger" turns from true to false, hands the
// "Filename" to the desktop's opener for the verbs that mean opening (the
// empty verb and "open"); the other verbs run nothing. Only an existing
// regular, non-executable file inside the plug-in data folder is handed
// over, as one argument to `xdg-open` started without a shell; the child
// is collected on later timer ticks. GUI thread only.
#include <cstdint>
#include <string>

#include "qx_vst/controls/gui_modules/gui_modules.h"

namespace qx {

class ui_system_command : public CUG_gui
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new ui_system_command(); }
    static constexpr const char* kOpener = "xdg-open";

    ui_system_command();
    explicit ui_system_command(Module_Info* description);
    ~ui_system_command() override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    void getPlugFeature(int32_t pinId, Plug_decorator_sdk2* decorator) override;
    void OnFeatureChanged(generic_feature* feature) override;

    variable_addin<bool, MetaData_none>& getTrigger() { return trigger_; }
    variable_addin<short, MetaData_enum>& getCommand() { return command_; }
    variable_addin<std::wstring, MetaData_filename>& getFileName() { return fileName_; }

    // The path the opener may be given for `resolved` (a name the document
    // resolved) inside `dataFolder`: its real path when it is an existing
    // regular file without execute bits that lies inside the folder after
    // links are followed; empty otherwise.
    static std::string OpenablePath(const std::wstring& resolved, const std::wstring& dataFolder);

private:
    void Perform();
    void init();

    variable_addin<bool, MetaData_none> trigger_;
    variable_addin<short, MetaData_enum> command_;
    variable_addin<std::wstring, MetaData_filename> fileName_;
};

} // namespace qx
