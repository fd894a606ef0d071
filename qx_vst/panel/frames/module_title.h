#pragma once
// The title row of a module's frame: the module's short name in the skin's
// "control_label" font, and an icon at its parent's right edge while the
// module is excluded from the DSP. GUI thread only.
#include <cstdint>

#include "qx_vst/panel/labels/text_label.h"

namespace qx {

class CUG;

// Icon bits of the title's style word.
constexpr uint32_t LS_ICON_EXCLUDED = 0x2;
constexpr uint32_t LS_ICON_OTHER = 0x20;

// The icon resources the library carries.
constexpr int32_t kIconExcluded = 139;
constexpr int32_t kSmallIconSize = 16;

// The small icon of a resource id (16 x 16 pixels, 0x00RRGGBB, alpha in
// the high byte: 0 transparent), or null: the library carries only 139.
const uint32_t* FindSmallIcon(int32_t id);

class CUGWndTitle : public CMyTextLabel
{
public:
    explicit CUGWndTitle(CUG* module);
    // Detaches from the module's notifier.
    ~CUGWndTitle() override;

    void Open() override;
    // 9: caption colours on a structure view; 19: the exclusion icon bit;
    // 44: the other icon bit; others as the label's (10: a new text).
    void OnNotify(Notifier* source, int code, void* data) override;
    Size getPreferredSize(int32_t maxWidth, int32_t maxHeight) override;
    void paint(platform::DeviceContext& dc) override;

    void setExcluded(bool excluded);
    void setIconId(int32_t id) { iconId_ = id; }
    int32_t getIconId() const { return iconId_; }
    CUG* getModule() const { return module_; }
    // The icon paint would draw (0 = none).
    int32_t shownIcon() const;

private:
    int32_t iconId_ = 0;
    CUG* module_ = nullptr;
};

// A module's title as the panel build makes it: the short name, the font
// category "control_label", the exclusion state, attached to the module;
// on panels transparent, centred and never hit.
CUGWndTitle* MakeModuleTitle(CUG* module, int32_t viewKind);

} // namespace qx
