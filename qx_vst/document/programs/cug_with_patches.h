#pragma once
// The document object of a module that has programs: the program operations
// that containers and hosted plug-ins fill in, reading and writing program
// (".fxp") and bank (".fxb") files, the preset commands of menus and of the
// "PatchCommands" host parameter, and the hit areas of the small preset
// panel. GUI thread only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qx_vst/document/objects/cug.h"
#include "qx_vst/document/programs/program_files.h"

namespace qx {

// Menu commands aimed at a module with programs.
enum ProgramCommand : int32_t
{
    CMD_LOAD_BANK = 34909,
    CMD_SAVE_BANK = 34910,
    CMD_LOAD_PRESET = 34911,
    CMD_SAVE_PRESET = 34912,
    CMD_SELECT_PROGRAM_0 = 34927, // + program number, 0 to 127
};

class CUG_with_patches : public CUG, public ProgramFileHost
{
public:
    static const ArchiveClass kArchiveClass;
    static ArchiveObject* CreateObject() { return new CUG_with_patches(); }

    CUG_with_patches() = default;
    explicit CUG_with_patches(Module_Info* description) : CUG(description) {}

    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }
    void OnCommand(int32_t view, int32_t command, int32_t a, int32_t b) override;

    // --- program operations (defaults of a module without programs) ---
    virtual void OnProgramNamesChanged() {}
    virtual bool usesProgramFiles() { return true; }
    virtual void OpenPanel();
    virtual void CopyProgram(int32_t /*first*/, int32_t /*last*/) {}
    virtual void SaveProgramFileOther(bool /*isPreset*/, const std::wstring& /*name*/) {}
    virtual void LoadProgramFileOther(bool /*isPreset*/, const std::wstring& /*name*/) {}
    int32_t getUniqueId() override { return 0; }
    int32_t getFxVersion() override { return 0; }
    virtual int32_t getCurrentProgram() { return 0; }
    virtual void setProgram(int32_t /*program*/) {}
    void setProgramName(const std::wstring& /*text*/) override {}
    std::wstring getProgramName() override { return {}; }
    virtual std::wstring getProgramNameIndexed(int32_t /*program*/) { return {}; }
    int32_t getMaxPrograms() override { return 128; }
    std::vector<uint8_t> getChunk(bool /*isPreset*/) override { return {}; }
    bool setChunk(const uint8_t* /*data*/, int32_t /*size*/, bool /*isPreset*/) override { return true; }
    virtual int32_t getProgramCount() { return 128; }

    // The chunk for the host: valid until the next call or until the object goes.
    int32_t getChunkForHost(bool isPreset, const uint8_t** data);

    // --- preset commands ---
    // 1 "Copy Patch", 2 "Load Inst", 3 "Save Inst", 4 "Load Bank", 5 "Save Bank".
    void OnPatchCommand(int32_t command);
    void ShowPatchCopyDialog();
    void LoadProgramFileCmd(bool isPreset, const std::wstring& name);
    bool SaveProgramFile(bool isPreset, const std::wstring& name);
    bool LoadProgramFile(bool isPreset, const std::wstring& name);
    // The path of a chosen program file (a full path as chosen, other names
    // in the data folder); empty without a name.
    std::wstring OpenProgramFile(const std::wstring& extension, const std::wstring& name);
    // Every program's name followed by ",", the last one too.
    std::wstring getProgramNameList();
    void NotifyProgramNamesChanged() { NotifyAll(NOTIFY_PROGRAM_NAMES); }

    // --- preset panel (128 x 50) ---
    static constexpr int32_t kPanelWidth = 128, kPanelHeight = 50;
    // The most programs the program menu offers (its commands' range), and
    // the most characters of a name it and the panel show.
    static constexpr int32_t kMenuPrograms = 128;
    static constexpr size_t kPresetNameShown = 64;
    // A name as the panel shows it: control characters become spaces, and it
    // is cut at kPresetNameShown.
    static std::wstring PresetNameShown(const std::wstring& name);
    // The text at the top: the program number from 1, a space, the name.
    std::wstring getPresetPanelText();
    // Painting measures "EDIT" and places it right-aligned at y = 20.
    void setEditButtonSize(int32_t width, int32_t height);
    DocRect getEditRect() const { return editRect_; }
    // The program menu: (command, text) per program up to kMenuPrograms,
    // "n:name" with n from 1.
    std::vector<std::pair<int32_t, std::wstring>> getProgramMenu();
    // A click released at (x, y): the EDIT button opens the panel; the
    // triangle at the top right asks for the program menu (true).
    bool OnPresetPanelClick(int32_t x, int32_t y);

private:
    void saveWithDialog(bool isPreset, const std::wstring& proposal);

    DocRect editRect_{};
    std::vector<uint8_t> hostChunk_;
};

} // namespace qx
